#pragma once
// How the process gives memory back to the system. A screensaver runs for hours
// after a start-up that briefly needs much more than the frames that follow.

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::memory {

using Clock = std::chrono::steady_clock;

// A sleep at least this long leaves room for giving memory back.
inline constexpr std::chrono::milliseconds IDLE_ENOUGH{100};
// A request that found no such sleep for this long goes at the next sleep: a
// face that animates without a pause still gives back its memory.
inline constexpr std::chrono::seconds LONGEST_WAIT{10};

// Sets the allocator up for a program that runs for hours after a busy start. Blocks
// of 128 KiB and more come from the system and go back to it when they are freed:
// without this the allocator raises that size to the largest block freed so far and
// keeps later blocks of up to 32 MiB (pictures, textures) for reuse, long after the
// start-up that needed them. Smaller blocks stay in the heap, whose free top is kept
// up to 32 MiB until memory is given back (release_free): a heap that shrank at
// every free would take fresh pages, and a shootdown of every core's address cache,
// for each frame.
void set_up_for_long_runs();

// Gives back what the allocator keeps free, such as the memory of finished
// worker threads and of the start-up's large blocks, which it would otherwise
// keep for good. Takes tens of milliseconds after big work, on the calling
// thread and holding the allocator's locks: call it when nothing waits for the
// thread, never per frame.
void release_free();

// Asks that free memory go back the next time the process is idle, so that the
// cost never falls between a result and the frame that shows it. Any thread.
void release_when_idle();

// For the event loop about to sleep for `sleep_ahead` (none: until the next
// event): gives back what was asked for when the sleep is long enough for it or
// the request has waited too long. True when memory went back.
bool release_if_idle(std::optional<Clock::duration> sleep_ahead, Clock::time_point now = Clock::now());

// Whether a release is asked for and not yet done, and how many were done: for
// tests.
bool release_asked();
std::uint64_t releases_done();

// Lets the threads that allocate at the same time share a few of the allocator's
// arenas instead of one each: every arena reserves 64 MB of address space, and the
// GPU driver's and the SVG library's threads alone would reserve gigabytes, which a
// process under an address-space limit cannot map. Call first thing in main.
void share_arenas();

}  // namespace platform::memory
