#pragma once
// Sizes and boxes of a drawing in drawing units, as both sides of the drawing
// process speak of them.

namespace platform::svglib {

struct Size {
    float width = 0;
    float height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// left, top, right, bottom; never empty.
struct Rect {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width() const noexcept { return right - left; }
    float height() const noexcept { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace platform::svglib
