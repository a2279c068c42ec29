#pragma once
// The sizes the check models, in one place: how much transforms and fitted
// viewBoxes stretch what is drawn (the root's, nested drawings', symbols drawn by a
// `use`, markers, patterns), the viewport that percentages refer to, the largest
// box an element's geometry may have, and the font sizes and stroke widths elements
// inherit. Each is an upper bound: a limit held against it is never passed unseen.

#include "platform/svglib/css.hpp"
#include "platform/svglib/graph.hpp"
#include "platform/svglib/styles.hpp"
#include "platform/xml/xml.hpp"

#include <span>
#include <string_view>
#include <vector>

namespace platform::svglib::references {

// How much a transform list stretches any length at most (the Frobenius norm of
// each step's linear part bounds its largest singular value); a function it does
// not know counts as large as its largest argument.
double transform_scale(const css::Value& transform);

// The device pixels per user unit of the root at which the drawing is ever drawn
// at most: no picture of it is larger than a pixmap, and a face is drawn whole,
// fitted into the picture. An SVG image (`image`) is drawn once, at its own size.
double root_scale(const xml::Document& document, bool image);

// The sizes the rules hold against their limits.
struct Sizes {
    // The viewport size percentages refer to, bounded by every viewport size the
    // drawing writes: of nested drawings, symbols, the uses that draw them,
    // patterns' tiles and markers, and their viewBoxes; percentages of the viewport
    // around multiply it.
    double viewport = 1;
    // The largest box any element may have, in its user units: what sizes in
    // bounding-box units stand for at most. A shape's box is bounded by what its
    // geometry writes, a group's by its content's boxes through their transforms.
    double box = 1;
    // By node, in its user units: the font size it draws text at (its own, or its
    // parent's or referrer's times a relative size; the style sheets may set any),
    // and the stroke width it draws at (em of its font, percentages of the viewport).
    std::vector<double> fonts, strokes;
    // By node: how much it stretches what it draws inside it (its transform; a
    // viewBox fitted to a nested drawing's, symbol's, marker's or pattern's viewport;
    // a marker's stroke width; content in bounding-box units), at least 1.
    std::vector<double> own;
    // By node: the device pixels per user unit it is drawn at, its own stretch not
    // included. A paint server a group names is painted on the group's descendants,
    // at their scales.
    std::vector<double> drawn;
};

// The sizes of the drawing the graph holds, drawn at most at `root` device pixels
// per user unit of its root.
Sizes sizes(const xml::Document& document, const Graph& graph, const Styles& styles, double root);

}  // namespace platform::svglib::references
