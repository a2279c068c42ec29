// The night dim pass on the headless GPU, on plain and sRGB surfaces.

#include "tavrin_core/renderer/svg_clock/dim.hpp"

#include "platform/gpu/testing/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin_core::renderer::svg_clock {
namespace {

namespace pg = platform::gpu;
using Rgba = platform::raster::PremultipliedRgba;

// Used to check that NaN dims to black rather than being passed through.
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

// Each row gives a brightness, whether the surface is sRGB, and the constant expected, or none
// when no dim pass should run.
TEST(DimConstant, ScalesByTheBrightnessOrItsPowerOnAnSrgbSurface) {
    const struct {
        float brightness;
        bool srgb;
        std::optional<float> constant;
    } cases[] = {
        {0.5f, false, 0.5f},       {0.5f, true, 0.21763764f},  // 0.5^2.2
        {0.0f, true, 0.0f},        {0.999f, false, 0.999f},
        {1.0f, false, std::nullopt}, {1.0f, true, std::nullopt},  {1.5f, false, std::nullopt},
        {-0.3f, false, 0.0f},      {-0.3f, true, 0.0f},        {NOT_A_NUMBER, false, 0.0f},
        {NOT_A_NUMBER, true, 0.0f},
    };
    for (const auto& c : cases) {
        const auto constant = dim_constant(c.brightness, c.srgb);
        // ASSERT here because dereferencing the optionals below needs both to agree.
        ASSERT_EQ(constant.has_value(), c.constant.has_value()) << c.brightness << " " << c.srgb;
        if (constant) {
            EXPECT_FLOAT_EQ(*constant, *c.constant) << c.brightness << " " << c.srgb;
        }
    }
}

// A frame cleared to `colour`, dimmed to `brightness`, read back at one pixel.
Rgba dimmed(pg::TextureFormat format, pg::Color colour, float brightness) {
    // A fresh 2 by 2 headless GPU per call, so no state carries between cases.
    auto gpu = pg::testing::headless(2, 2, format);
    if (!gpu) {
        ADD_FAILURE() << gpu.error();
        return {};
    }
    auto dim = DimPipeline::create(gpu->device, format);
    if (!dim) {
        ADD_FAILURE() << dim.error();
        return {};
    }
    EXPECT_EQ(dim->pipeline.label(), "Dim Pipeline");
    // The flag must follow the format: only the sRGB variant sets it.
    EXPECT_EQ(dim->srgb, format == pg::TextureFormat::Rgba8UnormSrgb);
    auto pixels = gpu->frame([&](pg::CommandEncoder& encoder, const pg::TextureView& view) {
        encoder.begin_render_pass({"Frame", {{view, {colour}}}});
        dim->draw(encoder, view, brightness);
    });
    if (!pixels) {
        ADD_FAILURE() << pixels.error();
        return {};
    }
    EXPECT_TRUE(gpu->device.poll());
    EXPECT_EQ(gpu->device.gl_error_count(), 0u);
    // The pass covers the whole window, so any two pixels must agree.
    EXPECT_EQ(pixels->pixel(0, 0), pixels->pixel(1, 1));
    return pixels->pixel(0, 0);
}

TEST(DimPipeline, MultipliesTheColourAndKeepsTheAlpha) {
    // Example: at 0.5 the blend gives 204 × 0.5 = 102, 102 × 0.5 = 51 and 51 × 0.5 = 25.5 → 26,
    // with alpha 153 untouched.
    const pg::Color colour{0.8, 0.4, 0.2, 0.6};  // 204, 102, 51, 153
    const struct {
        float brightness;
        Rgba pixel;
    } cases[] = {
        {0.5f, {102, 51, 26, 153}},  {0.25f, {51, 26, 13, 153}}, {1.0f, {204, 102, 51, 153}},
        {1.5f, {204, 102, 51, 153}}, {-0.5f, {0, 0, 0, 153}},    {NOT_A_NUMBER, {0, 0, 0, 153}},
    };
    // Brightness 1 and 1.5 skip the pass and leave the colour; −0.5 and NaN clamp to 0 and give
    // black, yet keep alpha 153.
    for (const auto& c : cases)
        EXPECT_EQ(dimmed(pg::TextureFormat::Rgba8Unorm, colour, c.brightness), c.pixel) << c.brightness;
}

TEST(DimPipeline, OnAnSrgbSurfaceTheSeenBrightnessFollows) {
    // White dimmed by 0.5^2.2 in linear light is encoded as about half of white.
    const auto half = dimmed(pg::TextureFormat::Rgba8UnormSrgb, {1, 1, 1, 1}, 0.5f);
    // About 0.504 of full, that is ≈128 of 255.
    const double encoded = 1.055 * std::pow(std::pow(0.5, 2.2), 1 / 2.4) - 0.055;  // 0.5038
    EXPECT_NEAR(half.r, encoded * 255, 1.0);
    EXPECT_EQ(half.r, half.g);
    EXPECT_EQ(half.r, half.b);
    EXPECT_EQ(half.a, 255);
    // At 1 no pass runs, and below 0 the constant is 0, so white turns black but stays opaque.
    EXPECT_EQ(dimmed(pg::TextureFormat::Rgba8UnormSrgb, {1, 1, 1, 1}, 1.0f), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(dimmed(pg::TextureFormat::Rgba8UnormSrgb, {1, 1, 1, 1}, -1.0f), (Rgba{0, 0, 0, 255}));
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock
