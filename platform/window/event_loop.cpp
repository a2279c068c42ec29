/*
 * Opens the X display, creates windows on it and turns their X events into window events for an
 * ApplicationHandler. EventLoop and each Window share one Connection, which holds the display, the
 * windows by id, the pending redraws, the lost flag and the scale factor. run calls resumed once,
 * then repeats: handle the queued events, deliver the redraws gathered so far, call about_to_wait,
 * and sleep when no redraw is pending, stopping when the handler asks to exit or the connection is
 * lost. Windows made inside foreign parents follow their parents' sizes.
 */
#include "platform/window/event_loop.hpp"

#include "platform/memory/memory.hpp"
#include "platform/window/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace platform::window {

using detail::Connection;

namespace {

// Selected on each window made here; only these kinds of events reach handle_pending_events for
// it.
constexpr long EVENT_MASK = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | PointerMotionMask |
                            ButtonPressMask | ButtonReleaseMask;

// X sizes are 16-bit and never 0.
std::uint32_t clamp_side(double side) {
    // NaN and anything below 1 become 1, and the cap is checked before lround so huge values
    // cannot overflow: 0.4 gives 1, 1.5 gives 2, 70000 gives 65535.
    if (!(side >= 1)) return 1;
    return side >= 65535 ? 65535 : static_cast<std::uint32_t>(std::lround(side));
}

// Logical sizes are scaled first: 100 by 50 at scale 1.5 becomes 150 by 75. Physical sizes are
// only clamped.
PhysicalSize to_physical(const std::variant<LogicalSize, PhysicalSize>& size, double scale) {
    if (const auto* logical = std::get_if<LogicalSize>(&size)) {
        return {clamp_side(logical->width * scale), clamp_side(logical->height * scale)};
    }
    const auto& physical = std::get<PhysicalSize>(size);
    return {clamp_side(physical.width), clamp_side(physical.height)};
}

// Positions must fit X's signed 16-bit coordinates.
int clamp_coordinate(std::int32_t value) { return std::clamp<std::int32_t>(value, -32768, 32767); }

std::optional<WindowEvent> button_event(const XButtonEvent& event, ElementState state) {
    switch (event.button) {
        case Button4:
        case Button5:
        case 6:
        case 7:
            // Wheel steps come as a press and a release; the press is the step.
            if (state == ElementState::Released) return std::nullopt;
            if (event.button == Button4) return MouseWheel{0, 1};
            if (event.button == Button5) return MouseWheel{0, -1};
            // Buttons 6 and 7 scroll sideways: 6 gives -1 and 7 gives +1 horizontally.
            return MouseWheel{event.button == 6 ? -1.0 : 1.0, 0};
        default:
            break;
    }
    MouseButton button = MouseButton::Other;
    switch (event.button) {
        case Button1: button = MouseButton::Left; break;
        case Button2: button = MouseButton::Middle; break;
        case Button3: button = MouseButton::Right; break;
        case 8: button = MouseButton::Back; break;
        case 9: button = MouseButton::Forward; break;
        default: break;
    }
    // The raw number goes along, so the buttons mapped to Other stay distinguishable.
    return MouseInput{state, button, event.button};
}

}  // namespace

std::expected<EventLoop, std::string> EventLoop::create(std::optional<std::string> display_name) {
    detail::prepare_xlib();
    const char* name = display_name ? display_name->c_str() : nullptr;
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
        // XDisplayName with no name gives the DISPLAY variable, empty when unset, so the message
        // tells an unset variable from a display that would not open.
        const std::string shown = XDisplayName(name);
        if (shown.empty()) return std::unexpected(std::string("Cannot open an X display: DISPLAY is not set"));
        return std::unexpected(fmt::format("Cannot open the X display \"{}\"", shown));
    }
    return EventLoop(std::make_shared<Connection>(display));
}

EventLoop::EventLoop(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
EventLoop::EventLoop(EventLoop&&) noexcept = default;
EventLoop& EventLoop::operator=(EventLoop&&) noexcept = default;
EventLoop::~EventLoop() = default;

void* EventLoop::native_display() const noexcept { return connection_->display; }

void EventLoop::set_cursor_visible(bool visible) {
    connection_->cursor_hidden = !visible;
    // Made now rather than with the first window: making it loads a library.
    if (!visible) connection_->blank_cursor();
    // Windows created later read cursor_hidden in create_window.
    for (const auto& [id, window] : connection_->windows) window->set_cursor_visible(visible);
}

std::expected<std::shared_ptr<Window>, std::string> EventLoop::create_window(const WindowAttributes& attributes) {
    Connection& connection = *connection_;
    if (connection.lost) return std::unexpected(std::string(detail::LOST_CONNECTION));
    Display* display = connection.display;
    const int screen = DefaultScreen(display);
    const ::Window root = RootWindow(display, screen);
    ::Window parent = root;
    if (attributes.parent) {
        if (!detail::valid_window_id(*attributes.parent)) {
            return std::unexpected(fmt::format("{} is not an X window id", *attributes.parent));
        }
        parent = static_cast<::Window>(*attributes.parent);
    }
    // Logical sizes use the connection's scale factor at the time of creation.
    const PhysicalSize size = to_physical(attributes.inner_size, connection.scale_factor);
    const PhysicalPosition position = attributes.position.value_or(PhysicalPosition{});
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);

    detail::ErrorTrap trap(display);
    // A preview fills its host's window, also when the host resizes it. Asked
    // before the window exists and checked by the trap's round trip, so no
    // resize made after this call returns goes unseen.
    if (attributes.parent) XSelectInput(display, parent, StructureNotifyMask);
    // Our own colormap and border pixel let the window differ in visual from a
    // foreign parent.
    const Colormap colormap = XCreateColormap(display, root, visual, AllocNone);
    XSetWindowAttributes set{};
    set.colormap = colormap;
    set.background_pixel = BlackPixel(display, screen);
    set.border_pixel = 0;
    set.event_mask = EVENT_MASK;
    // The position is clamped into X's coordinate range; an absent one is 0, 0.
    const ::Window id = XCreateWindow(display, parent, clamp_coordinate(position.x), clamp_coordinate(position.y),
                                      size.width, size.height, 0, depth, InputOutput, visual,
                                      CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &set);
    // On any error caught by the trap the colormap is freed again and the new id is not recorded
    // anywhere.
    if (auto error = trap.error()) {
        XFreeColormap(display, colormap);
        XFlush(display);
        if (attributes.parent) {
            return std::unexpected(fmt::format("Cannot create a window inside X window {:#x}: {}", parent, *error));
        }
        return std::unexpected(fmt::format("Cannot create a window: {}", *error));
    }

    const bool top_level = !attributes.parent;
    if (!top_level) {
        // Recorded under its parent, so a ConfigureNotify of that parent resizes it in
        // follow_foreign_parent.
        detail::mark_foreign_child(display, id);
        connection.children_of_foreign[parent].push_back(id);
    }
    auto window = std::shared_ptr<Window>(new Window(connection_, id, colormap, XVisualIDFromVisual(visual), depth,
                                                     top_level, size, connection.scale_factor));
    if (top_level) {
        // Only top-level windows ask the window manager for WM_DELETE_WINDOW, which arrives as a
        // ClientMessage and becomes CloseRequested.
        Atom protocols = connection.atoms.wm_delete_window;
        XSetWMProtocols(display, id, &protocols, 1);
        XClassHint class_hint{const_cast<char*>("tavrin"), const_cast<char*>("Tavrin")};
        XSetClassHint(display, id, &class_hint);
        if (attributes.position) {
            XSizeHints hints{};
            // Set only when a position was given.
            hints.flags = USPosition;
            hints.x = clamp_coordinate(position.x);
            hints.y = clamp_coordinate(position.y);
            XSetWMNormalHints(display, id, &hints);
        }
        if (!attributes.decorations) detail::set_decorations(connection, id, false);
    }
    window->set_title(attributes.title);
    if (connection.cursor_hidden) window->set_cursor_visible(false);
    // Mapped last, once title, hints and cursor are in place, so the window manager sees them at
    // mapping.
    if (attributes.visible) window->set_visible(true);
    XFlush(display);
    return window;
}

std::expected<PhysicalSize, std::string> EventLoop::foreign_window_size(std::uint64_t id) {
    if (!detail::valid_window_id(id)) return std::unexpected(fmt::format("{} is not an X window id", id));
    if (connection_->lost) return std::unexpected(std::string(detail::LOST_CONNECTION));
    Display* display = connection_->display;
    detail::ErrorTrap trap(display);
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(display, static_cast<::Window>(id), &attributes);
    // A caught X error or a zero status both make the window unusable; the error text is shown
    // when there is one.
    if (auto error = trap.error(false); error || !ok) {
        return std::unexpected(
            fmt::format("X window {:#x} cannot be used: {}", id, error.value_or("no attributes")));
    }
    // The size as X reports it, without any scaling.
    return PhysicalSize{static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height)};
}

std::expected<void, std::string> EventLoop::run(ApplicationHandler& handler) {
    // Reset so a loop that exited can run again; after each phase exit_ and lost are checked, so a
    // handler's exit skips what remains of the round.
    exit_ = false;
    if (connection_->lost) return std::unexpected(std::string(detail::LOST_CONNECTION));
    handler.resumed(*this);
    while (!exit_ && !connection_->lost) {
        handle_pending_events(handler);
        if (exit_ || connection_->lost) break;
        deliver_redraws(handler);
        if (exit_ || connection_->lost) break;
        handler.about_to_wait(*this);
        if (exit_ || connection_->lost) break;
        // A redraw asked for while getting ready to sleep is delivered at once.
        if (connection_->redraws.empty()) sleep();
    }
    // A lost connection is an error even when the handler had also asked to exit.
    if (connection_->lost) return std::unexpected(std::string(detail::LOST_CONNECTION));
    return {};
}

void EventLoop::handle_pending_events(ApplicationHandler& handler) {
    Connection& connection = *connection_;
    Display* display = connection.display;
    while (!exit_ && !connection.lost && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ConfigureNotify) {
            // Only the last of a series counts: after a slow frame, a window whose
            // host resized it many times is drawn once, at its size now.
            XEvent later;
            while (XCheckTypedWindowEvent(display, event.xany.window, ConfigureNotify, &later)) event = later;
        }
        const ::Window id = event.xany.window;
        // Structure events of a foreign parent, selected in create_window, have event equal to
        // window and resize that parent's children; for a window of this loop
        // follow_foreign_parent finds no children and returns. The foreign parent itself is not
        // among the windows, so find then skips it.
        if (event.type == ConfigureNotify && event.xconfigure.event == event.xconfigure.window) {
            follow_foreign_parent(event.xconfigure.window, event.xconfigure.width, event.xconfigure.height);
        }
        // Windows already dropped by the handler get nothing.
        Window* window = connection.find(id);
        if (window == nullptr || window->destroyed_) continue;
        std::optional<WindowEvent> out;
        switch (event.type) {
            case ConfigureNotify: {
                const PhysicalSize size{static_cast<std::uint32_t>(event.xconfigure.width),
                                        static_cast<std::uint32_t>(event.xconfigure.height)};
                // A move or restack at the same size reports nothing.
                if (size != window->reported_size_) {
                    window->reported_size_ = size;
                    out = Resized{size};
                }
                break;
            }
            case ClientMessage:
                // The format must be 32 before data.l is read as atoms.
                if (event.xclient.message_type == connection.atoms.wm_protocols && event.xclient.format == 32 &&
                    static_cast<Atom>(event.xclient.data.l[0]) == connection.atoms.wm_delete_window) {
                    out = CloseRequested{};
                }
                break;
            case DestroyNotify:
                // Only the window's own destruction counts. Its pending redraws are dropped, so no
                // RedrawRequested follows Destroyed.
                if (event.xdestroywindow.window == id) {
                    window->destroyed_ = true;
                    std::erase(connection.redraws, id);
                    out = Destroyed{};
                }
                break;
            case KeyPress:
            case KeyRelease:
                // The keysym comes from the first index of the keycode's list, without modifiers;
                // send_event marks events sent by another client.
                out = KeyboardInput{event.xkey.keycode, XLookupKeysym(&event.xkey, 0),
                                    event.type == KeyPress ? ElementState::Pressed : ElementState::Released,
                                    event.xkey.send_event != 0};
                break;
            case MotionNotify:
                out = CursorMoved{static_cast<double>(event.xmotion.x), static_cast<double>(event.xmotion.y)};
                break;
            case ButtonPress:
            case ButtonRelease:
                out = button_event(event.xbutton,
                                   event.type == ButtonPress ? ElementState::Pressed : ElementState::Released);
                break;
            case Expose:
                // Only the last of a series: the window is repainted as a whole.
                if (event.xexpose.count == 0) {
                    window->notify_exposed();
                    connection.request_redraw(id);
                }
                break;
            default:
                break;
        }
        if (out) handler.window_event(*this, id, *out);
    }
}

// A linear search of the pending redraws.
bool EventLoop::redraw_pending(WindowId window) const noexcept {
    return std::find(connection_->redraws.begin(), connection_->redraws.end(), static_cast<XID>(window)) !=
           connection_->redraws.end();
}

// Each recorded child still alive takes the parent's new size, at least 1 a side since X sizes
// cannot be 0; destroyed or dropped children are skipped.
void EventLoop::follow_foreign_parent(unsigned long parent, int width, int height) {
    const auto found = connection_->children_of_foreign.find(parent);
    if (found == connection_->children_of_foreign.end()) return;
    detail::ErrorTrap trap(connection_->display);
    for (const XID child : found->second) {
        const Window* window = connection_->find(child);
        if (window == nullptr || window->destroyed_) continue;
        XResizeWindow(connection_->display, child, static_cast<unsigned>(std::max(width, 1)),
                      static_cast<unsigned>(std::max(height, 1)));
    }
}

// Waits until the server has handled every request so far, keeping the events queued.
void EventLoop::sync() { XSync(connection_->display, False); }

void EventLoop::deliver_redraws(ApplicationHandler& handler) {
    // Requests made while these are drawn wait for the next round.
    const std::vector<XID> due = std::exchange(connection_->redraws, {});
    for (const XID id : due) {
        // An exit or a lost connection ends the round, and the redraws left in the taken list are
        // dropped with it.
        if (exit_ || connection_->lost) return;
        const Window* window = connection_->find(id);
        if (window == nullptr || window->destroyed_) continue;
        handler.window_event(*this, id, RedrawRequested{});
    }
}

void EventLoop::sleep() {
    Display* display = connection_->display;
    // XPending flushes our requests and reads what the server already sent;
    // events read into Xlib's queue would not wake poll().
    if (XPending(display) > 0 || connection_->lost) return;
    // Nothing is left to handle: the time to give memory back, if nothing is due for a while.
    platform::memory::release_if_idle(wake_up_ ? std::optional(*wake_up_ - Clock::now()) : std::nullopt);
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        timespec timeout{};
        timespec* limit = nullptr;
        if (wake_up_) {
            const auto left = *wake_up_ - Clock::now();
            // A wake-up already due ends the sleep.
            if (left <= Clock::duration::zero()) return;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // 1.5 s left gives tv_sec 1 and tv_nsec 500000000.
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            limit = &timeout;
        }
        const int ready = ppoll(&fd, 1, limit, nullptr);
        // Events, a timeout or an error other than EINTR all end the sleep; a signal retries with
        // the time left recomputed.
        if (ready >= 0 || errno != EINTR) return;
    }
}

}  // namespace platform::window
