#include "platform/registry/utf16.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::registry {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Utf16, DecodesUnitsAndReplacesUnpairedSurrogates) {
    const struct {
        Bytes bytes;
        std::string lossy;
        bool exact;  // whether the strict form accepts the bytes
    } cases[] = {
        {{}, "", true},
        {{'#', 0, 'a', 0}, "#a", true},
        {{0xE9, 0x00, 0xAC, 0x20}, "\xC3\xA9\xE2\x82\xAC", true},      // é €
        {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80", true},          // U+1F600 as a pair
        {{'a', 0, 0, 0, 'b', 0}, std::string("a\0b", 3), true},         // NUL units stay
        {{'a', 0, 'b'}, "a", false},                                     // an odd last byte is ignored
        {{0x3D, 0xD8, 'a', 0}, "\xEF\xBF\xBD" "a", false},             // high surrogate alone
        {{0x00, 0xDE}, "\xEF\xBF\xBD", false},                          // low surrogate alone
        {{0x00, 0xDE, 0x3D, 0xD8}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // a pair in the wrong order
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16le_to_utf8(c.bytes), c.lossy) << c.lossy;
        const auto exact = utf16le_to_utf8_exact(c.bytes);
        EXPECT_EQ(exact.has_value(), c.exact) << c.lossy;
        if (exact) {
            EXPECT_EQ(utf8_to_utf16le(*exact), c.bytes) << c.lossy;
        }
    }
}

TEST(Utf16, EncodesUtf8AndReplacesInvalidBytes) {
    EXPECT_EQ(utf8_to_utf16le("\xF0\x9F\x98\x80"), (Bytes{0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(utf8_to_utf16le("a\xFF"), (Bytes{'a', 0, 0xFD, 0xFF}));
    EXPECT_EQ(utf8_to_utf16le("\xC3"), (Bytes{0xFD, 0xFF}));  // truncated sequence
}

}  // namespace
}  // namespace platform::registry
