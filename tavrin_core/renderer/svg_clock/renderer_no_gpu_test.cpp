// A machine without any GPU adapter: EGL is pointed at a vendor list that does not
// exist before anything in this process touches it.

#include "tavrin_core/renderer/svg_clock/renderer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrin_core::renderer::svg_clock {
namespace {

TEST(SvgClockRendererWithoutGpu, NoAdapterIsNoGpu) {
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json", 1);
    RenderTarget target;
    target.create_surface = [](const platform::gpu::Instance& instance) -> platform::gpu::Result<platform::gpu::Surface> {
        return instance.create_offscreen_surface();
    };
    target.inner_size = [] { return svg::raster::PixelSize{64, 64}; };
    auto made = SvgClockRenderer::prepare(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)",
                                          std::move(target), {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, RendererError::Kind::NoGpu);
    EXPECT_TRUE(made.error().message.starts_with("Failed to find adapter: ")) << made.error().message;
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock
