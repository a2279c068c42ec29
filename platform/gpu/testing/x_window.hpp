#pragma once
// A bare X window for the window-surface test, made with Xlib in its own file so
// that Xlib's macros stay away from the GPU interface.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace platform::gpu::testing {

class XWindow {
public:
    // Opens the display, makes a mapped top-level window of the given size and
    // waits until the server has mapped it. X errors are kept, not fatal.
    static std::expected<std::unique_ptr<XWindow>, std::string> open(const std::string& display, std::uint32_t width,
                                                                     std::uint32_t height);
    ~XWindow();
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    void* display() const noexcept { return display_; }
    // Unmaps the window and maps it again, so that the server must repaint it,
    // and waits until it has.
    void remap();
    unsigned long window() const noexcept { return window_; }

private:
    XWindow(void* display, unsigned long window) : display_(display), window_(window) {}
    void* display_;
    unsigned long window_;
};

}  // namespace platform::gpu::testing
