// Image headers read for their size, and PNG decoding into a pixmap; a decoded
// image is encoded again and must read back the same.

#include "fuzz/common.hpp"
#include "fuzz/quiet_log.hpp"
#include "platform/raster/image_header.hpp"
#include "platform/raster/pixmap.hpp"

#include <algorithm>

// Reads the same bytes both as an image header and as a PNG to decode, and only inputs that decode
// are checked further.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::raster::Pixmap;
    using tavrin_fuzz::check;
    const auto header = platform::raster::read_image_header({data, size});
    const auto pixmap = Pixmap::decode_png({data, size});
    if (!pixmap) return 0;
    // A decodable input must also yield a readable PNG header whose size matches the pixmap.
    check(header && header->format == platform::raster::ImageFormat::Png && header->width == pixmap->width() &&
              header->height == pixmap->height(),
          "a decoded PNG has the size its header gives");
    check(pixmap->width() >= 1 && pixmap->width() <= platform::raster::MAX_PIXMAP_SIDE && pixmap->height() >= 1 &&
              pixmap->height() <= platform::raster::MAX_PIXMAP_SIDE,
          "a decoded image has the sides a pixmap may have");
    // The width is widened to size_t first, so the product of width, height and 4 is formed in
    // size_t.
    check(pixmap->data().size() == std::size_t{pixmap->width()} * pixmap->height() * 4, "four bytes a pixel");
    const auto png = pixmap->encode_png();
    check(png.has_value(), "a decoded image encodes");
    // The round trip compares every pixel byte, not only the size.
    const auto again = Pixmap::decode_png(*png);
    check(again && again->width() == pixmap->width() && again->height() == pixmap->height() &&
              std::ranges::equal(again->data(), pixmap->data()),
          "an encoded image reads back the same");
    return 0;
}
