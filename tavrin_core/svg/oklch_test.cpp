/*
 * Tests the OKLCH conversions: exact white and black, zero chroma for every grey, unchanged round
 * trips of 8-bit colours, how out-of-range lightness and chroma are brought back, and that chroma
 * reduction keeps hue and lightness.
 */
#include "tavrin_core/svg/oklch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavrin_core::svg {
namespace {

using settings::Rgb;

TEST(Oklch, WhiteAndBlackAreExactEnds) {
    const Oklch white = rgb_to_oklch({255, 255, 255});
    // The matrices are written to ten places, so white lands within these tolerances instead of
    // exactly on 1 and 0.
    EXPECT_NEAR(white.l, 1.0, 1e-8);
    EXPECT_LT(white.c, 1e-7);
    const Oklch black = rgb_to_oklch({0, 0, 0});
    // Exact equality holds because every step maps zeros to zeros and atan2(0, 0) is 0.
    EXPECT_EQ(black.l, 0.0);
    EXPECT_EQ(black.c, 0.0);
    EXPECT_EQ(black.h, 0.0);
    EXPECT_EQ(oklch_to_rgb(white), (Rgb{255, 255, 255}));
    EXPECT_EQ(oklch_to_rgb(black), (Rgb{0, 0, 0}));
}

TEST(Oklch, GreysHaveNoChroma) {
    for (int g = 0; g < 256; ++g) {
        const auto v = static_cast<std::uint8_t>(g);
        EXPECT_LT(rgb_to_oklch({v, v, v}).c, 0.0001) << g;
    }
}

TEST(Oklch, EightBitColoursComeBackUnchanged) {
    // Every third step of each channel, both ends included.
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 3) {
            for (int b = 0; b < 256; b += 3) {
                const Rgb rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
                // That is 86 values per channel, 636056 colours; ASSERT stops at the first failure
                // instead of reporting thousands.
                ASSERT_EQ(oklch_to_rgb(rgb_to_oklch(rgb)), rgb) << r << " " << g << " " << b;
            }
        }
    }
    // The primaries and yellow have channels at 0 and 255, at the corners of the gamut, where a
    // round trip that counted itself outside would lose chroma and change the colour.
    for (const Rgb rgb : {Rgb{0xb0, 0xcb, 0x1f}, Rgb{0xa8, 0xd4, 0xaf}, Rgb{0x66, 0xc3, 0xd0}, Rgb{0x20, 0x45, 0x45},
                          Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 0}, Rgb{1, 2, 254}}) {
        EXPECT_EQ(oklch_to_rgb(rgb_to_oklch(rgb)), rgb);
    }
}

TEST(Oklch, OutOfRangeInputIsBroughtBack) {
    struct Case {
        Oklch in;
        Rgb out;
    };
    const std::vector<Case> cases = {
        {{1.2, 0.1, 2.0}, {255, 255, 255}},  // lightness above 1 is 1
        {{0.7, 0.4, 1.0}, {0xea, 0x7e, 0x00}},  // out of gamut: less chroma, same hue
        {{-0.5, 0.2, 1.0}, {0, 0, 0}},
        {{std::nan(""), 0.1, 1.0}, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(oklch_to_rgb(c.in), c.out) << c.in.l << " " << c.in.c << " " << c.in.h;

    // A negative or not-a-number chroma is a grey of that lightness.
    const Oklch grey = rgb_to_oklch({0x80, 0x80, 0x80});
    // The chroma becomes 0, so only the grey's own lightness remains, and it round-trips to the
    // same grey.
    EXPECT_EQ(oklch_to_rgb({grey.l, -0.3, 2.5}), (Rgb{0x80, 0x80, 0x80}));
    EXPECT_EQ(oklch_to_rgb({grey.l, std::nan(""), 2.5}), (Rgb{0x80, 0x80, 0x80}));
}

TEST(Oklch, ReducedChromaKeepsTheHue) {
    // This colour is outside the gamut, so the result comes from the bisection; reading it back
    // must show the same hue and lightness within rounding and less chroma.
    const Rgb out = oklch_to_rgb({0.7, 0.4, 1.0});
    const Oklch back = rgb_to_oklch(out);
    EXPECT_NEAR(back.h, 1.0, 0.02);
    EXPECT_NEAR(back.l, 0.7, 0.005);
    EXPECT_LT(back.c, 0.4);
}

}  // namespace
}  // namespace tavrin_core::svg
