#pragma once
// The pixel size of a PNG, JPEG or GIF image, read from its own header without
// decoding it, so that an image can be refused before any decoder allocates it.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace platform::raster {

enum class ImageFormat { Png, Jpeg, Gif };

// "PNG", "JPEG", "GIF".
std::string_view to_text(ImageFormat format) noexcept;

struct ImageHeader {
    ImageFormat format = ImageFormat::Png;
    // PNG: the IHDR size; JPEG: the first frame header's; GIF: per side the larger of
    // the logical screen and the largest frame (a decoder holds one frame at a time
    // beside the screen). A side may be 0: such images do not decode.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ImageHeader&, const ImageHeader&) = default;
};

// The format comes from the bytes' own signature, never from a name or a MIME
// type. Fails for bytes of any other kind ("not a PNG, JPEG or GIF image") and for
// a known kind whose header is cut short or broken before it gives the size.
std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> bytes);

}  // namespace platform::raster
