/*
 * Checks the timing helpers against exact expectations. duration_text should write a duration in
 * its largest fitting unit up to seconds, with no trailing zeros, and negatives should come out as
 * 0ns. seconds_f32 should convert whole seconds and their fraction separately. Stopwatch should
 * log laps, side measurements and a total under the timing target. The stopwatch tests pass a
 * lambda that reads a local time point, so each test moves time by adding to that variable between
 * calls, and every logged duration is exact.
 */
#include "tavrin_core/timing/timing.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tavrin_core::timing {
namespace {

using namespace std::chrono_literals;
using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;

// Seconds is the top unit, so 3600s stays "3600s" and the int64 maximum keeps all nine fractional
// digits. 12'345'678ns becomes "12.345678ms" because milliseconds is the largest unit below it and
// its last digit is nonzero.
TEST(DurationText, LargestUnitWithoutTrailingZeros) {
    const struct {
        std::chrono::nanoseconds duration;
        const char* text;
    } cases[] = {
        {0ns, "0ns"},
        {1ns, "1ns"},
        {999ns, "999ns"},
        {1000ns, "1µs"},
        {1001ns, "1.001µs"},
        {850us, "850µs"},
        {999'999ns, "999.999µs"},
        {1ms, "1ms"},
        {12'345us, "12.345ms"},
        {12'345'678ns, "12.345678ms"},
        {1500ms, "1.5s"},
        {1s + 1ns, "1.000000001s"},
        {3600s, "3600s"},
        {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()), "9223372036.854775807s"},
        {-5ns, "0ns"},
    };
    // Streaming the raw count into the failure message shows which case failed.
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.duration), c.text) << c.duration.count();
    // DurationDebug is expected to format through fmt exactly as duration_text does.
    EXPECT_EQ(fmt::format("[{}]", DurationDebug{1500ms}), "[1.5s]");
}

TEST(SecondsF32, WholeSecondsAndTheirFractionAreConvertedApart) {
    EXPECT_EQ(seconds_f32(0ns), 0.0f);
    EXPECT_EQ(seconds_f32(1500ms), 1.5f);
    // 2.2 and 1.1 have no exact float, so these check that the conversion lands on the same
    // nearest float as the literal.
    EXPECT_EQ(seconds_f32(2200ms), 2.2f);
    EXPECT_EQ(seconds_f32(1100ms), 1.1f);
    // Near 2^24 s a 32-bit float steps by 2 s: the seconds round down to 2^24 on
    // their own and the fraction adds nothing, where the whole count, 2^24 + 1.75,
    // would round up to 2^24 + 2.
    EXPECT_EQ(seconds_f32(16'777'217s + 750ms), 16'777'216.0f);

    // A face's fade, in unsigned milliseconds, rounds the same way, also past what
    // nanoseconds can count.
    using FadeLength = std::chrono::duration<std::uint64_t, std::milli>;
    // 16'777'217'750 ms is the 2^24 + 1.75 s case above, here reached from an unsigned count.
    for (const std::uint64_t ms : {0ull, 150ull, 1100ull, 2200ull, 16'777'217'750ull}) {
        EXPECT_EQ(seconds_f32(FadeLength(ms)), seconds_f32(std::chrono::milliseconds(ms))) << ms;
    }
    // The maximum is 18'446'744'073'709'551.615 s, more than signed 64-bit nanoseconds can hold.
    // The expected float is the one nearest the whole seconds, with the fraction adding nothing.
    EXPECT_EQ(seconds_f32(FadeLength(std::numeric_limits<std::uint64_t>::max())), 18'446'744'073'709'551.0f);
}

// Trace from 100 s: +12.345 ms gives the first lap. The crop lap follows with no time passing, so
// it logs 0ns. After +1.487655 s the next lap logs that amount. The total 12.345 ms + 1487.655 ms
// = 1.5 s counts from construction.
TEST(Stopwatch, LogsLapsSinceTheLastLapStepsBesideThemAndTotalSinceTheStart) {
    auto now = std::chrono::steady_clock::time_point(100s);
    Capture capture;
    Stopwatch stopwatch("Startup", [&] { return now; });
    now += 12'345us;
    stopwatch.lap("metadata parse");
    stopwatch.lap("crop");
    // beside logs the given 40 ms but does not restart the lap, so the next lap still measures
    // only the time added after crop.
    stopwatch.beside("first reading", 40ms);
    now += 1'487'655us;
    stopwatch.lap("first drawing");
    stopwatch.total();
    EXPECT_EQ(capture.records(), (std::vector<Record>{
                                     {Level::Info, "tavrin_core::timing", "Startup: metadata parse took 12.345ms"},
                                     {Level::Info, "tavrin_core::timing", "Startup: crop took 0ns"},
                                     {Level::Info, "tavrin_core::timing", "Startup: first reading took 40ms"},
                                     {Level::Info, "tavrin_core::timing", "Startup: first drawing took 1.487655s"},
                                     {Level::Info, "tavrin_core::timing", "Startup: total 1.5s"},
                                 }));
}

// Real time varies between runs, so only the message's prefix is checked.
TEST(Stopwatch, RealClockGivesASmallLap) {
    Capture capture;
    Stopwatch stopwatch("Resize");
    stopwatch.lap("a");
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_TRUE(capture.records()[0].message.starts_with("Resize: a took ")) << capture.records()[0].message;
}

}  // namespace
}  // namespace tavrin_core::timing
