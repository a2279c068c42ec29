#include "platform/memory/memory.hpp"

#include <malloc.h>

#include <atomic>

namespace platform::memory {
namespace {

constexpr Clock::rep NOT_ASKED = 0;

// When the oldest request not yet served was made, in ticks of the clock; never 0 then.
std::atomic<Clock::rep> asked_at{NOT_ASKED};
std::atomic<std::uint64_t> done{0};

}  // namespace

void set_up_for_long_runs() {
    constexpr int LARGE_BLOCK = 128 * 1024;
    constexpr int KEPT_ON_TOP = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK);
    mallopt(M_TRIM_THRESHOLD, KEPT_ON_TOP);
}

void release_free() {
    malloc_trim(0);
    done.fetch_add(1);
}

void release_when_idle() {
    Clock::rep expected = NOT_ASKED;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    asked_at.compare_exchange_strong(expected, now == NOT_ASKED ? 1 : now);
}

bool release_if_idle(std::optional<Clock::duration> sleep_ahead, Clock::time_point now) {
    const Clock::rep asked = asked_at.load();
    if (asked == NOT_ASKED) return false;
    const bool idle = !sleep_ahead || *sleep_ahead >= IDLE_ENOUGH;
    if (!idle && now - Clock::time_point(Clock::duration(asked)) < LONGEST_WAIT) return false;
    asked_at.store(NOT_ASKED);
    release_free();
    return true;
}

bool release_asked() { return asked_at.load() != NOT_ASKED; }

std::uint64_t releases_done() { return done.load(); }

void share_arenas() {
    // One per core on the machines the clock runs on; the threads that allocate
    // much at once (the workers, the helpers drawing glyphs) seldom wait for one.
    mallopt(M_ARENA_MAX, 8);
}

}  // namespace platform::memory
