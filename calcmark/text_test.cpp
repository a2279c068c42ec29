#include "calcmark/text.hpp"

#include <gtest/gtest.h>

namespace calcmark::text {
namespace {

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
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace calcmark::text
