#pragma once
// Float-to-integer conversion for pixel sizes and positions: never undefined,
// whatever a face's numbers are.

#include <cstdint>

namespace tavrin_core {

// Truncates towards zero; negative values and not-a-number give 0, values at or
// above 2^32 give the largest unsigned value.
constexpr std::uint32_t saturating_u32(float v) noexcept {
    if (!(v > 0)) return 0;
    if (v >= 4294967296.0f) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// Truncates towards zero; not-a-number gives 0, values beyond the signed range
// give its ends.
constexpr std::int32_t saturating_i32(float v) noexcept {
    if (v != v) return 0;
    if (v >= 2147483648.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

}  // namespace tavrin_core
