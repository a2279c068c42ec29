#pragma once
// For tests of what runs out of memory: a limit on the address space, set in the
// child process of a death test so that one allocation of gigabytes fails there.

#include <sys/resource.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace platform::memory::testing {

// Lets this process map at most `more` bytes beyond what it maps now; false when
// the limit cannot be set.
inline bool limit_address_space(std::size_t more) {
    std::ifstream status("/proc/self/status");
    std::size_t kib = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) kib = std::stoul(line.substr(7));
    }
    const rlimit limit{kib * 1024 + more, kib * 1024 + more};
    return kib != 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace platform::memory::testing
