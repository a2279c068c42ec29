#include "platform/memory/memory.hpp"

#include <malloc.h>

namespace platform::memory {

void release_free() { malloc_trim(0); }

}  // namespace platform::memory
