/*
 * Converts between the UTF-16LE bytes the registry stores and UTF-8 text. Both decoders run one
 * loop that joins surrogate pairs. They differ only in whether a lone surrogate or an odd byte
 * count refuses the input or is replaced. The encoder reads one UTF-8 code point at a time through
 * platform::text and writes each as one unit or a surrogate pair into room made up front.
 */
#include "platform/registry/utf16.hpp"

#include "platform/text/utf8.hpp"

#include <cstring>

namespace platform::registry {
namespace {

using platform::text::append_utf8;

// Written for an unpaired surrogate, and for a UTF-8 byte that does not decode.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the units; `exact` refuses what the lossy form would replace.
std::optional<std::string> decode_utf16le(std::span<const std::uint8_t> bytes, bool exact) {
    // Only the exact form refuses an odd count. The lossy form drops the last byte through the
    // division below.
    if (exact && bytes.size() % 2 != 0) return std::nullopt;
    const std::size_t units = bytes.size() / 2;
    const auto unit = [&](std::size_t k) -> char16_t {
        // Low byte first: the bytes 0xAC, 0x20 give the unit 0x20AC.
        return static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    };
    std::string out;
    out.reserve(units);
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        // A high half followed by a low half makes one code point. For 0xD83D then 0xDE00: 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            // Skips the low half just used.
            ++k;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A high half at the end or before a non-low unit, or a low half alone.
            if (exact) return std::nullopt;
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

// With exact false no branch of decode_utf16le returns nothing, so the dereference always has a
// value.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) { return *decode_utf16le(bytes, false); }

std::optional<std::string> utf16le_to_utf8_exact(std::span<const std::uint8_t> bytes) {
    return decode_utf16le(bytes, true);
}

std::vector<std::uint8_t> utf8_to_utf16le(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2);
    append_utf16le(out, text);
    return out;
}

void append_utf16le(std::vector<std::uint8_t>& out, std::string_view text) {
    // Every UTF-8 byte gives at most two bytes of UTF-16, so write into room
    // made once and cut it to size at the end.
    const std::size_t start = out.size();
    out.resize(start + 2 * text.size());
    std::uint8_t* next = out.data() + start;
    const auto put = [&](char32_t unit) {
        *next++ = static_cast<std::uint8_t>(unit & 0xFF);
        *next++ = static_cast<std::uint8_t>(unit >> 8);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        // A byte that fails to decode counts as one byte of U+FFFD, so the loop always moves
        // forward.
        auto [c, length] = platform::text::decode_utf8(text, i).value_or(std::pair{REPLACEMENT, std::size_t{1}});
        i += length;
        if (c >= 0x10000) {
            // For U+1F600, 0xF600 >> 10 = 0x3D gives 0xD83D and 0xF600 & 0x3FF = 0x200 gives
            // 0xDE00. That is four bytes for four UTF-8 bytes, within the room made above.
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    // Drops the room not written. An ASCII byte used its full two bytes; a three-byte sequence
    // used only two of its six.
    out.resize(static_cast<std::size_t>(next - out.data()));
}

}  // namespace platform::registry
