#pragma once
// How the process gives memory back to the system. A screensaver runs for hours
// after a start-up that briefly needs much more than the frames that follow.

namespace platform::memory {

// Blocks of a pixmap's size and more come straight from the system and go back to
// it when freed, instead of staying in the allocator for a start-up's peak. Call
// once, before threads start.
void return_large_blocks();

// Gives back what the allocator keeps free, such as the memory of finished
// worker threads. Takes a few milliseconds; call after big work, not per frame.
void release_free();

}  // namespace platform::memory
