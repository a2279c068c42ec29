#include "platform/svglib/references.hpp"

#include "platform/svglib/css.hpp"
#include "platform/svglib/graph.hpp"
#include "platform/svglib/limits.hpp"
#include "platform/svglib/markup.hpp"
#include "platform/svglib/sizes.hpp"
#include "platform/svglib/styles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>

namespace platform::svglib::references {
namespace {

using xml::Document;

// What the rules leave out, as they leave it out: each rule passes over what an
// earlier one cut.
class Parts {
public:
    Parts(std::string_view text, const Document& doc, const Graph& graph)
        : text_(text), doc_(doc), graph_(graph), removed_(graph.size(), false) {}

    // Part of the drawing and not left out.
    bool alive(std::uint32_t node) const { return graph_.contains(node) && !removed_[node]; }

    // An element whole: it and what it refers to draw nothing.
    void element(std::uint32_t e, LeftOutKind kind, std::string reason) {
        out_.push_back({doc_.node(e).range, kind, std::move(reason)});
        for (std::uint32_t j = e; j < doc_.node(e).subtree_end; ++j) removed_[j] = true;
    }

    // A filter's content, so that what it filters draws nothing (a filter that is
    // missing would leave it drawn unfiltered); once for each filter.
    void filter_content(std::uint32_t f, std::string reason) {
        if (!filters_.insert(f).second) return;
        const xml::Node& node = doc_.node(f);
        out_.push_back({markup::content_range(text_, node.range), LeftOutKind::Filter, std::move(reason)});
        for (std::uint32_t j = f + 1; j < node.subtree_end; ++j) removed_[j] = true;
    }

    std::vector<LeftOut> take() { return std::move(out_); }

private:
    std::string_view text_;
    const Document& doc_;
    const Graph& graph_;
    std::vector<bool> removed_;
    std::unordered_set<std::uint32_t> filters_;
    std::vector<LeftOut> out_;
};

using Surfaces = std::vector<std::optional<LeftOutKind>>;  // by node: the surface it holds while drawn

Surfaces surfaces_held(const Document& doc, const Graph& graph, const Styles& styles) {
    Surfaces out(graph.size());
    for (std::uint32_t i = 0; i < doc.size(); ++i)
        if (graph.contains(i)) out[i] = styles.surface(i);
    return out;
}

// --- Rules ------------------------------------------------------------------------

// An feImage draws its element with that element's filters: of a filtered element,
// it nests one filter's surfaces inside another's, as deep as the chain goes. An
// feImage of an element that reaches no filter stays.
void feimage_of_filtered(const Document& doc, const Graph& graph, const Surfaces& surfaces, Parts& parts) {
    std::vector<bool> reaches(graph.component_count(), false);
    for (std::uint32_t c = 0; c < graph.component_count(); ++c) {
        bool r = false;
        for (const std::uint32_t m : graph.members(c)) {
            // A filter or mask it names counts even when it names nothing: the
            // library aborts on such an feImage drawn in less than a pixel.
            const bool masked_or_filtered = surfaces[m] == LeftOutKind::MaskedElement ||
                                            surfaces[m] == LeftOutKind::FilteredElement;
            if (m < doc.size() && (doc.node(m).local_name == "filter" || masked_or_filtered)) r = true;
            for (const std::uint32_t t : graph.successors(m)) r = r || reaches[graph.component_of(t)];
        }
        reaches[c] = r;
    }
    for (std::uint32_t i = 0; i < doc.size(); ++i) {
        if (!graph.contains(i) || doc.node(i).local_name != "feImage") continue;
        const std::uint32_t filter = doc.node(i).parent;
        if (filter == xml::NO_NODE || doc.node(filter).local_name != "filter") continue;
        const auto attributes = doc.attributes(doc.node(i));
        if (std::none_of(attributes.begin(), attributes.end(),
                         [](const xml::Attribute& a) { return href_id(a).has_value(); })) {
            continue;
        }
        bool filtered = false;
        for (const std::uint32_t t : graph.successors(i)) filtered = filtered || reaches[graph.component_of(t)];
        if (filtered) parts.filter_content(filter, "an feImage in it draws an element that is filtered or masked");
    }
}

// Masked, filtered and translucent elements each hold a surface of the drawn area
// while their content is drawn. Past the limit along a path, the element is left out
// whole: it and what it refers to draw nothing, so nothing nests further (a mask or
// filter that is only missing would leave it drawn).
void surfaces(const Graph& graph, const Surfaces& held_by, Parts& parts) {
    graph.bound_along_paths(
        [&](std::uint32_t m) { return parts.alive(m); }, [&](std::uint32_t m) { return held_by[m] ? 1.0 : 0.0; },
        limits::MAX_SURFACES,
        [&](std::uint32_t m, double held) {
            parts.element(m, *held_by[m],
                          fmt::format("it is drawn inside {} masks, filters and group opacities at once, over the "
                                      "limit of {}",
                                      held, limits::MAX_SURFACES));
        });
}

// One side of the region of element `e`: a length in user units, or a fraction of
// the box the bounding-box units stand for; a percentage of the viewport in user
// units, em of the element's font.
double region_side(const css::Length& l, bool user, const Sizes& sizes, std::uint32_t e) {
    if (l.unit == css::Length::Unit::Percent) return l.value * (user ? sizes.viewport : sizes.box);
    const double value = l.unit == css::Length::Unit::Em ? l.value * sizes.fonts[e] : l.value;
    return user ? value : value * sizes.box;
}

// An attribute of a pattern or of the patterns it inherits from by href.
const xml::Attribute* pattern_attribute(const Document& doc, const Graph& graph, std::uint32_t p,
                                        std::string_view name) {
    std::unordered_set<std::uint32_t> seen;
    for (std::uint32_t at = p; seen.insert(at).second;) {
        if (const xml::Attribute* a = attribute(doc, at, name)) return a;
        std::uint32_t next = xml::NO_NODE;
        for (const std::uint32_t t : graph.successors(at)) {
            if (next == xml::NO_NODE && t < doc.size() && doc.node(t).local_name == "pattern" &&
                doc.node(t).parent != at) {
                next = t;
            }
        }
        if (next == xml::NO_NODE) break;
        at = next;
    }
    return nullptr;
}

// A pattern's tile in pixels on the device.
double tile_pixels(const Document& doc, const Graph& graph, std::uint32_t p, const Sizes& sizes) {
    const xml::Attribute* units = pattern_attribute(doc, graph, p, "patternUnits");
    const bool user = units && css::is_keyword(css::value(units->value), "userSpaceOnUse");
    double area = 1;
    for (const std::string_view key : {"width", "height"}) {
        const xml::Attribute* a = pattern_attribute(doc, graph, p, key);
        const auto l = a ? css::length(a->value) : std::nullopt;
        if (!l) return 0;  // no size: no tile
        area *= region_side(*l, user, sizes, p);
    }
    double scale = sizes.drawn[p];
    if (const xml::Attribute* t = pattern_attribute(doc, graph, p, "patternTransform")) {
        scale *= transform_scale(css::value(t->value));
    }
    const double pixels = area * scale * scale;
    return std::isfinite(pixels) ? pixels : UNBOUNDED;
}

// Tiles of patterns filled with patterns are held together; past the limit along a
// path the pattern is left out whole, so what it fills falls back as for a missing
// paint server (its fallback colour, or none).
void tiles(const Document& doc, const Graph& graph, const Sizes& sizes, Parts& parts) {
    graph.bound_along_paths(
        [&](std::uint32_t m) { return parts.alive(m); },
        [&](std::uint32_t m) { return doc.node(m).local_name == "pattern" ? tile_pixels(doc, graph, m, sizes) : 0.0; },
        limits::MAX_TILE_PIXELS,
        [&](std::uint32_t m, double held) {
            parts.element(m, LeftOutKind::Pattern,
                          fmt::format("its tile is drawn at up to {:.0f} pixels with the tiles it is drawn inside, "
                                      "over the limit of {:.0f}",
                                      held, limits::MAX_TILE_PIXELS));
        });
}

// A lighting or convolution step with a kernelUnitLength draws its input at one pixel
// a kernel unit, whatever the drawing's scale: the filter region in user units over
// the unit, squared. A region in bounding-box units is bounded by the largest extent
// the drawing writes.
void kernels(const Document& doc, const Sizes& sizes, Parts& parts) {
    for (std::uint32_t i = 0; i < doc.size(); ++i) {
        if (!parts.alive(i)) continue;
        const std::string_view name = doc.node(i).local_name;
        if (name != "feDiffuseLighting" && name != "feSpecularLighting" && name != "feConvolveMatrix") continue;
        const xml::Attribute* unit = attribute(doc, i, "kernelUnitLength");
        const std::uint32_t filter = doc.node(i).parent;
        if (!unit || filter == xml::NO_NODE || doc.node(filter).local_name != "filter") continue;
        const auto k = css::numbers(css::value(unit->value));
        if (k.empty() || k.size() > 2 || k[0] <= 0 || k.back() <= 0) continue;  // read as absent
        const bool user = attribute_is(doc, filter, "filterUnits", "userSpaceOnUse");
        const bool box_units = attribute_is(doc, filter, "primitiveUnits", "objectBoundingBox");
        double area = 1;
        for (const std::string_view key : {"width", "height"}) {
            auto l = attribute_length(doc, filter, key);
            if (!l) l = css::Length{1.2, css::Length::Unit::Percent};  // the default 120%
            area *= region_side(*l, user, sizes, filter);
        }
        // In bounding-box units the unit is a fraction of a box that may be tiny.
        const double pixels =
            box_units && user ? UNBOUNDED : area / (k.front() * k.back()) / (box_units ? sizes.box * sizes.box : 1);
        if (pixels > limits::MAX_KERNEL_PIXELS) {
            parts.filter_content(filter, fmt::format("its {} draws at up to {:.0f} pixels, over the limit of {:.0f}",
                                                     name, pixels, limits::MAX_KERNEL_PIXELS));
        }
    }
}

// Leaves out each element of these names in which a length in user units, at the
// scale it is drawn at, passes the limit.
void leave_out_past(const Document& doc, std::span<const std::string_view> names, std::span<const double> user,
                    const Sizes& sizes, double limit, LeftOutKind kind, std::string_view reason, Parts& parts) {
    for (std::uint32_t i = 0; i < doc.size(); ++i) {
        if (!parts.alive(i) || std::find(names.begin(), names.end(), doc.node(i).local_name) == names.end()) continue;
        double largest = 0;
        for (std::uint32_t j = i; j < doc.node(i).subtree_end; ++j)
            if (parts.alive(j)) largest = std::max(largest, user[j] * sizes.drawn[j] * sizes.own[j]);
        if (largest > limit) {
            parts.element(
                i, kind, fmt::format(fmt::runtime(std::string(reason) + ", over the limit of {:.0f}"), largest, limit));
        }
    }
}

// The library aborts on a font size of about two million pixels on the device.
void fonts(const Document& doc, const Sizes& sizes, Parts& parts) {
    static constexpr std::string_view TEXTS[] = {"text"};
    leave_out_past(doc, TEXTS, sizes.fonts, sizes, limits::MAX_FONT_PIXELS, LeftOutKind::Text,
                   "its font size on the screen is up to {:.0f} pixels", parts);
}

// cairo's stroker makes a polygon that grows with the width of a round cap, join or
// curve: seconds and gigabytes from about 1e10 pixels on.
void strokes(const Document& doc, const Sizes& sizes, Parts& parts) {
    static constexpr std::string_view SHAPES[] = {"rect", "circle", "ellipse", "line", "path",
                                                  "polyline", "polygon", "text"};
    leave_out_past(doc, SHAPES, sizes.strokes, sizes, limits::MAX_STROKE_PIXELS, LeftOutKind::StrokedElement,
                   "its stroke on the screen is up to {:.0f} pixels wide", parts);
}

}  // namespace

std::expected<std::vector<LeftOut>, std::string> check(std::string_view text, const Document& doc,
                                                       const xml::NodesCut& outside, double max_scale) {
    if (doc.root() == xml::NO_NODE) return std::vector<LeftOut>{};
    const Styles styles(doc, outside);
    const Graph graph(doc, outside, styles.sheets().ids);
    if (const std::uint64_t depth = graph.depth(); depth > limits::MAX_DEPTH) {
        return std::unexpected(
            fmt::format("The drawing's references nest {} deep, over the limit of {}", depth, limits::MAX_DEPTH));
    }
    Parts parts(text, doc, graph);
    const Surfaces held = surfaces_held(doc, graph, styles);
    feimage_of_filtered(doc, graph, held, parts);
    surfaces(graph, held, parts);
    const Sizes sized = sizes(doc, graph, styles, std::max(1.0, max_scale));
    tiles(doc, graph, sized, parts);
    kernels(doc, sized, parts);
    fonts(doc, sized, parts);
    strokes(doc, sized, parts);
    return parts.take();
}

}  // namespace platform::svglib::references
