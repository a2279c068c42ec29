/*
 * Parses SVG text from memory into an owned librsvg handle, routing the libraries' log first so
 * that messages raised during the parse reach the log; on failure it returns librsvg's message, or
 * `fallback` when there is none.
 */
#include "platform/svglib/library/handle.hpp"

#include "platform/svglib/library/library_log.hpp"

namespace platform::svglib::library {

std::expected<OwnedHandle, std::string> parse_handle(std::string_view text, std::string_view fallback) {
    route_library_log();
    GError* error = nullptr;
    OwnedHandle handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error));
    if (handle) return handle;
    std::string message = error != nullptr && error->message != nullptr ? std::string(error->message)
                                                                         : std::string(fallback);
    // Frees the GError only after its message has been copied into the returned string.
    g_clear_error(&error);
    return std::unexpected(std::move(message));
}

}  // namespace platform::svglib::library
