/*
 * Reads an X window's attributes and returns the id Xlib gives the window's visual, or an error
 * that names the window.
 */
#include "platform/gpu/x11_window.hpp"

#include <X11/Xlib.h>
#include <fmt/format.h>

namespace platform::gpu::detail {

std::expected<unsigned long, std::string> x11_window_visual(void* display, unsigned long window) {
    XWindowAttributes attributes{};
    // A failed read and a window without a visual give the same error, with the window id in hex.
    if (XGetWindowAttributes(static_cast<Display*>(display), window, &attributes) == 0 || attributes.visual == nullptr)
        return std::unexpected(fmt::format("the X window 0x{:x} cannot be read", window));
    return XVisualIDFromVisual(attributes.visual);
}

}  // namespace platform::gpu::detail
