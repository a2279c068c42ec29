#pragma once
// Bridges Pixmap and cairo image surfaces for the platform layers that draw with cairo.
// cairo's ARGB32 is premultiplied too, but one native-endian 0xAARRGGBB word per pixel,
// so the bytes are reordered on the way in and out.

#include "platform/raster/pixmap.hpp"

#include <cairo.h>

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace platform::raster {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct ContextDeleter {
    void operator()(cairo_t* cr) const noexcept { cairo_destroy(cr); }
};
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// A rectangle of pixels: columns left to right and rows top to bottom, ends exclusive.
struct PixelRect {
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

// A transparent ARGB32 surface of the pixmap size rules.
std::expected<SurfacePtr, memory::Failure> blank_surface(std::uint32_t width, std::uint32_t height);

// An ARGB32 surface holding a copy of the pixmap.
std::expected<SurfacePtr, memory::Failure> surface_from_pixmap(const Pixmap& pixmap);

// Runs `draw` on an ARGB32 surface over the pixmap's own pixels, which are in cairo's
// order meanwhile and in the pixmap's again afterwards: a drawing of a layer's size
// needs no second buffer of that size. Gives what `draw` gives, or cairo's error.
std::expected<void, memory::Failure> draw_in_place(
    Pixmap& pixmap, const std::function<std::expected<void, memory::Failure>(cairo_surface_t*)>& draw);

// The pixmap's pixels in cairo's ARGB32 order into `out` (at least width * height * 4
// bytes, rows without padding), and such pixels back into a pixmap of their size.
void to_cairo_order(const Pixmap& pixmap, std::span<std::uint8_t> out) noexcept;
void from_cairo_order(std::span<const std::uint8_t> in, Pixmap& pixmap) noexcept;

// A new pixmap from an ARGB32 or RGB24 image surface (flushed first).
std::expected<Pixmap, std::string> pixmap_from_surface(cairo_surface_t* surface);

// Copies an ARGB32 image surface of the same size into the pixmap.
void copy_surface_to_pixmap(cairo_surface_t* surface, Pixmap& pixmap) noexcept;

// The same two copies for the pixels of one rectangle inside both.
void copy_pixmap_to_surface(const Pixmap& pixmap, cairo_surface_t* surface, PixelRect rect) noexcept;
void copy_surface_to_pixmap(cairo_surface_t* surface, Pixmap& pixmap, PixelRect rect) noexcept;

// A drawing context on the surface, or cairo's error text.
std::expected<ContextPtr, std::string> create_context(cairo_surface_t* surface);

// The cairo matrix of a transform.
cairo_matrix_t to_cairo_matrix(const Transform& transform) noexcept;

}  // namespace platform::raster
