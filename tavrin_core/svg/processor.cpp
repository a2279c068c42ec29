#include "tavrin_core/svg/processor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>

namespace tavrin_core::svg::processor {

namespace {

constexpr std::array<std::string_view, 10> drawn_names = {
    "path", "rect", "text", "line", "image", "circle", "ellipse", "polygon", "polyline", "use",
};
constexpr std::array<std::string_view, 11> hiding_names = {
    "defs",    "mask",     "style",          "marker",        "symbol", "filter",
    "pattern", "clipPath", "linearGradient", "radialGradient", "metadata",
};

bool is_hiding_container(std::string_view local_name) noexcept {
    return std::find(hiding_names.begin(), hiding_names.end(), local_name) != hiding_names.end();
}

bool range_less(const Range& a, const Range& b) noexcept {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// Every element whose id the removal lists name, inside `metadata` too,
// sorted; and for each node whether it lies in such an element.
struct Removed {
    std::vector<Range> ranges;
    std::vector<bool> inside;
};

Removed element_ranges(const Document& doc, std::span<const std::string_view> remove_ids,
                       std::span<const std::string_view> remove_prefixes) {
    Removed removed;
    removed.inside.assign(doc.size(), false);
    for (std::uint32_t i = 0; i < doc.size(); ++i) {
        const Node& node = doc.node(i);
        if (node.parent != platform::xml::no_node && removed.inside[node.parent]) removed.inside[i] = true;
        if (!node.is_element()) continue;
        const std::string* id = element_id(doc, node);
        if (id && matches_id(*id, remove_ids, remove_prefixes)) {
            removed.ranges.push_back(node.range);
            removed.inside[i] = true;
        }
    }
    std::sort(removed.ranges.begin(), removed.ranges.end(), range_less);
    return removed;
}

// The drawn elements outside every removed element, in document order (so
// sorted and disjoint: a drawn element holds no other drawn element).
std::vector<Range> drawn_ranges(const Document& doc, const Removed& removed) {
    std::vector<Range> drawn;
    // Whether an element stands in a drawn element or a hiding container.
    std::vector<bool> hidden(doc.size(), false);
    for (std::uint32_t i = 0; i < doc.size(); ++i) {
        const Node& node = doc.node(i);
        if (!node.is_element()) continue;
        if (node.parent != platform::xml::no_node) {
            const Node& parent = doc.node(node.parent);
            hidden[i] = hidden[node.parent] || is_drawn_element(parent.local_name) ||
                        is_hiding_container(parent.local_name);
        }
        if (!hidden[i] && !removed.inside[i] && is_drawn_element(node.local_name)) drawn.push_back(node.range);
    }
    return drawn;
}

// The byte ranges between the places of the cuts.
std::vector<Range> segments(const Document& doc, std::size_t text_size, std::span<const ElementSelector> cuts) {
    std::vector<Range> out;
    out.reserve(cuts.size() + 1);
    std::size_t u = 0;
    for (const Node* found : find_elements(doc, cuts)) {
        if (found) {
            out.push_back({u, std::max(u, found->range.start)});
            u = std::max(u, found->range.end);
        } else {
            out.push_back({u, u});
        }
    }
    out.push_back({u, text_size});
    return out;
}

// The drawn ranges that lie in a segment: one run of the list, whose starts
// and ends both ascend.
std::pair<std::size_t, std::size_t> partition_by_segment(std::span<const Range> drawn, Range segment) {
    const auto first = std::partition_point(drawn.begin(), drawn.end(),
                                            [&](const Range& r) { return r.start < segment.start; });
    const auto last =
        std::partition_point(first, drawn.end(), [&](const Range& r) { return r.end <= segment.end; });
    return {static_cast<std::size_t>(first - drawn.begin()), static_cast<std::size_t>(last - drawn.begin())};
}

std::expected<LayerList, std::string> layer_texts(std::string_view text, std::span<const Range> segs,
                                                  std::span<const Range> drawn, std::span<const Range> removed,
                                                  std::size_t max_text_bytes) {
    LayerList layers;
    std::size_t total = 0;
    layers.reserve(segs.size());
    std::vector<Range> others;
    std::vector<Range> cut;
    for (std::size_t k = 0; k < segs.size(); ++k) {
        const auto [first, last] = partition_by_segment(drawn, segs[k]);
        if (k != 0 && first == last) {
            layers.emplace_back();
            continue;
        }
        // The drawn elements of other segments joined with the removed ones.
        others.clear();
        others.insert(others.end(), drawn.begin(), drawn.begin() + static_cast<std::ptrdiff_t>(first));
        others.insert(others.end(), drawn.begin() + static_cast<std::ptrdiff_t>(last), drawn.end());
        cut.clear();
        std::merge(others.begin(), others.end(), removed.begin(), removed.end(), std::back_inserter(cut), range_less);
        std::string layer = cut_ranges(text, cut);
        total += layer.size();
        if (total > max_text_bytes) {
            return std::unexpected(fmt::format("the layers would hold more than {} bytes of text", max_text_bytes));
        }
        layers.emplace_back(std::move(layer));
    }
    return layers;
}

}  // namespace

std::expected<Document, std::string> parse_document(std::string_view svg) {
    auto doc = platform::xml::parse(svg);
    if (!doc) return std::unexpected(fmt::format("Failed to parse SVG: {}", doc.error()));
    return std::move(*doc);
}

const std::string* element_id(const Document& doc, const Node& node) noexcept {
    const platform::xml::Attribute* id = doc.attribute(node, "id");
    return id ? &id->value : nullptr;
}

bool has_numbered_prefix(std::string_view id, std::string_view prefix) noexcept {
    if (id.size() < prefix.size() + 2 || !id.starts_with(prefix) || id[prefix.size()] != '_') return false;
    const std::string_view digits = id.substr(prefix.size() + 1);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const Node* find_element(const Document& doc, ElementSelector selector) {
    return find_elements(doc, std::span(&selector, 1)).front();
}

std::vector<const Node*> find_elements(const Document& doc, std::span<const ElementSelector> selectors) {
    std::vector<const Node*> found(selectors.size(), nullptr);
    // Selectors still waiting for their element, by id and by numbered prefix.
    std::unordered_multimap<std::string_view, std::size_t> by_id;
    std::unordered_multimap<std::string_view, std::size_t> by_prefix;
    for (std::size_t k = 0; k < selectors.size(); ++k) {
        (selectors[k].kind == ElementSelector::Kind::Id ? by_id : by_prefix).emplace(selectors[k].text, k);
    }
    // The first element in document order takes every selector it matches.
    const auto take = [&](std::unordered_multimap<std::string_view, std::size_t>& waiting, std::string_view key,
                          const Node& node) {
        const auto [first, last] = waiting.equal_range(key);
        for (auto it = first; it != last; ++it) found[it->second] = &node;
        waiting.erase(first, last);
    };
    std::uint32_t i = 0;
    while (i < doc.size() && !(by_id.empty() && by_prefix.empty())) {
        const Node& node = doc.node(i);
        if (!node.is_element()) {
            ++i;
            continue;
        }
        if (node.local_name == "metadata") {
            i = node.subtree_end;  // nothing inside it marks a place
            continue;
        }
        if (const std::string* id = element_id(doc, node)) {
            take(by_id, *id, node);
            // Digits hold no "_", so a numbered id can only extend the text before its last "_".
            const std::size_t underscore = id->rfind('_');
            if (underscore != std::string::npos) {
                const std::string_view stem = std::string_view(*id).substr(0, underscore);
                if (has_numbered_prefix(*id, stem)) take(by_prefix, stem, node);
            }
        }
        ++i;
    }
    return found;
}

bool matches_id(std::string_view id, std::span<const std::string_view> remove_ids,
                std::span<const std::string_view> remove_prefixes) noexcept {
    if (std::find(remove_ids.begin(), remove_ids.end(), id) != remove_ids.end()) return true;
    // Digits hold no "_", so a numbered id can only extend the text before its last "_".
    const std::size_t underscore = id.rfind('_');
    if (underscore == std::string_view::npos) return false;
    const std::string_view stem = id.substr(0, underscore);
    return std::find(remove_prefixes.begin(), remove_prefixes.end(), stem) != remove_prefixes.end() &&
           has_numbered_prefix(id, stem);
}

bool is_drawn_element(std::string_view local_name) noexcept {
    return std::find(drawn_names.begin(), drawn_names.end(), local_name) != drawn_names.end();
}

std::string cut_ranges(std::string_view text, std::span<const Range> sorted) {
    std::string out;
    out.reserve(text.size());
    std::size_t p = 0;
    for (const Range& r : sorted) {
        if (r.start < p) continue;  // starts inside a range already cut
        out.append(text.substr(p, r.start - p));
        p = r.end;
    }
    out.append(text.substr(std::min(p, text.size())));
    return out;
}

std::expected<LayerList, std::string> split_at_elements(std::string_view svg,
                                                        std::span<const std::string_view> remove_ids,
                                                        std::span<const std::string_view> remove_prefixes,
                                                        std::span<const ElementSelector> cuts,
                                                        std::size_t max_text_bytes) {
    auto doc = parse_document(svg);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const Removed removed = element_ranges(*doc, remove_ids, remove_prefixes);
    const std::vector<Range> drawn = drawn_ranges(*doc, removed);
    const std::vector<Range> segs = segments(*doc, svg.size(), cuts);
    return layer_texts(svg, segs, drawn, removed.ranges, max_text_bytes);
}

}  // namespace tavrin_core::svg::processor
