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

// The viewport size percentages refer to, bounded by every viewport size the
// drawing writes (nested drawings' and symbols' sizes and viewBoxes).
double viewport_bound(const xml::Document& document, const Graph& graph);

// The font size each element draws text at, in its user units: its own, or its
// parent's (or referrer's) times a relative size; the style sheets may set any.
std::vector<double> font_sizes(const Graph& graph, const Styles& styles);

// The stroke width each element draws at, in its user units: its own, or its
// parent's (or referrer's); em are of the element's font, percentages of the viewport.
std::vector<double> stroke_widths(const Graph& graph, const Styles& styles, std::span<const double> fonts,
                                  double viewport);

// The largest extent any element's geometry writes, in its user units: what the
// bounding box sizes in bounding-box units stand for are at most.
double box_bound(const xml::Document& document, const Graph& graph, std::span<const double> fonts, double viewport);

// By node: how much the element stretches what it draws inside it (its transform;
// a viewBox fitted to a nested drawing's, symbol's, marker's or pattern's viewport;
// a marker's stroke width; content in bounding-box units), at least 1.
std::vector<double> own_scales(const xml::Document& document, const Graph& graph, const Styles& styles,
                               double viewport, double box);

// By node: the device pixels per user unit the element is drawn at, its own
// stretch not included. A paint server a group names is painted on the group's
// descendants, at their scales.
std::vector<double> drawn_scales(const xml::Document& document, const Graph& graph, std::span<const double> own,
                                 double root);

}  // namespace platform::svglib::references
