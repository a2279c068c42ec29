#pragma once
// A window's pixel buffer drawn on the CPU: one 0x00RRGGBB value per pixel,
// rows top first, presented to the window with XPutImage. The presented frame
// becomes the window's background on the server, so the server itself repaints
// it when the window is mapped or uncovered. Main thread only.

#include "platform/window/window.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct _XGC;

namespace platform::window {

class CpuSurface {
public:
    // X drawables are limited to this many pixels a side.
    static constexpr std::uint32_t MAX_SIDE = 32767;

    static std::expected<std::unique_ptr<CpuSurface>, std::string> create(std::shared_ptr<Window> window);

    CpuSurface(const CpuSurface&) = delete;
    CpuSurface& operator=(const CpuSurface&) = delete;
    ~CpuSurface();

    // Makes the buffer width x height (cleared to black when the size changes);
    // both sides from 1 to MAX_SIDE.
    std::expected<void, std::string> resize(std::uint32_t width, std::uint32_t height);
    // width x height values; an error before the first resize.
    std::expected<std::span<std::uint32_t>, std::string> buffer();
    // Shows the buffer in the window.
    std::expected<void, std::string> present();

    PhysicalSize size() const noexcept { return size_; }

private:
    struct Format {
        unsigned long red_mask;
        unsigned long green_mask;
        unsigned long blue_mask;
        int bits_per_pixel;
    };

    CpuSurface(std::shared_ptr<Window> window, _XGC* gc, Format format)
        : window_(std::move(window)), gc_(gc), format_(format) {}

    std::expected<void, std::string> usable() const;

    std::shared_ptr<Window> window_;
    _XGC* gc_;
    Format format_;
    unsigned long pixmap_ = 0;
    PhysicalSize size_;
    std::vector<std::uint32_t> pixels_;
};

}  // namespace platform::window
