// The built-in face drawn on the headless GPU as the clock draws it: its first drawing,
// its layers, its element renderers prepared on a worker thread, one frame through the
// draw pass. The picture must be what the render tool composes on the CPU.

#include "platform/gpu/testing/headless.hpp"
#include "tavrin_core/renderer/svg_clock/draw_pass.hpp"
#include "tavrin_core/renderer/svg_clock/element/create.hpp"
#include "tavrin_core/renderer/svg_clock/geometry.hpp"
#include "tavrin_core/renderer/svg_clock/layers.hpp"
#include "tavrin_core/renderer/testing/screenshot.hpp"
#include "tavrin_windows/builtin_face.hpp"
#include "tools/face_composite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tavrin_core::renderer::svg_clock {
namespace {

namespace pg = platform::gpu;
using platform::raster::Pixmap;

// How far two pictures of one size lie apart: the pixels whose largest channel
// difference is over `threshold`. Pixels on the edge of `drawing` (window pixels) are
// left out: the drawing is centred, so its edges may fall on half pixels, which the GPU
// covers whole or not at all and the CPU in part.
std::size_t pixels_apart(const Pixmap& a, const Pixmap& b, int threshold, geometry::PixelEdges drawing) {
    const auto on_edge = [](std::uint32_t pixel, std::int64_t low, std::int64_t high) {
        return (pixel + 1 >= low && pixel <= low) || (pixel + 1 >= high && pixel <= high);
    };
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < a.height(); ++y) {
        for (std::uint32_t x = 0; x < a.width(); ++x) {
            if (on_edge(x, drawing.left, drawing.right) || on_edge(y, drawing.top, drawing.bottom)) continue;
            const auto p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b),
                                    std::abs(p.a - q.a)});
            count += d > threshold;
        }
    }
    return count;
}

TEST(BuiltinFace, TheElementRenderersDrawTheTimeAsTheRenderToolComposesIt) {
    const svg::raster::PixelSize window{1920, 1080};
    const ClockTime time{13, 37, 42, 0};
    const auto settings = settings::with_defaults({}, tavrin_windows::BUILTIN_SETTINGS);
    auto first = face_composite::first_drawing(std::string(tavrin_windows::BUILTIN_FACE_SVG), settings, time);
    ASSERT_TRUE(first) << first.error();
    const Restyle& restyle = first->restyle;
    const auto background = first->background;
    ASSERT_EQ(restyle.clock_elements.size(), 30u);

    const auto face_box = geometry::face_box(window, restyle.size_share);
    const auto fitted = layers::fitted_layer_size(restyle.layer_texts, face_box.width, face_box.height);
    ASSERT_TRUE(fitted) << fitted.error();
    const auto pixmaps = layers::rasterize_layers(restyle.layer_texts, face_box.width, face_box.height);
    ASSERT_TRUE(pixmaps) << pixmaps.error();

    auto gpu = pg::testing::headless(window.width, window.height);
    ASSERT_TRUE(gpu) << gpu.error();
    auto pipelines = gpu::SvgClockPipelines::create(gpu->device, gpu->configuration.format);
    ASSERT_TRUE(pipelines) << pipelines.error();

    // Prepared on a worker thread, as the preparation workers do.
    std::optional<std::expected<element::ElementRenderers, std::string>> made;
    element::TextureBudget budget = element::TextureBudget::half_of_memory();
    std::thread worker([&] {
        made = create_element_renderers(gpu->device, gpu->queue, *pipelines, restyle.face,
                                        restyle.clock_elements, window, face_box, *fitted, budget);
    });
    worker.join();
    ASSERT_TRUE(*made) << made->error();
    const auto& renderers = **made;
    ASSERT_EQ(renderers.size(), 31u);  // and the badge

    std::vector<std::optional<gpu::GpuTexture>> layer_textures;
    for (const auto& pixmap : *pixmaps) {
        layer_textures.push_back(pixmap ? std::optional(gpu::texture_from_pixmap(gpu->device, gpu->queue, *pixmap,
                                                                                  "Layer"))
                                        : std::nullopt);
    }
    const auto quad = gpu::centered_quad(static_cast<float>(fitted->width) / static_cast<float>(window.width),
                                         static_cast<float>(fitted->height) / static_cast<float>(window.height));
    ASSERT_TRUE(gpu->queue.write_buffer(pipelines->vertex_buffer, 0, gpu::as_bytes(quad)));
    for (const auto& renderer : renderers) renderer->update(gpu->queue, time);
    const pg::Color clear{background.r / 255.0, background.g / 255.0, background.b / 255.0, 1.0};
    auto drawn = gpu->frame([&](pg::CommandEncoder& encoder, const pg::TextureView& view) {
        draw_pass(encoder, view, *pipelines, clear, layer_textures, renderers);
    });
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(gpu->device.gl_error_count(), 0u);
    testing::save_screenshot(*drawn, "builtin_face_gpu.png");

    const auto composed = [&](const ClockTime& at) {
        auto composition = face_composite::compose_window(restyle.face->text(), *pixmaps, restyle.clock_elements, at,
                                                          window, face_box, *fitted, background);
        EXPECT_TRUE(composition) << composition.error();
        EXPECT_TRUE(composition->left_out.empty());
        return std::move(composition->window);
    };
    const auto expected = composed(time);
    testing::save_screenshot(expected, "builtin_face_cpu.png");

    // Window pixels of the fitted drawing, its edges rounded outwards.
    const auto offset = geometry::drawing_offset(window, *fitted);
    const geometry::PixelEdges drawing{static_cast<std::int64_t>(std::floor(offset.x)),
                                       static_cast<std::int64_t>(std::floor(offset.y)),
                                       static_cast<std::int64_t>(std::ceil(offset.x + fitted->width)),
                                       static_cast<std::int64_t>(std::ceil(offset.y + fitted->height))};
    constexpr int threshold = 24;
    EXPECT_LT(pixels_apart(*drawn, expected, threshold, drawing), 100u);
    // One second later a lamp and two digits change (about 2900 pixels), which the
    // comparison sees.
    EXPECT_GT(pixels_apart(*drawn, composed(ClockTime{13, 37, 43, 0}), threshold, drawing), 2000u);
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock
