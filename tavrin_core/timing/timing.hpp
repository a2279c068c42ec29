#pragma once
// Timing of start-up, resume and resize steps, and the text of durations in
// log records.

#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin_core::timing {

using Instant = std::chrono::steady_clock::time_point;

// The monotonic clock, injectable so that fades, animations and pacing are
// tested at exact instants.
using MonotonicClock = std::function<Instant()>;
// steady_clock::now.
MonotonicClock real_monotonic_clock();

// A duration in the largest of s, ms, µs and ns in which it is at least 1,
// without trailing zeros: "1.5s", "12.345ms", "850µs", "0ns". Negative
// durations (which a monotonic clock never gives) print as 0ns.
std::string duration_text(std::chrono::nanoseconds duration);

// The frame interval of animations, fades, brightness ramps and loading frames.
inline constexpr std::chrono::milliseconds FRAME_INTERVAL{16};

// A duration in seconds as a 32-bit float, as fades and animations compute with
// it: the whole seconds and the nanoseconds / 1e9 each converted on their own, then
// added.
float seconds_f32(std::chrono::nanoseconds duration) noexcept;

namespace detail {
template <class Count>
float whole_plus_fraction(Count seconds, Count nanoseconds) noexcept {
    return static_cast<float>(seconds) + static_cast<float>(nanoseconds) / 1e9f;
}
}  // namespace detail

// The same for a face's fade length, whole milliseconds that may exceed what
// nanoseconds hold. Only that type: signed durations take the overload above.
float seconds_f32(std::same_as<std::chrono::duration<std::uint64_t, std::milli>> auto duration) noexcept {
    const std::uint64_t ms = duration.count();
    return detail::whole_plus_fraction(ms / 1000, ms % 1000 * 1'000'000);
}

// Formats as duration_text when the record is written, so a disabled log
// level costs nothing: fmt::format("took {}", timing::DurationDebug{d}).
struct DurationDebug {
    std::chrono::nanoseconds duration;
};

// A named timer whose laps and total are logged at info level.
class Stopwatch {
public:
    explicit Stopwatch(std::string name);
    // With an injected clock, for tests.
    Stopwatch(std::string name, MonotonicClock clock);

    // Logs "{name}: {label} took {time since the last lap}" and starts the next lap.
    void lap(std::string_view label);
    // Logs "{name}: {label} took {took}" for a step that ran beside the laps, on
    // another thread; the laps go on as they were.
    void beside(std::string_view label, std::chrono::nanoseconds took) const;
    // Logs "{name}: total {time since the start}".
    void total() const;

private:
    std::string name_;
    MonotonicClock clock_;
    Instant start_;
    Instant last_lap_;
};

}  // namespace tavrin_core::timing

template <>
struct fmt::formatter<tavrin_core::timing::DurationDebug> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const tavrin_core::timing::DurationDebug& d, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(tavrin_core::timing::duration_text(d.duration), ctx);
    }
};
