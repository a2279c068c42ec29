#pragma once
// Conversions between 8-bit sRGB and OKLCH, the polar form of Oklab, in
// which tints scale lightness and chroma and turn the hue.

#include "tavrin_core/settings/settings.hpp"

namespace tavrin_core::svg {

struct Oklch {
    double l = 0;  // lightness: 0 for black, about 1 for white
    double c = 0;  // chroma: 0 for greys
    double h = 0;  // hue in radians, -pi to pi
};

Oklch rgb_to_oklch(settings::Rgb rgb) noexcept;

// The nearest displayable colour of the same lightness and hue: a colour
// outside the sRGB gamut loses chroma rather than having its channels clipped.
settings::Rgb oklch_to_rgb(Oklch color) noexcept;

}  // namespace tavrin_core::svg
