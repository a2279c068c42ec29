#include "tavrin_core/clock_time.hpp"

#include <algorithm>
#include <atomic>
#include <ctime>

namespace tavrin_core {
namespace {

// localtime_r keeps the zone it first read, for the whole run; tzset reads the
// system's zone again when /etc/localtime was replaced or points elsewhere (a stat
// of it, some microseconds). So the zone is looked at once per second of time asked
// for, not per frame. A zone the TZ variable names stays as it was read.
void follow_system_zone(std::time_t second) {
    static std::atomic<std::time_t> checked{-1};
    if (checked.exchange(second, std::memory_order_relaxed) != second) tzset();
}

}  // namespace

ClockTime clock_time_from(std::uint64_t seconds_since_midnight, std::uint64_t nanoseconds) noexcept {
    const std::uint64_t s = seconds_since_midnight;
    return ClockTime{
        static_cast<std::uint32_t>(s / 3600),
        static_cast<std::uint32_t>((s / 60) % 60),
        static_cast<std::uint32_t>(s % 60),
        static_cast<std::uint32_t>(std::min<std::uint64_t>(nanoseconds / 1'000'000, 999)),
    };
}

ClockTime local_clock_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = when.time_since_epoch();
    const auto seconds = floor<std::chrono::seconds>(since_epoch);
    const auto nanoseconds = duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    follow_system_zone(t);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return clock_time_from(0, static_cast<std::uint64_t>(nanoseconds));
    const auto of_day = static_cast<std::uint64_t>(local.tm_hour) * 3600 + static_cast<std::uint64_t>(local.tm_min) * 60 +
                        static_cast<std::uint64_t>(local.tm_sec);
    return clock_time_from(of_day, static_cast<std::uint64_t>(nanoseconds));
}

}  // namespace tavrin_core
