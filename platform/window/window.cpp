/*
 * Wraps one X window of the shared connection. The constructor registers the window in the
 * connection's id map and the destructor removes it, so the loop can route the server's events to
 * it. Each setter first checks whether the window was destroyed or the connection lost, and skips
 * its X requests if so. It then sends its requests and flushes them at once, because there is no
 * later point where they would be sent. Expose listeners are kept by token and called by the loop
 * through notify_exposed.
 */
#include "platform/window/window.hpp"

#include "platform/window/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace platform::window {

using detail::Connection;

Window::Window(std::shared_ptr<Connection> connection, unsigned long id, unsigned long colormap,
               std::uint64_t visual_id, int depth, bool top_level, PhysicalSize size, double scale_factor)
    : connection_(std::move(connection)),
      id_(id),
      colormap_(colormap),
      visual_id_(visual_id),
      depth_(depth),
      top_level_(top_level),
      reported_size_(size),
      scale_factor_(scale_factor) {
    // Registering under the X id lets the connection find this Window when an event for that id
    // arrives.
    connection_->windows[id_] = this;
}

Window::~Window() {
    // The window is removed from the map first, so no event read later is routed to a Window being
    // destroyed.
    connection_->forget(id_);
    Display* display = connection_->display;
    // With the connection lost there is no server to send requests to.
    if (connection_->lost) return;
    // A window the server already destroyed (with its foreign parent) must not
    // be destroyed again: its id may name nothing or, later, something else.
    if (!destroyed_) XDestroyWindow(display, id_);
    // The colormap was made for this window and is freed with it.
    XFreeColormap(display, colormap_);
    XFlush(display);
}

PhysicalSize Window::inner_size() const {
    if (destroyed_ || connection_->lost) return reported_size_;
    // The window may be gone on the server before its Destroyed event is read.
    detail::ErrorTrap trap(connection_->display);
    const auto rect = detail::geometry(connection_->display, id_);
    // When the geometry request fails, the last size the loop recorded is given instead.
    return rect ? PhysicalSize{rect->width, rect->height} : reported_size_;
}

void Window::request_redraw() {
    if (!destroyed_) connection_->request_redraw(id_);
}

void Window::set_visible(bool visible) {
    // Setting the state the window is already in sends nothing.
    if (destroyed_ || connection_->lost || visible == visible_) return;
    Display* display = connection_->display;
    visible_ = visible;
    if (visible) {
        XMapWindow(display, id_);
    } else if (top_level_) {
        // Tells the window manager too, so the window is withdrawn, not iconified.
        XWithdrawWindow(display, id_, DefaultScreen(display));
    } else {
        XUnmapWindow(display, id_);
    }
    XFlush(display);
}

void Window::set_title(std::string_view title) {
    if (destroyed_ || connection_->lost) return;
    Display* display = connection_->display;
    const std::string text(title);
    // WM_NAME for old managers (Latin-1 at best), _NET_WM_NAME in UTF-8.
    XStoreName(display, id_, text.c_str());
    // The property length is the byte count of the UTF-8 text, in items of 8 bits.
    XChangeProperty(display, id_, connection_->atoms.net_wm_name, connection_->atoms.utf8_string, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XFlush(display);
}

void Window::set_fullscreen_borderless() {
    if (destroyed_ || connection_->lost) return;
    Display* display = connection_->display;
    const detail::Atoms& atoms = connection_->atoms;
    const ::Window root = DefaultRootWindow(display);

    auto area = detail::geometry(display, id_);
    if (!area) return;
    ::Window child = 0;
    // The geometry is relative to the parent; this turns its origin into root coordinates, so a
    // child at (10, 20) inside a parent at (100, 50) becomes (110, 70).
    XTranslateCoordinates(display, id_, root, 0, 0, &area->x, &area->y, &child);
    const detail::Rect monitor = connection_->monitor_for(*area);

    if (top_level_) {
        detail::set_decorations(*connection_, id_, false);
        if (visible_) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = id_;
            event.xclient.message_type = atoms.net_wm_state;
            event.xclient.format = 32;
            // data.l[2] stays 0 from the zeroed event, so only one state is added.
            event.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
            event.xclient.data.l[1] = static_cast<long>(atoms.net_wm_state_fullscreen);
            event.xclient.data.l[3] = 1;  // from an application
            // EWMH requests go to the root with these masks, where the window manager receives
            // them.
            XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            // A manager reads the state when the window is mapped.
            Atom state = atoms.net_wm_state_fullscreen;
            XChangeProperty(display, id_, atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&state), 1);
        }
        XSizeHints hints{};
        // USPosition and USSize mark the monitor's rectangle as chosen by the user, which managers
        // follow rather than replace with their own placement.
        hints.flags = USPosition | USSize;
        hints.x = monitor.x;
        hints.y = monitor.y;
        hints.width = static_cast<int>(monitor.width);
        hints.height = static_cast<int>(monitor.height);
        XSetWMNormalHints(display, id_, &hints);
    }
    // Without a window manager nobody else would give the window the monitor.
    XMoveResizeWindow(display, id_, monitor.x, monitor.y, monitor.width, monitor.height);
    XFlush(display);
}

void Window::set_cursor_visible(bool visible) {
    if (destroyed_ || connection_->lost) return;
    Display* display = connection_->display;
    if (visible) {
        // Without a cursor of its own the window shows its parent's.
        XUndefineCursor(display, id_);
    } else {
        XDefineCursor(display, id_, connection_->blank_cursor());
    }
    XFlush(display);
}

std::uint64_t Window::add_expose_listener(std::function<void()> listener) {
    // Tokens start at 1 and only grow, so a token is never handed out twice for one window.
    const std::uint64_t token = next_listener_++;
    expose_listeners_.emplace_back(token, std::move(listener));
    return token;
}

// Unknown or already removed tokens change nothing.
void Window::remove_expose_listener(std::uint64_t token) {
    std::erase_if(expose_listeners_, [token](const auto& entry) { return entry.first == token; });
}

void Window::notify_exposed() {
    // A listener may remove itself or others while it runs.
    const auto listeners = expose_listeners_;
    for (const auto& [token, listener] : listeners) {
        const bool still_there = std::any_of(expose_listeners_.begin(), expose_listeners_.end(),
                                             [token = token](const auto& entry) { return entry.first == token; });
        // A listener removed by an earlier one in this round is not called.
        if (still_there) listener();
    }
}

void* Window::native_display() const noexcept { return connection_->display; }

}  // namespace platform::window
