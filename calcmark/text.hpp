#pragma once
// Text helpers of the formula language that other subsystems share.

#include <string_view>

namespace calcmark::text {

// Unicode White_Space: U+0009..U+000D, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c) noexcept;

// The text without leading and trailing White_Space characters. Bytes that
// are not valid UTF-8 are never white space, so trimming stops at them.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace calcmark::text
