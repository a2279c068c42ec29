#pragma once
// The one Xlib question the GPU layer asks, kept apart so that Xlib's macros stay
// out of the other files.

#include <expected>
#include <string>

namespace platform::gpu::detail {

// The visual id of an X window, to pick the EGL configuration that draws to it.
std::expected<unsigned long, std::string> x11_window_visual(void* display, unsigned long window);

}  // namespace platform::gpu::detail
