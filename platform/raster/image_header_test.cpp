/*
 * Builds minimal PNG, JPEG and GIF byte streams by hand and checks read_image_header against them.
 * One test checks the sizes it reads, another checks the exact error text it gives for other kinds
 * and for broken headers, and a third checks a PNG written by Pixmap::encode_png. The helpers
 * place each field at the offset where the header reader looks for it.
 */
#include "platform/raster/image_header.hpp"

#include "platform/raster/pixmap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::raster {
namespace {

using namespace std::string_view_literals;

using Bytes = std::vector<std::uint8_t>;

// With sv literals, embedded zero bytes such as those in "JFIF\0\1\2"sv are kept, because the
// length comes from the literal rather than from a terminator.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Writes size bytes, the most significant first; 13 with size 4 gives 00 00 00 0D.
void put_be(Bytes& out, std::uint32_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
// Writes the low byte first; 300 gives 2C 01.
void put_le16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The signature and an IHDR chunk claiming the size; no image data.
Bytes png(std::uint32_t width, std::uint32_t height) {
    // After the 8-byte signature come the chunk length at 8, the type at 12, the width at 16 and
    // the height at 20, where png_header reads them. The CRC of zeros is never checked by the
    // reader.
    Bytes out = bytes("\x89PNG\r\n\x1a\n"sv);
    put_be(out, 13, 4);
    out.insert(out.end(), {'I', 'H', 'D', 'R'});
    put_be(out, width, 4);
    put_be(out, height, 4);
    out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // depth, colour type, methods, CRC
    return out;
}

Bytes jpeg_segment(std::uint8_t marker, const Bytes& payload) {
    Bytes out = {0xFF, marker};
    // The length counts its own two bytes plus the payload, so a 9-byte frame header gives 11.
    put_be(out, static_cast<std::uint32_t>(payload.size() + 2), 2);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes frame_header(std::uint32_t width, std::uint32_t height) {
    // Precision 8, then the height before the width, as jpeg_header reads them at length + 3 and +
    // 5. The rest is one component (id 1, sampling 0x11, table 0).
    Bytes out = {8};
    put_be(out, height, 2);
    put_be(out, width, 2);
    out.insert(out.end(), {1, 1, 0x11, 0});
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The start-of-image marker; jpeg_header begins scanning just after it.
const Bytes SOI = {0xFF, 0xD8};

// colour_table adds a local table of four colours (12 bytes) after the frame's descriptor.
struct GifFrame {
    std::uint32_t width, height;
    bool colour_table = false;
};

Bytes gif(std::uint32_t width, std::uint32_t height, std::initializer_list<GifFrame> frames, bool trailer = true) {
    Bytes out = bytes("GIF89a"sv);
    put_le16(out, width);
    put_le16(out, height);
    // The flags 0x80 ask for a global table of 3 << 1 = 6 bytes, so the first block starts at
    // offset 19.
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});  // two global colours
    // The reader skips it from its label at + 2: one sub-block of 4 bytes, then the zero
    // terminator.
    out.insert(out.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});          // graphic control extension
    for (const GifFrame& frame : frames) {
        // A 10-byte image descriptor. Flags 0x81 set a local table of 3 << 2 = 12 bytes, matching
        // the 12 bytes inserted.
        out.push_back(0x2C);
        put_le16(out, 0);
        put_le16(out, 0);
        put_le16(out, frame.width);
        put_le16(out, frame.height);
        out.push_back(frame.colour_table ? 0x81 : 0);
        if (frame.colour_table) out.insert(out.end(), 12, 0x7F);
        // The LZW code size byte comes before the sub-blocks, which gif_header skips as the + 1
        // after the table.
        out.insert(out.end(), {2, 1, 0x2C, 0});  // code size, one sub-block: clear and end codes
    }
    // Without the trailer, the reader's loop stops only at the end of the bytes.
    if (trailer) out.push_back(0x3B);
    return out;
}

TEST(ImageHeader, ReadsTheSizeFromTheHeaderOfEachFormat) {
    struct Case {
        std::string_view what;
        Bytes data;
        ImageHeader header;
    };
    const Case cases[] = {
        {"PNG", png(50000, 50000), {ImageFormat::Png, 50000, 50000}},
        {"PNG of the largest sides", png(0xFFFFFFFF, 1), {ImageFormat::Png, 0xFFFFFFFF, 1}},
        {"PNG with a zero side", png(0, 7), {ImageFormat::Png, 0, 7}},
        {"JPEG, frame header first", join({SOI, jpeg_segment(0xC0, frame_header(640, 480))}),
         {ImageFormat::Jpeg, 640, 480}},
        {"JPEG after APP0, a comment and tables",
         join({SOI, jpeg_segment(0xE0, bytes("JFIF\0\1\2"sv)), jpeg_segment(0xFE, bytes("made by hand"sv)),
               jpeg_segment(0xDB, Bytes(65, 1)), jpeg_segment(0xC4, Bytes(20, 0)),
               jpeg_segment(0xC2, frame_header(65535, 30000))}),
         {ImageFormat::Jpeg, 65535, 30000}},
        {"JPEG with fill bytes, a stray byte and a restart marker",
         join({SOI, {0x00, 0xFF, 0xFF, 0xD0, 0xFF, 0x00}, jpeg_segment(0xCF, frame_header(3, 2))}),
         {ImageFormat::Jpeg, 3, 2}},
        {"JPEG whose frame header leaves the height to later", join({SOI, jpeg_segment(0xC1, frame_header(9, 0))}),
         {ImageFormat::Jpeg, 9, 0}},
        {"GIF, one frame inside the screen", gif(200, 100, {{20, 10}}), {ImageFormat::Gif, 200, 100}},
        {"GIF whose frames are larger than its screen", gif(1, 1, {{8000, 2, true}, {3, 9000}}),
         {ImageFormat::Gif, 8000, 9000}},
        {"GIF without frames", gif(300, 20, {}), {ImageFormat::Gif, 300, 20}},
        {"GIF cut short inside a frame", [] {
             Bytes b = gif(5, 5, {{6, 6}, {70, 70}}, false);
             // The unterminated second frame is 14 bytes; dropping 8 leaves 6 bytes of its
             // descriptor. That is fewer than 10, so the reader stops and only the first frame's
             // 6x6 counts against the 5x5 screen.
             b.resize(b.size() - 8);
             return b;
         }(),
         {ImageFormat::Gif, 6, 6}},
        {"GIF87a", [] {
             Bytes b = gif(12, 34, {});
             // Byte 4 is the '9' of "GIF89a".
             b[4] = '7';
             return b;
         }(),
         {ImageFormat::Gif, 12, 34}},
    };
    for (const Case& c : cases) {
        const auto header = read_image_header(c.data);
        // ASSERT stops at the first failed case, so the error is never dereferenced as a header.
        ASSERT_TRUE(header) << c.what << ": " << header.error();
        EXPECT_EQ(*header, c.header) << c.what;
    }
}

TEST(ImageHeader, RefusesOtherKindsAndHeadersCutShort) {
    struct Case {
        std::string_view what;
        Bytes data;
        std::string_view error;
    };
    const Case cases[] = {
        {"nothing", {}, "not a PNG, JPEG or GIF image"},
        {"BMP", bytes("BM\x36\0\0\0\0\0\0\0\x36\0\0\0"sv), "not a PNG, JPEG or GIF image"},
        {"TIFF", bytes("II*\0\x08\0\0\0"sv), "not a PNG, JPEG or GIF image"},
        {"SVG text", bytes("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"sv), "not a PNG, JPEG or GIF image"},
        {"a GIF of an unknown version", bytes("GIF88a\1\0\1\0\0\0\0"sv), "not a PNG, JPEG or GIF image"},
        {"PNG signature alone", bytes("\x89PNG\r\n\x1a\n"sv), "PNG image with no IHDR chunk at its start"},
        {"PNG starting with another chunk",
         [] {
             Bytes b = png(1, 1);
             // Byte 12 is the 'I' of the first chunk type, so it reads "gHDR".
             b[12] = 'g';
             return b;
         }(),
         "PNG image with no IHDR chunk at its start"},
        {"JPEG start of image alone", SOI, "JPEG image with no frame header"},
        {"JPEG whose marker length is cut off", join({SOI, {0xFF, 0xE0, 0x00}}), "JPEG image with a marker cut short"},
        {"JPEG frame header cut short", join({SOI, {0xFF, 0xC0, 0x00, 0x11, 8, 0x01}}),
         "JPEG image with a frame header cut short"},
        {"JPEG frame header of a bad length", join({SOI, {0xFF, 0xC0, 0x00, 0x07, 8, 0, 1, 0, 1, 1}}),
         "JPEG image with a frame header cut short"},
        {"JPEG segment of length 1", join({SOI, {0xFF, 0xE1, 0x00, 0x01}}), "JPEG image with a marker of a bad length"},
        {"JPEG scan before the frame header", join({SOI, jpeg_segment(0xDA, Bytes(10, 0))}),
         "JPEG image with no frame header before its image data"},
        {"JPEG ends before the frame header", join({SOI, {0xFF, 0xD9}}),
         "JPEG image with no frame header before its image data"},
        {"JPEG skipping past its end", join({SOI, jpeg_segment(0xE0, Bytes(4, 0)), {0xFF, 0xE2, 0xFF, 0xFF}}),
         "JPEG image with no frame header"},
        {"GIF screen descriptor cut short", bytes("GIF89a\1\0\1\0"sv),
         "GIF image with its screen descriptor cut short"},
    };
    for (const Case& c : cases) {
        const auto header = read_image_header(c.data);
        ASSERT_FALSE(header) << c.what;
        // A too-small frame length shares the cut-short message. A huge segment length jumps past
        // the end, which shows up as no frame header.
        EXPECT_EQ(header.error(), c.error) << c.what;
    }
}

TEST(ImageHeader, AgreesWithThePngDecoder) {
    // The header reader must find the same IHDR size that cairo's encoder writes.
    auto pixmap = Pixmap::create(7, 3);
    ASSERT_TRUE(pixmap);
    const auto encoded = pixmap->encode_png();
    ASSERT_TRUE(encoded);
    // The braced ImageHeader is parenthesized because its commas would otherwise split the macro's
    // arguments.
    EXPECT_EQ(read_image_header(*encoded), (ImageHeader{ImageFormat::Png, 7, 3}));
}

}  // namespace
}  // namespace platform::raster
