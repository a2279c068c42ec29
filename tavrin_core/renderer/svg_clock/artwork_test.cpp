// The drawings built into the program for the renderer: the loading
// indicator's rings and the badge under the face.

#include "embedded/artwork.hpp"
#include "platform/raster/pixmap.hpp"
#include "tavrin_core/renderer/svg_clock/loading.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace tavrin_core::renderer {
namespace {

TEST(LoadingDrawing, EachPlaceholderOnce) {
    const std::string_view text = assets::loading_svg;
    for (std::string_view placeholder : {"{MIDDLE}", "{OUTER}"}) {
        const auto first = text.find(placeholder);
        ASSERT_NE(first, std::string_view::npos) << placeholder;
        EXPECT_EQ(text.find(placeholder, first + 1), std::string_view::npos) << placeholder;
    }
    // Only a view box: the drawing has no size of its own and fits any window.
    const auto start = text.find("<svg");
    ASSERT_NE(start, std::string_view::npos);
    const auto root = text.substr(start, text.find('>', start) - start);
    EXPECT_NE(root.find("viewBox=\"0 0 1300 1300\""), std::string_view::npos);
    EXPECT_EQ(root.find(" width="), std::string_view::npos);
    EXPECT_EQ(root.find(" height="), std::string_view::npos);
}

// Alpha of the pixel at an angle (degrees clockwise from twelve o'clock) and
// a radius in drawing units about the centre, drawn at 1 pixel per 5 units.
std::uint8_t alpha_at(const platform::raster::Pixmap& pixmap, double degrees, double radius) {
    const double a = degrees * std::numbers::pi / 180;
    const double x = (650 + radius * std::sin(a)) / 5, y = (650 - radius * std::cos(a)) / 5;
    return pixmap.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)).a;
}

TEST(LoadingDrawing, OuterRingsTurnAboutTheCentreWhileTheInnerStays) {
    const auto rest = svg::raster::rasterize_svg(svg_clock::loading::drawing_at(0.0f), 260, 260);
    const auto half = svg::raster::rasterize_svg(svg_clock::loading::drawing_at(180.0f), 260, 260);
    ASSERT_TRUE(rest.has_value()) << rest.error();
    ASSERT_TRUE(half.has_value()) << half.error();
    ASSERT_EQ(rest->width(), 260u);
    ASSERT_EQ(rest->height(), 260u);
    // The inner ring is a C open to the right, and never turns.
    for (const auto* pixmap : {&*rest, &*half}) {
        EXPECT_EQ(alpha_at(*pixmap, 90, 100), 0);
        EXPECT_EQ(alpha_at(*pixmap, 270, 100), 255);
    }
    // The middle and outer rings are open over a quarter, and half a turn
    // moves the opening to the other side.
    for (const double radius : {144.5, 187.5}) {
        int open = 0;
        for (int degrees = 0; degrees < 360; degrees += 5) {
            const bool gap = alpha_at(*rest, degrees, radius) == 0;
            open += gap;
            if (gap) {
                EXPECT_EQ(alpha_at(*half, degrees + 180, radius), 0) << radius << " " << degrees;
            }
        }
        EXPECT_GT(open, 360 / 5 / 6) << radius;
        EXPECT_LT(open, 360 / 5 / 3) << radius;
    }
}

TEST(Badge, IsAnRgbaPngOfItsSize) {
    const auto& bytes = assets::badge_png;
    // The header: 8 bits a channel, colour type 6 (RGBA).
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(bytes[24], 8);
    EXPECT_EQ(bytes[25], 6);
    const auto pixmap = platform::raster::Pixmap::decode_png(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(pixmap.has_value()) << pixmap.error();
    EXPECT_EQ(pixmap->width(), 804u);
    EXPECT_EQ(pixmap->height(), 112u);
    EXPECT_EQ(pixmap->pixel(0, 0).a, 0);  // transparent around the wordmark
}

}  // namespace
}  // namespace tavrin_core::renderer
