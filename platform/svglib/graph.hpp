#pragma once
// A drawing read as the graph of what the SVG library draws by recursion, apart from
// the rules that judge it (references.hpp).
//
// librsvg draws an element's content, and everything it refers to (a `use`'s target,
// a mask, a pattern's tile, a marker, an feImage's element), by recursion. So the
// elements of the drawing are nodes, with an edge to each child and to each element
// an href or url() names; a style sheet's url() may apply to any element, so the
// style sheets are one more node, which every element reaches. Cycles, which the
// library refuses as it draws, are read as strongly connected components, each
// counting for all it holds, so that no walk over the graph loops or underestimates.

#include "platform/xml/splice.hpp"
#include "platform/xml/xml.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::svglib::references {

inline constexpr double UNBOUNDED = std::numeric_limits<double>::infinity();

// The id an href (of any namespace) names in this document ("#id"), if it names one.
std::optional<std::string_view> href_id(const xml::Attribute& attribute);

class Graph {
public:
    // The elements the cuts leave in the document; `sheet_ids` are the ids the style
    // sheets' url() references name.
    Graph(const xml::Document& document, const xml::NodesCut& outside, const std::vector<std::string>& sheet_ids);

    // The document's nodes, then the style sheets' node.
    std::uint32_t size() const noexcept { return sheet_node() + 1; }
    std::uint32_t sheet_node() const noexcept { return static_cast<std::uint32_t>(in_.size()) - 1; }
    // Whether the node is part of the drawing (the style sheets' node is).
    bool contains(std::uint32_t node) const noexcept { return in_[node]; }
    std::span<const std::uint32_t> successors(std::uint32_t node) const noexcept {
        return std::span<const std::uint32_t>(targets_).subspan(first_[node], first_[node + 1] - first_[node]);
    }

    // Components are numbered sinks first: each one's successors before it.
    std::uint32_t component_count() const noexcept { return static_cast<std::uint32_t>(members_.size()); }
    std::uint32_t component_of(std::uint32_t node) const noexcept { return component_[node]; }
    std::span<const std::uint32_t> members(std::uint32_t component) const noexcept { return members_[component]; }

    // The most elements on any path, a component counting as many as it holds.
    std::uint64_t depth() const;

    // Each node's value of an inherited property: `own(node, from)` makes it of the
    // most its parents or referrers hold (`initial` at the top). In a cycle each
    // member may inherit from any other, so a member that grows what it inherits
    // grows it without end. Nodes outside the drawing keep `initial`.
    template <typename Own>
    std::vector<double> inherited(double initial, Own own) const {
        std::vector<double> out(size(), initial);
        std::vector<double> in(component_count(), 0);
        for (std::uint32_t c = component_count(); c-- > 0;) {
            const double from = in[c] > 0 ? in[c] : initial;
            double top = from;
            for (const std::uint32_t m : members(c)) {
                if (m == sheet_node()) continue;
                double value = own(m, from);
                if (members(c).size() > 1 && value > from) value = UNBOUNDED;
                out[m] = value;
                top = std::max(top, value);
            }
            for (const std::uint32_t m : members(c))
                for (const std::uint32_t t : successors(m))
                    if (const std::uint32_t d = component_of(t); d != c) in[d] = std::max(in[d], top);
        }
        return out;
    }

    // Walks the components from the sources down, each holding its members' weights
    // on top of the most any path above it holds. Past the limit, `cut(member, held)`
    // is called for each member that weighs anything, and they hold nothing for what
    // lies below. Nodes for which `alive` is false (also those the cuts leave out as
    // the walk goes) weigh nothing and pass nothing on.
    template <typename Alive, typename Weight, typename Cut>
    void bound_along_paths(Alive alive, Weight weight, double limit, Cut cut) const {
        std::vector<double> above(component_count(), 0);
        const auto weighs = [&](std::uint32_t m) { return m != sheet_node() && alive(m); };
        for (std::uint32_t c = component_count(); c-- > 0;) {
            double held = above[c];
            for (const std::uint32_t m : members(c))
                if (weighs(m)) held += weight(m);
            if (held > limit) {
                for (const std::uint32_t m : members(c))
                    if (weighs(m) && weight(m) > 0) cut(m, held);
                held = above[c];
            }
            for (const std::uint32_t m : members(c)) {
                if (!alive(m)) continue;
                for (const std::uint32_t t : successors(m))
                    if (const std::uint32_t d = component_of(t); d != c) above[d] = std::max(above[d], held);
            }
        }
    }

private:
    std::vector<bool> in_;
    // Edges by source: targets_[first_[n] .. first_[n + 1]).
    std::vector<std::uint32_t> first_, targets_;
    std::vector<std::uint32_t> component_;  // by node; xml::NO_NODE outside the drawing
    std::vector<std::vector<std::uint32_t>> members_;
};

}  // namespace platform::svglib::references
