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

inline constexpr std::string_view LOG_TARGET = "tavrin_core::renderer::svg::layers";

// One optional pixmap per layer text, in the same order.
using LayerPixmaps = std::vector<std::optional<platform::raster::Pixmap>>;

// The layer texts of the recoloured face: one more than the visible clock
// elements (those whose id is no hidden id), entry 0 always present. The
// groups of all clock elements, their markers, all frame groups and every
// hidden group are cut from every layer. Never fails: a text that does not
// cut gives the whole text as layer 0 (and a warning).
svg::LayerList split_layers(std::string_view svg, std::span<const metadata::ClockElement> elements,
                            std::span<const std::string> hidden_ids);
// The same for a text read already.
svg::LayerList split_layers(const svg::raster::TextReading& drawing, std::span<const metadata::ClockElement> elements,
                            std::span<const std::string> hidden_ids);

// The pixel size of layer 0 fitted into a box of width x height pixels, or
// "Failed to parse SVG". Every present layer has this size.
std::expected<svg::raster::PixelSize, std::string> fitted_layer_size(const svg::LayerList& texts,
                                                                     std::uint32_t width, std::uint32_t height);

// Every present layer rasterised into the box; the first failure ends the step
// with its message.
std::expected<LayerPixmaps, std::string> rasterize_layers(const svg::LayerList& texts, std::uint32_t width,
                                                          std::uint32_t height);

// Where each visible element stands in the drawing, where split_layers cuts: a
// rotate's group, a placed sprite's marker, an in-place sprite's first frame.
std::vector<svg::ElementSelector> layer_cuts(std::span<const metadata::ClockElement> elements,
                                             std::span<const std::string> hidden_ids);

}  // namespace tavrin_core::renderer::svg_clock::layers
