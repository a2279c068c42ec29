#pragma once
// The steps of the embedded-data check, read as librsvg and the libraries under it
// read a text: data: URLs as the URL and data-URL parsers take them, character
// data as XML gives it, style text as CSS unescapes it (css.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::svglib::embedded::internal {

struct DataUrl {
    // The MIME type's "type/subtype" in lower case; none when the image is sniffed
    // (no type, one that does not parse, or text/plain, which no image loader takes).
    std::optional<std::string> mime;
    std::vector<std::uint8_t> bytes;
};

// An attribute value taken as a URL: none unless its scheme is data and it decodes
// (percent escapes, then base64 when marked so; a fragment is left off).
std::optional<DataUrl> decode_data_url(std::string_view href);

// Whether a value, already decoded from XML, could hold a data: URL that a URL or
// CSS parser would find: "data:" in any letter case, with tabs or line breaks
// anywhere in it or written with CSS escapes, and a comma after it.
bool holds_data_url(std::string_view value);

// Whether a text in this encoding reads as the same characters when read as
// UTF-8 wherever those are ASCII, so that what is found in it is what libxml2 reads.
bool reads_as_utf8(std::string_view encoding);

}  // namespace platform::svglib::embedded::internal
