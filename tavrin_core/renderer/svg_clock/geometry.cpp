/*
 * Implements the placement formulas declared with them, in single precision, with saturating
 * conversions wherever a float becomes a pixel count or position.
 */
#include "tavrin_core/renderer/svg_clock/geometry.hpp"

#include "tavrin_core/saturate.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin_core::renderer::svg_clock::geometry {

using platform::raster::Point;
using platform::raster::Transform;
using svg::raster::PixelSize;

namespace {

float f32(std::uint32_t v) { return static_cast<float>(v); }

}  // namespace

PixelSize face_box(PixelSize window, float share) {
    // 1920 x 0.9 gives 1728; a not-a-number share saturates to 0 and is raised to 1.
    const auto side = [share](std::uint32_t w) { return std::max(saturating_u32(std::round(f32(w) * share)), 1u); };
    return {side(window.width), side(window.height)};
}

Point drawing_offset(PixelSize window, PixelSize fitted) {
    return {(f32(window.width) - f32(fitted.width)) * 0.5f, (f32(window.height) - f32(fitted.height)) * 0.5f};
}

std::uint32_t frame_index(float value, std::uint32_t count) {
    // count - 1 is computed only when count is not 0.
    return count == 0 ? 0 : std::min(saturating_u32(value), count - 1);
}

PixelEdges edges(const GlyphRect& rect) {
    // The right and bottom edges are 64-bit, so x + width cannot overflow even at INT32_MAX.
    return {rect.x, rect.y, std::int64_t{rect.x} + rect.width, std::int64_t{rect.y} + rect.height};
}

PixelEdges union_edges(const GlyphRect& a, const GlyphRect& b) {
    const PixelEdges ea = edges(a), eb = edges(b);
    return {std::min(ea.left, eb.left), std::min(ea.top, eb.top), std::max(ea.right, eb.right),
            std::max(ea.bottom, eb.bottom)};
}

float glyph_center_y(std::span<const GlyphFrame> frames) {
    // Starting from the infinities lets the first finite edge win each comparison.
    float top = INFINITY, bottom = -INFINITY;
    for (const auto& frame : frames) {
        // fmin and fmax pass over a NaN operand.
        top = std::fmin(top, frame.visible_top);
        bottom = std::fmax(bottom, frame.visible_bottom);
    }
    return (top + bottom) * 0.5f;
}

GlyphRect place_glyph(const GlyphFrame& frame, Point marker, float center_y, float scale, Point offset) {
    // The middle of the visible box is moved onto the marker, and origin turns that into the
    // pixmap's corner. NARROW at marker (30, 20), scale 2, offset (10, 10): x = (-12 + 30 + 10) x
    // 2 + 10 = 66 and y = (20 - 30 + 20) x 2 + 10 = 30.
    const float x = ((frame.visible_left + frame.visible_right) * -0.5f + marker.x + frame.origin.x) * scale + offset.x;
    const float y = (marker.y - center_y + frame.origin.y) * scale + offset.y;
    return {saturating_i32(std::round(x)), saturating_i32(std::round(y)), frame.size.width, frame.size.height};
}

Turn turn(float degrees) {
    // The nearest single-precision value to -pi / 180: the sign turns because the
    // shader turns texture coordinates, which moves the picture the other way.
    const float a = degrees * -0.017453292f;
    return {std::cos(a), std::sin(a)};
}

Point rotation_pivot(std::optional<Point> center, platform::svglib::Size drawing) {
    if (!center) return {0.5f, 0.5f};
    return {center->x / drawing.width, center->y / drawing.height};
}

Transform turn_about(float degrees, Point pivot) {
    // The shader shows at window position p the texel at pivot + M (p - pivot), with
    // M = [c -s; s c]; the picture therefore moves by M's inverse, [c s; -s c].
    const Turn t = turn(degrees);
    // Moving the pivot to the origin, turning, and moving it back turns the picture about the
    // pivot.
    return Transform::from_translate(pivot.x, pivot.y) * Transform::from_row(t.cos, -t.sin, t.sin, t.cos, 0, 0) *
           Transform::from_translate(-pivot.x, -pivot.y);
}

BadgeBox badge_box(PixelSize window, std::uint32_t face_box_height, PixelSize image) {
    const float w = f32(window.width), h = f32(window.height);
    // 1.9 % of the shorter side, at least 1: a 1080-pixel side gives round(20.52) = 21.
    const std::uint32_t height = saturating_u32(std::max(std::round(std::min(w, h) * 0.019f), 1.0f));
    // The width keeps the image's aspect: 804 x 21 / 112 = 150.75 rounds to 151.
    const std::uint32_t width0 = saturating_u32(std::round(f32(image.width) * f32(height) / f32(image.height)));
    // A face box taller than the window leaves a band of 0 instead of wrapping around.
    const std::uint32_t band = face_box_height > window.height ? 0 : window.height - face_box_height;
    // For 1920 x 1080 with a 972-pixel face box, the band is 108, x = round(884.5) = 885 and y =
    // round(1080 - 27 - 10.5) = 1043.
    return {std::round((w - f32(width0)) * 0.5f), std::round(h - f32(band) * 0.25f - f32(height) * 0.5f),
            width0 == 0 ? 1u : width0, height};
}

}  // namespace tavrin_core::renderer::svg_clock::geometry
