#pragma once
// The clock renderer's log target, shared by its workers and the preparation of its
// element renderers, which log as the renderer.

#include <string_view>

namespace tavrin_core::renderer::svg_clock {

inline constexpr std::string_view LOG_TARGET = "tavrin_core::renderer::svg::renderer";

}  // namespace tavrin_core::renderer::svg_clock
