// Loading frames on the headless GPU, at exact instants of an injected clock.

#include "tavrin_core/renderer/svg_clock/loading.hpp"

#include "platform/gpu/testing/headless.hpp"
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace tavrin_core::renderer::svg_clock::loading {
namespace {

namespace pg = platform::gpu;
using namespace std::chrono_literals;
using platform::raster::Pixmap;
using svg::raster::PixelSize;
using Rgba = platform::raster::PremultipliedRgba;

// The window is twice as wide as it is high, so a square logo centred in it leaves bands of clear
// colour at its left and right.
constexpr std::uint32_t WIDTH = 200;
constexpr std::uint32_t HEIGHT = 100;
// The clear colour (0.008, 0.008, 0.01) in 8 bits.
constexpr Rgba BACKGROUND{2, 2, 3, 255};

// The indicator's clock reads now_, so each test picks the instant of every frame by assigning
// now_ before draw_frame.
class LoadingFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = pg::testing::headless(WIDTH, HEIGHT);
        // A failed ASSERT only leaves SetUp, so gpu_ stays empty and TearDown returns early.
        ASSERT_TRUE(made) << made.error();
        gpu_ = std::move(*made);
        auto pipelines = gpu::SvgClockPipelines::create(gpu_->device, gpu_->configuration.format);
        ASSERT_TRUE(pipelines) << pipelines.error();
        pipelines_ = std::make_shared<const gpu::SvgClockPipelines>(std::move(*pipelines));
    }
    void TearDown() override {
        if (!gpu_) return;
        // Polling lets queued GPU work finish before the GL errors are counted.
        EXPECT_TRUE(gpu_->device.poll());
        EXPECT_EQ(gpu_->device.gl_error_count(), 0u) << "a GL error happened during the test";
    }

    LoadingIndicator indicator(PixelSize size = {WIDTH, HEIGHT}, std::optional<RestPicture> rest = std::nullopt) {
        // The lambda reads now_ at each call, not when the indicator is made, so later assignments
        // move the indicator's clock.
        return LoadingIndicator(gpu_->device, gpu_->queue, gpu_->surface, pipelines_, size, [this] { return now_; },
                                std::move(rest));
    }

    // angle_at takes the time since this instant, so a frame at start_ + 850ms shows
    // angle_at(850ms).
    const timing::Instant start_{100s};
    timing::Instant now_ = start_;
    std::optional<pg::testing::Headless> gpu_;
    std::shared_ptr<const gpu::SvgClockPipelines> pipelines_;
};

// The drawing at the angle, rasterised on the CPU and laid over the clear colour in
// the middle of the window.
Pixmap expected_frame(float angle) {
    auto frame = *Pixmap::create(WIDTH, HEIGHT);
    auto logo = svg::raster::rasterize_svg(drawing_at(angle), WIDTH, HEIGHT);
    // A failed rasterisation fails the test and returns the blank frame, so the comparison that
    // follows reports many differing pixels.
    if (!logo) {
        ADD_FAILURE() << logo.error();
        return frame;
    }
    // Integer halves: a 100x100 logo in the 200x100 window gives left 50 and top 0.
    const std::uint32_t left = (WIDTH - logo->width()) / 2;
    const std::uint32_t top = (HEIGHT - logo->height()) / 2;
    auto data = frame.data();
    for (std::uint32_t y = 0; y < HEIGHT; ++y)
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            Rgba source{};
            if (x >= left && x < left + logo->width() && y >= top && y < top + logo->height())
                source = logo->pixel(x - left, y - top);
            // Premultiplied source-over, s + d·(1 − a/255): a = 0 leaves the background unchanged,
            // a = 255 gives the logo's channel, and a = 128, s = 100, d = 2 gives round(100.996) =
            // 101.
            const double under = 1.0 - source.a / 255.0;
            const auto over = [under](std::uint8_t s, std::uint8_t d) {
                return static_cast<std::uint8_t>(std::lround(s + d * under));
            };
            // Pixel (x, y) starts at byte (y·200 + x)·4; the size_t widening makes the product in
            // size_t.
            auto pixel = data.subspan((std::size_t{y} * WIDTH + x) * 4, 4);
            pixel[0] = over(source.r, BACKGROUND.r);
            pixel[1] = over(source.g, BACKGROUND.g);
            pixel[2] = over(source.b, BACKGROUND.b);
            pixel[3] = 255;
        }
    return frame;
}

// How many pixels differ by more than one step in some channel.
int differing_pixels(const Pixmap& a, const Pixmap& b) {
    // A channel off by one still counts as equal, so CPU and GPU rounding of the same blend can
    // differ by one; b must be at least as large as a.
    int count = 0;
    for (std::uint32_t y = 0; y < a.height(); ++y)
        for (std::uint32_t x = 0; x < a.width(); ++x) {
            const auto p = a.pixel(x, y), q = b.pixel(x, y);
            count += std::abs(p.r - q.r) > 1 || std::abs(p.g - q.g) > 1 || std::abs(p.b - q.b) > 1 ||
                     std::abs(p.a - q.a) > 1;
        }
    return count;
}

TEST_F(LoadingFrameTest, EachFrameShowsTheLogoAtItsAngleCentredAtItsPixelSize) {
    auto loading = indicator();
    std::vector<Pixmap> frames;
    // By angle_at's cases, 0 and 300ms are at rest at 0 degrees, 850ms is about 33.4 and 1400ms is
    // 180.
    for (const auto since_start : {0ns, std::chrono::nanoseconds(300ms), std::chrono::nanoseconds(850ms),
                                   std::chrono::nanoseconds(1400ms)}) {
        now_ = start_ + since_start;
        loading.draw_frame();
        EXPECT_EQ(loading.last_frame(), now_);
        auto pixels = gpu_->surface.read_back();
        ASSERT_TRUE(pixels) << pixels.error();
        const float angle = angle_at(since_start);
        EXPECT_EQ(differing_pixels(*pixels, expected_frame(angle)), 0) << angle;
        // The near-black clear colour left and right of the square logo.
        for (std::uint32_t y = 0; y < HEIGHT; y += 9) {
            // With a square logo 100 pixels high, starting at column 50, columns 49 and 150 are
            // the nearest ones outside it; every ninth row is sampled.
            EXPECT_EQ(pixels->pixel(0, y), BACKGROUND);
            EXPECT_EQ(pixels->pixel(49, y), BACKGROUND);
            EXPECT_EQ(pixels->pixel(150, y), BACKGROUND);
            EXPECT_EQ(pixels->pixel(199, y), BACKGROUND);
        }
        frames.push_back(std::move(*pixels));
    }
    // The rings stand still through the rest, then turn.
    EXPECT_EQ(differing_pixels(frames[0], frames[1]), 0);
    // The turn from 0 to about 33 degrees changes well over a hundred pixels.
    EXPECT_GT(differing_pixels(frames[1], frames[2]), 100);
    EXPECT_GT(differing_pixels(frames[2], frames[3]), 100);
}

TEST_F(LoadingFrameTest, ARestPictureMadeAheadShowsOnlyTheRingsAtRestOfItsSize) {
    // Made for the window's size: the frames at rest show it, the turning ones their own.
    // Made for another size: never shown.
    for (const PixelSize made_for : {PixelSize{WIDTH, HEIGHT}, PixelSize{WIDTH / 2, HEIGHT}}) {
        now_ = start_;
        // The rest picture is made for made_for, while the indicator is always made for the full
        // window.
        auto loading = indicator({WIDTH, HEIGHT}, start_rest_picture(made_for));
        for (const auto since_start : {0ns, std::chrono::nanoseconds(300ms), std::chrono::nanoseconds(850ms)}) {
            now_ = start_ + since_start;
            loading.draw_frame();
            auto pixels = gpu_->surface.read_back();
            ASSERT_TRUE(pixels) << pixels.error();
            // The same expected frame for both sizes: a rest picture of the wrong size must not
            // change what is drawn.
            EXPECT_EQ(differing_pixels(*pixels, expected_frame(angle_at(since_start))), 0)
                << made_for.width << " at " << since_start.count();
        }
    }
}

TEST_F(LoadingFrameTest, DrawsAtMostOneFrameEverySixteenMilliseconds) {
    platform::log::Capture capture;
    auto loading = indicator();
    const platform::log::Record presented{platform::log::Level::Debug, "tavrin_core::renderer::svg::loading",
                                          "Loading indicator frame presented"};
    EXPECT_EQ(loading.last_frame(), std::nullopt);
    loading.draw_frame();
    EXPECT_EQ(capture.records(), std::vector{presented});
    const auto first = now_;

    // 10ms after the first frame is within the pacing: nothing is logged and last_frame keeps the
    // first instant.
    now_ += 10ms;
    loading.draw_frame();
    EXPECT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(loading.last_frame(), first);

    // Exactly 16ms after the first frame is enough for the next one.
    now_ = first + 16ms;
    loading.draw_frame();
    EXPECT_EQ(capture.records(), (std::vector{presented, presented}));
    EXPECT_EQ(loading.last_frame(), now_);
}

TEST_F(LoadingFrameTest, ASurfaceWithoutATextureSkipsTheFrameAndKeepsTheLastFrameTime) {
    auto loading = indicator();
    gpu_->surface.lose_next_frame();
    loading.draw_frame();
    // A skipped frame leaves last_frame empty, so the next call at the same instant is not held
    // back and presents.
    EXPECT_EQ(loading.last_frame(), std::nullopt);
    EXPECT_FALSE(gpu_->surface.read_back());
    loading.draw_frame();
    EXPECT_EQ(loading.last_frame(), now_);
    EXPECT_TRUE(gpu_->surface.read_back());
}

TEST_F(LoadingFrameTest, ADrawingTheWindowSizeCannotHoldPresentsNothingButPacesTheNextTry) {
    // A side of 0 leaves no pixel; 20000 x 10000 fits a logo wider than any texture.
    for (const PixelSize size : {PixelSize{0, HEIGHT}, PixelSize{20000, 10000}}) {
        platform::log::Capture capture;
        auto loading = indicator(size);
        // A zero side leaves no pixel, and 20000x10000 needs a larger texture than any allowed, so
        // neither logs a presented frame.
        loading.draw_frame();
        EXPECT_TRUE(capture.records().empty()) << size.width;
        const auto read = gpu_->surface.read_back();
        ASSERT_FALSE(read) << size.width;
        EXPECT_EQ(read.error(), "Failed to read back: no frame has been presented");
        // Unlike a lost texture, the failed try still sets last_frame, so the next try waits a
        // full interval.
        EXPECT_EQ(loading.last_frame(), now_);
    }
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock::loading
