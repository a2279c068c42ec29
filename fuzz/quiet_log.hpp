#pragma once
// Hostile inputs fail by the million while fuzzing, and writing their log
// records would only slow the run: each target that links the platform layer
// includes this once, and the logger is switched off before the first input.

#include "platform/log/log.hpp"

#include <string>

namespace tavrin_fuzz {

inline void quiet_log() { platform::log::init({.filter = std::string("off")}); }

}  // namespace tavrin_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::quiet_log();
    return 0;
}
