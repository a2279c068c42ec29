/*
 * Makes the two Failure kinds other than Fault: each builds from the message, then sets the
 * private kind, which the public constructor leaves as Fault.
 */
#include "platform/memory/shortage.hpp"

namespace platform::memory {

Failure Failure::shortage(std::string_view what) {
    Failure failure("Not enough memory for " + std::string(what));
    failure.kind_ = Kind::Shortage;
    return failure;
}

Failure Failure::ended(std::string message) {
    Failure failure(std::move(message));
    failure.kind_ = Kind::Ended;
    return failure;
}

}  // namespace platform::memory
