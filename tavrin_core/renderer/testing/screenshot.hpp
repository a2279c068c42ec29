#pragma once
// Pictures a test drew, kept for a look: set TAVRIN_SCREENSHOT_DIR to the folder to
// write them to.

#include "platform/raster/pixmap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrin_core::renderer::testing {

// The pixmap as a PNG file `name` in TAVRIN_SCREENSHOT_DIR; nothing without one.
inline void save_screenshot(const platform::raster::Pixmap& pixmap, const std::string& name) {
    const char* dir = std::getenv("TAVRIN_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') return;
    auto png = pixmap.encode_png();
    ASSERT_TRUE(png) << png.error();
    std::ofstream(std::filesystem::path(dir) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

}  // namespace tavrin_core::renderer::testing
