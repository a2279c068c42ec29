#pragma once
// The element set of a style: one prepared renderer per visible clock element, in
// element order, then the badge. Made by the preparation workers and on resize.

#include "platform/gpu/gpu.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/svg/element/mod.hpp"
#include "tavrin_core/renderer/svg/element/texture_budget.hpp"
#include "tavrin_core/timing/timing.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::renderer::svg {

// Parses the face text ("Failed to parse SVG: {}"), then creates and prepares the
// renderer of each element with one glyph set cache, and appends the prepared badge.
// Their textures are charged to the pass's budget, which its layers share; glyph
// fades measure time with `clock`. Frames are drawn side by side by a crew for the
// face text, the one given when it is for that text. The first failure ends the call
// with its message and drops what was made. Runs on any thread: it makes no GL call.
std::expected<element::ElementRenderers, std::string> create_element_renderers(
    const platform::gpu::Device& device, const platform::gpu::Queue& queue, const gpu::SvgClockPipelines& pipelines,
    std::string_view face_text, std::vector<metadata::ClockElement> elements, element::PixelSize window_size,
    element::PixelSize face_box, element::PixelSize fitted_size, element::TextureBudget& budget,
    const timing::MonotonicClock& clock = timing::real_monotonic_clock(),
    std::shared_ptr<::tavrin_core::svg::raster::SideBySide> side_by_side = nullptr);

}  // namespace tavrin_core::renderer::svg
