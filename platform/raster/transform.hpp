#pragma once
// A 2D affine transform in 32-bit floats: x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty.

#include <optional>

namespace platform::raster {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Transform {
    float sx = 1, ky = 0, kx = 0, sy = 1, tx = 0, ty = 0;

    static constexpr Transform identity() noexcept { return {}; }
    static constexpr Transform from_row(float sx, float ky, float kx, float sy, float tx, float ty) noexcept {
        return {sx, ky, kx, sy, tx, ty};
    }
    static constexpr Transform from_scale(float sx, float sy) noexcept { return {sx, 0, 0, sy, 0, 0}; }
    static constexpr Transform from_translate(float tx, float ty) noexcept { return {1, 0, 0, 1, tx, ty}; }

    // a * b applies b first, then a (the composition a ∘ b).
    friend constexpr Transform operator*(const Transform& a, const Transform& b) noexcept {
        return {a.sx * b.sx + a.kx * b.ky,     a.ky * b.sx + a.sy * b.ky,     a.sx * b.kx + a.kx * b.sy,
                a.ky * b.kx + a.sy * b.sy,     a.sx * b.tx + a.kx * b.ty + a.tx, a.ky * b.tx + a.sy * b.ty + a.ty};
    }
    // this ∘ other: other is applied first.
    constexpr Transform pre_concat(const Transform& other) const noexcept { return *this * other; }
    // other ∘ this: this is applied first.
    constexpr Transform post_concat(const Transform& other) const noexcept { return other * *this; }

    constexpr Point map_point(Point p) const noexcept {
        return {sx * p.x + kx * p.y + tx, ky * p.x + sy * p.y + ty};
    }

    bool is_finite() const noexcept;
    // None when the transform squashes the plane (determinant zero or not finite).
    std::optional<Transform> invert() const noexcept;

    friend bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace platform::raster
