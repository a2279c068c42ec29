/*
 * Builds the badge element. badge_picture decodes the embedded PNG and scales it into the box
 * geometry chooses for the window and face box. prepare turns that picture into a texture and a
 * vertex buffer for the badge's own quad, charging the texture budget first. draw does nothing
 * until prepare has succeeded, and it binds its own vertex buffer rather than the shared quad.
 */
#include "tavrin_core/renderer/svg_clock/element/badge.hpp"

#include "embedded/artwork.hpp"

#include <fmt/format.h>

namespace tavrin_core::renderer::svg_clock::element {

namespace pg = platform::gpu;
using platform::raster::Pixmap;
using platform::raster::Transform;

std::expected<BadgePicture, std::string> badge_picture(svg::raster::PixelSize window, std::uint32_t face_box_height) {
    const auto& png = assets::badge_png;
    auto image = Pixmap::decode_png({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    if (!image) return std::unexpected(fmt::format("Badge does not load: {}", image.error()));
    const auto box = geometry::badge_box(window, face_box_height, {image->width(), image->height()});
    // Fails with "Badge has no size" when no pixmap of the box's size can be made.
    auto pixmap = Pixmap::create(box.width, box.height);
    if (!pixmap) return std::unexpected(std::string("Badge has no size"));
    // Separate factors for each axis. Example: a 400 by 100 image in a 200 by 50 box scales by 0.5
    // and 0.5.
    const auto scale = Transform::from_scale(static_cast<float>(box.width) / static_cast<float>(image->width()),
                                             static_cast<float>(box.height) / static_cast<float>(image->height()));
    if (auto drawn = pixmap->draw_pixmap(*image, scale, 1.0f); !drawn)
        return std::unexpected(fmt::format("Badge does not load: {}", drawn.error()));
    return BadgePicture{box, std::move(*pixmap)};
}

std::expected<void, std::string> BadgeRenderer::prepare(const PrepareContext& context) {
    auto picture = badge_picture(context.window_size, context.face_box.height);
    if (!picture) return std::unexpected(picture.error());
    const auto& box = picture->box;
    // Charged as one texture of the box's width and height, before any GPU object is made.
    auto reserved =
        context.texture_budget.reserve(texture_bytes(1, box.width, box.height), std::string_view("the badge"));
    if (!reserved) return std::unexpected(reserved.error());
    auto texture = gpu::texture_from_pixmap(context.device, context.queue, std::move(picture->pixmap), "Badge Texture");
    // The quad is given in window pixels, from the box's corner to corner plus its size.
    const auto quad = gpu::pixel_quad(box.x, box.y, box.x + static_cast<float>(box.width),
                                      box.y + static_cast<float>(box.height), context.window_size.width,
                                      context.window_size.height);
    auto buffer = context.device.create_buffer_init("Badge Vertices", gpu::as_bytes(quad), pg::BufferUsage::Vertex);
    if (!buffer) return std::unexpected(buffer.error());
    // Members change only after every step has succeeded, so a failed prepare leaves the previous
    // texture and buffer in place.
    texture_ = std::move(texture);
    vertex_buffer_ = std::move(*buffer);
    // keep() is reached only on success; every earlier return leaves the reservation unkept.
    reserved->keep();
    return {};
}

void BadgeRenderer::draw(pg::RenderPass& pass) const {
    // An unprepared badge draws nothing.
    if (!vertex_buffer_ || !texture_) return;
    // The badge's own quad replaces the bound vertex buffer; the draw pass rebinds the shared quad
    // for the next layer.
    pass.set_vertex_buffer(0, *vertex_buffer_);
    pass.set_bind_group(0, texture_->bind_group);
    pass.draw_indexed(gpu::QUAD_INDEX_RANGE, 0, {0, 1});
}

}  // namespace tavrin_core::renderer::svg_clock::element
