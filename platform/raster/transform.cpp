/*
 * Implements the Transform checks that are not inline. The finiteness check covers all six
 * coefficients. Inversion inverts the 2 x 2 linear part and carries the translation through it.
 */
#include "platform/raster/transform.hpp"

#include <cmath>

namespace platform::raster {

bool Transform::is_finite() const noexcept {
    return std::isfinite(sx) && std::isfinite(ky) && std::isfinite(kx) && std::isfinite(sy) && std::isfinite(tx) &&
           std::isfinite(ty);
}

std::optional<Transform> Transform::invert() const noexcept {
    // Computed in double so nearly singular float transforms still invert sensibly.
    const double a = sx, b = ky, c = kx, d = sy, e = tx, f = ty;
    const double det = a * d - b * c;
    // NaN or infinite coefficients make det non-finite, so they are refused here as well.
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    const double inv = 1.0 / det;
    Transform r{static_cast<float>(d * inv),
                static_cast<float>(-b * inv),
                static_cast<float>(-c * inv),
                static_cast<float>(a * inv),
                static_cast<float>((c * f - d * e) * inv),
                static_cast<float>((b * e - a * f) * inv)};
    // A tiny nonzero det can push entries past float range. For example, det 1e-40 with sy = 1
    // gives sx = 1e40, which becomes infinite in float.
    if (!r.is_finite()) return std::nullopt;
    return r;
}

}  // namespace platform::raster
