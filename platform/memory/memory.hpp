#pragma once
// How the process gives memory back to the system. A screensaver runs for hours
// after a start-up that briefly needs much more than the frames that follow.

namespace platform::memory {

// Gives back what the allocator keeps free, such as the memory of finished
// worker threads and of the start-up's large blocks, which it would otherwise
// keep for good. Takes a few milliseconds; call after big work, not per frame.
void release_free();

// Lets the threads that allocate at the same time share a few of the allocator's
// arenas instead of one each: every arena reserves 64 MB of address space, and the
// GPU driver's and the SVG library's threads alone would reserve gigabytes, which a
// process under an address-space limit cannot map. Call first thing in main.
void share_arenas();

}  // namespace platform::memory
