/*
 * Checks validation against malformed sequences, and a decode and encode round trip over
 * characters of one to four bytes.
 */
#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace platform::text {
namespace {

TEST(Utf8, ChecksWholeTexts) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    // Thirty-two ASCII bytes pass as four whole words; the last three bytes, too few for a word,
    // are decoded one character at a time.
    EXPECT_TRUE(is_valid_utf8("a long line of ASCII text, then \xE4\xB8\xAD"));
    // The last case puts the bad byte right after one skipped word: the walk reaches index 8 with
    // a single byte left.
    const std::string_view bad[] = {
        "\xC0\xAF",          // overlong "/"
        "\xC0\x80",          // overlong NUL
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "caf\xE9",           // Latin-1
        "\xE2\x82",          // truncated
        "\x80",              // a continuation byte alone
        "\xF8",              // no such lead byte
        "eight ok\xFF",      // after a run of ASCII
    };
    for (std::string_view text : bad) EXPECT_FALSE(is_valid_utf8(text)) << text.size();
}

TEST(Utf8, DecodesAndEncodesScalarValues) {
    const std::string text = "a\u00e9\u4e2d\U0001F600";
    std::string out;
    std::size_t i = 0;
    // Stops at the end or at a bad byte; comparing i with the size afterwards tells which.
    while (const auto decoded = decode_utf8(text, i)) {
        append_utf8(out, decoded->first);
        i += decoded->second;
    }
    EXPECT_EQ(i, text.size());
    EXPECT_EQ(out, text);
    EXPECT_EQ(decode_utf8(text, 1), (std::pair{U'\u00e9', std::size_t{2}}));
    EXPECT_FALSE(decode_utf8("abc", 3).has_value());
}

}  // namespace
}  // namespace platform::text
