#pragma once
// librsvg's handles as this layer holds them: each one owned, and released with
// its owner on every path.

#include <librsvg/rsvg.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform::svglib::library {

struct ReleaseHandle {
    void operator()(RsvgHandle* handle) const noexcept { g_object_unref(handle); }
};
using OwnedHandle = std::unique_ptr<RsvgHandle, ReleaseHandle>;

// The text parsed by librsvg from memory, without a base file, so that it refuses
// every reference outside the text; the library's message, or `fallback` when it
// gives none, when the text does not parse. The libraries' messages of the parse go
// to the log (library_log.hpp).
std::expected<OwnedHandle, std::string> parse_handle(std::string_view text, std::string_view fallback);

}  // namespace platform::svglib::library
