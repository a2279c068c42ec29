/*
 * Table-driven tests for the shared text helpers: white-space trimming, the two float renderings,
 * float reading and debug quoting. Each test builds a local array of input and expected output,
 * then loops over every entry with one expectation per entry. The input is streamed into the
 * failure message, so a failing entry identifies itself.
 */
#include "calcmark/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace calcmark::text {
namespace {

// The cases cover characters that look like space but are not White_Space (zero-width space),
// invalid or truncated UTF-8 that stops the trim from either side, and all-space input that trims
// to empty.
TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\t\r\n x\n", "x"},
        {"\u00A0\u3000abc\u2009\u0085", "abc"},   // no-break, ideographic, thin space, next line
        {"\u200Babc", "\u200Babc"},              // zero-width space is not White_Space
        {" \xFF ", "\xFF"},                      // invalid bytes stop the trim
        {" \xE2\x80", "\xE2\x80"},               // truncated sequence at the end
        {"   ", ""},
    };
    // The streamed input names the failing entry, because a bare EXPECT_EQ on string views would
    // not show which row of the table broke.
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}


TEST(FloatText, DisplayIsPositionalShortestRoundTrip) {
    struct Case {
        double value;
        std::string_view display, debug;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {90.0, "90", "90.0"},
        {0.5, "0.5", "0.5"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {1e21, "1000000000000000000000", "1e21"},
        {1.5e-7, "0.00000015", "1.5e-7"},
        {-0.0, "-0", "-0.0"},
        {0.0, "0", "0.0"},
        {100.0, "100", "100.0"},
        {1e16, "10000000000000000", "1e16"},
        {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
        {0.0001, "0.0001", "0.0001"},
        {0.00009, "0.00009", "9e-5"},
        {0.00001, "0.00001", "1e-5"},
        {123.25, "123.25", "123.25"},
        {-2.5e20, "-250000000000000000000", "-2.5e20"},
        {9223372036854775808.0, "9223372036854776000", "9.223372036854776e18"},
        {1e22, "10000000000000000000000", "1e22"},
        {1e-7, "0.0000001", "1e-7"},
        {-1e-7, "-0.0000001", "-1e-7"},
        {-1e16, "-10000000000000000", "-1e16"},
        {1e15, "1000000000000000", "1000000000000000.0"},
        {-0.0001, "-0.0001", "-0.0001"},
        {9.999999999999999e-5, "0.00009999999999999999", "9.999999999999999e-5"},
        // Seventeen significant digits, written out whole on either side of the point.
        {123456789012345680.0, "123456789012345680", "1.2345678901234568e17"},
        {1.2345678901234568e-5, "0.000012345678901234568", "1.2345678901234568e-5"},
        {-0.12345678901234568, "-0.12345678901234568", "-0.12345678901234568"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        // The failure message carries the other rendering, so a mismatch in either form shows both
        // texts for the same value.
        EXPECT_EQ(float_display(c.value), c.display) << c.debug;
        EXPECT_EQ(float_debug(c.value), c.debug) << c.display;
    }
    // The extremes: every integer digit written out, every leading zero of the fraction.
    EXPECT_EQ(float_display(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
    // The largest finite double has 17 significant digits, and display pads them with 292 zeros to
    // reach 309 integer digits. Debug keeps the same digits in exponent form.
    EXPECT_EQ(float_debug(1.7976931348623157e308), "1.7976931348623157e308");
    // For the smallest subnormal, display writes 323 zeros after the point, so the single digit 5
    // lands in the 324th decimal place.
    EXPECT_EQ(float_display(5e-324), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(float_debug(-5e-324), "-5e-324");
    EXPECT_EQ(float_display(2.2250738585072014e-308), "0." + std::string(307, '0') + "22250738585072014");
    EXPECT_EQ(float_debug(2.2250738585072014e-308), "2.2250738585072014e-308");
    // This value is 100 times the smallest subnormal. Subnormals carry few bits, so three digits
    // already round-trip, and the shortest form is "4.94e-322", not a 17-digit one.
    EXPECT_EQ(float_debug(-4.9406564584124654e-322), "-4.94e-322");
}

// The table covers each accepted form (leading or trailing point, sign, exponent sign, inf
// spellings in any case) and the saturation cases. Examples: 1e400 gives inf, 1e-400 gives 0, and
// a fraction with its 1 in the 102nd decimal place times 1e400 gives 1e298. Every rejected entry
// has something outside the grammar: white space, an underscore, hex, "nan(...)", a doubled sign
// or a second point.
TEST(FloatText, ReadFollowsTheLiteralGrammar) {
    struct Case {
        std::string_view text;
        std::optional<double> value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"1.0", 1.0}, {"1E3", 1000.0}, {".5", 0.5}, {"5.", 5.0}, {"+2.5", 2.5}, {"-2.5e-3", -0.0025},
        {"1e+5", 100000.0}, {"9223372036854775808", 9223372036854775808.0}, {"InFiNiTy", inf}, {"-inf", -inf},
        {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0}, {"1e99999999999999999999", inf},
        {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001e400",
         1e298},
        {"0e999999", 0.0}, {"4e-320", 4e-320},
        {"", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt},
        {"nan(1)", std::nullopt}, {"0x10", std::nullopt}, {"1.5x", std::nullopt}, {"++1", std::nullopt},
        {" 1", std::nullopt}, {"1_000", std::nullopt}, {"infinit", std::nullopt}, {"1..2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_float(c.text), c.value) << c.text;
    // NaN never compares equal, so it is checked with isnan. value_or(0) turns a failed read into
    // a non-NaN, which makes the check fail.
    EXPECT_TRUE(std::isnan(read_float("NaN").value_or(0)));
    EXPECT_TRUE(std::isnan(read_float("-nan").value_or(0)));
    // This shows that "-0" keeps its sign bit. value_or(1) makes a failed read fail the check
    // instead of passing by accident.
    EXPECT_TRUE(std::signbit(read_float("-0").value_or(1)));
}

TEST(DebugQuote, EscapesQuotesControlsAndCombiningMarks) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"it's", "\"it's\""},
        {std::string_view("t\tr\rn\n0\0", 8), "\"t\\tr\\rn\\n0\\0\""},
        {"\x07\x7f", "\"\\u{7}\\u{7f}\""},
        {"\u00e9\u4e2d\U0001F600", "\"\u00e9\u4e2d\U0001F600\""},   // printable: as they are
        {"e\u0301", "\"e\\u{301}\""},                                   // combining acute accent
        {"\u00a0\u200b\u2028", "\"\\u{a0}\\u{200b}\\u{2028}\""},  // separators and format characters
        {"\xff", "\"\uFFFD\""},                                          // invalid bytes read as U+FFFD
        // Soft hyphen and byte order mark (format), private use, unassigned, the last code point.
        {"\u00ad\ufeff\ue000\u0378\U0010FFFF", "\"\\u{ad}\\u{feff}\\u{e000}\\u{378}\\u{10ffff}\""},
        // Joiner and variation selector extend graphemes, also after a letter; the letters stay.
        {"a\u200d\ufe0fb\u0300", "\"a\\u{200d}\\u{fe0f}b\\u{300}\""},
        {"\x1b[0m\u0085", "\"\\u{1b}[0m\\u{85}\""},
    };
    // The input is streamed so the failing row is visible. Entries holding NUL use an explicit
    // length, because the string_view constructor from a pointer alone would stop at the NUL.
    for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace calcmark::text
