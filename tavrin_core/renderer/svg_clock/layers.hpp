#pragma once
// Static layers: pictures of the face with its moving parts cut out, one
// under the first visible clock element, one between each two and one over
// the last, so that layer i and element i can be drawn in the drawing's order.

#include "platform/raster/pixmap.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/svg/processor.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::renderer::svg_clock::layers {

using svg::ElementSelector;
using svg::LayerList;
using svg::raster::PixelSize;
using metadata::ClockElement;

inline constexpr std::string_view log_target = "tavrin_core::renderer::svg::layers";

// One optional pixmap per layer text, in the same order.
using LayerPixmaps = std::vector<std::optional<platform::raster::Pixmap>>;

// The layer texts of the recoloured face: one more than the visible clock
// elements (those whose id is no hidden id), entry 0 always present. The
// groups of all clock elements, their markers, all frame groups and every
// hidden group are cut from every layer. Never fails: a text that does not
// cut gives the whole text as layer 0 (and a warning).
LayerList split_layers(std::string_view svg, std::span<const ClockElement> elements,
                       std::span<const std::string> hidden_ids);

// The pixel size of layer 0 fitted into a box of width x height pixels, or
// "Failed to parse SVG". Every present layer has this size.
std::expected<PixelSize, std::string> fitted_layer_size(const LayerList& texts, std::uint32_t width,
                                                        std::uint32_t height);

// Every present layer rasterised into the box; the first failure ends the step
// with its message.
std::expected<LayerPixmaps, std::string> rasterize_layers(const LayerList& texts, std::uint32_t width,
                                                          std::uint32_t height);

// --- Steps of split_layers -----------------------------------------------

// An element's id and, when it has one, its marker's (a rotate's pivot, a
// placed sprite's `at`).
std::vector<std::string_view> element_ids(const ClockElement& element);

// The ids of every element, hidden or not, with their markers, in element
// order; then every hidden id.
std::vector<std::string_view> removed_ids(std::span<const ClockElement> elements,
                                          std::span<const std::string> hidden_ids);

// The frame prefix of every sprite, hidden or not, in element order.
std::vector<std::string_view> frame_prefixes(std::span<const ClockElement> elements);

// Where each visible element stands in the drawing: a rotate's group, a placed
// sprite's marker, an in-place sprite's first frame.
std::vector<ElementSelector> layer_cuts(std::span<const ClockElement> elements,
                                        std::span<const std::string> hidden_ids);

// The whole text as layer 0 and `cut_count` absent layers.
LayerList unsplit_layers(std::string_view svg, std::size_t cut_count);

}  // namespace tavrin_core::renderer::svg_clock::layers
