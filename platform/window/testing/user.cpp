/*
 * Drives a test's X server from a second connection of its own, as a person or another program
 * would. Key and pointer input go through the XTEST extension, so the server treats them as typed.
 * Synthetic keys and close requests go through XSendEvent straight to a window. Every input call
 * ends in sync(), so the server has handled the request before the test goes on. The query methods
 * read the window tree, focus and geometry on this same connection.
 */
#include "platform/window/testing/user.hpp"

#include "platform/window/x11_connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <utility>

namespace platform::window::testing {
namespace {

// Turns the opaque pointer kept in the header back into the Xlib Display*, so the header does not
// need Xlib.
Display* x(void* display) { return static_cast<Display*>(display); }

}  // namespace

std::expected<User, std::string> User::connect(const std::string& display) {
    detail::prepare_xlib();
    // The string is passed to Xlib as given, for example ":99" from Xvfb::display().
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return std::unexpected("Cannot open " + display);
    return User(connection);
}

// The moved-from User is left with a null display, so only one destructor closes the connection.
User::User(User&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}

User::~User() {
    if (display_ != nullptr) XCloseDisplay(x(display_));
}

// Waits until the server has processed every request sent so far; the events they cause are then
// queued for their clients, though not yet read by the event loop.
void User::sync() { XSync(x(display_), False); }

void User::key_down(std::uint64_t keysym) {
    // XKeysymToKeycode looks the keysym up in the server's current keyboard map and gives 0 for a
    // keysym that no key produces.
    XTestFakeKeyEvent(x(display_), XKeysymToKeycode(x(display_), keysym), True, CurrentTime);
    sync();
}

void User::key_up(std::uint64_t keysym) {
    XTestFakeKeyEvent(x(display_), XKeysymToKeycode(x(display_), keysym), False, CurrentTime);
    sync();
}

void User::press_key(std::uint64_t keysym) {
    key_down(keysym);
    key_up(keysym);
}

void User::move_pointer(int to_x, int to_y) {
    XTestFakeMotionEvent(x(display_), 0, to_x, to_y, CurrentTime);
    sync();
}

void User::click(unsigned button) {
    // Press and release go out together and are flushed by the one sync below.
    XTestFakeButtonEvent(x(display_), button, True, CurrentTime);
    XTestFakeButtonEvent(x(display_), button, False, CurrentTime);
    sync();
}

void User::send_synthetic_key(std::uint64_t window, std::uint64_t keysym) {
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.display = x(display_);
    key.xkey.window = window;
    key.xkey.root = DefaultRootWindow(x(display_));
    key.xkey.keycode = XKeysymToKeycode(x(display_), keysym);
    key.xkey.same_screen = True;
    // XSendEvent marks the event as sent, so the loop reports it with is_synthetic set; propagate
    // is True, so the event can travel up to an ancestor that selects key presses.
    XSendEvent(x(display_), window, True, KeyPressMask, &key);
    sync();
}

void User::send_close(std::uint64_t window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x(display_), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The WM_PROTOCOLS client message carries the WM_DELETE_WINDOW atom in its first 32-bit item,
    // and a timestamp in the second.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x(display_), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which is how
    // a window manager's close request arrives.
    XSendEvent(x(display_), window, False, NoEventMask, &event);
    sync();
}

std::uint64_t User::root() const { return DefaultRootWindow(x(display_)); }

std::optional<std::uint64_t> User::find_window(std::uint64_t parent, std::string_view title) const {
    detail::ErrorTrap trap(x(display_));
    ::Window root_window = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x(display_), parent, &root_window, &up, &children, &count) == 0) return std::nullopt;
    std::optional<std::uint64_t> found;
    // Only the direct children of parent are searched, and the first viewable one whose WM_NAME
    // matches is taken.
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        char* name = nullptr;
        if (XGetWindowAttributes(x(display_), children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(x(display_), children[i], &name) && name != nullptr && std::string_view(name) == title) {
            found = children[i];
        }
        // XFetchName allocates the name, so it is freed on every pass, matched or not.
        if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    return found;
}

bool User::has_focus(std::uint64_t window) const {
    detail::ErrorTrap trap(x(display_));
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x(display_), &focus, &revert);
    // Climbs from the focused window through its parents, so focus on a window inside counts:
    // focus on a grandchild G of W goes G, then its parent, then W, and gives true. A focus of 0
    // or PointerRoot is never the window.
    while (focus != 0 && focus != PointerRoot && focus != window) {
        ::Window root_window = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x(display_), focus, &root_window, &up, &children, &count)) return false;
        if (children != nullptr) XFree(children);
        // Reaching a window whose parent is the root ends the climb without a match.
        if (up == root_window) return false;
        focus = up;
    }
    return focus == window;
}

std::optional<PhysicalSize> User::size_of(std::uint64_t window) const {
    detail::ErrorTrap trap(x(display_));
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x(display_), window, &attributes)) return std::nullopt;
    // Width and height are the window's inside, without its border, as the server holds them now.
    return PhysicalSize{static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height)};
}

}  // namespace platform::window::testing
