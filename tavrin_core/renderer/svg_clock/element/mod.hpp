#pragma once
// Element renderers: the objects that draw a face's moving parts. Each prepares its
// GPU objects for the current sizes, follows the clock time every frame and records
// its draw into the renderer's render pass. Also the frame sets a sprite chooses
// from: the groups whose ids are a prefix, "_" and a number (prefix_0, prefix_1, ...).

#include "platform/gpu/gpu.hpp"
#include "platform/xml/xml.hpp"
#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/svg_clock/element/texture_budget.hpp"
#include "tavrin_core/svg/raster.hpp"
#include "tavrin_core/timing/timing.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin_core::renderer::svg_clock::element {

using PixelSize = svg::raster::PixelSize;

// The rasterised glyphs of one frame prefix, shared by the glyph renderers of one
// preparation pass (defined with the glyph renderer).
struct GlyphSet;

// A map from a frame prefix to the shared set built for it, behind one lock. One
// empty cache serves each preparation pass, so a set never outlives the renderers
// that hold it. A glyph renderer holds the lock from the lookup of its prefix until
// its set is built and inserted, so two renderers of one pass never build the same
// set twice.
template <class Set>
class LockedSetCache {
public:
    class Lock {
    public:
        std::shared_ptr<Set> find(std::string_view prefix) const {
            auto found = cache_->sets_.find(prefix);
            return found == cache_->sets_.end() ? nullptr : found->second;
        }
        void insert(std::string prefix, std::shared_ptr<Set> set) { cache_->sets_[std::move(prefix)] = std::move(set); }

    private:
        friend class LockedSetCache;
        explicit Lock(LockedSetCache& cache) : cache_(&cache), lock_(cache.mutex_) {}
        LockedSetCache* cache_;
        std::unique_lock<std::mutex> lock_;
    };

    // Blocks while another preparation holds the cache.
    Lock lock() { return Lock(*this); }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Set>, std::less<>> sets_;
};

using GlyphSetCache = LockedSetCache<GlyphSet>;

// The frame sets of one drawing, read in one pass over it: the numbers of the ids
// of the form prefix, "_" and digits, by prefix. A face with thousands of sprites
// reads its drawing once, not once per sprite.
class FrameSets {
public:
    explicit FrameSets(const platform::xml::Document& document);
    // As frame_count, for this drawing.
    std::expected<std::uint32_t, std::string> count(std::string_view prefix) const;

private:
    // By prefix: digits hold no "_", so an id belongs to the prefix before its last "_".
    std::unordered_map<std::string, std::vector<std::uint32_t>> numbers_;
};

// What every preparation gets, borrowed for one preparation pass.
struct PrepareContext {
    const platform::gpu::Device& device;
    const platform::gpu::Queue& queue;
    // The transform and fade layouts, the fade pipeline and its sampler.
    const gpu::SvgClockPipelines& pipelines;
    // The recoloured face text of the style being prepared (the layers' source).
    std::string_view svg;
    // That text parsed by svg::raster::parse_tree.
    const platform::svglib::Tree& tree;
    // Where to draw each group the renderers draw: a small tree that holds it, or
    // the whole tree (FaceReading::subtrees_for).
    const platform::svglib::Subtrees& subtrees;
    // That text's frame sets.
    const FrameSets& frame_sets;
    GlyphSetCache& glyph_sets;
    PixelSize window_size;
    // The window scaled by the face's size share, each side rounded and at least 1.
    PixelSize face_box;
    // The whole drawing fitted into the face box.
    PixelSize fitted_size;
    // The texture bytes this pass may still create.
    TextureBudget& texture_budget;
    // Helpers that draw frames of the text side by side; without them the calling
    // thread draws them all.
    svg::raster::SideBySide* side_by_side = nullptr;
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

// The number N of a complete frame set: the ids prefix_0 to prefix_{N-1}, each at
// least once, found anywhere in the drawing. Fails with "Failed to parse SVG: {}",
// "no frames {}_0, {}_1 and on in the drawing" or "frame {}_{} is missing: frames
// are numbered from 0 without gaps".
std::expected<std::uint32_t, std::string> frame_count(std::string_view svg, std::string_view prefix);

// The frame numbers of the set's elements in document order, with repeats.
std::vector<std::uint32_t> collect_frame_numbers(const platform::xml::Document& document, std::string_view prefix);

// The number of an id of the form prefix, "_", one or more ASCII digits (leading
// zeros allowed); nothing for any other id or a number above 4294967295.
std::optional<std::uint32_t> frame_number(std::string_view id, std::string_view prefix);

}  // namespace tavrin_core::renderer::svg_clock::element
