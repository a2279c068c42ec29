#pragma once
// The event loop of one X display: it creates windows, hands their events to a
// handler and sleeps on the X connection until the next event or wake-up time.
// Main thread only.

#include "platform/window/events.hpp"
#include "platform/window/window.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace platform::window {

class EventLoop;

class ApplicationHandler {
public:
    virtual ~ApplicationHandler() = default;
    // Once when the loop starts running.
    virtual void resumed(EventLoop& loop) = 0;
    // The events at hand are handled and the loop is about to sleep.
    virtual void about_to_wait(EventLoop& loop) { (void)loop; }
    virtual void window_event(EventLoop& loop, WindowId window, const WindowEvent& event) = 0;
};

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;

    // Connects to the named display, or to $DISPLAY without a name.
    static std::expected<EventLoop, std::string> create(std::optional<std::string> display_name = std::nullopt);

    EventLoop(EventLoop&&) noexcept;
    EventLoop& operator=(EventLoop&&) noexcept;
    ~EventLoop();

    // Runs until the handler calls exit(); fails when the connection to the
    // X server is lost.
    std::expected<void, std::string> run(ApplicationHandler& handler);

    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowAttributes& attributes);

    // The loop sleeps until this instant or the next event; without one it
    // sleeps until the next event. The deadline stays until it is set again.
    void set_wake_up(std::optional<Clock::time_point> deadline) noexcept { wake_up_ = deadline; }
    std::optional<Clock::time_point> wake_up() const noexcept { return wake_up_; }

    // Ends run() once the event at hand is handled; asking again is harmless.
    void exit() noexcept { exit_ = true; }
    bool exiting() const noexcept { return exit_; }

    // The size of a window of another client, such as the host of a preview.
    // An id outside 1..0xFFFFFFFF or of no window is an error.
    std::expected<PhysicalSize, std::string> foreign_window_size(std::uint64_t id);

    // Shows or hides the mouse pointer over every window of the loop, those
    // made later included.
    void set_cursor_visible(bool visible);

    // The Display* of the connection.
    void* native_display() const noexcept;

private:
    explicit EventLoop(std::shared_ptr<detail::Connection> connection);

    void handle_pending_events(ApplicationHandler& handler);
    void deliver_redraws(ApplicationHandler& handler);
    void sleep();

    std::shared_ptr<detail::Connection> connection_;
    std::optional<Clock::time_point> wake_up_;
    bool exit_ = false;
};

}  // namespace platform::window
