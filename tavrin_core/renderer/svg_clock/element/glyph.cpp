/*
 * Turns a frame set into drawable glyphs and shows one of them per element. build_glyph_set counts
 * a prefix's frames, reserves texture budget for an upper bound, rasterises the trimmed frames,
 * uploads them as textures and finds their common centre line. GlyphRenderer::prepare takes that
 * set from the pass's shared cache or builds it there, then places each glyph at the marker with
 * its own vertex buffer. Each update picks the glyph from the value formula and starts, runs or
 * ends a crossfade. draw shows either the fade quad, with the pair bind group FadeBindGroups makes
 * on first use, or the current glyph.
 */
#include "tavrin_core/renderer/svg_clock/element/glyph.hpp"

#include "tavrin_core/renderer/svg_clock/element/internal/glyph_set.hpp"
#include "tavrin_core/timing/timing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <variant>

namespace tavrin_core::renderer::svg_clock::element {
namespace {

namespace pg = platform::gpu;
namespace raster = svg::raster;
using svg::TrimmedGroup;
using metadata::ElementTransform;
using platform::raster::Point;

// The order is x, y, width, height, which is the layout FadeUniform::between gives each rect.
std::array<float, 4> rect_floats(const GlyphRect& rect) {
    return {static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
            static_cast<float>(rect.height)};
}

gpu::Quad edges_quad(const geometry::PixelEdges& e, svg::raster::PixelSize window) {
    return gpu::pixel_quad(static_cast<float>(e.left), static_cast<float>(e.top), static_cast<float>(e.right),
                           static_cast<float>(e.bottom), window.width, window.height);
}

// The glyph set's bytes of textures at most, known before anything is rasterised.
std::uint64_t set_bytes_bound(const platform::svglib::Subtrees& subtrees, std::span<const std::string> frames,
                              float scale) {
    std::uint64_t bytes = 0;
    for (const std::string& frame : frames) {
        // A frame that cannot be drawn fails the set when it is rendered.
        const auto size = raster::trimmed_size_bound(subtrees.tree_for(frame), frame, scale);
        if (size) bytes += texture_bytes(1, size->width, size->height);  // at most 2^28 each
    }
    return bytes;
}

}  // namespace

FadeUniform FadeUniform::between(const GlyphRect& from, const GlyphRect& to, float progress) {
    return {rect_floats(from), rect_floats(to), progress, {0, 0, 0}};
}

geometry::GlyphFrame Glyph::frame() const {
    return {visible_left, visible_top, visible_right, visible_bottom, origin, size};
}

// --- Fade bind groups ------------------------------------------------------

FadeBindGroups::FadeBindGroups(pg::Device device, const gpu::FadePipeline& fade, std::string prefix,
                               std::uint32_t glyph_count)
    : device_(std::move(device)),
      digits_layout_(fade.digits_layout),
      sampler_(fade.sampler),
      prefix_(std::move(prefix)),
      glyph_count_(glyph_count) {}

const pg::BindGroup* FadeBindGroups::get(std::span<const Glyph> glyphs, std::uint32_t from, std::uint32_t to) {
    // These checks cover fade_bind_group, which indexes glyphs[from] and glyphs[to] directly. A
    // span shorter than the set is refused as well.
    if (from >= glyph_count_ || to >= glyph_count_ || glyphs.size() < glyph_count_) return nullptr;
    // The key is ordered, so direction counts: with 10 glyphs, 3 to 7 is 37 and 7 to 3 is 73. Both
    // indices are below N, so the key stays below N x N, which 64 bits hold.
    const std::uint64_t pair = std::uint64_t{from} * glyph_count_ + to;
    // References to unordered_map elements survive later inserts and rehashes, so a returned
    // pointer stays valid as more pairs are made.
    if (auto found = made_.find(pair); found != made_.end()) return &found->second;
    auto made = glyph::fade_bind_group(device_, digits_layout_, sampler_, prefix_, glyphs, from, to);
    // A failure is not stored, so the pair is tried again the next time a fade needs it.
    if (!made) return nullptr;
    return &made_.emplace(pair, std::move(*made)).first->second;
}

// --- Helpers ---------------------------------------------------------------

namespace glyph {

std::vector<Glyph> create_glyph_textures(const pg::Device& device, const pg::Queue& queue,
                                         std::vector<TrimmedGroup> frames, std::string_view prefix) {
    std::vector<Glyph> glyphs;
    glyphs.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Its pixels move on into the texture.
        TrimmedGroup frame = std::move(frames[i]);
        // Braced initialisers are evaluated left to right, so the pixmap's width and height are
        // read before the pixmap is handed to texture_from_pixmap.
        glyphs.push_back(Glyph{frame.visible_left, frame.visible_top, frame.visible_right, frame.visible_bottom,
                               Point{frame.origin_x, frame.origin_y},
                               svg::raster::PixelSize{frame.pixmap.width(), frame.pixmap.height()},
                               gpu::texture_from_pixmap(device, queue, std::move(frame.pixmap),
                                                        fmt::format("Glyph {} {} Texture", prefix, i))});
    }
    return glyphs;
}

FadeBindGroups create_fade_bind_groups(const pg::Device& device, const gpu::FadePipeline& fade, std::string prefix,
                                       std::uint32_t glyph_count) {
    return FadeBindGroups(device, fade, std::move(prefix), glyph_count);
}

std::expected<pg::BindGroup, std::string> fade_bind_group(const pg::Device& device, const pg::BindGroupLayout& layout,
                                                          const pg::Sampler& sampler, std::string_view prefix,
                                                          std::span<const Glyph> glyphs, std::uint32_t from,
                                                          std::uint32_t to) {
    // Binding 0 is the leaving glyph, 1 the coming one and 2 the sampler. The indices arrive
    // already checked by FadeBindGroups::get.
    return device.create_bind_group({fmt::format("{} Fade {} to {}", prefix, from, to),
                                     layout,
                                     {{0, glyphs[from].texture.view}, {1, glyphs[to].texture.view}, {2, sampler}}});
}

std::expected<GlyphSet, std::string> build_glyph_set(const PrepareContext& context, std::string_view prefix) {
    GlyphSet set;
    // One scale, fitting the drawing into the face box, serves every frame of the set, so the
    // glyphs keep their relative sizes.
    set.scale = raster::fit_scale(context.tree.size(), context.face_box.width, context.face_box.height);
    set.offset = geometry::drawing_offset(context.window_size, context.fitted_size);
    const auto count = context.face.frame_sets.count(prefix);
    // An incomplete or absent set fails here, before any budget is reserved or any pixel is drawn.
    if (!count) return std::unexpected(count.error());
    const std::vector<std::string> ids = frame_ids(prefix, *count);
    // The bound is reserved before rasterising, so a set that would exceed the budget fails
    // without drawing a frame.
    auto reserved = context.texture_budget.reserve(set_bytes_bound(context.subtrees, ids, set.scale),
                                                   fmt::format("the {} glyphs of '{}'", *count, prefix));
    if (!reserved) return std::unexpected(reserved.error());

    // Drawn side by side where there are helpers; the first failure in frame order is the set's.
    std::vector<std::expected<TrimmedGroup, std::string>> drawn;
    // Helpers that draw side by side take precedence over frames drawn ahead. With neither, the
    // frames are drawn here in turn.
    if (context.side_by_side) {
        drawn = context.side_by_side->trimmed(context.subtrees, ids, set.scale);
    } else if (context.frames_ahead) {
        drawn = context.frames_ahead->trimmed(ids, set.scale);
    } else {
        drawn = raster::render_groups_trimmed(context.subtrees, ids, set.scale);
    }
    std::vector<TrimmedGroup> frames;
    frames.reserve(*count);
    for (auto& frame : drawn) {
        // The loop returns at the first failed frame, so either every glyph of the set is made or
        // none is.
        if (!frame) return std::unexpected(frame.error());
        frames.push_back(std::move(*frame));
    }
    // Glyph i gets frame i, because ids lists frames 0 to count - 1 in order.
    set.glyphs = create_glyph_textures(context.device, context.queue, std::move(frames), prefix);
    std::vector<geometry::GlyphFrame> placed;
    placed.reserve(set.glyphs.size());
    for (const auto& g : set.glyphs) placed.push_back(g.frame());
    // The whole set shares one centre line, so every glyph sits at the same height relative to the
    // marker, whatever its own trimmed box.
    set.center_y = geometry::glyph_center_y(placed);
    // No pair bind groups exist yet; they are made as fades ask for them.
    set.pair_bind_groups = create_fade_bind_groups(context.device, context.pipelines.fade, std::string(prefix), *count);
    // Textures hold their final size, which may be less than the bound reserved.
    std::uint64_t used = 0;
    for (const auto& g : set.glyphs) used += texture_bytes(1, g.size.width, g.size.height);
    // The reservation is told the bytes actually used, summed with the same texture_bytes as the
    // bound.
    reserved->keep(used);
    return set;
}

std::vector<GlyphRect> place_glyphs(const GlyphSet& set, Point marker) {
    std::vector<GlyphRect> rects;
    rects.reserve(set.glyphs.size());
    for (const auto& g : set.glyphs)
        rects.push_back(geometry::place_glyph(g.frame(), marker, set.center_y, set.scale, set.offset));
    return rects;
}

}  // namespace glyph

// --- GlyphRenderer ---------------------------------------------------------

GlyphRenderer::GlyphRenderer(metadata::ClockElement element, timing::MonotonicClock clock)
    : element_(std::move(element)),
      value_(std::get<ElementTransform::Sprite>(element_.transform).value_expr),
      placement_(*std::get<ElementTransform::Sprite>(element_.transform).glyphs),
      marker_position_(*placement_.position),
      clock_(std::move(clock)) {}

std::expected<std::unique_ptr<GlyphRenderer>, std::string> GlyphRenderer::create(metadata::ClockElement element,
                                                                                 timing::MonotonicClock clock) {
    const auto& placement = *std::get<ElementTransform::Sprite>(element.transform).glyphs;
    // The position is checked here because the constructor dereferences it unchecked.
    if (!placement.position)
        return std::unexpected(
            fmt::format("Marker '{}' of element '{}' was not resolved", placement.marker, element.id));
    return std::unique_ptr<GlyphRenderer>(new GlyphRenderer(std::move(element), std::move(clock)));
}

std::expected<pg::Buffer, std::string> GlyphRenderer::glyph_vertex_buffer(const pg::Device& device,
                                                                          std::string_view element_id,
                                                                          std::uint32_t number, const GlyphRect& rect,
                                                                          svg::raster::PixelSize window) {
    const auto quad = edges_quad(geometry::edges(rect), window);
    return device.create_buffer_init(fmt::format("{} Glyph {} Vertices", element_id, number), gpu::as_bytes(quad),
                                     pg::BufferUsage::Vertex);
}

std::expected<void, std::string> GlyphRenderer::prepare(const PrepareContext& context) {
    std::shared_ptr<GlyphSet> set;
    {
        // Held until the set is built and inserted, so one pass never builds a prefix twice.
        auto cache = context.glyph_sets.lock();
        set = cache.find(placement_.prefix);
        // The set is built while the lock is held. A failed build returns before anything is
        // cached, so a later renderer tries it again.
        if (!set) {
            auto built = glyph::build_glyph_set(context, placement_.prefix);
            if (!built) return std::unexpected(built.error());
            set = std::make_shared<GlyphSet>(std::move(*built));
            cache.insert(placement_.prefix, set);
        }
    }

    // The rects depend on this element's marker, so each renderer places the shared glyphs and
    // makes its own buffers.
    auto rects = glyph::place_glyphs(*set, marker_position_);
    std::vector<pg::Buffer> buffers;
    buffers.reserve(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        auto buffer = glyph_vertex_buffer(context.device, element_.id, static_cast<std::uint32_t>(i), rects[i],
                                          context.window_size);
        // Any failure returns before a member is touched, so the renderer keeps whatever its last
        // successful prepare left.
        if (!buffer) return std::unexpected(buffer.error());
        buffers.push_back(std::move(*buffer));
    }

    std::optional<FadeObjects> fade;
    if (placement_.fade) {
        // The buffer needs CopyDst because update rewrites this quad while a fade runs, to cover
        // both glyphs.
        auto vertices = context.device.create_buffer({fmt::format("{} Fade Vertices", element_.id),
                                                      sizeof(gpu::Quad),
                                                      pg::BufferUsage::Vertex | pg::BufferUsage::CopyDst});
        if (!vertices) return std::unexpected(vertices.error());
        auto uniform = context.device.create_buffer({fmt::format("{} Fade Uniform", element_.id),
                                                     gpu::FADE_UNIFORM_SIZE,
                                                     pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst});
        if (!uniform) return std::unexpected(uniform.error());
        auto bind_group = context.device.create_bind_group({fmt::format("{} Fade", element_.id),
                                                            context.pipelines.fade.uniform_layout,
                                                            {{0, pg::BufferBinding{*uniform, 0, std::nullopt}}}});
        if (!bind_group) return std::unexpected(bind_group.error());
        fade = FadeObjects{context.pipelines.fade.pipeline, std::move(*vertices), std::move(*uniform),
                           std::move(*bind_group)};
    }

    // Members change only from here on, after every object has been made.
    glyph_rects_ = std::move(rects);
    glyph_vertex_buffers_ = std::move(buffers);
    fade_objects_ = std::move(fade);
    glyph_set_ = std::move(set);
    window_size_ = context.window_size;
    // A fade over the old rects ends. current_ is kept, so the next change of value fades from it.
    fade_start_.reset();
    fade_pair_.reset();
    return {};
}

void GlyphRenderer::update(const pg::Queue& queue, const ClockTime& time) {
    // Without a set, frame_index is given a count of 0.
    const auto count = glyph_set_ ? static_cast<std::uint32_t>(glyph_set_->glyphs.size()) : 0u;
    const std::uint32_t u = geometry::frame_index(value_.evaluate_f32(time), count);
    const timing::Instant now = clock_();
    // A clock that went back counts as no time passed.
    const auto elapsed = [&] { return std::max(now - *fade_start_, timing::Instant::duration::zero()); };

    // The first update has no current_, so its glyph appears without fading in. A placement
    // without a fade never starts one.
    if (!placement_.fade) {
        fade_start_.reset();
    } else if (current_ && u != *current_) {
        // Also restarts a running fade, from the glyph it was heading to.
        fade_from_ = *current_;
        fade_start_ = now;
    } else if (fade_start_) {
        // The fade ends once the whole milliseconds elapsed reach the fade length's count: with
        // 250, it is over at 250 ms. elapsed is never negative, so the cast cannot wrap.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count();
        if (static_cast<std::uint64_t>(ms) >= placement_.fade->count()) fade_start_.reset();
    }
    current_ = u;

    // fade_pair_ is cleared every update, so draw never uses a pair from an earlier fade.
    fade_pair_.reset();
    // Both indices must have rects. Without a running fade or fade objects, nothing is written.
    if (!fade_start_ || !fade_objects_ || fade_from_ >= glyph_rects_.size() || u >= glyph_rects_.size()) return;
    // fmin passes a quotient that is not a number over: it counts as 1.
    const float progress = std::fmin(timing::seconds_f32(elapsed()) / timing::seconds_f32(*placement_.fade), 1.0f);
    const GlyphRect& from = glyph_rects_[fade_from_];
    const GlyphRect& to = glyph_rects_[u];
    // Writes fail only for buffers of another device; the fade then shows its last state.
    (void)queue.write_buffer(fade_objects_->uniform_buffer, 0, FadeUniform::between(from, to, progress).bytes());
    (void)queue.write_buffer(fade_objects_->vertex_buffer, 0,
                             gpu::as_bytes(edges_quad(geometry::union_edges(from, to), window_size_)));
    // When no pair bind group can be had, fade_pair_ stays empty and draw shows nothing until the
    // fade ends.
    if (const auto* pair = glyph_set_->pair_bind_groups.get(glyph_set_->glyphs, fade_from_, u)) fade_pair_ = *pair;
}

void GlyphRenderer::draw(pg::RenderPass& pass) const {
    // Nothing is drawn before the first update has picked a glyph.
    if (!glyph_set_ || !current_) return;
    if (fade_start_ && fade_objects_) {
        // During a fade, a missing pair draws nothing rather than a single glyph.
        if (!fade_pair_) return;
        pass.set_pipeline(fade_objects_->pipeline);
        pass.set_vertex_buffer(0, fade_objects_->vertex_buffer);
        pass.set_bind_group(0, *fade_pair_);
        // Group 0 holds both glyph textures; group 1 holds the rects and progress written in
        // update.
        pass.set_bind_group(1, fade_objects_->bind_group, gpu::NO_DYNAMIC_OFFSET);
        // This draws one instance of the quad covering the union of both glyphs' rects.
        pass.draw_indexed(gpu::QUAD_INDEX_RANGE, 0, {0, 1});
        return;
    }
    // This guards against a glyph index outside the set or the buffers made in prepare.
    if (*current_ >= glyph_set_->glyphs.size() || *current_ >= glyph_vertex_buffers_.size()) return;
    pass.set_vertex_buffer(0, glyph_vertex_buffers_[*current_]);
    pass.set_bind_group(0, glyph_set_->glyphs[*current_].texture.bind_group);
    pass.draw_indexed(gpu::QUAD_INDEX_RANGE, 0, {0, 1});
}

}  // namespace tavrin_core::renderer::svg_clock::element
