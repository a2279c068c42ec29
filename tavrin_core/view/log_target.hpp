#pragma once
// The view's log target, shared by the view and its face sources.

#include <string_view>

namespace tavrin_core::view {

inline constexpr std::string_view LOG_TARGET = "tavrin_core::view";

}  // namespace tavrin_core::view
