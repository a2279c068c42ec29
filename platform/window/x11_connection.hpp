#pragma once
// The X connection shared by an event loop and its windows, and the error trap.
// Internal to platform/: the window layer and the GPU layer's X11 presenter.

// Before Xlib, whose macros (None, Always, Bool...) would clash with names in it.
#include "platform/log/log.hpp"

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::window {
class Window;
}

namespace platform::window::detail {

inline constexpr std::string_view LOG_TARGET = "platform::window";
inline constexpr std::string_view LOST_CONNECTION = "Lost the connection to the X server";

struct Atoms {
    Atom wm_protocols = 0;
    Atom wm_delete_window = 0;
    Atom net_wm_state = 0;
    Atom net_wm_state_fullscreen = 0;
    Atom net_wm_name = 0;
    Atom motif_wm_hints = 0;
    Atom utf8_string = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

struct Connection {
    explicit Connection(Display* display);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Window* find(XID id) const;
    void request_redraw(XID id);
    void forget(XID id);
    // The monitor (RandR 1.5) holding the point, else the one sharing the most
    // area with the rectangle, else the whole screen.
    Rect monitor_for(const Rect& area) const;
    // The empty cursor of hidden pointers, made on first use and shared by the windows.
    unsigned long blank_cursor();

    Display* display;
    Atoms atoms;
    double scale_factor = 1.0;
    bool has_monitors = false;
    bool cursor_hidden = false;
    unsigned long blank_cursor_id = 0;
    // Set by Xlib's I/O exit handler; every later request is dropped by Xlib.
    bool lost = false;
    std::unordered_map<XID, Window*> windows;
    // Our windows inside a foreign window, by that window: they follow its size.
    std::unordered_map<XID, std::vector<XID>> children_of_foreign;
    // Windows that asked for a redraw, each once, in the order asked.
    std::vector<XID> redraws;
};

// The window's position in its parent and its size; none when it is gone.
std::optional<Rect> geometry(Display* display, XID window);

// Asks the window manager for a frame or none (_MOTIF_WM_HINTS).
void set_decorations(Connection& connection, XID window, bool decorations);

// Makes Xlib thread-safe and replaces its error handlers, which end the
// process on a bad window id or a lost connection. Idempotent.
void prepare_xlib();

// While a trap lives, errors of the requests it covers (those made after it was
// set on that display) are kept for it instead of being logged.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // The first error, after waiting for the server to handle every request so
    // far when `sync` is set (needed for requests without a reply).
    std::optional<std::string> error(bool sync = true);

    struct State {
        Display* display;
        unsigned long first_serial;
        int code = 0;
    };

private:
    State state_;
};

std::string error_text(Display* display, int code);

// A window inside a foreign window can vanish with it at any moment, so errors
// about it are expected and only logged at debug level. The mark lasts as long
// as the connection, since such errors can come after the window is dropped.
void mark_foreign_child(Display* display, XID window);
void forget_foreign_children(Display* display);

// X window ids are 32-bit and never 0.
inline bool valid_window_id(std::uint64_t id) noexcept { return id >= 1 && id <= 0xFFFFFFFFu; }

}  // namespace platform::window::detail
