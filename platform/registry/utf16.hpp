#pragma once
// UTF-16LE as the registry stores texts, and the UTF-8 of the rest of the
// program.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// The units of the bytes read as UTF-16LE, as UTF-8. An odd last byte is
// ignored; an unpaired surrogate becomes U+FFFD. NUL units stay NUL bytes.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

// The same, or nothing when a surrogate is unpaired or a byte is left over.
std::optional<std::string> utf16le_to_utf8_exact(std::span<const std::uint8_t> bytes);

// The UTF-16LE bytes of a UTF-8 text; an invalid byte becomes U+FFFD.
std::vector<std::uint8_t> utf8_to_utf16le(std::string_view text);
// The same, appended.
void append_utf16le(std::vector<std::uint8_t>& out, std::string_view text);

}  // namespace platform::registry
