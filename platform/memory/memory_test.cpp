#include "platform/memory/memory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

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

// Resident bytes of this process.
std::uint64_t resident() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, pages = 0;
    statm >> size >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Pictures and textures of a start-up, freed while smaller blocks made after
// them live on, go back to the system at once.
TEST(Memory, LargeBlocksGoBackWhenFreed) {
    set_up_for_long_runs();
    constexpr std::size_t MIB = 1024 * 1024;
    // A freed large block would teach the allocator to keep blocks of its size.
    void* volatile large = std::malloc(4 * MIB);
    std::memset(large, 1, MIB);
    std::free(large);
    std::vector<void*> blocks;
    std::vector<void*> kept;  // small blocks between them, as a program's are
    for (int i = 0; i < 32; ++i) {
        blocks.push_back(std::malloc(MIB));
        std::memset(blocks.back(), 1, MIB);
        kept.push_back(std::malloc(4096));
        std::memset(kept.back(), 1, 4096);
    }
    const std::uint64_t before = resident();
    for (void* block : blocks) std::free(block);
    EXPECT_LT(resident() + 24 * MIB, before);
    for (void* block : kept) std::free(block);
}

}  // namespace
}  // namespace platform::memory
