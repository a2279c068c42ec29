#include "platform/registry/utf16.hpp"

#include <cstring>

namespace platform::registry {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The character at text[i] and its length, or a length of 0 for an invalid
// or truncated sequence.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t length;
    char32_t c;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() - i < length) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (next & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, length};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes the units; `exact` refuses what the lossy form would replace.
std::optional<std::string> decode_utf16le(std::span<const std::uint8_t> bytes, bool exact) {
    if (exact && bytes.size() % 2 != 0) return std::nullopt;
    const std::size_t units = bytes.size() / 2;
    const auto unit = [&](std::size_t k) -> char16_t {
        return static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    };
    std::string out;
    out.reserve(units);
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            if (exact) return std::nullopt;
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain ASCII, eight bytes at a time.
        if (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = decode_utf8(text, i).second;
        if (length == 0) return false;
        i += length;
    }
    return true;
}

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
        auto [c, length] = decode_utf8(text, i);
        if (length == 0) {
            c = REPLACEMENT;
            length = 1;
        }
        i += length;
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    out.resize(static_cast<std::size_t>(next - out.data()));
}

}  // namespace platform::registry
