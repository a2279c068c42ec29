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
// images checked in turn as drawings; an image past the limits is left out of the
// drawing. A data: URL anywhere else (or text that could hide one) refuses the
// drawing: it could load images that nothing here sizes.

#include "platform/raster/pixmap.hpp"
#include "platform/xml/xml.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform::svglib::embedded {

// No side of an image may be larger than a pixmap's.
inline constexpr std::uint32_t MAX_IMAGE_SIDE = raster::MAX_PIXMAP_SIDE;
// All images of a drawing together, SVG images inside it and theirs included, hold
// at most the pixels of one largest pixmap (256 MiB of decoded pixels).
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = std::uint64_t{MAX_IMAGE_SIDE} * MAX_IMAGE_SIDE;
// SVG images may hold SVG images this many levels down from the drawing.
inline constexpr int MAX_NESTED_DRAWINGS = 3;

struct Verdict {
    // The value of each image reference to leave out (make empty), in text order.
    std::vector<xml::Range> left_out;
    // Why, one for each.
    std::vector<std::string> reasons;
};

// Checks what `text`, read into `document`, makes the SVG library load: the
// references to leave out, or why the drawing is refused. Texts the XML reader
// refuses are never handed to the library, as what it would load from them is
// unknown. Cheap next to reading the text: one pass over its nodes and values.
std::expected<Verdict, std::string> check(std::string_view text, const xml::Document& document);

// The warning for a drawing some of whose images are left out.
std::string left_out_message(const Verdict& verdict);

}  // namespace platform::svglib::embedded
