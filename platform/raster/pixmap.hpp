#pragma once
// A premultiplied RGBA image, 8 bits a channel, rows top first with no padding.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform::raster {

// Larger images are refused: it is the GPU texture limit, and it keeps a face
// file from asking for gigabytes.
inline constexpr std::uint32_t max_pixmap_side = 8192;

class Pixmap {
public:
    // A transparent pixmap; refuses a zero side or a side over max_pixmap_side.
    static std::expected<Pixmap, std::string> create(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    // R, G, B, A bytes per pixel; width * 4 bytes a row.
    std::span<std::uint8_t> data() noexcept { return data_; }
    std::span<const std::uint8_t> data() const noexcept { return data_; }

private:
    Pixmap(std::uint32_t width, std::uint32_t height)
        : width_(width), height_(height), data_(std::size_t{width} * height * 4, 0) {}

    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> data_;
};

}  // namespace platform::raster
