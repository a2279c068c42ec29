#pragma once
// What a drawing's references cost the SVG library, judged before it sees them.
//
// librsvg draws an element's content, and everything it refers to (a `use`'s target,
// a mask, a pattern's tile, a marker, an feImage's element), by recursion: a long
// enough chain overflows the stack of the thread that draws. Masks, filters and group
// opacity each hold a surface of the drawn area while their content is drawn, so
// nesting them multiplies what a drawing holds at once. A pattern's tile is drawn
// whole at the size it is shown at, an feImage of a filtered element draws that
// filter's surfaces again inside its own, a lighting or convolution step draws its
// input at its kernel unit length, and a huge font size makes the library abort.
//
// So the drawing is read as a graph: elements are nodes, with an edge to each child
// and to each element an href or url() names (a style sheet's url() may apply to any
// element). Cycles, which the library refuses as it draws, are read as strongly
// connected components, each counting for all it holds, so no bound here loops or
// underestimates. A graph deeper than the library's stack takes is refused; the rest
// is bounded by leaving parts out.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/xml.hpp"

namespace platform::svglib::references {

// The elements on any path of the graph (XML nesting and references together). The
// library's stack (8 MB on every thread that draws) overflows at 1242 on the
// shortest measured chain (markers, whose links cost about 6.7 KB of stack an
// element); XML nesting alone stops at 256.
inline constexpr std::uint32_t MAX_DEPTH = 384;
// Masked, filtered and translucent elements drawn inside one another: each holds a
// surface of the drawn area (8.3 MB at 1920 x 1080).
inline constexpr std::uint32_t MAX_SURFACES = 8;
// The pixels of pattern tiles held together, as shown on the device: a tile costs
// 4 bytes a pixel (a 4096 x 4096 tile measured 64 MB).
inline constexpr double MAX_TILE_PIXELS = 16.0 * 1024 * 1024;
// The pixels a lighting or convolution step draws its input at: about 10 bytes a
// pixel while it runs (8.3 million pixels measured 88 MB, 33 million 280 MB).
inline constexpr double MAX_KERNEL_PIXELS = 8.0 * 1024 * 1024;
// A text's font size on the device; the library aborts at about 1.9 million.
inline constexpr double MAX_FONT_PIXELS = 100'000;
// A stroke's width on the device: cairo's stroker takes seconds and gigabytes for
// round caps, joins and curves from about 1e10 pixels on.
inline constexpr double MAX_STROKE_PIXELS = 1'000'000;

struct Cut {
    // What to cut out of the text: an element whole, or a filter's content.
    xml::Range range;
    // The noun of the warning: "masked element", "filtered element", "translucent element", "filter",
    // "pattern", "text", "stroked element".
    std::string_view what;
    // Completes "A <what> is left out of the drawing: <reason>".
    std::string reason;
};

// The parts of the drawing to leave out of `text` (which the reader read into
// `document`), in no particular order (they may nest), or why the drawing is
// refused. `outside[i]` is true for the nodes that are not part of the drawing
// (cut by other edits); they and references to them are ignored.
// `max_scale` bounds the device pixels per root user unit the drawing is drawn at.
std::expected<std::vector<Cut>, std::string> check(std::string_view text, const xml::Document& document,
                                                   const std::vector<bool>& outside, double max_scale);

}  // namespace platform::svglib::references
