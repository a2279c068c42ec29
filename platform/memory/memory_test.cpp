#include "platform/memory/memory.hpp"

#include <gtest/gtest.h>

namespace platform::memory {
namespace {

using namespace std::chrono_literals;

TEST(Memory, GoesBackOnlyWhenAskedAndTheSleepAheadLeavesRoomForIt) {
    // A request that finds no long sleep waits until it has waited too long.
    struct Case {
        std::optional<Clock::duration> sleep_ahead;
        Clock::duration waited;
        bool released;
    };
    const Case cases[] = {
        {16ms, 0ms, false},
        {IDLE_ENOUGH - 1ms, LONGEST_WAIT - 1ms, false},
        {IDLE_ENOUGH, 0ms, true},
        {std::nullopt, 0ms, true},
        {0ms, LONGEST_WAIT, true},
    };
    for (const auto& [sleep_ahead, waited, released] : cases) {
        ASSERT_FALSE(release_asked());
        const std::uint64_t before = releases_done();
        EXPECT_FALSE(release_if_idle(std::nullopt)) << "nothing was asked for";

        release_when_idle();
        release_when_idle();  // asking twice is one request
        EXPECT_TRUE(release_asked());
        EXPECT_EQ(release_if_idle(sleep_ahead, Clock::now() + waited), released);
        EXPECT_EQ(releases_done(), before + (released ? 1 : 0));
        EXPECT_EQ(release_asked(), !released);
        if (!released) {
            EXPECT_TRUE(release_if_idle(std::nullopt));
        }
        EXPECT_FALSE(release_if_idle(std::nullopt)) << "one request, one release";
    }
}

}  // namespace
}  // namespace platform::memory
