/*
 * Converts 8-bit sRGB to OKLCH and back. Channels are linearised with the sRGB transfer curve,
 * taken to LMS by matrix, cube-rooted, and taken to Oklab by a second matrix, whose a and b become
 * chroma and hue. The way back runs the same steps in reverse; when the result leaves the unit
 * cube of linear sRGB, chroma is bisected at fixed lightness and hue before the channels are
 * encoded and rounded to 8 bits.
 */
#include "tavrin_core/svg/oklch.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavrin_core::svg {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// The published Oklab matrices and their published inverses, used as they
// stand rather than inverted here.
constexpr Mat3 LINEAR_SRGB_TO_LMS = {{
    {0.4122214708, 0.5363325363, 0.0514459929},
    {0.2119034982, 0.6806995451, 0.1073969566},
    {0.0883024619, 0.2817188376, 0.6299787005},
}};
constexpr Mat3 LMS_ROOT_TO_LAB = {{
    {0.2104542553, 0.7936177850, -0.0040720468},
    {1.9779984951, -2.4285922050, 0.4505937099},
    {0.0259040371, 0.7827717662, -0.8086757660},
}};
constexpr Mat3 LAB_TO_LMS_ROOT = {{
    {1.0, 0.3963377774, 0.2158037573},
    {1.0, -0.1055613458, -0.0638541728},
    {1.0, -0.0894841775, -1.2914855480},
}};
constexpr Mat3 LMS_TO_LINEAR_SRGB = {{
    {4.0767416621, -3.3077115913, 0.2309699292},
    {-1.2684380046, 2.6097574011, -0.3413193965},
    {-0.0041960863, -0.7034186147, 1.7076147010},
}};

Vec3 mul(const Mat3& m, const Vec3& v) noexcept {
    Vec3 out{};
    for (std::size_t i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return out;
}

// The inverse sRGB transfer curve: linear below 0.04045, a 2.4 power above. 0 gives 0 and 255
// gives 1.
double decode(std::uint8_t channel) noexcept {
    const double x = channel / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

std::uint8_t encode(double linear) noexcept {
    // Clamping first keeps pow away from negative input; the final clamp only guards the rounding.
    const double x = linear > 0.0 ? std::min(linear, 1.0) : 0.0;  // not-a-number gives 0
    const double v = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0), 0.0, 255.0));
}

// Hue and chroma become Oklab a and b as k cos h and k sin h; cubing undoes the cube root taken on
// the way in.
Vec3 linear_channels(double l, double k, double h) noexcept {
    Vec3 lms = mul(LAB_TO_LMS_ROOT, {l, k * std::cos(h), k * std::sin(h)});
    for (double& x : lms) x = x * x * x;
    return mul(LMS_TO_LINEAR_SRGB, lms);
}

bool in_gamut(const Vec3& rgb) noexcept {
    // The 1e-6 tolerance lets channels a hair outside [0, 1] count as inside; encode clamps them
    // afterwards.
    constexpr double eps = 0.000001;
    // Written so that not-a-number counts as outside.
    return std::all_of(rgb.begin(), rgb.end(), [](double x) { return x >= -eps && x <= 1.0 + eps; });
}

}  // namespace

Oklch rgb_to_oklch(settings::Rgb rgb) noexcept {
    Vec3 lms = mul(LINEAR_SRGB_TO_LMS, {decode(rgb.r), decode(rgb.g), decode(rgb.b)});
    for (double& x : lms) x = std::cbrt(x);
    const Vec3 lab = mul(LMS_ROOT_TO_LAB, lms);
    // A grey has a = b = 0, so its chroma is 0 and atan2(0, 0) gives hue 0.
    return {lab[0], std::hypot(lab[1], lab[2]), std::atan2(lab[2], lab[1])};
}

settings::Rgb oklch_to_rgb(Oklch color) noexcept {
    // std::clamp passes not-a-number through unchanged; encode then turns the resulting channels
    // into 0, which gives black.
    const double l = std::clamp(color.l, 0.0, 1.0);
    const double c = color.c > 0 ? color.c : 0.0;  // negative or not a number: a grey
    Vec3 rgb = linear_channels(l, c, color.h);
    if (!in_gamut(rgb)) {
        // Bisect the chroma: lo = 0 is a grey and always inside.
        double lo = 0.0;
        double hi = c;
        // Each step halves hi - lo, so 24 steps leave it at c / 2^24; for c = 0.4 that is about
        // 2.4e-8.
        for (int i = 0; i < 24; ++i) {
            const double mid = (lo + hi) * 0.5;
            if (in_gamut(linear_channels(l, mid, color.h))) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        // lo, not mid, because lo is the largest chroma seen that stays in gamut.
        rgb = linear_channels(l, lo, color.h);
    }
    return {encode(rgb[0]), encode(rgb[1]), encode(rgb[2])};
}

}  // namespace tavrin_core::svg
