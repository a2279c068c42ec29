#pragma once
// What the check lets a drawing cost the SVG library, in one table: each limit with
// the measurement behind it (librsvg 2.54.7 over cairo, Debian 12). Past a limit a
// part is left out with a warning that names it, or the drawing is refused.

#include "platform/raster/pixmap.hpp"

#include <cstddef>
#include <cstdint>

namespace platform::svglib::limits {

// --- What a drawing embeds -------------------------------------------------------

// No side of an image may be larger than a pixmap's.
inline constexpr std::uint32_t MAX_IMAGE_SIDE = raster::MAX_PIXMAP_SIDE;
// All images of a drawing together, SVG images inside it and theirs included, hold
// at most the pixels of a 4096 x 2048 picture (a 3840 x 2160 screen fits). Decoding
// costs up to 12 bytes a pixel while it runs (the decoder's buffers and the library's
// copy; about 100 MB for these pixels) and 4 bytes a pixel for as long as the tree
// that decoded it lives, and every tree of a face that draws an image decodes it
// anew: so the trees made of one face are kept to a few (see CheckedText).
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = std::uint64_t{4096} * 2048;
// SVG images may hold SVG images this many levels down from the drawing.
inline constexpr int MAX_NESTED_DRAWINGS = 3;

// --- What a filter holds --------------------------------------------------------

// The named results one filter may keep (16 surfaces of a full-HD drawing are 130 MB).
inline constexpr std::size_t MAX_FILTER_RESULTS = 16;
// The kernel values of a convolution the SVG library reads without aborting: it
// panics on 400 or more (whatever the order), and on an order of more than 400.
inline constexpr std::size_t MAX_KERNEL_VALUES = 399;
// Octaves of turbulence a filter step may ask for: each costs a pass over every
// pixel of its region, and past a dozen none changes a pixel.
inline constexpr double MAX_TURBULENCE_OCTAVES = 24;
// The pixels a lighting or convolution step draws its input at: about 10 bytes a
// pixel while it runs (8.3 million pixels measured 88 MB, 33 million 280 MB).
inline constexpr double MAX_KERNEL_PIXELS = 8.0 * 1024 * 1024;

// --- What the drawing's references cost ------------------------------------------

// The elements on any path of the reference graph (XML nesting and references
// together). The library's stack (8 MB on every thread that draws) overflows at
// 1242 on the shortest measured chain (markers, whose links cost about 6.7 KB of
// stack an element); XML nesting alone stops at 256.
inline constexpr std::uint32_t MAX_DEPTH = 384;
// Masked, filtered and translucent elements drawn inside one another: each holds a
// surface of the drawn area (8.3 MB at 1920 x 1080; 60 chained masks measured 519 MB
// where 8 hold 184 MB).
inline constexpr std::uint32_t MAX_SURFACES = 8;
// The pixels of pattern tiles held together, as shown on the device: a tile costs
// 4 bytes a pixel (a 4096 x 4096 tile measured 64 MB).
inline constexpr double MAX_TILE_PIXELS = 16.0 * 1024 * 1024;
// A text's font size on the device; the library aborts at about 1.9 million.
inline constexpr double MAX_FONT_PIXELS = 100'000;
// A stroke's width on the device, far below where cairo's stroker costs anything: a
// round-joined stroke of 1e6 pixels draws in milliseconds in 20 MB, one of 1e10
// pixels took 0.23 s and 53 MB, 1e11 pixels 2 s and 140 MB, 1e12 pixels more than
// 30 s and past 350 MB.
inline constexpr double MAX_STROKE_PIXELS = 1'000'000;

}  // namespace platform::svglib::limits
