#include "platform/memory/memory.hpp"

#include <malloc.h>

namespace platform::memory {

void return_large_blocks() {
    // A fixed threshold: glibc would otherwise raise it to the size of each large
    // block freed, and keep the next such blocks in the heap for good.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void release_free() { malloc_trim(0); }

}  // namespace platform::memory
