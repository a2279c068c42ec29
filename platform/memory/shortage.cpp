#include "platform/memory/shortage.hpp"

namespace platform::memory {
namespace {

constexpr std::string_view PREFIX = "Not enough memory for ";

}  // namespace

std::string shortage(std::string_view what) { return std::string(PREFIX) + std::string(what); }

bool is_shortage(std::string_view message) noexcept { return message.starts_with(PREFIX); }

}  // namespace platform::memory
