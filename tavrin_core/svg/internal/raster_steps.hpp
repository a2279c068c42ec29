#pragma once
// The steps of rasterising that only the rasteriser and its tests use.

#include "platform/svglib/svglib.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <memory>

namespace tavrin_core::svg::raster {

// The process-wide system font database, built on the first call.
std::shared_ptr<const platform::svglib::FontDatabase> load_system_fonts();

// The drawing's size times the scale, each side truncated to an unsigned 32-bit
// integer with saturation (negative and not-a-number give 0).
PixelSize scaled_size(platform::svglib::Size drawing, float scale);

}  // namespace tavrin_core::svg::raster
