#pragma once
// What the program should show, composed on the CPU by the render tool, and how
// far a capture of its window is from it.

#include "platform/raster/transform.hpp"
#include "platform/raster/pixmap.hpp"
#include "platform/window/testing/xvfb.hpp"
#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <cstddef>
#include <expected>
#include <string>

namespace tavrin_windows::testing {

// The composite of a face at a time, and where its drawing's edges lie (half
// pixels there are covered differently by the GPU and the CPU).
struct ExpectedPicture {
    platform::raster::Pixmap picture;
    platform::raster::Point offset;
    tavrin_core::svg::raster::PixelSize fitted;
};

std::expected<ExpectedPicture, std::string> expected_picture(std::string face,
                                                             const tavrin_core::settings::Settings& chosen,
                                                             const tavrin_core::ClockTime& time,
                                                             tavrin_core::svg::raster::PixelSize window);

// Pixels whose largest channel difference is over 24, the drawing's edges left
// out; SIZE_MAX when the sizes differ.
std::size_t pixels_apart(const platform::window::testing::Capture& seen, const ExpectedPicture& expected);

// The capture as a PNG file.
std::expected<void, std::string> save_png(const platform::window::testing::Capture& seen, const std::string& path);

}  // namespace tavrin_windows::testing
