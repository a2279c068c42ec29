#pragma once
// The wordmark under the face: the built-in badge image, centred in the band below
// the face box. The element set always ends with it, so it is drawn last.

#include "platform/raster/pixmap.hpp"
#include "tavrin_core/renderer/svg_clock/element/element_renderer.hpp"
#include "tavrin_core/renderer/svg_clock/geometry.hpp"

#include <optional>

namespace tavrin_core::renderer::svg_clock::element {

// The badge for a window: its quad in window pixels and the image scaled to it.
struct BadgePicture {
    geometry::BadgeBox box;
    platform::raster::Pixmap pixmap;
};

// Decodes the built-in image and scales it to its box (bicubic); fails with "Badge
// does not load: {}" or "Badge has no size".
std::expected<BadgePicture, std::string> badge_picture(svg::raster::PixelSize window, std::uint32_t face_box_height);

class BadgeRenderer final : public ElementRenderer {
public:
    BadgeRenderer() = default;

    // The badge's texture and its own quad for the window and face box.
    std::expected<void, std::string> prepare(const PrepareContext& context) override;
    void update(const platform::gpu::Queue&, const ClockTime&) override {}
    void draw(platform::gpu::RenderPass& pass) const override;
    bool is_animating() const override { return false; }
    bool uses_dynamic_pipeline() const override { return false; }

private:
    std::optional<platform::gpu::Buffer> vertex_buffer_;
    std::optional<gpu::GpuTexture> texture_;
};

}  // namespace tavrin_core::renderer::svg_clock::element
