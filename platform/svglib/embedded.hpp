#pragma once
// What a drawing makes the SVG library load, checked before the library sees it.
//
// Without a base file librsvg loads only data: URLs, but it loads them from many
// places: <image> and <feImage>, XInclude, style sheets and their @import, the
// xml-stylesheet instruction, and url() or href references into another document.
// It decodes images through gdk-pixbuf at their full size, and renders an SVG image
// at its own intrinsic size, so a few hundred bytes can ask for gigabytes.
//
// So the images of <image> and <feImage> are sized from their own headers, SVG
// images checked in turn as drawings (their metadata included: only the
// drawing's own is cut before the library reads it); an image past the limits is
// left out of the drawing. A data: URL anywhere else (or text that could hide one)
// refuses the drawing: it could load images that nothing here sizes. Everything is
// judged as the XML reader read it, which reads as the library does (xml.hpp).
//
// Filters cost memory too: the library keeps every named result of a filter, each
// a surface of the area drawn, until the filter ends; a filter keeping more than
// a few is left out (everything it holds cut, so what it filters draws nothing),
// and so is one holding a step the library aborts on. What the drawing's
// references cost (references.hpp) is judged in the same check, and its cuts join
// the others. The limits are in limits.hpp.

#include "platform/svglib/left_out.hpp"
#include "platform/xml/splice.hpp"
#include "platform/xml/xml.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::svglib::embedded {

struct Verdict {
    // What is left out, with why: the value of an image reference (made empty, which
    // draws nothing, as an image that does not load), everything a filter holds (so
    // that what it filters draws nothing), or a step the library cannot take.
    std::vector<LeftOut> left_out;
    // Every range of the text to cut before the library reads it: the drawing's
    // `metadata` and all that is left out.
    xml::Cuts cuts;
    // The nodes the cuts leave out.
    xml::NodesCut outside;
    // Each element whose embedded image stays, by node index in document order,
    // with the pixels decoding it costs; and all images of the drawing together,
    // each counted once (the library decodes each URL of a tree once).
    std::vector<std::pair<std::uint32_t, std::uint64_t>> images;
    std::uint64_t image_pixels = 0;
};

// Checks what the text the XML reader read into `document` makes the SVG library
// load, skipping the drawing's `metadata` elements (cut before the library reads
// the text): what to leave out, or why the drawing is refused. Texts the XML reader
// refuses are never handed to the library, as what it would load from them is
// unknown. Cheap next to reading the text: one pass over its nodes and values.
std::expected<Verdict, std::string> check(std::string_view text, const xml::Document& document);

// The warning for a drawing some of whose images or filters are left out.
std::string left_out_message(const Verdict& verdict);

// What the check makes of a text, in words, for comparing verdicts: the XML
// reader's error, the refusal, or the warning and, by node, whether the cuts leave
// it out ("0010...").
std::string summary(std::string_view text);

}  // namespace platform::svglib::embedded
