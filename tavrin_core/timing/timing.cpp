/*
 * Formats durations for log records, converts durations to float seconds, and implements
 * Stopwatch. Stopwatch reads its clock once on construction, for both the start and the first lap.
 * Each lap then logs the time since the previous lap and moves the lap mark, while total logs the
 * time since the start.
 */
#include "tavrin_core/timing/timing.hpp"

#include "platform/log/log.hpp"

#include <utility>

namespace tavrin_core::timing {
namespace {

constexpr std::string_view TARGET = "tavrin_core::timing";

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
    // A negative count is clamped to zero and therefore prints as "0ns".
    const std::int64_t ns = duration.count() > 0 ? duration.count() : 0;
    struct Unit {
        std::int64_t size;
        int digits;  // decimals of a whole nanosecond count in this unit
        std::string_view name;
    };
    // The units go from largest to smallest, so the first one the value reaches is chosen.
    static constexpr Unit units[] = {
        {1'000'000'000, 9, "s"},
        {1'000'000, 6, "ms"},
        {1'000, 3, "µs"},
    };
    for (const Unit& unit : units) {
        if (ns < unit.size) continue;
        std::string text = std::to_string(ns / unit.size);
        const std::int64_t fraction = ns % unit.size;
        if (fraction != 0) {
            // The fraction is padded to the unit's digits, then trailing zeros are stripped. For
            // example, 1'500'000'000 ns gives "1", then "500000000", which becomes "5", so the
            // text is "1.5s". The fraction is nonzero, so stripping stops before the string is
            // empty.
            std::string decimals = fmt::format("{:0{}}", fraction, unit.digits);
            while (decimals.back() == '0') decimals.pop_back();
            text += '.';
            text += decimals;
        }
        text += unit.name;
        return text;
    }
    // Only counts below 1000 reach this line.
    return fmt::format("{}ns", ns);
}

float seconds_f32(std::chrono::nanoseconds duration) noexcept {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    // duration_cast truncates, so the remainder stays below one second and is converted
    // separately.
    return detail::whole_plus_fraction(seconds.count(), (duration - seconds).count());
}

MonotonicClock real_monotonic_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

Stopwatch::Stopwatch(std::string name) : Stopwatch(std::move(name), real_monotonic_clock()) {}

Stopwatch::Stopwatch(std::string name, MonotonicClock clock)
    : name_(std::move(name)), clock_(std::move(clock)), start_(clock_()), last_lap_(start_) {}

void Stopwatch::lap(std::string_view label) {
    const auto now = clock_();
    // DurationDebug defers the formatting until the record is written.
    platform::log::info(TARGET, "{}: {} took {}", name_, label, DurationDebug{now - last_lap_});
    last_lap_ = now;
}

void Stopwatch::beside(std::string_view label, std::chrono::nanoseconds took) const {
    platform::log::info(TARGET, "{}: {} took {}", name_, label, DurationDebug{took});
}

void Stopwatch::total() const {
    platform::log::info(TARGET, "{}: total {}", name_, DurationDebug{clock_() - start_});
}

}  // namespace tavrin_core::timing
