/*
 * Builds the GPU resources of the two moving kinds of element and writes their state each frame.
 * RotateRenderer reserves budget for one fitted-canvas texture, rasterises the element's group,
 * makes a uniform buffer and its bind group, then on each update writes a TransformUniform built
 * from the angle formula; draw binds the texture as group 0 and the transform as group 1.
 * SpriteRenderer reserves the bytes of every frame of its set at once, rasterises each frame into
 * its own texture, and on each update picks one index that draw binds. prepare must succeed before
 * update or draw has any effect.
 */
#include "tavrin_core/renderer/svg_clock/element/sprite.hpp"

#include "platform/log/log.hpp"
#include "tavrin_core/renderer/svg_clock/geometry.hpp"

#include <fmt/format.h>

#include <variant>

namespace tavrin_core::renderer::svg_clock::element {
namespace {

namespace pg = platform::gpu;
namespace raster = svg::raster;
using metadata::ElementTransform;

constexpr std::string_view LOG_TARGET = "tavrin_core::renderer::svg::element::sprite";

}  // namespace

// The upper-left 2 x 2 holds the turn's cosine and sine and the rest is the identity. At 90
// degrees turn gives cos about 0 and sin -1, so the first four floats are about 0, 1, 0, 0; the
// pivot's z carries the aspect and w stays 0.
TransformUniform TransformUniform::turn(float degrees, platform::raster::Point pivot, float aspect) {
    const geometry::Turn t = geometry::turn(degrees);
    return {{t.cos, -t.sin, 0, 0, t.sin, t.cos, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {pivot.x, pivot.y, aspect, 0}};
}

// --- RotateRenderer --------------------------------------------------------

RotateRenderer::RotateRenderer(metadata::ClockElement element)
    : element_(std::move(element)),
      angle_(std::get<ElementTransform::Rotate>(element_.transform).angle_expr),
      center_(std::get<ElementTransform::Rotate>(element_.transform).center) {}

// The bytes are reserved before rasterising, so a face too large for the budget fails before any
// memory is spent; a 1728 x 972 fitted canvas reserves 1728 x 972 x 4 = 6,718,464 bytes.
std::expected<void, std::string> RotateRenderer::prepare(const PrepareContext& context) {
    const svg::raster::PixelSize fitted = context.fitted_size;
    auto reserved = context.texture_budget.reserve(texture_bytes(1, fitted.width, fitted.height),
                                                   fmt::format("the element '{}'", element_.id));
    if (!reserved) return std::unexpected(reserved.error());
    auto pixmap =
        raster::render_group_full(context.subtrees.tree_for(element_.id), element_.id, context.face_box.width,
                                  context.face_box.height);
    // Returning here drops the reservation, whose destructor gives every reserved byte back; the
    // same holds for the buffer and bind group failures below.
    if (!pixmap) return std::unexpected(pixmap.error());

    auto texture = gpu::texture_from_pixmap(context.device, context.queue, std::move(*pixmap),
                                             fmt::format("{} Texture", element_.id));
    // The size is TRANSFORM_UNIFORM_SIZE, which the header ties to sizeof(TransformUniform);
    // CopyDst lets update write the uniform through the queue.
    auto buffer = context.device.create_buffer({fmt::format("{} Transform Buffer", element_.id),
                                                gpu::TRANSFORM_UNIFORM_SIZE,
                                                pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst});
    if (!buffer) return std::unexpected(buffer.error());
    auto bind_group = context.device.create_bind_group({fmt::format("{} Transform Bind Group", element_.id),
                                                        context.pipelines.transform_layout,
                                                        {{0, pg::BufferBinding{*buffer, 0, std::nullopt}}}});
    if (!bind_group) return std::unexpected(bind_group.error());

    // Members are assigned only after every fallible step has succeeded, so a failed prepare
    // leaves the previous state as it was.
    pivot_ = geometry::rotation_pivot(center_, context.tree.size());
    aspect_ = static_cast<float>(pixmap->width()) / static_cast<float>(pixmap->height());
    texture_ = std::move(texture);
    transform_buffer_ = std::move(*buffer);
    transform_bind_group_ = std::move(*bind_group);
    // From here the bytes stay counted against the pass's budget.
    reserved->keep();
    return {};
}

// Before a successful prepare there is no buffer, so nothing is written.
void RotateRenderer::update(const pg::Queue& queue, const ClockTime& time) {
    if (!transform_buffer_) return;
    const auto uniform = TransformUniform::turn(angle_.evaluate_f32(time), pivot_, aspect_);
    // A write fails only for a buffer of another device; the element then keeps its angle.
    (void)queue.write_buffer(*transform_buffer_, 0, uniform.bytes());
}

// Until prepare has succeeded, nothing is drawn.
void RotateRenderer::draw(pg::RenderPass& pass) const {
    if (!texture_ || !transform_bind_group_) return;
    pass.set_bind_group(0, texture_->bind_group);
    pass.set_bind_group(1, *transform_bind_group_, gpu::NO_DYNAMIC_OFFSET);
    pass.draw_indexed(gpu::QUAD_INDEX_RANGE, 0, {0, 1});
}

// True only when the formula uses the millisecond variable; an angle that depends only on coarser
// variables reports no animation.
bool RotateRenderer::is_animating() const { return angle_.formula()->uses_variable("millisecond"); }

// --- SpriteRenderer --------------------------------------------------------

SpriteRenderer::SpriteRenderer(metadata::ClockElement element)
    : element_(std::move(element)), value_(std::get<ElementTransform::Sprite>(element_.transform).value_expr) {}

std::expected<void, std::string> SpriteRenderer::prepare(const PrepareContext& context) {
    platform::log::debug(LOG_TARGET, "Preparing sprite textures for element '{}'...", element_.id);
    const auto& prefix = std::get<ElementTransform::Sprite>(element_.transform).frames;
    // An error from counting the frames ends prepare before anything is reserved.
    const auto count = context.face.frame_sets.count(prefix);
    if (!count) return std::unexpected(count.error());
    const svg::raster::PixelSize fitted = context.fitted_size;
    // All frames are reserved together: ten frames on a 1728 x 972 canvas take 67,184,640 bytes,
    // or the whole set fails with the frame count in the message.
    auto reserved = context.texture_budget.reserve(texture_bytes(*count, fitted.width, fitted.height),
                                                   fmt::format("the {} frames of '{}'", *count, prefix));
    if (!reserved) return std::unexpected(reserved.error());

    // Clearing first keeps a second prepare from appending to textures of an earlier one.
    frame_textures_.clear();
    frame_textures_.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        platform::log::debug(LOG_TARGET, "  Rendering sprite texture for digit {}", i);
        const std::string frame = frame_id(prefix, i);
        auto pixmap = raster::render_group_full(context.subtrees.tree_for(frame), frame, context.face_box.width,
                                                context.face_box.height);
        if (!pixmap) {
            // Frames 0 to i - 1 are already textures and stay in frame_textures_, so only their
            // bytes are kept: failing at frame 3 of 10 keeps three frames' worth and returns the
            // other seven.
            reserved->keep(texture_bytes(i, fitted.width, fitted.height));
            return std::unexpected(fmt::format("Failed to create sprite texture for digit {}: {}", i, pixmap.error()));
        }
        frame_textures_.push_back(gpu::texture_from_pixmap(context.device, context.queue, std::move(*pixmap),
                                                           fmt::format("{} Sprite {} Texture", element_.id, i)));
    }
    platform::log::debug(LOG_TARGET, "  All sprite textures created successfully");
    reserved->keep();
    return {};
}

void SpriteRenderer::update(const pg::Queue&, const ClockTime& time) {
    // frame_index truncates and clamps to the last frame, and gives 0 when there are no textures.
    frame_index_ = geometry::frame_index(value_.evaluate_f32(time), static_cast<std::uint32_t>(frame_textures_.size()));
}

void SpriteRenderer::draw(pg::RenderPass& pass) const {
    // With no frames, index 0 is not below the size 0, so an unprepared sprite draws nothing.
    if (frame_index_ >= frame_textures_.size()) return;
    pass.set_bind_group(0, frame_textures_[frame_index_].bind_group);
    pass.draw_indexed(gpu::QUAD_INDEX_RANGE, 0, {0, 1});
}

}  // namespace tavrin_core::renderer::svg_clock::element
