/*
 * Tests Pixmap against cairo as an independent reference. PNGs written by cairo are decoded with
 * Pixmap::decode_png, and pixels pass between cairo surfaces and pixmaps through the cairo_image
 * helpers. draw_pixmap output is compared byte for byte with cairo painting the same transform
 * over the whole target. Every expected colour is premultiplied, since the checks read pixels
 * through Pixmap::pixel.
 */
#include "platform/raster/pixmap.hpp"

#include "platform/raster/cairo_image.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace platform::raster {
namespace {

// This is the write callback for cairo_surface_write_to_png_stream. The closure is the vector
// being filled, and each chunk cairo hands over is appended at its end, so the vector ends up
// holding the whole file in order.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::vector<std::uint8_t>*>(closure)->insert(
        static_cast<std::vector<std::uint8_t>*>(closure)->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A PNG written by cairo itself, so decoding is checked against an independent encoder.
std::vector<std::uint8_t> png_from_cairo(cairo_format_t format, int width, int height,
                                         void (*paint)(cairo_t*)) {
    SurfacePtr surface(cairo_image_surface_create(format, width, height));
    ContextPtr cr(cairo_create(surface.get()));
    paint(cr.get());
    // The context is destroyed before streaming, so every paint has reached the surface.
    cr.reset();
    std::vector<std::uint8_t> png;
    // It uses EXPECT, because an ASSERT cannot sit in a function that returns a value.
    EXPECT_EQ(cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png), CAIRO_STATUS_SUCCESS);
    return png;
}

// Returns a w x h pixmap filled with one straight-alpha colour. Callers keep the sides within the
// create rule, because the result is dereferenced after the check.
Pixmap solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    auto p = Pixmap::create(w, h);
    EXPECT_TRUE(p);
    p->fill(r, g, b, a);
    return std::move(*p);
}

TEST(Pixmap, CreateRefusesZeroAndOversizedSides) {
    struct Case {
        std::uint32_t w, h;
        bool ok;
    };
    // Each side is tried alone at 0 and at MAX_PIXMAP_SIDE + 1. Both sides are also tried at the
    // uint32 maximum, where width * height * 4 overflows even a 64-bit size.
    for (const Case c : {Case{0, 1, false}, Case{1, 0, false}, Case{8193, 1, false}, Case{1, 8193, false},
                         Case{4294967295u, 4294967295u, false}, Case{8192, 1, true}, Case{1, 1, true}}) {
        auto p = Pixmap::create(c.w, c.h);
        EXPECT_EQ(p.has_value(), c.ok) << c.w << "x" << c.h;
        if (p) {
            EXPECT_EQ(p->data().size(), std::size_t{c.w} * c.h * 4);
            // The far corner checks that the buffer reaches the last pixel and that create left it
            // transparent.
            EXPECT_EQ(p->pixel(c.w - 1, c.h - 1), (PremultipliedRgba{0, 0, 0, 0}));
        }
    }
    EXPECT_FALSE(blank_surface(0, 0));
    EXPECT_FALSE(blank_surface(9000, 2));
}

TEST(Pixmap, FillPremultiplies) {
    // Straight (255, 128, 0) at alpha 128 stores as 128, 128 * 128 / 255 ≈ 64, and 0.
    auto p = solid(2, 1, 255, 128, 0, 128);
    EXPECT_EQ(p.pixel(1, 0), (PremultipliedRgba{128, 64, 0, 128}));
}

TEST(CairoImage, SwapsNativeArgbWordsToRgbaBytesBothWays) {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 1));
    // Cairo needs a flush before its data is written directly, and mark_dirty afterwards.
    cairo_surface_flush(surface.get());
    const std::uint32_t words[2] = {0x80402010u, 0xff0000ffu};  // premultiplied 0xAARRGGBB
    // The words are copied in host byte order, which is how ARGB32 holds them, so the RGBA bytes
    // expected below hold on either endianness. For example, 0x80402010 gives alpha 0x80, red
    // 0x40, green 0x20 and blue 0x10.
    std::memcpy(cairo_image_surface_get_data(surface.get()), words, sizeof words);
    cairo_surface_mark_dirty(surface.get());

    auto p = pixmap_from_surface(surface.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pixel(0, 0), (PremultipliedRgba{0x40, 0x20, 0x10, 0x80}));
    EXPECT_EQ(p->pixel(1, 0), (PremultipliedRgba{0, 0, 0xff, 0xff}));

    auto back = surface_from_pixmap(*p);
    ASSERT_TRUE(back);
    std::uint32_t read[2];
    std::memcpy(read, cairo_image_surface_get_data(back->get()), sizeof read);
    EXPECT_EQ(read[0], words[0]);
    EXPECT_EQ(read[1], words[1]);
}

TEST(CairoImage, PaintedTranslucentColourArrivesPremultiplied) {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    ContextPtr cr(cairo_create(surface.get()));
    // At alpha 0.5, red and green premultiply to 127.5 and 63.75, which may round either way;
    // hence the tolerance of 1.
    cairo_set_source_rgba(cr.get(), 1, 0.5, 0, 0.5);
    cairo_paint(cr.get());
    cr.reset();
    auto p = pixmap_from_surface(surface.get());
    ASSERT_TRUE(p);
    const auto px = p->pixel(0, 0);
    EXPECT_NEAR(px.a, 128, 1);
    EXPECT_NEAR(px.r, 128, 1);
    EXPECT_NEAR(px.g, 64, 1);
    EXPECT_EQ(px.b, 0);
}

TEST(PngDecoding, GivesPremultipliedPixelsOfACairoWrittenPng) {
    const auto png = png_from_cairo(CAIRO_FORMAT_ARGB32, 3, 2, [](cairo_t* cr) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_rectangle(cr, 0, 0, 1, 1);
        cairo_set_source_rgba(cr, 1, 0, 0, 1);
        cairo_fill(cr);
        cairo_rectangle(cr, 1, 0, 1, 1);
        cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
        cairo_fill(cr);
    });
    auto p = Pixmap::decode_png(png);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->width(), 3u);
    EXPECT_EQ(p->height(), 2u);
    EXPECT_EQ(p->pixel(0, 0), (PremultipliedRgba{255, 0, 0, 255}));
    const auto half_blue = p->pixel(1, 0);
    EXPECT_EQ(half_blue.r, 0);
    EXPECT_NEAR(half_blue.b, 128, 1);
    EXPECT_NEAR(half_blue.a, 128, 1);
    EXPECT_EQ(p->pixel(2, 1), (PremultipliedRgba{0, 0, 0, 0}));
}

TEST(PngDecoding, OpaquePngGetsFullAlphaAndEncodingRoundTrips) {
    // An RGB24 surface has no alpha, so the decoder must supply 255.
    const auto png = png_from_cairo(CAIRO_FORMAT_RGB24, 2, 2, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0, 1, 0);
        cairo_paint(cr);
    });
    auto p = Pixmap::decode_png(png);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->pixel(1, 1), (PremultipliedRgba{0, 255, 0, 255}));

    auto translucent = solid(2, 1, 200, 100, 50, 255);
    // The second pixel becomes alpha 0 with zero colour, the only premultiplied value at that
    // alpha, so the straight-alpha PNG can round-trip it exactly. The opaque first pixel needs no
    // division either.
    translucent.data()[7] = 0;  // second pixel fully transparent
    translucent.data()[4] = translucent.data()[5] = translucent.data()[6] = 0;
    auto encoded = translucent.encode_png();
    ASSERT_TRUE(encoded);
    auto decoded = Pixmap::decode_png(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(std::equal(decoded->data().begin(), decoded->data().end(), translucent.data().begin()));
}

TEST(PngDecoding, RefusesBrokenAndOversizedImagesWithAMessage) {
    // This valid 4 x 4 PNG is the base that each broken file is cut or patched from.
    auto good = png_from_cairo(CAIRO_FORMAT_ARGB32, 4, 4, [](cairo_t*) {});
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<std::uint8_t> huge = good;
    huge[16] = 0, huge[17] = 0, huge[18] = 0x23, huge[19] = 0x28;  // width 9000 in the IHDR chunk
    std::vector<std::uint8_t> zero = good;
    // Bytes 20 to 23 follow the width in IHDR and hold the height, set here to zero.
    zero[20] = zero[21] = zero[22] = zero[23] = 0;
    std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o'};
    // A text chunk after IHDR that claims 553 MB: the decoder would allocate
    // and clear all of it before finding the file at its end.
    std::vector<std::uint8_t> long_chunk(good.begin(), good.begin() + 33);
    long_chunk.insert(long_chunk.end(), {0x21, 0x00, 0x00, 0x06, 'z', 'T', 'X', 't', 0xff, 'a', 'l'});
    for (const auto* bytes : {&truncated, &huge, &zero, &text, &long_chunk}) {
        auto p = Pixmap::decode_png(*bytes);
        ASSERT_FALSE(p);
        EXPECT_FALSE(p.error().empty());
    }
    // The message must show the patched width together with the unchanged height 4.
    EXPECT_NE(Pixmap::decode_png(huge).error().find("9000x4"), std::string::npos);
    // The over-long chunk must be reported as a truncated file.
    EXPECT_EQ(Pixmap::decode_png(long_chunk).error(), "truncated PNG image");
    EXPECT_EQ(Pixmap::decode_png(truncated).error(), "truncated PNG image");
}

TEST(DrawPixmap, ScalesAndTranslatesWithSolidEdges) {
    auto target = Pixmap::create(20, 20);
    ASSERT_TRUE(target);
    const auto red = solid(2, 2, 255, 0, 0, 255);
    // The scale applies first, so the 2 x 2 source becomes 10 x 10 before moving by (3, 4). The
    // sampled pixels test the corners, the middle and the first pixel past each edge.
    ASSERT_TRUE(target->draw_pixmap(red, Transform::from_translate(3, 4) * Transform::from_scale(5, 5), 1));
    // Covers x 3..13, y 4..14; the border pixels stay fully opaque.
    for (auto [x, y] : {std::pair{3u, 4u}, std::pair{12u, 13u}, std::pair{8u, 9u}}) {
        EXPECT_EQ(target->pixel(x, y), (PremultipliedRgba{255, 0, 0, 255})) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{2u, 4u}, std::pair{3u, 3u}, std::pair{13u, 13u}, std::pair{12u, 14u}}) {
        EXPECT_EQ(target->pixel(x, y), (PremultipliedRgba{0, 0, 0, 0})) << x << "," << y;
    }
}

TEST(DrawPixmap, BlendsSourceOverWithOpacity) {
    auto target = solid(4, 4, 0, 0, 255, 255);
    const auto red = solid(4, 4, 255, 0, 0, 255);
    // Red at opacity 0.5 over opaque blue gives red 255 * 0.5 = 127.5 and blue 255 * (1 - 0.5) =
    // 127.5, which round to opposite sides. Alpha comes to 127.5 + 127.5 = 255.
    ASSERT_TRUE(target.draw_pixmap(red, Transform::identity(), 0.5f));
    const auto px = target.pixel(2, 2);
    EXPECT_NEAR(px.r, 128, 1);
    EXPECT_NEAR(px.b, 127, 1);
    EXPECT_EQ(px.a, 255);

    const auto half_green = solid(4, 4, 0, 255, 0, 128);
    auto clear = Pixmap::create(4, 4);
    // Source-over onto transparent pixels must leave the source pixel exactly as it was.
    ASSERT_TRUE(clear->draw_pixmap(half_green, Transform::identity(), 1));
    EXPECT_EQ(clear->pixel(1, 1), half_green.pixel(1, 1));
}

TEST(DrawPixmap, NothingForZeroOpacityOrASquashedTransform) {
    auto target = Pixmap::create(4, 4);
    const auto red = solid(2, 2, 255, 0, 0, 255);
    // Scale (0, 2) has determinant 0, so draw_pixmap succeeds but draws nothing, as it does for
    // opacity 0 and NaN.
    ASSERT_TRUE(target->draw_pixmap(red, Transform::from_scale(0, 2), 1));
    ASSERT_TRUE(target->draw_pixmap(red, Transform::identity(), 0));
    ASSERT_TRUE(target->draw_pixmap(red, Transform::identity(), std::numeric_limits<float>::quiet_NaN()));
    for (auto byte : target->data()) ASSERT_EQ(byte, 0);
}

// What cairo draws when the whole target takes part: the reference for drawings that
// touch only the pixels they reach.
Pixmap drawn_over_whole_target(const Pixmap& target, const Pixmap& source, const Transform& t, float opacity) {
    auto dst = surface_from_pixmap(target);
    auto src = surface_from_pixmap(source);
    ContextPtr cr(cairo_create(dst->get()));
    const cairo_matrix_t m = to_cairo_matrix(t);
    cairo_transform(cr.get(), &m);
    cairo_set_source_surface(cr.get(), src->get(), 0, 0);
    // PAD carries the edge pixels outward, and the clip to the transformed source rectangle stops
    // them there, giving the solid borders draw_pixmap promises.
    cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
    cairo_rectangle(cr.get(), 0, 0, source.width(), source.height());
    cairo_clip(cr.get());
    cairo_paint_with_alpha(cr.get(), opacity);
    cr.reset();
    auto out = pixmap_from_surface(dst->get());
    return std::move(*out);
}

TEST(DrawPixmap, GivesExactlyWhatDrawingOverTheWholeTargetGives) {
    // A translucent source with detail at every pixel over a patterned target.
    auto source = Pixmap::create(64, 48);
    // Alpha runs from 40 to 255 and each colour is taken modulo alpha + 1, so every pixel is valid
    // premultiplied data.
    for (std::uint32_t i = 0; i < 64 * 48; ++i) {
        std::uint8_t* p = source->data().data() + i * 4;
        p[3] = static_cast<std::uint8_t>(40 + (i * 37) % 216);
        p[0] = static_cast<std::uint8_t>((i * 13) % (p[3] + 1));
        p[1] = static_cast<std::uint8_t>((i * 7) % (p[3] + 1));
        p[2] = static_cast<std::uint8_t>(i % (p[3] + 1));
    }
    const auto shrink = Transform::from_scale(0.4137f, 0.4137f);
    struct Case {
        const char* name;
        Transform transform;
    };
    const Case cases[] = {
        {"shrunk to a fractional place", Transform::from_translate(71.3f, 40.55f) * shrink},
        {"enlarged", Transform::from_translate(10.5f, 3.25f) * Transform::from_scale(2.71f, 1.9f)},
        {"rotated and skewed", Transform::from_translate(90.7f, 20.2f) * Transform::from_row(0.6f, 0.5f, -0.45f, 0.7f, 0, 0)},
        {"flipped", Transform::from_translate(150.25f, 110.75f) * Transform::from_scale(-1.3f, -0.8f)},
        {"over the top-left corner", Transform::from_translate(-20.6f, -15.1f) * shrink},
        {"over the bottom-right corner", Transform::from_translate(180.4f, 100.9f)},
        {"outside", Transform::from_translate(250, 10)},
        {"far larger than the target", Transform::from_translate(-3000.5f, -2000.5f) * Transform::from_scale(100, 100)},
    };
    for (const auto& c : cases) {
        auto target = Pixmap::create(200, 120);
        for (std::uint32_t i = 0; i < 200 * 120; ++i) {
            std::uint8_t* p = target->data().data() + i * 4;
            // i / 200 is the row: every third row is opaque and the others have alpha 90.
            p[3] = static_cast<std::uint8_t>((i / 200) % 3 == 0 ? 255 : 90);
            p[0] = static_cast<std::uint8_t>((i * 3) % (p[3] + 1));
            p[1] = static_cast<std::uint8_t>((i * 5) % (p[3] + 1));
            p[2] = static_cast<std::uint8_t>(p[3] / 2);
        }
        // The reference must be computed before draw_pixmap changes target in place.
        const Pixmap expected = drawn_over_whole_target(*target, *source, c.transform, 0.8f);
        ASSERT_TRUE(target->draw_pixmap(*source, c.transform, 0.8f)) << c.name;
        EXPECT_TRUE(std::equal(target->data().begin(), target->data().end(), expected.data().begin())) << c.name;
    }
}

TEST(DrawPixmap, DownscalesSmoothly) {
    // A 1-pixel checkerboard scaled to a quarter averages to grey, not to aliasing.
    auto checker = Pixmap::create(16, 16);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Each 4 x 4 block that one output pixel covers is half white, averaging 127.5. The
            // tolerance of 24 allows for the filter weights.
            const std::uint8_t v = ((x + y) % 2) ? 255 : 0;
            std::uint8_t* p = checker->data().data() + (y * 16 + x) * 4;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    auto small = Pixmap::create(4, 4);
    ASSERT_TRUE(small->draw_pixmap(*checker, Transform::from_scale(0.25f, 0.25f), 1));
    const auto px = small->pixel(1, 2);
    EXPECT_EQ(px.a, 255);
    EXPECT_NEAR(px.r, 128, 24);
}

}  // namespace
}  // namespace platform::raster
