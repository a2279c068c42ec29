#pragma once
// A window of the X server, made by EventLoop::create_window and shared by
// reference count. Main thread only.

#include "platform/window/events.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::window {

namespace detail {
struct Connection;
}

struct WindowAttributes {
    std::string title;
    // Logical sizes are scaled by the screen's scale factor (Xft.dpi / 96).
    std::variant<LogicalSize, PhysicalSize> inner_size = LogicalSize{800, 600};
    // Without a position the window manager places the window; with a parent it
    // is relative to the parent's inside.
    std::optional<PhysicalPosition> position;
    // A foreign X window to live inside (1..0xFFFFFFFF).
    std::optional<std::uint64_t> parent;
    bool decorations = true;
    // A hidden window is mapped by Window::set_visible(true).
    bool visible = true;
};

class Window {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    WindowId id() const noexcept { return id_; }
    // Asks the server, so a size set a moment ago is already seen.
    PhysicalSize inner_size() const;
    double scale_factor() const noexcept { return scale_factor_; }
    // The server destroyed the window (a Destroyed event was sent).
    bool is_destroyed() const noexcept { return destroyed_; }

    // Several requests before the loop gets to it make one RedrawRequested.
    void request_redraw();
    void set_visible(bool visible);
    bool is_visible() const noexcept { return visible_; }
    void set_title(std::string_view title);
    // Borderless full screen on the monitor that holds the window's middle: the
    // window manager is asked through the EWMH state, and the window is given
    // the monitor's rectangle itself, so it also works without a manager.
    void set_fullscreen_borderless();
    void set_cursor_visible(bool visible);

    // Called when the server has lost the window's pixels (Expose), before the
    // RedrawRequested that follows, so a surface can show its last frame again.
    std::uint64_t add_expose_listener(std::function<void()> listener);
    void remove_expose_listener(std::uint64_t token);

    // For surfaces: the Display* of the connection, the X window and its visual.
    void* native_display() const noexcept;
    std::uint64_t native_window() const noexcept { return id_; }
    std::uint64_t native_visual_id() const noexcept { return visual_id_; }
    int depth() const noexcept { return depth_; }

private:
    friend class EventLoop;

    Window(std::shared_ptr<detail::Connection> connection, unsigned long id, unsigned long colormap,
           std::uint64_t visual_id, int depth, bool top_level, PhysicalSize size, double scale_factor);

    void notify_exposed();

    std::shared_ptr<detail::Connection> connection_;
    unsigned long id_;
    unsigned long colormap_;
    std::uint64_t visual_id_;
    int depth_;
    bool top_level_;
    bool destroyed_ = false;
    bool visible_ = false;
    PhysicalSize reported_size_;
    double scale_factor_;
    std::uint64_t next_listener_ = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> expose_listeners_;
};

}  // namespace platform::window
