#pragma once
// The element set of a style: one prepared renderer per visible clock element, in
// element order, then the badge. Made by the preparation workers and on resize.

#include "platform/gpu/gpu.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/svg/element/mod.hpp"
#include "tavrin_core/timing/timing.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::renderer::svg {

// What a preparation pass takes from its surroundings; the defaults are the program's.
struct PassOptions {
    // What glyph fades measure their time with.
    timing::MonotonicClock clock = timing::real_monotonic_clock();
    // The texture bytes the pass may create; half of the physical memory without one.
    std::optional<std::uint64_t> texture_byte_limit;
};

// Parses the face text ("Failed to parse SVG: {}"), then creates and prepares the
// renderer of each element with one glyph set cache and one texture budget, and
// appends the prepared badge. The first failure ends the call with its message and
// drops what was made. Runs on any thread: it makes no GL call.
std::expected<element::ElementRenderers, std::string> create_element_renderers(
    const platform::gpu::Device& device, const platform::gpu::Queue& queue, const gpu::SvgClockPipelines& pipelines,
    std::string_view face_text, std::vector<metadata::ClockElement> elements, element::PixelSize window_size,
    element::PixelSize face_box, element::PixelSize fitted_size, const PassOptions& options = {});

}  // namespace tavrin_core::renderer::svg
