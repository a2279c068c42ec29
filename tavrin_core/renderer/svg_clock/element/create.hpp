#pragma once
// The element set of a style: one prepared renderer per visible clock element, in
// element order, then the badge. Made by the preparation workers and on resize.

#include "platform/gpu/gpu.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/svg_clock/element/element_renderer.hpp"
#include "tavrin_core/renderer/svg_clock/element/texture_budget.hpp"
#include "tavrin_core/timing/timing.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::renderer::svg_clock {

// Rotating elements and sprites drawn in place are each a picture of the whole face
// (a sprite one per frame), drawn over the window every frame: a face may have this
// many of them.
inline constexpr std::size_t MAX_WHOLE_FACE_ELEMENTS = 64;

// What one preparation pass reads of the face text, once for all its elements: the
// render tree and the frame sets.
struct FaceReading {
    platform::svglib::Tree tree;
    element::FrameSets frame_sets;

    // The reading, or the XML reader's or the SVG library's error.
    static std::expected<FaceReading, std::string> of(std::string_view face_text);

    // Small trees for every group the renderers of the elements draw (a rotating
    // group, each frame of a sprite), which refer to this reading's tree; or "Too
    // many parts to draw: ..." when too many of them need the whole tree.
    std::expected<platform::svglib::Subtrees, std::string> subtrees_for(
        std::span<const metadata::ClockElement> elements) const;
};

// Before anything is rasterised: fails with "The face has {} rotating and in-place
// sprite elements, each a picture of the whole face; at most {} can be drawn" above
// MAX_WHOLE_FACE_ELEMENTS, and with the budget's message when those pictures alone
// would not fit in it.
std::expected<void, std::string> check_whole_face_pictures(std::span<const metadata::ClockElement> elements,
                                                           const element::FrameSets& frame_sets,
                                                           svg::raster::PixelSize fitted_size,
                                                           element::TextureBudget& budget);

// Reads the face text ("Failed to parse SVG: {}"), checks the pictures of the whole
// face, then creates and prepares the renderer of each element with one glyph set
// cache, and appends the prepared badge.
// Their textures are charged to the pass's budget, which its layers share; glyph
// fades measure time with `clock`. Frames are drawn side by side by a crew for the
// face text, the one given when it is for that text. The first failure ends the call
// with its message and drops what was made. Runs on any thread: it makes no GL call.
std::expected<element::ElementRenderers, std::string> create_element_renderers(
    const platform::gpu::Device& device, const platform::gpu::Queue& queue, const gpu::SvgClockPipelines& pipelines,
    std::string_view face_text, std::vector<metadata::ClockElement> elements, svg::raster::PixelSize window_size,
    svg::raster::PixelSize face_box, svg::raster::PixelSize fitted_size, element::TextureBudget& budget,
    const timing::MonotonicClock& clock = timing::real_monotonic_clock(),
    std::shared_ptr<svg::raster::SideBySide> side_by_side = nullptr);

}  // namespace tavrin_core::renderer::svg_clock
