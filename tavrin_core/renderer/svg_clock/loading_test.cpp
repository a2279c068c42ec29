// The loading indicator's motion and drawing text, at exact instants.

#include "tavrin_core/renderer/svg_clock/loading.hpp"

#include "embedded/artwork.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tavrin_core::renderer::svg_clock::loading {
namespace {

using namespace std::chrono_literals;

TEST(LoadingAngle, RestsThenTurnsOnceEveryCycle) {
    const struct {
        std::chrono::nanoseconds since_start;
        const char* angle;
    } cases[] = {
        {0ns, "0.0"},
        {299'999'999ns, "0.0"},     // the rest
        {300ms, "0.0"},             // the cycle begins
        {300ms + 1100ms, "180.0"},  // half way along the curve
        {300ms + 2200ms, "0.0"},    // back at the start
        {300ms + 2200ms + 1100ms, "180.0"},
        {300ms + 550ms, "33.4"},    // slow at first: a quarter of the cycle, under a tenth of the turn
        {300ms + 1650ms, "326.6"},  // and symmetric about the middle
        {-1s, "0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmt::format("{:.1f}", angle_at(c.since_start)), c.angle) << c.since_start.count();
}

TEST(LoadingAngle, EaseRisesFromZeroToOneThroughTheMiddle) {
    EXPECT_NEAR(ease(0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(ease(0.5f), 0.5f, 1e-6f);
    EXPECT_NEAR(ease(1.0f), 1.0f, 1e-6f);
    float previous = 0.0f;
    for (int i = 1; i <= 100; ++i) {
        const float y = ease(static_cast<float>(i) / 100.0f);
        EXPECT_GE(y, previous) << i;
        previous = y;
    }
}

TEST(LoadingDrawing, TheAngleTurnsTheMiddleRingAndItsNegationTheOuter) {
    const std::string_view original = assets::loading_svg;
    const struct {
        float angle;
        const char* middle;
        const char* outer;
    } cases[] = {
        {0.0f, "0.0", "-0.0"},
        {180.0f, "180.0", "-180.0"},
        {42.125f, "42.1", "-42.1"},
        {359.96f, "360.0", "-360.0"},
    };
    for (const auto& c : cases) {
        const std::string text = drawing_at(c.angle);
        const auto middle = original.find("{MIDDLE}");
        const auto outer = original.find("{OUTER}");
        ASSERT_LT(middle, outer);
        std::string expected(original.substr(0, middle));
        expected += c.middle;
        expected += original.substr(middle + 8, outer - middle - 8);
        expected += c.outer;
        expected += original.substr(outer + 7);
        EXPECT_EQ(text, expected) << c.angle;
    }
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock::loading
