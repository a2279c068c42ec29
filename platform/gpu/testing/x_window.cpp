/*
 * Opens an X display, makes a plain top-level window on it and blocks until the server reports the
 * window mapped. remap repeats the unmap and map and waits the same way, and the destructor
 * destroys the window before closing its display.
 */
#include "platform/gpu/testing/x_window.hpp"

#include <X11/Xlib.h>

namespace platform::gpu::testing {
namespace {
// Returning 0 makes Xlib go on after an X error instead of ending the process.
int keep_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

std::expected<std::unique_ptr<XWindow>, std::string> XWindow::open(const std::string& name, std::uint32_t width,
                                                                   std::uint32_t height) {
    // Xlib has to be told about threads before the other Xlib calls made on this display.
    XInitThreads();
    // The handler covers the whole process and replaces whatever handler was set before.
    XSetErrorHandler(keep_error);
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return std::unexpected("cannot open display " + name);
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 0,
                                        BlackPixel(display, screen));
    // StructureNotifyMask is what delivers MapNotify; without it the wait below would never end.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    // Events that are not this window's MapNotify are read and dropped.
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.window == window) break;
    }
    // The constructor is private, so the pointer is made with new here.
    return std::unique_ptr<XWindow>(new XWindow(display, window));
}

void XWindow::remap() {
    auto* display = static_cast<Display*>(display_);
    XUnmapWindow(display, window_);
    XMapWindow(display, window_);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.window == window_) break;
    }
    // XSync waits until the server has handled every request sent so far.
    XSync(display, False);
}

XWindow::~XWindow() {
    auto* display = static_cast<Display*>(display_);
    XDestroyWindow(display, window_);
    XCloseDisplay(display);
}

}  // namespace platform::gpu::testing
