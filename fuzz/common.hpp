#pragma once
// What the fuzz entry points share: the input as text, the times at which face
// formulas are evaluated, and the check that stops a run on a broken promise.

#include "tavrin_core/clock_time.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tavrin_fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) noexcept {
    return {reinterpret_cast<const char*>(data), size};
}

// Midnight (when faces are test-evaluated), the hour-12 turns, an ordinary
// time, and the last millisecond of the day; in order, as frames see them.
inline constexpr std::array<tavrin_core::ClockTime, 5> TIMES = {{
    {0, 0, 0, 0},
    {9, 5, 3, 7},
    {12, 0, 0, 0},
    {13, 37, 42, 500},
    {23, 59, 59, 999},
}};

// A documented property that does not hold is a finding like a crash.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace tavrin_fuzz
