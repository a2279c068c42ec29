#pragma once
// A premultiplied RGBA image, 8 bits a channel, rows top first with no padding.

#include "platform/memory/shortage.hpp"
#include "platform/raster/transform.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform::raster {

// Larger images are refused: it is the GPU texture limit, and it keeps a face
// file from asking for gigabytes.
inline constexpr std::uint32_t MAX_PIXMAP_SIDE = 8192;

// One pixel as stored: colour already multiplied by alpha.
struct PremultipliedRgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const PremultipliedRgba&, const PremultipliedRgba&) = default;
};

class Pixmap {
public:
    // A transparent pixmap; refuses a zero side or a side over MAX_PIXMAP_SIDE, and fails
    // with a shortage (memory::Failure) when its pixels cannot be allocated.
    static std::expected<Pixmap, memory::Failure> create(std::uint32_t width, std::uint32_t height);

    // Decodes a PNG file held in memory; refuses images the create rule refuses,
    // and files with a chunk that runs past their end, before the decoder
    // allocates anything.
    static std::expected<Pixmap, std::string> decode_png(std::span<const std::uint8_t> bytes);

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    // R, G, B, A bytes per pixel; width * 4 bytes a row.
    std::span<std::uint8_t> data() noexcept { return data_; }
    std::span<const std::uint8_t> data() const noexcept { return data_; }

    // The pixel at (x, y); both must lie inside the pixmap.
    PremultipliedRgba pixel(std::uint32_t x, std::uint32_t y) const noexcept;

    // Fills every pixel with a colour given with straight (not premultiplied) alpha.
    void fill(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept;

    // Draws `source` over this pixmap (source-over) with `transform` mapping the
    // source's pixel space into this one, bicubic filtering and an opacity of 0 to 1.
    // The source's edge pixels extend to its transformed rectangle, so a scaled image
    // keeps solid borders. A transform that squashes the plane draws nothing.
    std::expected<void, std::string> draw_pixmap(const Pixmap& source, const Transform& transform,
                                                 float opacity);

    // Gives up the pixels (the bytes of data()), leaving a pixmap of 0 x 0.
    std::vector<std::uint8_t> release() && noexcept {
        width_ = height_ = 0;
        return std::move(data_);
    }

    // The image as a PNG file (straight alpha, as PNG stores it).
    std::expected<std::vector<std::uint8_t>, std::string> encode_png() const;

private:
    Pixmap(std::uint32_t width, std::uint32_t height)
        : width_(width), height_(height), data_(std::size_t{width} * height * 4, 0) {}

    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> data_;
};

}  // namespace platform::raster
