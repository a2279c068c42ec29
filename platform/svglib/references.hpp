#pragma once
// What a drawing's references cost the SVG library, judged before it sees them.
//
// librsvg draws an element's content, and everything it refers to, by recursion
// (graph.hpp): a long enough chain overflows the stack of the thread that draws.
// Masks, filters and group opacity each hold a surface of the drawn area while their
// content is drawn, so nesting them multiplies what a drawing holds at once. A
// pattern's tile is drawn whole at the size it is shown at, an feImage of a filtered
// element draws that filter's surfaces again inside its own, a lighting or
// convolution step draws its input at its kernel unit length, a huge font size makes
// the library abort, and cairo strokes a huge width for minutes.
//
// So a graph deeper than the library's stack takes is refused, and the rest is
// bounded by rules over the graph and the sizes the check models (sizes.hpp), each
// leaving out what passes its limit (limits.hpp).

#include "platform/svglib/left_out.hpp"
#include "platform/xml/splice.hpp"
#include "platform/xml/xml.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform::svglib::references {

// The parts of the drawing to leave out of `text` (which the reader read into
// `document`), in no particular order (they may nest), or why the drawing is
// refused. The nodes `outside` the drawing (cut by other edits) and references to
// them are passed over. `max_scale` bounds the device pixels per root user unit the
// drawing is drawn at.
std::expected<std::vector<LeftOut>, std::string> check(std::string_view text, const xml::Document& document,
                                                       const xml::NodesCut& outside, double max_scale);

}  // namespace platform::svglib::references
