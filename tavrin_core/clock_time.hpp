#pragma once

#include <chrono>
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

// The time of day s seconds after local midnight and n nanoseconds into the
// second: hour s / 3600, minute (s / 60) mod 60, second s mod 60, millisecond
// n / 10^6 but at most 999 (a leap second's nanoseconds can reach 10^9 and more).
ClockTime clock_time_from(std::uint64_t seconds_since_midnight, std::uint64_t nanoseconds) noexcept;

// The local time of day of `when` in the system's time zone.
ClockTime local_clock_time(std::chrono::system_clock::time_point when);

}  // namespace tavrin_core
