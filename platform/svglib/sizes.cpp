/*
 * Computes upper bounds on the sizes an SVG document's referenced content can reach: font sizes,
 * stroke widths, a viewport bound, a box bound, and for each element how much its transforms and
 * viewBoxes stretch it and the scale it is drawn at from outside. The graph's components feed
 * every pass. box_bound and drawn_scales walk the components in opposite directions and rely on
 * each successor's component having a smaller index than its referrer's. sizes runs the passes in
 * dependency order: fonts, viewport, strokes, stretches, box, content scales, then drawn scales.
 */
#include "platform/svglib/sizes.hpp"

#include "platform/raster/pixmap.hpp"
#include "platform/text/ascii.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace platform::svglib::references {
namespace {

using xml::Document;

// The numbers of SVG's own number grammar, which path data and point lists share
// ("M10-5L3.5.5"): each coordinate a path or polygon reaches is at most their sum.
double coordinate_sum(std::string_view s) {
    double sum = 0;
    while (!s.empty()) {
        const char c = s.front();
        // A number may start with a digit, a point or a sign; anything else is stepped over one
        // character at a time.
        const bool starts = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
        // from_chars rejects a leading '+', so parsing starts after it; `end` is still measured
        // from s.data(), so the later remove_prefix drops the sign as well.
        std::string_view rest = c == '+' ? s.substr(1) : s;
        double value = 0;
        const auto [end, ec] = starts ? std::from_chars(rest.data(), rest.data() + rest.size(), value)
                                      : std::from_chars_result{rest.data(), std::errc::invalid_argument};
        // from_chars also reads "inf" and "nan", which no SVG number is.
        if (ec != std::errc() || std::string_view(rest.data(), static_cast<std::size_t>(end - rest.data()))
                                         .find_first_of("nN") != std::string_view::npos) {
            // Unparsable text and any "inf" or "nan" that was read are skipped one character. For
            // example, "M10-5L3.5.5" sums 10 + 5 + 3.5 + 0.5 = 19, with M and L skipped.
            s.remove_prefix(1);
            continue;
        }
        sum += std::abs(value);
        s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    }
    return sum;
}

// A side of the root in pixels when it is a number, in every unit when not `exact`
// (an absolute unit is at least a pixel), or in px only.
std::optional<double> root_side(const Document& doc, std::string_view name, bool exact) {
    const xml::Attribute* a = attribute(doc, doc.root(), name);
    if (!a) return std::nullopt;
    const css::Value v = css::value(a->value);
    // Only a single finite, positive token counts; a list, zero, a negative value or a non-finite
    // value gives no side.
    if (v.size() != 1 || !std::isfinite(v[0].number) || v[0].number <= 0) return std::nullopt;
    const css::Token& t = v[0];
    if (t.kind == css::TokenKind::Number) return t.number;
    if (exact) return t.is(css::TokenKind::Dimension, "px") ? std::optional(t.number) : std::nullopt;
    // A percentage yields its bare number, so "50%" gives 50.
    if (t.kind == css::TokenKind::Percentage) return t.number;
    if (t.kind != css::TokenKind::Dimension) return std::nullopt;
    // Relative units such as em fall through to nullopt.
    for (const std::string_view unit : {"px", "pt", "pc", "in", "cm", "mm", "q"})
        if (text::ascii_iequals(t.text, unit)) return t.number;
    return std::nullopt;
}

// A reference to a pattern, which paints the referring element and what it holds.
bool paint_edge(const Document& doc, std::uint32_t from, std::uint32_t to) {
    return to < doc.size() && doc.node(to).local_name == "pattern" && doc.node(to).parent != from;
}

// How much an element's transform and fitted viewBox stretch what it draws inside it.
double stretch(const Document& doc, const Styles& styles, std::uint32_t e, double viewport) {
    if (e >= doc.size()) return 1;
    double scale = styles.sheets().scale;
    // Each transform counts as at least 1, so a shrinking transform never lowers the bound;
    // patternTransform below is multiplied in unclamped.
    for (const css::Value& v : styles.values(e, Property::Transform)) scale *= std::max(1.0, transform_scale(v));
    const std::string_view name = doc.node(e).local_name;
    if (name == "pattern") {
        if (const xml::Attribute* t = attribute(doc, e, "patternTransform"))
            scale *= transform_scale(css::value(t->value));
    }
    if (e != doc.root() && (name == "svg" || name == "symbol" || name == "marker" || name == "pattern")) {
        if (const xml::Attribute* vb = attribute(doc, e, "viewBox")) {
            const auto v = css::numbers(css::value(vb->value));
            if (v.size() == 4) {
                // The smaller viewBox side fitted into the viewport bound gives the stretch:
                // viewport 1000 and viewBox "0 0 10 20" give ×100. A zero side leaves the scale
                // unchanged.
                const double side = std::min(std::abs(v[2]), std::abs(v[3]));
                scale *= side > 0 ? std::max(1.0, viewport / side) : 1;
            }
        }
    }
    // Overflow from multiplying large factors becomes UNBOUNDED rather than infinity.
    return std::isfinite(scale) ? scale : UNBOUNDED;
}

}  // namespace

double transform_scale(const css::Value& transform) {
    double scale = 1;
    for (const css::Function& f : css::functions(transform)) {
        const std::string& name = f.name;
        const auto& n = f.arguments;
        const auto arg = [&](std::size_t i, double fallback) { return i < n.size() ? n[i] : fallback; };
        double step = 1;
        if (name == "matrix") {
            // The Frobenius norm of the linear part is at least the largest stretch the matrix
            // applies. Missing arguments take the identity's values, so matrix(2,0,0,3) gives √13
            // ≈ 3.61.
            step = std::hypot(std::hypot(arg(0, 1), arg(1, 0)), std::hypot(arg(2, 0), arg(3, 1)));
        } else if (name == "scale") {
            // The y factor defaults to x, so scale(2) gives 2 and scale(2,-5) gives 5. Unlike
            // scalex, the result can fall below 1.
            step = std::max(std::abs(arg(0, 1)), std::abs(arg(1, arg(0, 1))));
        } else if (name == "scalex" || name == "scaley") {
            step = std::max(1.0, std::abs(arg(0, 1)));
        } else if (name.starts_with("skew")) {
            // Any angle: tan reaches any size near 90 degrees, and units may be rad or turn.
            double t = 0;
            for (const double a : n) t = std::max(t, std::abs(std::tan(a * M_PI / 180)));
            // Skew arguments are read as degrees; any argument multiplies the bound by 1000, and a
            // skew with no arguments gives √2.
            step = std::sqrt(2 + t * t) * (n.empty() ? 1 : 1e3);
            for (const double a : n)
                if (std::abs(a) > 1e-9 && std::abs(std::cos(a * M_PI / 180)) < 1e-3) step = UNBOUNDED;
        } else if (name == "translate" || name == "translatex" || name == "translatey" || name == "rotate") {
            step = 1;
        } else {
            // Any other function is bounded by its largest absolute argument, or 1.
            for (const double a : n) step = std::max(step, std::abs(a));
        }
        // The per-function bounds multiply, as the functions compose.
        scale *= std::isfinite(step) ? step : UNBOUNDED;
    }
    return scale;
}

double root_scale(const Document& doc, bool image) {
    if (doc.root() == xml::NO_NODE) return 1;
    double view_width = 0, view_height = 0;
    if (const xml::Attribute* view_box = attribute(doc, doc.root(), "viewBox")) {
        const std::vector<double> box = css::numbers(css::value(view_box->value));
        // The viewBox only counts with four numbers and a positive width and height; otherwise
        // width and height are used, each defaulting to 1.
        if (box.size() == 4 && box[2] > 0 && box[3] > 0) {
            view_width = box[2];
            view_height = box[3];
        }
    }
    const double side = view_width > 0 ? std::min(view_width, view_height)
                                       : std::min(root_side(doc, "width", false).value_or(1),
                                                  root_side(doc, "height", false).value_or(1));
    // The bound is how far the smaller side can be enlarged before reaching the largest pixmap
    // side; a side of 0.5 doubles it.
    double bound = std::max(1.0, static_cast<double>(raster::MAX_PIXMAP_SIDE) / side);
    if (!image) return bound;
    // When drawn as an image without a viewBox, nothing is scaled.
    if (view_width <= 0) return 1;  // its user units are its pixels
    // A present width or height must be in px; any other unit gives nullopt, which leaves the
    // bound uncapped.
    const auto width = attribute(doc, doc.root(), "width") ? root_side(doc, "width", true) : view_width;
    const auto height = attribute(doc, doc.root(), "height") ? root_side(doc, "height", true) : view_height;
    // viewBox "0 0 100 50" with width and height of 200px gives max(2, 4) = 4, which then caps the
    // pixmap bound.
    if (width && height) bound = std::min(bound, std::max(*width / view_width, *height / view_height));
    return bound;
}

namespace {

double viewport_bound(const Document& doc, const Graph& graph, std::span<const double> fonts) {
    // The elements that set a viewport for what they draw, and the attributes that size it.
    static constexpr std::pair<std::string_view, std::array<std::string_view, 2>> SIZED[] = {
        {"svg", {"width", "height"}},     {"symbol", {"width", "height"}},
        {"use", {"width", "height"}},     {"pattern", {"width", "height"}},
        {"marker", {"markerWidth", "markerHeight"}}};
    // Lengths take the largest value seen, while percentages each multiply `percent`, so two
    // nested 200% viewports compound.
    double largest = 1, percent = 1;
    for (std::uint32_t i = 0; i < doc.size(); ++i) {
        if (!graph.contains(i)) continue;
        const std::string_view name = doc.node(i).local_name;
        const auto sized =
            std::find_if(std::begin(SIZED), std::end(SIZED), [&](const auto& s) { return s.first == name; });
        if (sized == std::end(SIZED)) continue;
        for (const std::string_view key : sized->second) {
            const auto l = attribute_length(doc, i, key);
            if (!l) continue;
            // A percentage of the viewport around: nested ones multiply.
            if (l->unit == css::Length::Unit::Percent) percent *= std::max(1.0, l->value);
            else largest = std::max(largest, l->unit == css::Length::Unit::Em ? l->value * fonts[i] : l->value);
        }
        if (const xml::Attribute* vb = attribute(doc, i, "viewBox"))
            for (const double v : css::numbers(css::value(vb->value)))
                if (std::isfinite(v)) largest = std::max(largest, std::abs(v));
    }
    // The result is the largest absolute length or viewBox number, times the compounded
    // percentages.
    const double bound = largest * percent;
    return std::isfinite(bound) ? bound : UNBOUNDED;
}

std::vector<double> font_sizes(const Graph& graph, const Styles& styles) {
    const auto grown = [](double own, double size, const css::Length& l) {
        // A px size replaces the size; any other unit multiplies the inherited size. The result
        // never falls below the inherited size: inherited 16 with 2em gives 32, and with 10px
        // stays 16.
        return std::max(own, l.unit == css::Length::Unit::Px ? l.value : size * l.value);
    };
    return graph.inherited(12, [&](std::uint32_t m, double size) {  // 12: the library's default
        double own = size;
        // Font sizes from the style sheets apply to every element, since their selectors are not
        // matched here.
        for (const css::Length& l : styles.sheets().font_sizes) own = grown(own, size, l);
        for (const css::Value& v : styles.values(m, Property::FontSize))
            if (const auto l = css::font_size(v)) own = grown(own, size, *l);
        for (const css::Value& v : styles.values(m, Property::Font))
            for (const css::Length& l : css::shorthand_font_sizes(v)) own = grown(own, size, l);
        return own;
    });
}

std::vector<double> stroke_widths(const Graph& graph, const Styles& styles, std::span<const double> fonts,
                                  double viewport) {
    // Widths start at 1 and inherit. Each element keeps the largest of its inherited width and any
    // declared one, with em resolved by its font bound and percent by the viewport bound.
    return graph.inherited(1, [&](std::uint32_t m, double width) {
        const auto user = [&](const css::Length& l) {
            if (l.unit == css::Length::Unit::Em) return l.value * fonts[m];
            if (l.unit == css::Length::Unit::Percent) return l.value * viewport;
            return l.value;
        };
        double own = width;
        for (const css::Length& l : styles.sheets().stroke_widths) own = std::max(own, user(l));
        for (const css::Value& v : styles.values(m, Property::StrokeWidth))
            if (const auto l = css::length(v)) own = std::max(own, user(*l));
        return own;
    });
}

double box_bound(const Document& doc, const Graph& graph, std::span<const double> stretches,
                 std::span<const double> fonts, double viewport) {
    static constexpr std::string_view GEOMETRY[] = {"x",  "y",  "width", "height", "cx", "cy", "r", "rx",
                                                    "ry", "x1", "y1",    "x2",     "y2", "dx", "dy"};
    static constexpr std::string_view SHAPES[] = {"rect", "circle", "ellipse", "line", "path", "polyline",
                                                  "polygon", "text", "image", "use"};
    // What the element's own geometry reaches.
    const auto extent = [&](std::uint32_t i) {
        // Only the listed shapes contribute. Geometry lengths and path or point coordinates add
        // up, so the sum bounds any coordinate they reach.
        if (i >= doc.size()) return 0.0;
        const std::string_view name = doc.node(i).local_name;
        if (std::find(std::begin(SHAPES), std::end(SHAPES), name) == std::end(SHAPES)) return 0.0;
        double sum = 0;
        for (const xml::Attribute& a : doc.attributes(doc.node(i))) {
            // Namespaced attributes are not geometry.
            if (!a.namespace_uri.empty()) continue;
            if (std::find(std::begin(GEOMETRY), std::end(GEOMETRY), a.local_name) != std::end(GEOMETRY)) {
                if (const auto l = css::length(a.value)) {
                    sum += l->unit == css::Length::Unit::Percent ? l->value * viewport
                           : l->unit == css::Length::Unit::Em    ? l->value * fonts[i]
                                                                 : l->value;
                }
            } else if (a.local_name == "d" || a.local_name == "points") {
                sum += coordinate_sum(a.value);
            }
        }
        if (name == "text") {
            std::size_t characters = 0;
            double font = 0;
            for (std::uint32_t j = i; j < doc.node(i).subtree_end; ++j) {
                if (doc.node(j).kind == xml::NodeKind::Text) characters += doc.content(doc.node(j)).size();
                if (graph.contains(j)) font = std::max(font, fonts[j]);
            }
            // Text gets one extra character's width beyond its characters at the largest font in
            // its subtree, so empty text still counts one.
            sum += font * static_cast<double>(characters + 1);
        }
        return sum;
    };
    // A group's box gathers what it holds and refers to, each through its transform
    // (and a nested drawing's or symbol's fitted viewBox); the content of the
    // patterns it names is not part of it.
    std::vector<double> box(graph.component_count(), 0);
    double largest = 1;
    // Components are visited in ascending order; box[d] of each successor is read as final, which
    // needs its component index to be below c.
    for (std::uint32_t c = 0; c < graph.component_count(); ++c) {
        const auto members = graph.members(c);
        double b = 0;
        bool grows = false;
        for (const std::uint32_t m : members) {
            b = std::max(b, extent(m));
            grows = grows || stretches[m] > 1;
            for (const std::uint32_t t : graph.successors(m))
                if (const std::uint32_t d = graph.component_of(t); d != c && !paint_edge(doc, m, t)) {
                    // A referenced box enters scaled by the stretch of the element referred to.
                    b = std::max(b, box[d] * stretches[t]);
                }
        }
        // Within a cycle of several members, any member that stretches makes the box unbounded.
        if (members.size() > 1 && grows && b > 0) b = UNBOUNDED;  // a cycle that grows grows without end
        box[c] = std::isfinite(b) ? b : UNBOUNDED;
        largest = std::max(largest, box[c]);
    }
    return largest;
}

// What markers and content in bounding-box units add to each element's stretch.
void add_content_scales(const Document& doc, const Graph& graph, double viewport, double box, double stroke,
                        std::vector<double>& own) {
    for (std::uint32_t e = 0; e < doc.size(); ++e) {
        if (!graph.contains(e)) continue;
        // Markers and content in bounding-box units are added after box_bound has run, because
        // box_bound uses the stretches without them.
        double scale = own[e];
        const std::string_view name = doc.node(e).local_name;
        // A marker is drawn scaled by the stroke width of what it marks; pattern, mask and
        // filter content in bounding-box units by the box.
        if (name == "marker") scale *= std::max({1.0, viewport, stroke});
        const std::string_view units = name == "pattern" ? "patternContentUnits"
                                       : name == "mask"    ? "maskContentUnits"
                                       : name == "filter"  ? "primitiveUnits"
                                                           : std::string_view();
        // Content in objectBoundingBox units is multiplied by the box bound.
        if (!units.empty() && attribute_is(doc, e, units, "objectBoundingBox")) scale *= box;
        own[e] = std::isfinite(scale) ? scale : UNBOUNDED;
    }
}

std::vector<double> drawn_scales(const Document& doc, const Graph& graph, std::span<const double> own, double root) {
    const std::uint32_t count = graph.component_count();
    // Each component's stretch, and the most any path below it adds: what a paint
    // server is painted on are descendants and use targets, not the content of the
    // patterns it names (their scale is the pattern's own).
    std::vector<double> component_own(count, 1), below(count, 1);
    for (std::uint32_t c = 0; c < count; ++c) {
        const auto members = graph.members(c);
        double stretch = 1;
        // A single member keeps its own stretch, which may be below 1. In a cycle, the clamped
        // stretches multiply and any growth makes the result unbounded.
        for (const std::uint32_t m : members) stretch = members.size() > 1 ? stretch * std::max(1.0, own[m]) : own[m];
        if (members.size() > 1 && stretch > 1) stretch = UNBOUNDED;  // a cycle that grows grows without end
        component_own[c] = stretch;
        double next = 1;
        for (const std::uint32_t m : members)
            for (const std::uint32_t t : graph.successors(m))
                if (const std::uint32_t d = graph.component_of(t); d != c && !paint_edge(doc, m, t)) {
                    next = std::max(next, below[d]);
                }
        // `below` is the largest stretch along any non-paint path starting at c, including c's
        // own.
        below[c] = std::max(1.0, stretch) * next;
    }
    std::vector<double> out(graph.size(), 0);
    std::vector<double> in(count, 0);
    // Components are visited from highest to lowest, so every referrer has added to in[d] before d
    // is reached.
    for (std::uint32_t c = count; c-- > 0;) {
        // A component that nothing reaches is drawn at the root scale.
        const double at = in[c] > 0 ? in[c] : root;
        for (const std::uint32_t m : graph.members(c)) out[m] = at;
        for (const std::uint32_t m : graph.members(c))
            for (const std::uint32_t t : graph.successors(m)) {
                const std::uint32_t d = graph.component_of(t);
                if (d == c) continue;
                // Ordinary references pass on the referrer's own stretch. A pattern reached by
                // paint is drawn on what lies below its referrer, so it gets the largest stretch
                // on any path there. For example, with root 2 and own stretch 3, a target gets 6.
                in[d] = std::max(in[d], at * (paint_edge(doc, m, t) ? below[c] : component_own[c]));
            }
    }
    return out;
}

}  // namespace

Sizes sizes(const Document& doc, const Graph& graph, const Styles& styles, double root) {
    Sizes out;
    out.fonts = font_sizes(graph, styles);
    out.viewport = viewport_bound(doc, graph, out.fonts);
    out.strokes = stroke_widths(graph, styles, out.fonts, out.viewport);
    // Each element's stretch first, which the box bound gathers boxes through; then
    // what bounding-box units and markers add.
    out.own.assign(graph.size(), 1);
    for (std::uint32_t i = 0; i < doc.size(); ++i)
        if (graph.contains(i)) out.own[i] = stretch(doc, styles, i, out.viewport);
    out.box = box_bound(doc, graph, out.own, out.fonts, out.viewport);
    double widest = 1;
    for (std::uint32_t i = 0; i < doc.size(); ++i)
        if (graph.contains(i)) widest = std::max(widest, out.strokes[i]);
    // The widest stroke over all graph elements is computed first, because every marker uses it.
    add_content_scales(doc, graph, out.viewport, out.box, widest, out.own);
    out.drawn = drawn_scales(doc, graph, out.own, root);
    return out;
}

}  // namespace platform::svglib::references
