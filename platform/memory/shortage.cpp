#include "platform/memory/shortage.hpp"

namespace platform::memory {

Failure Failure::shortage(std::string_view what) {
    Failure failure("Not enough memory for " + std::string(what));
    failure.shortage_ = true;
    return failure;
}

}  // namespace platform::memory
