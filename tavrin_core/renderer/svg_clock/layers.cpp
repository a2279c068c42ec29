/*
 * Splits a recoloured clock face's SVG text into static layers around its visible clock elements,
 * then sizes and rasterises them. split_layers gathers three inputs from the element list and
 * hands them to the SVG processor: every id to remove (elements, their markers, hidden ids), every
 * sprite frame prefix, and one cut per visible element from layer_cuts. When the face does not
 * read or does not split, it falls back to the whole text as layer 0. Each resulting layer then
 * takes the face's checked drawing with its own cut. fitted_layer_size and rasterize_layers
 * consume that LayerList index by index.
 */
#include "tavrin_core/renderer/svg_clock/layers.hpp"

#include "platform/log/log.hpp"

#include <unordered_set>
#include <variant>

namespace tavrin_core::renderer::svg_clock::layers {

using metadata::ClockElement;
using svg::ElementSelector;
using svg::LayerList;

namespace {

using metadata::ElementTransform;

// An element's id and, when it has one, its marker's (a rotate's pivot, a
// placed sprite's `at`).
std::vector<std::string_view> element_ids(const ClockElement& element) {
    // The element's own id always comes first, so each element contributes one or two ids.
    std::vector<std::string_view> ids{element.id};
    if (const auto* rotate = std::get_if<ElementTransform::Rotate>(&element.transform)) {
        if (rotate->pivot) ids.emplace_back(*rotate->pivot);
    } else if (const auto* sprite = std::get_if<ElementTransform::Sprite>(&element.transform)) {
        // A sprite without glyphs adds only its id; its frames are removed by prefix through
        // frame_prefixes instead.
        if (sprite->glyphs) ids.emplace_back(sprite->glyphs->marker);
    }
    return ids;
}

// The ids of every element, hidden or not, with their markers, in element
// order; then every hidden id.
std::vector<std::string_view> removed_ids(std::span<const ClockElement> elements,
                                          std::span<const std::string> hidden_ids) {
    std::vector<std::string_view> ids;
    // Two per element covers the id plus at most one marker.
    ids.reserve(elements.size() * 2 + hidden_ids.size());
    for (const auto& element : elements) {
        for (auto id : element_ids(element)) ids.push_back(id);
    }
    // Hidden ids are appended as they are, including ones that repeat an element id or name
    // nothing in the drawing.
    ids.insert(ids.end(), hidden_ids.begin(), hidden_ids.end());
    return ids;
}

// The frame prefix of every sprite, hidden or not, in element order.
std::vector<std::string_view> frame_prefixes(std::span<const ClockElement> elements) {
    std::vector<std::string_view> prefixes;
    for (const auto& element : elements) {
        if (const auto* sprite = std::get_if<ElementTransform::Sprite>(&element.transform))
            prefixes.emplace_back(sprite->frames);
    }
    return prefixes;
}

}  // namespace

std::vector<ElementSelector> layer_cuts(std::span<const ClockElement> elements,
                                        std::span<const std::string> hidden_ids) {
    // Looked up by hash: a face may hide thousands of groups at once.
    const std::unordered_set<std::string_view> hidden(hidden_ids.begin(), hidden_ids.end());
    std::vector<ElementSelector> cuts;
    cuts.reserve(elements.size());
    for (const auto& element : elements) {
        // A hidden element makes no cut, so the layer count drops by one; hiding "blink" in a
        // three-element face leaves two cuts and three layers.
        if (hidden.contains(element.id)) continue;
        if (const auto* sprite = std::get_if<ElementTransform::Sprite>(&element.transform)) {
            // A sprite with glyphs is cut at its marker's id; one without glyphs is cut where its
            // frame prefix first matches.
            cuts.push_back(sprite->glyphs ? ElementSelector::id(sprite->glyphs->marker)
                                          : ElementSelector::prefix(sprite->frames));
        } else {
            cuts.push_back(ElementSelector::id(element.id));
        }
    }
    return cuts;
}

namespace {

// The whole text as layer 0 and `cut_count` absent layers.
LayerList unsplit_layers(std::string_view svg, std::size_t cut_count) {
    // cut_count + 1 keeps the list as long as a successful split would be, so layer i still lines
    // up with element i.
    LayerList layers(cut_count + 1);
    layers[0].emplace(std::string(svg));
    return layers;
}

}  // namespace

LayerList split_layers(std::string_view svg, std::span<const ClockElement> elements,
                       std::span<const std::string> hidden_ids) {
    return split_layers(*svg::raster::TextReading::read(std::string(svg)), elements, hidden_ids);
}

LayerList split_layers(const svg::raster::TextReading& drawing, std::span<const ClockElement> elements,
                       std::span<const std::string> hidden_ids) {
    const auto ids = removed_ids(elements, hidden_ids);
    const auto prefixes = frame_prefixes(elements);
    const auto cuts = layer_cuts(elements, hidden_ids);
    // A reading failure becomes the same error type as a split failure, so both take the one
    // fallback below.
    auto layers = drawing.reading ? svg::processor::split_at_elements(**drawing.reading, ids, prefixes, cuts)
                                  : std::unexpected(svg::processor::parse_failure(drawing.reading.error()));
    if (!layers) {
        platform::log::warn(LOG_TARGET, "Clock elements stay in the background: {}", layers.error());
        // Sized from the cuts, not the elements, so hidden elements are already left out; a
        // four-element face with nothing hidden gives five layers, only layer 0 present.
        layers = unsplit_layers(drawing.text(), cuts.size());
    }
    // Each layer takes the face's verdict: it is the face with more of it cut.
    const auto& checked = drawing.checked();
    for (auto& layer : *layers) {
        // Absent layers have nothing to check, and without a checked face no layer gets a drawing;
        // if with_cuts fails, that layer's drawing is left as it was.
        if (!layer || !checked) continue;
        if (auto made = (*checked)->with_cuts(layer->cut)) layer->drawing = std::move(*made);
    }
    return std::move(*layers);
}

std::expected<svg::raster::PixelSize, std::string> fitted_layer_size(const LayerList& texts, std::uint32_t width,
                                                                     std::uint32_t height) {
    // Layer 0 is the one split_layers always fills, even in the fallback; an empty list or an
    // absent layer 0 is a broken invariant, which the tests show stops the process.
    if (texts.empty() || !texts.front())
        platform::log::broken_invariant(LOG_TARGET, "the layer under the elements is always drawn");
    // Layer 0's fitted size stands for every present layer.
    return svg::raster::layer_fitted_size(*texts.front(), width, height);
}

std::expected<LayerPixmaps, std::string> rasterize_layers(const LayerList& texts, std::uint32_t width,
                                                          std::uint32_t height) {
    LayerPixmaps pixmaps;
    pixmaps.reserve(texts.size());
    for (const auto& text : texts) {
        if (!text) {
            // An empty slot keeps pixmap i aligned with text i.
            pixmaps.emplace_back();
            continue;
        }
        auto pixmap = svg::raster::rasterize_layer(*text, width, height);
        // The first failure discards every pixmap made so far.
        if (!pixmap) return std::unexpected(std::move(pixmap.error()));
        pixmaps.emplace_back(std::move(*pixmap));
    }
    return pixmaps;
}

}  // namespace tavrin_core::renderer::svg_clock::layers
