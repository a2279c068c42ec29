#pragma once
// Element renderers: the objects that draw a face's moving parts. Each prepares its
// GPU objects for the current sizes, follows the clock time every frame and records
// its draw into the renderer's render pass.

#include "platform/gpu/gpu.hpp"
#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/svg_clock/face_text.hpp"
#include "tavrin_core/renderer/svg_clock/element/set_cache.hpp"
#include "tavrin_core/renderer/svg_clock/element/texture_budget.hpp"
#include "tavrin_core/svg/raster.hpp"
#include "tavrin_core/timing/timing.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::renderer::svg_clock::element {

// What every preparation gets, borrowed for one preparation pass.
struct PrepareContext {
    const platform::gpu::Device& device;
    const platform::gpu::Queue& queue;
    // The transform and fade layouts, the fade pipeline and its sampler.
    const gpu::SvgClockPipelines& pipelines;
    // The recoloured face text of the style being prepared (the layers' source), with
    // its document and frame sets.
    const FaceText& face;
    // That text parsed by svg::raster::parse_tree.
    const platform::svglib::Tree& tree;
    // Where to draw each group the renderers draw: a small tree that holds it, or
    // the whole tree (subtrees_for).
    const platform::svglib::Subtrees& subtrees;
    GlyphSetCache& glyph_sets;
    svg::raster::PixelSize window_size;
    // The window scaled by the face's size share, each side rounded and at least 1.
    svg::raster::PixelSize face_box;
    // The whole drawing fitted into the face box.
    svg::raster::PixelSize fitted_size;
    // The texture bytes this pass may still create.
    TextureBudget& texture_budget;
    // Helpers that draw frames of the text side by side; without them the calling
    // thread draws them all, ahead when it can.
    svg::raster::SideBySide* side_by_side = nullptr;
    svg::raster::GroupsAhead* frames_ahead = nullptr;
};

// One moving part of a face. Owned by exactly one list at a time (the renderer's,
// a worker's result, or a crossfade's old style) and moved between threads with a
// worker's result.
class ElementRenderer {
public:
    virtual ~ElementRenderer() = default;

    // (Re)creates every GPU object for the sizes in the context, replacing the old
    // ones; a failure leaves the previous objects in place. May run on a worker.
    virtual std::expected<void, std::string> prepare(const PrepareContext& context) = 0;
    // Main thread, once per frame before the draw: evaluates the element's formula
    // for the time (a failing formula counts as 0) and writes what the shaders need.
    // Changes no GPU object before the first successful prepare.
    virtual void update(const platform::gpu::Queue& queue, const ClockTime& time) = 0;
    // Main thread. On entry the pass has the shared quad vertex buffer at slot 0, the
    // shared 16-bit index buffer and the pipeline uses_dynamic_pipeline selects; a
    // renderer may bind its own vertex buffer or pipeline (the pass binds the shared
    // ones again before the next layer). Draws the six quad indices, base vertex 0,
    // one instance; nothing while not prepared.
    virtual void draw(platform::gpu::RenderPass& pass) const = 0;
    // True while the renderer needs a frame every 16 ms.
    virtual bool is_animating() const = 0;
    // False selects the static pipeline, true the dynamic one.
    virtual bool uses_dynamic_pipeline() const = 0;

protected:
    ElementRenderer() = default;
    ElementRenderer(const ElementRenderer&) = default;
    ElementRenderer& operator=(const ElementRenderer&) = default;
};

using ElementRenderers = std::vector<std::unique_ptr<ElementRenderer>>;

// The renderer of a clock element, not yet prepared: a RotateRenderer, a
// SpriteRenderer for frames drawn in place, or a GlyphRenderer for frames drawn at a
// marker (which fails with "Marker '{}' of element '{}' was not resolved" when the
// marker has no position). Glyph fades read `clock`.
std::expected<std::unique_ptr<ElementRenderer>, std::string> create_renderer(
    metadata::ClockElement element, timing::MonotonicClock clock = timing::real_monotonic_clock());

}  // namespace tavrin_core::renderer::svg_clock::element
