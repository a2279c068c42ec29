#pragma once
// The failure of an allocation, told apart from a fault of what was being made: a
// face that cannot be drawn in the memory left is not a broken face. Every layer
// that meets such a failure passes its message on unchanged.

#include <string>
#include <string_view>

namespace platform::memory {

// "Not enough memory for {what}".
std::string shortage(std::string_view what);

// Whether a message is one that shortage() made.
bool is_shortage(std::string_view message) noexcept;

}  // namespace platform::memory
