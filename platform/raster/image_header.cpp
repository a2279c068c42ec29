#include "platform/raster/image_header.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::raster {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t be16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }
std::uint32_t le16(Bytes b, std::size_t at) { return std::uint32_t{b[at + 1]} << 8 | b[at]; }
std::uint32_t be32(Bytes b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

bool starts_with(Bytes b, std::string_view prefix) {
    return b.size() >= prefix.size() && std::memcmp(b.data(), prefix.data(), prefix.size()) == 0;
}

std::unexpected<std::string> broken(ImageFormat format, std::string_view why) {
    return std::unexpected(std::string(to_text(format)) + " image with " + std::string(why));
}

std::expected<ImageHeader, std::string> png_header(Bytes b) {
    if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) {
        return broken(ImageFormat::Png, "no IHDR chunk at its start");
    }
    return ImageHeader{ImageFormat::Png, be32(b, 16), be32(b, 20)};
}

bool is_frame_header(std::uint8_t marker) {
    // SOF0 to SOF15, except DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the markers as libjpeg reads them up to the first frame header: bytes
// before a marker are skipped, as are fill bytes and stuffed zeros.
std::expected<ImageHeader, std::string> jpeg_header(Bytes b) {
    std::size_t at = 2;
    for (;;) {
        while (at < b.size() && b[at] != 0xFF) ++at;
        while (at < b.size() && b[at] == 0xFF) ++at;
        if (at >= b.size()) return broken(ImageFormat::Jpeg, "no frame header");
        const std::uint8_t marker = b[at++];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
            return broken(ImageFormat::Jpeg, "no frame header before its image data");
        }
        if (at + 2 > b.size()) return broken(ImageFormat::Jpeg, "a marker cut short");
        const std::uint32_t length = be16(b, at);
        if (is_frame_header(marker)) {
            if (length < 8 || at + 7 > b.size()) return broken(ImageFormat::Jpeg, "a frame header cut short");
            return ImageHeader{ImageFormat::Jpeg, be16(b, at + 5), be16(b, at + 3)};
        }
        if (length < 2) return broken(ImageFormat::Jpeg, "a marker of a bad length");
        at += length;
    }
}

// The blocks of data sub-blocks that follow an extension or a frame's LZW code size.
std::size_t skip_sub_blocks(Bytes b, std::size_t at) {
    while (at < b.size()) {
        const std::size_t length = b[at++];
        if (length == 0) break;
        at += length;
    }
    return at;
}

std::size_t colour_table_bytes(std::uint8_t flags) { return flags & 0x80 ? 3u << ((flags & 7) + 1) : 0; }

// A stream cut short ends with the frames read so far, as a decoder would.
std::expected<ImageHeader, std::string> gif_header(Bytes b) {
    if (b.size() < 13) return broken(ImageFormat::Gif, "its screen descriptor cut short");
    ImageHeader header{ImageFormat::Gif, le16(b, 6), le16(b, 8)};
    std::size_t at = 13 + colour_table_bytes(b[10]);
    while (at < b.size()) {
        const std::uint8_t block = b[at];
        if (block == 0x21) {
            at = skip_sub_blocks(b, at + 2);
        } else if (block == 0x2C) {
            if (at + 10 > b.size()) break;
            header.width = std::max(header.width, le16(b, at + 5));
            header.height = std::max(header.height, le16(b, at + 7));
            at = skip_sub_blocks(b, at + 10 + colour_table_bytes(b[at + 9]) + 1);
        } else {
            break;  // the trailer, or something a decoder stops at
        }
    }
    return header;
}

}  // namespace

std::string_view to_text(ImageFormat format) noexcept {
    switch (format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Gif: return "GIF";
    }
    return "image";
}

std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return png_header(bytes);
    if (starts_with(bytes, "\xFF\xD8")) return jpeg_header(bytes);
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return gif_header(bytes);
    return std::unexpected(std::string("not a PNG, JPEG or GIF image"));
}

}  // namespace platform::raster
