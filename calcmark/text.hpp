#pragma once
// Text helpers of the formula language that other subsystems share.

#include <optional>
#include <string>
#include <string_view>

namespace calcmark::text {

// Unicode White_Space: U+0009..U+000D, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c) noexcept;

// The text without leading and trailing White_Space characters. Bytes that
// are not valid UTF-8 are never white space, so trimming stops at them.
std::string_view trim_white_space(std::string_view text) noexcept;

// Float display text: shortest round-trip digits in positional notation, never
// an exponent ("90", "0.5", "1000000000000000000000", "0.00000015", "-0", "NaN",
// "inf", "-inf"). A 32-bit float gets the shortest digits of its own type.
std::string float_display(double value);
std::string float_display(float value);

// Float debug text: exponent form when the magnitude is at least 1e16 or below
// 1e-4 ("1e16", "1.5e-7"), otherwise the display text with at least one
// fractional digit ("90.0", "-0.0").
std::string float_debug(double value);
std::string float_debug(float value);

// Integer text: decimal, "-" before negative numbers.
std::string int_text(long long value);

// Debug quotes: the text between double quotes with '"', '\\', tab, CR, LF and
// NUL escaped, and characters that are not printable or that extend a grapheme
// written as \u{hex}. Bytes that are not valid UTF-8 stand as U+FFFD.
std::string debug_quote(std::string_view text);

// Float reading: an optional sign, then digits with an optional fraction and
// exponent (at least one digit before or after the point), or "inf",
// "infinity", "nan" in any letter case; nothing may follow. Rounded to the
// nearest double; too large gives infinity, too small zero.
std::optional<double> read_float(std::string_view text) noexcept;

}  // namespace calcmark::text
