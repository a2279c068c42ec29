#pragma once
// UTF-8, checked and decoded the same way wherever the program reads text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::text {

// The character starting at text[i] and its length in bytes; nothing for an
// invalid or truncated sequence (overlong forms and surrogates included) or
// when i is at or past the end.
std::optional<std::pair<char32_t, std::size_t>> decode_utf8(std::string_view text, std::size_t i) noexcept;

// Where the first byte that does not start a valid character stands, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) noexcept;

// Whether the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace platform::text
