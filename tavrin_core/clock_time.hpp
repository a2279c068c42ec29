#pragma once

#include <cstdint>

namespace tavrin_core {

// The time every formula and renderer gets: local wall-clock time of day.
struct ClockTime {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t millisecond = 0;
    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

}  // namespace tavrin_core
