#include "platform/memory/memory.hpp"

#include <malloc.h>

namespace platform::memory {

void release_free() { malloc_trim(0); }

void share_arenas() {
    // One per core on the machines the clock runs on; the threads that allocate
    // much at once (the workers, the helpers drawing glyphs) seldom wait for one.
    mallopt(M_ARENA_MAX, 8);
}

}  // namespace platform::memory
