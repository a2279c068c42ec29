#pragma once
// Where the clock puts things in the window: the face box, the fitted drawing's
// place, the frame a value picks, glyphs at their markers, the turn of a rotating
// part and the badge under the face. Pure functions, shared by the GPU renderers and
// the CPU render tool, so that both show the same picture.

#include "platform/raster/transform.hpp"
#include "platform/svglib/svglib.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace tavrin_core::renderer::svg_clock::geometry {

// The window scaled by the face's size share: each side rounded half away from
// zero, saturated to unsigned 32 bits and at least 1.
svg::raster::PixelSize face_box(svg::raster::PixelSize window, float share);

// The window position of the fitted drawing's top-left corner: the drawing is
// centred in the window.
platform::raster::Point drawing_offset(svg::raster::PixelSize window, svg::raster::PixelSize fitted);

// The frame a formula value picks from `count` frames: truncated towards zero with
// saturation (negative and not-a-number give 0), at most the last; 0 without frames.
std::uint32_t frame_index(float value, std::uint32_t count);

// A rectangle of window pixels: top-left corner and size.
struct GlyphRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const GlyphRect&, const GlyphRect&) = default;
};

// The edges of a rectangle of window pixels, wide enough for any sum of a position
// and a size.
struct PixelEdges {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const PixelEdges&, const PixelEdges&) = default;
};

PixelEdges edges(const GlyphRect& rect);
// The smallest rectangle holding both: the quad of a fade between two glyphs.
PixelEdges union_edges(const GlyphRect& a, const GlyphRect& b);

// What placing a glyph needs of its trimmed frame, in drawing units except the size.
struct GlyphFrame {
    float visible_left = 0, visible_top = 0, visible_right = 0, visible_bottom = 0;
    platform::raster::Point origin;  // the drawing coordinates of the frame pixmap's top-left corner
    svg::raster::PixelSize size;     // the frame pixmap's size
};

// The vertical middle of the union of the frames' visible boxes (drawing units);
// values that are not numbers are passed over.
float glyph_center_y(std::span<const GlyphFrame> frames);

// The window rectangle of a frame drawn at a marker: the middle of its visible box
// on the marker's x, the set's common vertical middle on the marker's y, so glyphs
// of one set share a baseline. Positions round half away from zero and saturate.
GlyphRect place_glyph(const GlyphFrame& frame, platform::raster::Point marker, float center_y, float scale,
                      platform::raster::Point offset);

// A turn by a formula's degrees, clockwise on the screen: the sine and cosine of
// a = degrees x -0.017453292, in single precision.
struct Turn {
    float cos = 1;
    float sin = 0;
};
Turn turn(float degrees);

// The centre of rotation in texture coordinates of the fitted drawing: the
// element's centre divided by the drawing size, or the middle without one.
platform::raster::Point rotation_pivot(std::optional<platform::raster::Point> center,
                                       platform::svglib::Size drawing);

// The turn about `pivot` (pixels) as a transform of a picture's pixels: the same
// turn the Dynamic Shader makes on the GPU.
platform::raster::Transform turn_about(float degrees, platform::raster::Point pivot);

// The badge's quad in window pixels: its middle in the middle of the band below a
// face box centred in the window, its height 1.9 % of the window's shorter side.
struct BadgeBox {
    float x = 0;
    float y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const BadgeBox&, const BadgeBox&) = default;
};
BadgeBox badge_box(svg::raster::PixelSize window, std::uint32_t face_box_height, svg::raster::PixelSize image);

}  // namespace tavrin_core::renderer::svg_clock::geometry
