#include "platform/raster/pixmap.hpp"

#include <fmt/format.h>

namespace platform::raster {

std::expected<Pixmap, std::string> Pixmap::create(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > max_pixmap_side || height > max_pixmap_side) {
        return std::unexpected(fmt::format("Cannot create a pixmap of {}x{} pixels (sides must be 1 to {})", width,
                                           height, max_pixmap_side));
    }
    return Pixmap(width, height);
}

}  // namespace platform::raster
