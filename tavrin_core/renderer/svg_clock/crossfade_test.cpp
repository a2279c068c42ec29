// The style crossfade on the headless GPU, at exact instants of an injected clock.

#include "tavrin_core/renderer/svg_clock/crossfade.hpp"

#include "platform/gpu/testing/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin_core::renderer::svg_clock {
namespace {

namespace pg = platform::gpu;
using namespace std::chrono_literals;
using platform::raster::Pixmap;
using Rgba = platform::raster::PremultipliedRgba;

// Opacity is 1 − elapsed / duration, clamped to [0, 1]; a zero duration gives 0 at once, and a
// negative elapsed gives 1. Example: 75 ms of 300 ms → 0.75.
TEST(CrossfadeOpacity, FallsFromOneToZeroOverTheDuration) {
    const struct {
        std::chrono::nanoseconds elapsed;
        std::chrono::nanoseconds duration;
        float opacity;
    } cases[] = {
        {0ms, 300ms, 1.0f},  {75ms, 300ms, 0.75f}, {150ms, 300ms, 0.5f}, {300ms, 300ms, 0.0f},
        {1s, 300ms, 0.0f},   {0ms, 0ms, 0.0f},     {5ms, 0ms, 0.0f},     {-5ms, 300ms, 1.0f},
        {1500ms, 3s, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(crossfade_opacity(c.elapsed, c.duration), c.opacity)
            << c.elapsed.count() << " of " << c.duration.count();
}

// Each test draws on a 4 by 4 window, so the top half is rows 0 and 1 and the bottom-right quarter
// is x, y ≥ 2.
constexpr std::uint32_t SIDE = 4;
constexpr Rgba RED{255, 0, 0, 255};
constexpr Rgba GREEN{0, 255, 0, 255};
constexpr Rgba BLUE{0, 0, 255, 255};

// A picture of kSide x kSide pixels, `colour` where `opaque(x, y)` holds.
template <class Predicate>
Pixmap picture(Rgba colour, Predicate opaque) {
    // Dereferenced unchecked; a 4 by 4 pixmap is expected to be made.
    auto pixmap = *Pixmap::create(SIDE, SIDE);
    for (std::uint32_t y = 0; y < SIDE; ++y)
        for (std::uint32_t x = 0; x < SIDE; ++x) {
            if (!opaque(x, y)) continue;
            // Four bytes per pixel, row-major. Example: (x 1, y 2) starts at byte (2 × 4 + 1) × 4
            // = 36.
            auto pixel = pixmap.data().subspan((y * SIDE + x) * 4, 4);
            pixel[0] = colour.r, pixel[1] = colour.g, pixel[2] = colour.b, pixel[3] = colour.a;
        }
    return pixmap;
}

// The old style's badge: its own texture on the shared quad.
class TextureElement : public element::ElementRenderer {
public:
    // Owns one texture and draws it on whatever vertex buffer is already bound, which in a
    // crossfade is the shared quad.
    explicit TextureElement(gpu::GpuTexture texture) : texture_(std::move(texture)) {}
    std::expected<void, std::string> prepare(const element::PrepareContext&) override { return {}; }
    void update(const pg::Queue&, const ClockTime&) override {}
    void draw(pg::RenderPass& pass) const override {
        pass.set_bind_group(0, texture_.bind_group);
        pass.draw_indexed(gpu::QUAD_INDEX_RANGE, 0, {0, 1});
    }
    bool is_animating() const override { return false; }
    bool uses_dynamic_pipeline() const override { return false; }

private:
    gpu::GpuTexture texture_;
};

class CrossfadeTest : public ::testing::Test {
protected:
    // Skipped when make failed before the GPU existed; otherwise drains the device and requires a
    // test free of GL errors.
    void TearDown() override {
        if (!gpu_) return;
        EXPECT_TRUE(gpu_->device.poll());
        EXPECT_EQ(gpu_->device.gl_error_count(), 0u) << "a GL error happened during the test";
    }

    // Builds the headless GPU, then the clock pipelines, then the crossfade pipeline, all in the
    // given format; a failed ASSERT returns early and leaves the later members empty.
    void make(pg::TextureFormat format) {
        auto made = pg::testing::headless(SIDE, SIDE, format);
        ASSERT_TRUE(made) << made.error();
        gpu_ = std::move(*made);
        auto pipelines = gpu::SvgClockPipelines::create(gpu_->device, format);
        ASSERT_TRUE(pipelines) << pipelines.error();
        pipelines_ = std::move(*pipelines);
        auto crossfade = CrossfadePipeline::create(gpu_->device, format);
        ASSERT_TRUE(crossfade) << crossfade.error();
        crossfade_pipeline_ = std::move(*crossfade);
    }

    gpu::GpuTexture texture(const Pixmap& pixmap) {
        return gpu::texture_from_pixmap(gpu_->device, gpu_->queue, pixmap, "Test Texture");
    }

    // The old style: a red layer over the top half, and a badge that is green in the
    // bottom-right quarter.
    std::optional<Crossfade> crossfade(Crossfade::FadeDuration duration) {
        // One layer paired with one element: layer 0 is red over the top half, and the element
        // plays the badge in green in the bottom-right quarter.
        std::vector<std::optional<gpu::GpuTexture>> layers;
        layers.emplace_back(texture(picture(RED, [](auto, auto y) { return y < SIDE / 2; })));
        element::ElementRenderers elements;
        elements.push_back(std::make_unique<TextureElement>(
            texture(picture(GREEN, [](auto x, auto y) { return x >= SIDE / 2 && y >= SIDE / 2; }))));
        // The clock passed in returns now_, so each test picks the instant of a frame by assigning
        // now_ before drawing.
        auto made = Crossfade::create(gpu_->device, *crossfade_pipeline_, std::move(layers), std::move(elements),
                                      duration, SIDE, SIDE, gpu_->configuration.format, [this] { return now_; });
        if (!made) {
            ADD_FAILURE() << made.error();
            return std::nullopt;
        }
        return std::move(*made);
    }

    // A new frame cleared to blue with the crossfade laid over it.
    pg::Result<Pixmap> frame(const Crossfade& fade) {
        // The new style is only a blue clear; the old style's clear colour is black, so its
        // uncovered pixels fade from black.
        return gpu_->frame([&](pg::CommandEncoder& encoder, const pg::TextureView& view) {
            encoder.begin_render_pass({"New Style", {{view, {pg::Color{0, 0, 1, 1}}}}});
            fade.draw(encoder, gpu_->queue, view, *pipelines_, *crossfade_pipeline_, pg::Color{0, 0, 0, 1});
        });
    }

    // Any instant works as the fade's start, since only now_ − start_ matters; the test checks
    // that start() reports it.
    const timing::Instant start_{100s};
    timing::Instant now_ = start_;
    std::optional<pg::testing::Headless> gpu_;
    std::optional<gpu::SvgClockPipelines> pipelines_;
    std::optional<CrossfadePipeline> crossfade_pipeline_;
};

// Checks the labels the crossfade pipeline and its layout are created with.
TEST_F(CrossfadeTest, ThePipelineCarriesItsLabels) {
    make(pg::TextureFormat::Rgba8Unorm);
    EXPECT_EQ(crossfade_pipeline_->pipeline.label(), "Crossfade Pipeline");
    EXPECT_EQ(crossfade_pipeline_->layout.label(), "Crossfade Layout");
}

// At 150 ms the opacity is 0.5, so each channel is about half old plus half new. Example: the top
// is red 128, blue 127, and the bottom-left is blue 127 from black over blue.
TEST_F(CrossfadeTest, TheOldStyleFadesOutOverTheNewFrameUpright) {
    make(pg::TextureFormat::Rgba8Unorm);
    const auto fade = crossfade(Crossfade::FadeDuration(300));
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->start(), start_);
    EXPECT_EQ(fade->duration(), 300ms);
    // Old red above, old black clear below but for the green badge; new blue all over.
    const struct {
        std::chrono::milliseconds elapsed;
        Rgba top, bottom_left, bottom_right;
    } cases[] = {
        {0ms, RED, {0, 0, 0, 255}, GREEN},
        {150ms, {128, 0, 127, 255}, {0, 0, 127, 255}, {0, 128, 127, 255}},
        {300ms, BLUE, BLUE, BLUE},
        {450ms, BLUE, BLUE, BLUE},
    };
    for (const auto& c : cases) {
        // Moves the injected clock; the same fade object is drawn at each instant.
        now_ = start_ + c.elapsed;
        const auto pixels = frame(*fade);
        ASSERT_TRUE(pixels) << pixels.error();
        for (std::uint32_t x = 0; x < SIDE; ++x) {
            // Rows 0 and 1 are the top half, where the red layer is opaque in every column.
            EXPECT_EQ(pixels->pixel(x, 0), c.top) << c.elapsed.count() << " ms, column " << x;
            EXPECT_EQ(pixels->pixel(x, 1), c.top) << c.elapsed.count() << " ms, column " << x;
        }
        EXPECT_EQ(pixels->pixel(0, 3), c.bottom_left) << c.elapsed.count() << " ms";
        EXPECT_EQ(pixels->pixel(3, 3), c.bottom_right) << c.elapsed.count() << " ms";
    }
}

// A zero duration gives opacity 0 from the first frame, so only the new blue shows.
TEST_F(CrossfadeTest, AFadeOfNoDurationIsInvisible) {
    make(pg::TextureFormat::Rgba8Unorm);
    const auto fade = crossfade(Crossfade::FadeDuration(0));
    ASSERT_TRUE(fade);
    const auto pixels = frame(*fade);
    ASSERT_TRUE(pixels) << pixels.error();
    for (std::uint32_t y = 0; y < SIDE; ++y)
        for (std::uint32_t x = 0; x < SIDE; ++x) EXPECT_EQ(pixels->pixel(x, y), BLUE) << x << ", " << y;
}

// At 75 ms the opacity is 0.75. Mixing in linear light and encoding gives red ≈ 225 and blue ≈
// 137, not 191 and 64.
TEST_F(CrossfadeTest, OnAnSrgbSurfaceTheFramesMixInLinearLight) {
    make(pg::TextureFormat::Rgba8UnormSrgb);
    const auto fade = crossfade(Crossfade::FadeDuration(300));
    ASSERT_TRUE(fade);
    now_ = start_ + 75ms;
    const auto pixels = frame(*fade);
    ASSERT_TRUE(pixels) << pixels.error();
    // Three quarters of linear red and a quarter of linear blue, each encoded (a mix
    // of the encoded values would give 191 and 64).
    const auto encoded = [](double linear) { return (1.055 * std::pow(linear, 1 / 2.4) - 0.055) * 255; };
    // Pixel (1, 0) lies in the red top half.
    const auto mixed = pixels->pixel(1, 0);
    EXPECT_NEAR(mixed.r, encoded(0.75), 1.0);
    EXPECT_EQ(mixed.g, 0);
    EXPECT_NEAR(mixed.b, encoded(0.25), 1.0);
    EXPECT_EQ(mixed.a, 255);
}

// The requested duration saturates to the largest nanosecond count rather than wrapping.
TEST_F(CrossfadeTest, AFadeLongerThanTheClockCanCountStaysOpaque) {
    make(pg::TextureFormat::Rgba8Unorm);
    const auto fade = crossfade(Crossfade::FadeDuration(std::numeric_limits<std::uint64_t>::max()));
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->duration(), std::chrono::nanoseconds::max());
    // An hour is a negligible share of that duration, so the old red still shows at full strength.
    now_ = start_ + std::chrono::hours(1);
    const auto pixels = frame(*fade);
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->pixel(0, 0), RED);
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock
