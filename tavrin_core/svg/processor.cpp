#include "tavrin_core/svg/processor.hpp"

#include "tavrin_core/svg/internal/processor_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace tavrin_core::svg::processor {

using platform::xml::Document;
using platform::xml::Node;
using platform::xml::Range;

namespace {

constexpr std::array<std::string_view, 10> DRAWN_NAMES = {
    "path", "rect", "text", "line", "image", "circle", "ellipse", "polygon", "polyline", "use",
};
constexpr std::array<std::string_view, 11> HIDING_NAMES = {
    "defs",    "mask",     "style",          "marker",        "symbol", "filter",
    "pattern", "clipPath", "linearGradient", "radialGradient", "metadata",
};

bool is_hiding_container(std::string_view local_name) noexcept {
    return std::find(HIDING_NAMES.begin(), HIDING_NAMES.end(), local_name) != HIDING_NAMES.end();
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

// matches_id with the lists given as tests of one text.
template <class IsId, class IsPrefix>
bool matches_id_by(std::string_view id, const IsId& is_id, const IsPrefix& is_prefix) {
    if (is_id(id)) return true;
    // Digits hold no "_", so a numbered id can only extend the text before its last "_".
    const std::size_t underscore = id.rfind('_');
    if (underscore == std::string_view::npos) return false;
    const std::string_view stem = id.substr(0, underscore);
    return is_prefix(stem) && has_numbered_prefix(id, stem);
}

Removed element_ranges(const Document& doc, std::span<const std::string_view> remove_ids,
                       std::span<const std::string_view> remove_prefixes) {
    // Looked up by hash: a face may name thousands of elements.
    const std::unordered_set<std::string_view> ids(remove_ids.begin(), remove_ids.end());
    const std::unordered_set<std::string_view> prefixes(remove_prefixes.begin(), remove_prefixes.end());
    const auto is_id = [&](std::string_view text) { return ids.contains(text); };
    const auto is_prefix = [&](std::string_view text) { return prefixes.contains(text); };
    Removed removed;
    removed.inside.assign(doc.size(), false);
    for (std::uint32_t i = 0; i < doc.size(); ++i) {
        const Node& node = doc.node(i);
        if (node.parent != platform::xml::NO_NODE && removed.inside[node.parent]) removed.inside[i] = true;
        if (!node.is_element()) continue;
        const std::string* id = element_id(doc, node);
        if (id && matches_id_by(*id, is_id, is_prefix)) {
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
        if (node.parent != platform::xml::NO_NODE) {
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

// Where the cut stands before one range of the list: the text position and
// the length of the output made so far.
struct CutState {
    std::size_t position = 0;
    std::size_t output = 0;
};

// cut_ranges, also giving the state before each range and after the last.
std::string cut_ranges_with_states(std::string_view text, std::span<const Range> sorted,
                                   std::vector<CutState>* states) {
    std::string out;
    out.reserve(text.size());
    if (states) states->resize(sorted.size() + 1);
    std::size_t p = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (states) (*states)[i] = {p, out.size()};
        const Range& r = sorted[i];
        if (r.start < p) continue;  // starts inside a range already cut
        out.append(text.substr(p, r.start - p));
        p = r.end;
    }
    if (states) states->back() = {p, out.size()};
    out.append(text.substr(std::min(p, text.size())));
    return out;
}

// Layer k is the text with every removed and drawn range cut except the drawn
// ranges of segment k. Element ranges nest or are disjoint, so it is the text
// with all ranges cut (made once) up to the ranges that start in the segment,
// those cut without its own drawn ones, then the all-cut text again: a layer
// costs its own ranges and bytes, not the whole list, so a face with
// thousands of elements is not cut thousands of times over.
std::expected<LayerList, std::string> layer_texts(std::string_view text, std::span<const Range> segs,
                                                  std::span<const Range> drawn, std::span<const Range> removed,
                                                  LayerLimits limits) {
    // Every range, sorted, with the index of each drawn one in `drawn`.
    constexpr std::size_t not_drawn = SIZE_MAX;
    std::vector<Range> all;
    std::vector<std::size_t> drawn_index;
    all.reserve(drawn.size() + removed.size());
    drawn_index.reserve(all.capacity());
    std::size_t d = 0;
    for (const Range& r : removed) {
        for (; d < drawn.size() && range_less(drawn[d], r); ++d) all.push_back(drawn[d]), drawn_index.push_back(d);
        all.push_back(r), drawn_index.push_back(not_drawn);
    }
    for (; d < drawn.size(); ++d) all.push_back(drawn[d]), drawn_index.push_back(d);

    std::vector<CutState> before;
    const std::string all_cut = cut_ranges_with_states(text, all, &before);
    const auto first_at = [&](std::size_t position) {
        return static_cast<std::size_t>(
            std::partition_point(all.begin(), all.end(), [&](const Range& r) { return r.start < position; }) -
            all.begin());
    };

    struct Layer {
        std::size_t a = 0, b = 0;          // the segment's ranges are all[a, b)
        std::size_t first = 0, last = 0;   // its own drawn ranges are drawn[first, last)
        std::vector<Range> pieces;
        std::size_t size = 0;
    };
    const auto layer_at = [&](std::size_t k, std::size_t first, std::size_t last) {
        Layer layer{first_at(segs[k].start), first_at(segs[k].end), first, last, {}, 0};
        std::size_t p = before[layer.a].position;
        for (std::size_t i = layer.a; i < layer.b; ++i) {
            const bool own = drawn_index[i] >= first && drawn_index[i] < last;
            if (own || all[i].start < p) continue;
            layer.pieces.push_back({p, all[i].start});
            p = all[i].end;
        }
        // Keeping some ranges never takes the cut past where cutting all of them stands.
        if (p < before[layer.b].position) layer.pieces.push_back({p, before[layer.b].position});
        layer.size = before[layer.a].output + (all_cut.size() - before[layer.b].output);
        for (const Range& piece : layer.pieces) layer.size += piece.size();
        return layer;
    };

    // Counted and sized first, so that a face over a limit is refused before any layer is made.
    std::vector<std::pair<std::size_t, std::size_t>> owned(segs.size());  // the drawn ranges of each segment
    std::size_t present = 0;
    for (std::size_t k = 0; k < segs.size(); ++k) {
        owned[k] = partition_by_segment(drawn, segs[k]);
        present += k == 0 || owned[k].first != owned[k].second;
    }
    if (present > limits.present_layers) {
        return std::unexpected(
            fmt::format("the face would have {} layers, more than {}", present, limits.present_layers));
    }
    std::vector<std::optional<Layer>> planned(segs.size());
    std::size_t total = 0;
    for (std::size_t k = 0; k < segs.size(); ++k) {
        const auto [first, last] = owned[k];
        if (k != 0 && first == last) continue;
        planned[k] = layer_at(k, first, last);
        total += planned[k]->size;
        if (total > limits.text_bytes) {
            return std::unexpected(fmt::format("the layers would hold more than {} bytes of text", limits.text_bytes));
        }
    }
    LayerList layers;
    layers.reserve(segs.size());
    for (const auto& layer : planned) {
        if (!layer) {
            layers.emplace_back();
            continue;
        }
        std::string text_of_layer;
        text_of_layer.reserve(layer->size);
        text_of_layer.append(all_cut, 0, before[layer->a].output);
        for (const Range& piece : layer->pieces) text_of_layer.append(text.substr(piece.start, piece.size()));
        text_of_layer.append(all_cut, before[layer->b].output);
        // What it cut: every range but the segment's own drawn ones.
        std::vector<Range> cut;
        cut.reserve(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i < layer->a || i >= layer->b || drawn_index[i] < layer->first || drawn_index[i] >= layer->last) {
                cut.push_back(all[i]);
            }
        }
        layers.emplace_back(LayerText(std::move(text_of_layer), platform::xml::merged(std::move(cut))));
    }
    return layers;
}

}  // namespace

std::string parse_failure(std::string_view reason) { return fmt::format("{}: {}", PARSE_FAILED, reason); }

std::expected<Document, std::string> parse_document(std::string_view svg) {
    auto doc = platform::xml::parse(svg);
    if (!doc) return std::unexpected(parse_failure(doc.error()));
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
    const auto in = [](std::span<const std::string_view> list) {
        return [list](std::string_view text) { return std::find(list.begin(), list.end(), text) != list.end(); };
    };
    return matches_id_by(id, in(remove_ids), in(remove_prefixes));
}

bool is_drawn_element(std::string_view local_name) noexcept {
    return std::find(DRAWN_NAMES.begin(), DRAWN_NAMES.end(), local_name) != DRAWN_NAMES.end();
}

std::string cut_ranges(std::string_view text, std::span<const Range> sorted) {
    return cut_ranges_with_states(text, sorted, nullptr);
}

namespace {

// The layers of a text of which `doc` is the document.
std::expected<LayerList, std::string> layers_of(std::string_view svg, const Document& doc,
                                                std::span<const std::string_view> remove_ids,
                                                std::span<const std::string_view> remove_prefixes,
                                                std::span<const ElementSelector> cuts, LayerLimits limits) {
    const Removed removed = element_ranges(doc, remove_ids, remove_prefixes);
    const std::vector<Range> drawn = drawn_ranges(doc, removed);
    const std::vector<Range> segs = segments(doc, svg.size(), cuts);
    return layer_texts(svg, segs, drawn, removed.ranges, limits);
}

}  // namespace

std::expected<LayerList, std::string> split_at_elements(std::string_view svg,
                                                        std::span<const std::string_view> remove_ids,
                                                        std::span<const std::string_view> remove_prefixes,
                                                        std::span<const ElementSelector> cuts,
                                                        LayerLimits limits) {
    auto doc = parse_document(svg);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return layers_of(svg, *doc, remove_ids, remove_prefixes, cuts, limits);
}

std::expected<LayerList, std::string> split_at_elements(const platform::xml::Reading& reading,
                                                        std::span<const std::string_view> remove_ids,
                                                        std::span<const std::string_view> remove_prefixes,
                                                        std::span<const ElementSelector> cuts,
                                                        LayerLimits limits) {
    return layers_of(reading.text(), reading.document(), remove_ids, remove_prefixes, cuts, limits);
}

}  // namespace tavrin_core::svg::processor
