#pragma once
// The parts of a face that move where they stand in the drawing: a group turned by
// its angle formula, and a frame set of which the value formula picks one frame.
// Both are rasterised on the whole drawing's fitted canvas, like the layers, and drawn
// on the renderer's shared quad, so a part is drawn exactly where it lies.

#include "tavrin_core/renderer/svg_clock/element/element_renderer.hpp"

#include <array>
#include <bit>
#include <optional>
#include <span>
#include <vector>

namespace tavrin_core::renderer::svg_clock::element {

static_assert(std::endian::native == std::endian::little, "the uniform buffers hold little-endian floats");

// The Dynamic Shader's Transform: the turn as a column-major 4 x 4 matrix, then the
// pivot (x, y in texture coordinates, z the texture's width / height, w 0).
struct TransformUniform {
    std::array<float, 16> matrix;
    std::array<float, 4> pivot;

    // The turn by `degrees`, clockwise on the screen, about the pivot.
    static TransformUniform turn(float degrees, platform::raster::Point pivot, float aspect);
    std::span<const std::byte> bytes() const { return std::as_bytes(std::span(this, 1)); }
};
static_assert(sizeof(TransformUniform) == gpu::TRANSFORM_UNIFORM_SIZE);

class RotateRenderer final : public ElementRenderer {
public:
    // `element` holds a Rotate transform.
    explicit RotateRenderer(metadata::ClockElement element);

    // The group alone on the fitted canvas, its transform buffer and bind group.
    std::expected<void, std::string> prepare(const PrepareContext& context) override;
    // Writes the turn by the angle formula's degrees.
    void update(const platform::gpu::Queue& queue, const ClockTime& time) override;
    void draw(platform::gpu::RenderPass& pass) const override;
    // Whether the angle formula reads or writes $millisecond.
    bool is_animating() const override;
    bool uses_dynamic_pipeline() const override { return true; }

    platform::raster::Point pivot() const { return pivot_; }
    float aspect() const { return aspect_; }

private:
    metadata::ClockElement element_;
    metadata::ValueExpression angle_;
    std::optional<gpu::GpuTexture> texture_;
    std::optional<platform::gpu::BindGroup> transform_bind_group_;
    std::optional<platform::gpu::Buffer> transform_buffer_;
    platform::raster::Point pivot_{0.5f, 0.5f};
    std::optional<platform::raster::Point> center_;
    float aspect_ = 1.0f;
};

class SpriteRenderer final : public ElementRenderer {
public:
    // `element` holds a Sprite transform without a glyph placement.
    explicit SpriteRenderer(metadata::ClockElement element);

    // One texture per frame of the set, each on the fitted canvas.
    std::expected<void, std::string> prepare(const PrepareContext& context) override;
    // Picks the frame the value formula gives, at most the last.
    void update(const platform::gpu::Queue& queue, const ClockTime& time) override;
    void draw(platform::gpu::RenderPass& pass) const override;
    bool is_animating() const override { return false; }
    bool uses_dynamic_pipeline() const override { return false; }

    std::uint32_t frame_index() const { return frame_index_; }
    std::size_t frame_count() const { return frame_textures_.size(); }

private:
    metadata::ClockElement element_;
    metadata::ValueExpression value_;
    std::vector<gpu::GpuTexture> frame_textures_;
    std::uint32_t frame_index_ = 0;
};

}  // namespace tavrin_core::renderer::svg_clock::element
