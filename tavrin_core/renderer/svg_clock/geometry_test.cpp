/*
 * Checks the placement formulas against worked numbers. Each case pairs a name with a predicate,
 * and the single test runs them all, reporting the name of every case that fails, so one failing
 * case does not hide the others.
 */
#include "tavrin_core/renderer/svg_clock/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace tavrin_core::renderer::svg_clock::geometry {

using platform::raster::Point;
using platform::raster::Transform;
using svg::raster::PixelSize;

namespace {

// Not-a-number and infinity probe the saturation and passing-over rules.
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INFINITE = std::numeric_limits<float>::infinity();

// A narrow glyph (visible 10..14 x 20..40) and a wide one set higher (50..70 x
// 22..32), each trimmed to exactly its visible box; the set's middle is at y 30.
const GlyphFrame NARROW{10, 20, 14, 40, {10, 20}, {8, 40}};
// Its top 22 lies below NARROW's 20 and its bottom 32 above NARROW's 40, so the set's visible span
// stays 20 to 40.
const GlyphFrame WIDE{50, 22, 70, 32, {50, 22}, {40, 20}};

// Where a picture point lands after turn_about.
Point turned(float degrees, Point pivot, Point p) { return turn_about(degrees, pivot).map_point(p); }

// A tolerance of 1e-4 absorbs the single-precision error of sine and cosine in the turned points.
bool near(Point a, Point b) { return std::abs(a.x - b.x) < 1e-4f && std::abs(a.y - b.y) < 1e-4f; }

struct Case {
    std::string name;
    std::function<bool()> holds;
};

TEST(Geometry, PlacesWhatTheClockShows) {
    const Case cases[] = {
        {"face box of a 1920 x 1080 window at 90 %", [] { return face_box({1920, 1080}, 0.9f) == PixelSize{1728, 972}; }},
        {"face box rounds halves away from zero", [] { return face_box({101, 3}, 0.5f) == PixelSize{51, 2}; }},
        {"face box of a 2 x 2 window", [] { return face_box({2, 2}, 0.9f) == PixelSize{2, 2}; }},
        {"face box is at least 1", [] { return face_box({1920, 1080}, NOT_A_NUMBER) == PixelSize{1, 1}; }},
        {"face box saturates", [] { return face_box({1920, 1}, 1e10f) == PixelSize{4294967295u, 4294967295u}; }},
        {"the fitted drawing is centred", [] { return drawing_offset({1920, 1080}, {1728, 793}) == Point{96, 143.5f}; }},
        {"a drawing wider than the window", [] { return drawing_offset({10, 10}, {30, 10}) == Point{-10, 0}; }},

        {"frame 2.7 is 2", [] { return frame_index(2.7f, 10) == 2; }},
        {"a negative frame is 0", [] { return frame_index(-1.0f, 10) == 0; }},
        {"not a number is frame 0", [] { return frame_index(NOT_A_NUMBER, 10) == 0; }},
        {"12 of 10 frames is the last", [] { return frame_index(12.0f, 10) == 9; }},
        {"infinity is the last frame", [] { return frame_index(INFINITE, 3) == 2; }},
        {"no frames give 0", [] { return frame_index(5.0f, 0) == 0; }},

        {"the set's middle spans all glyphs", [] { return glyph_center_y(std::array{NARROW, WIDE}) == 30.0f; }},
        {"not-a-number edges are passed over", [] {
             // Only WIDE's top becomes not-a-number; since NARROW's top of 20 is the smaller
             // anyway, the middle must stay 30 once the not-a-number value is passed over.
             GlyphFrame broken = WIDE;
             broken.visible_top = NOT_A_NUMBER;
             return glyph_center_y(std::array{NARROW, broken}) == 30.0f;
         }},
        {"a narrow glyph centred on its marker", [] {
             // (30, 20) at scale 2 with the drawing at (10, 10): the marker's middle is at
             // pixel (70, 50), the glyph 8 pixels wide and 40 high around it.
             return place_glyph(NARROW, {30, 20}, 30.0f, 2.0f, {10, 10}) == GlyphRect{66, 30, 8, 40};
         }},
        {"a wide glyph keeps the set's baseline", [] {
             // Centred at x 150; the set's middle, not the glyph's own, on the marker's y 70.
             return place_glyph(WIDE, {70, 30}, 30.0f, 2.0f, {10, 10}) == GlyphRect{130, 54, 40, 20};
         }},
        {"glyph positions round halves away from zero", [] {
             // x = (-12 + 30.25 + 10) x 2 = 56.5 rounds to 57 and y = (20.25 - 30 + 20) x 2 = 20.5
             // rounds to 21; negated, -64.5 and -60.5 round to -65 and -61.
             return place_glyph(NARROW, {30.25f, 20.25f}, 30.0f, 2.0f, {0, 0}) == GlyphRect{57, 21, 8, 40} &&
                    place_glyph(NARROW, {-30.25f, -20.25f}, 30.0f, 2.0f, {0, 0}) == GlyphRect{-65, -61, 8, 40};
         }},
        {"glyph positions saturate", [] {
             // A huge x saturates to INT32_MAX and a not-a-number y saturates to 0.
             return place_glyph(NARROW, {1e30f, NOT_A_NUMBER}, 30.0f, 2.0f, {0, 0}) == GlyphRect{INT32_MAX, 0, 8, 40};
         }},
        {"a fade covers both glyphs", [] {
             // The union takes left min(66, 50) = 50, top min(30, 54) = 30, right max(74, 90) = 90
             // and bottom max(70, 74) = 74; the right edge past INT32_MAX shows the 64-bit sum.
             return union_edges({66, 30, 8, 40}, {50, 54, 40, 20}) == PixelEdges{50, 30, 90, 74} &&
                    edges({INT32_MAX, 0, 10, 1}).right == std::int64_t{INT32_MAX} + 10;
         }},

        {"90 degrees: the turn's sine is -1", [] { return std::abs(turn(90).cos) < 1e-6f && turn(90).sin == -1.0f; }},
        {"90 degrees turns up to right", [] { return near(turned(90, {10, 10}, {10, 0}), {20, 10}); }},
        {"180 degrees turns up to down", [] { return near(turned(180, {10, 10}, {10, 0}), {10, 20}); }},
        {"-90 degrees turns up to left", [] { return near(turned(-90, {10, 10}, {10, 0}), {0, 10}); }},
        {"0 degrees leaves the picture", [] { return turn_about(0, {3, 4}) == Transform::identity(); }},
        {"no centre turns about the middle", [] { return rotation_pivot(std::nullopt, {100, 40}) == Point{0.5f, 0.5f}; }},
        {"a centre in drawing units", [] { return rotation_pivot(Point{25, 10}, {100, 40}) == Point{0.25f, 0.25f}; }},

        {"badge in a 1920 x 1080 window", [] {
             // Height round(20.52) = 21, width round(150.75) = 151, band 108: x = round(884.5) =
             // 885, y = round(1080 - 27 - 10.5) = 1043.
             return badge_box({1920, 1080}, 972, {804, 112}) == BadgeBox{885, 1043, 151, 21};
         }},
        {"badge in a 640 x 480 window", [] { return badge_box({640, 480}, 432, {804, 112}) == BadgeBox{288, 464, 65, 9}; }},
        {"a face box filling the height puts the badge's middle on the bottom edge", [] {
             // With no band, y = round(1069.5) = 1070 and the middle falls at 1070 + 10.5 =
             // 1080.5.
             const auto box = badge_box({1920, 1080}, 1080, {804, 112});
             return box.y == 1070 && box.y + static_cast<float>(box.height) * 0.5f == 1080.5f;
         }},
        {"a face box taller than the window leaves no band", [] {
             // A face box taller than the window clamps the band to 0, just like one exactly as
             // tall.
             return badge_box({1920, 1080}, 2000, {804, 112}) == badge_box({1920, 1080}, 1080, {804, 112});
         }},
        {"the badge is at least one pixel", [] { return badge_box({1, 1}, 1, {804, 112}) == BadgeBox{-3, 1, 7, 1}; }},
        {"an image of no width gives a badge one pixel wide", [] {
             // Height round(1.9) = 2, width 0 raised to 1, band 10: y = round(100 - 2.5 - 1) = 97
             // and x = round(50) = 50.
             return badge_box({100, 100}, 90, {0, 112}) == BadgeBox{50, 97, 1, 2};
         }},
    };
    // The streamed name labels each failing case in the test output.
    for (const auto& c : cases) EXPECT_TRUE(c.holds()) << c.name;
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock::geometry
