#pragma once
// The colour functions of face formulas: mix, darken and lighten.

#include "calcmark/value.hpp"
#include "tavrin_core/settings/settings.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavrin_core::metadata::formula::color {

enum class ColorFunction : std::uint8_t { Mix, Darken, Lighten };

// The function of this name (exact, case-sensitive), if it is one.
std::optional<ColorFunction> color_function(std::string_view name) noexcept;
// How many colours the function takes before its share.
std::size_t color_count(ColorFunction kind) noexcept;
// "mix(color, color, share)", "darken(color, share)", "lighten(color, share)".
std::string_view usage(ColorFunction kind) noexcept;

// Each element a text that settings::parse_color accepts; nothing at the
// first that is not.
std::optional<std::vector<settings::Rgb>> parse_colors(std::span<const ::calcmark::Value> elements);

// The first colour moved towards the second (mix), black (darken) or white
// (lighten) by the share, clamped to 0..1. A share that is no number gives
// black.
settings::Rgb blend(ColorFunction kind, std::span<const settings::Rgb> colors, double share);

}  // namespace tavrin_core::metadata::formula::color
