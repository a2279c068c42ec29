#pragma once
// How the no-GPU message is laid out and drawn: the steps of MessageRenderer that
// its tests check directly.

#include "platform/raster/pixmap.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::renderer::message {

// Where things go in a window of width x height pixels, in 32-bit floats.
struct Layout {
    float logo_side = 0;
    float logo_left = 0;
    float logo_top = 0;
    float title_size = 0;
    float title_baseline = 0;
    float line_size = 0;
    float text_center_x = 0;
};

Layout layout(std::uint32_t width, std::uint32_t height);

// "&", "<" and ">" as entities, so any text shows as typed.
std::string escape_text(std::string_view text);

// The SVG document of the title and lines for a window of width x height.
std::string message_svg(std::uint32_t width, std::uint32_t height, std::string_view title,
                        std::span<const std::string> lines);

// One 0x00RRGGBB value per pixel of an opaque pixmap.
std::vector<std::uint32_t> pack_pixels(const platform::raster::Pixmap& pixmap);

}  // namespace tavrin_core::renderer::message
