#pragma once
// The element set of a style: one prepared renderer per visible clock element, in
// element order, then the badge. Made by the preparation workers and on resize, each
// time in one preparation pass.

#include "platform/gpu/gpu.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/svg_clock/element/element_renderer.hpp"
#include "tavrin_core/renderer/svg_clock/element/texture_budget.hpp"
#include "tavrin_core/renderer/svg_clock/face_text.hpp"
#include "tavrin_core/timing/timing.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavrin_core::renderer::svg_clock {

// Rotating elements and sprites drawn in place are each a picture of the whole face
// (a sprite one per frame), drawn over the window every frame: a face may have this
// many of them.
inline constexpr std::size_t MAX_WHOLE_FACE_ELEMENTS = 64;

// One preparation pass over a face text: what every element renderer prepared in it
// shares, made once for the pass. It parses this thread's render tree of the shared
// reading, cuts the small trees of the groups the elements draw, and holds one glyph
// set cache, the helpers that draw glyph frames, when there are any, and the context
// that lends all of these to each preparation.
class PreparationPass {
public:
    struct Inputs {
        const platform::gpu::Device& device;
        const platform::gpu::Queue& queue;
        const gpu::SvgClockPipelines& pipelines;
        std::shared_ptr<const FaceText> face;
        std::span<const metadata::ClockElement> elements;
        svg::raster::PixelSize window_size;
        svg::raster::PixelSize face_box;
        svg::raster::PixelSize fitted_size;
        element::TextureBudget& budget;
        // Helpers that draw glyph frames; used when they are for this face text.
        std::shared_ptr<svg::raster::SideBySide> crew;
    };

    // Why a pass cannot begin: its text does not parse (the XML reader's or the SVG
    // library's message), or its parts cannot be drawn ("Too many parts to draw: ...").
    struct Failure {
        bool unparsed = false;
        std::string message;
    };

    static std::expected<std::unique_ptr<PreparationPass>, Failure> begin(Inputs inputs);

    PreparationPass(const PreparationPass&) = delete;
    PreparationPass& operator=(const PreparationPass&) = delete;

    const element::PrepareContext& context() const noexcept { return context_; }

private:
    PreparationPass(Inputs& inputs, std::unique_ptr<const platform::svglib::Tree> tree,
                    platform::svglib::Subtrees subtrees);

    std::shared_ptr<const FaceText> face_;
    std::unique_ptr<const platform::svglib::Tree> tree_;
    platform::svglib::Subtrees subtrees_;
    element::GlyphSetCache glyph_sets_;
    std::shared_ptr<svg::raster::SideBySide> crew_;
    // Without a crew: the glyph frames drawn ahead, many sets to a request.
    std::optional<svg::raster::GroupsAhead> frames_ahead_;
    element::PrepareContext context_;
};

// Small trees for every group the renderers of the elements draw (a rotating group,
// each frame of a sprite), which refer to `tree`; or "Too many parts to draw: ..."
// when too many of them need the whole tree.
std::expected<platform::svglib::Subtrees, std::string> subtrees_for(const platform::svglib::Tree& tree,
                                                                    std::span<const metadata::ClockElement> elements,
                                                                    const element::FrameSets& frame_sets);

// The ids of the frames of every glyph set the elements show, each set once, in
// element order; sets that cannot be counted are left out.
std::vector<std::string> glyph_frame_ids(std::span<const metadata::ClockElement> elements,
                                         const element::FrameSets& frame_sets);

// Before anything is rasterised: fails with "The face has {} rotating and in-place
// sprite elements, each a picture of the whole face; at most {} can be drawn" above
// MAX_WHOLE_FACE_ELEMENTS, and with the budget's message when those pictures alone
// would not fit in it.
std::expected<void, std::string> check_whole_face_pictures(std::span<const metadata::ClockElement> elements,
                                                           const element::FrameSets& frame_sets,
                                                           svg::raster::PixelSize fitted_size,
                                                           element::TextureBudget& budget);

// Checks the pictures of the whole face, then creates and prepares the renderer of
// each element in one pass, and appends the prepared badge. A text that does not
// parse fails with "Failed to parse SVG: {}". Their textures are charged to the
// pass's budget, which its layers share; glyph fades measure time with `clock`. The
// first failure ends the call with its message and drops what was made. Runs on any
// thread: it makes no GL call.
std::expected<element::ElementRenderers, std::string> create_element_renderers(
    const platform::gpu::Device& device, const platform::gpu::Queue& queue, const gpu::SvgClockPipelines& pipelines,
    std::shared_ptr<const FaceText> face, std::vector<metadata::ClockElement> elements,
    svg::raster::PixelSize window_size, svg::raster::PixelSize face_box, svg::raster::PixelSize fitted_size,
    element::TextureBudget& budget, const timing::MonotonicClock& clock = timing::real_monotonic_clock(),
    std::shared_ptr<svg::raster::SideBySide> crew = nullptr);

}  // namespace tavrin_core::renderer::svg_clock
