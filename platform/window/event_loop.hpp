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

// What a handler may do with the loop that runs it. An interface, so that a
// handler can be driven by a test's own loop.
class ActiveEventLoop {
public:
    using Clock = std::chrono::steady_clock;

    virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowAttributes& attributes) = 0;
    // The loop sleeps until this instant or the next event; without one it
    // sleeps until the next event. The deadline stays until it is set again.
    virtual void set_wake_up(std::optional<Clock::time_point> deadline) noexcept = 0;
    virtual std::optional<Clock::time_point> wake_up() const noexcept = 0;
    // Ends the loop once the event at hand is handled; asking again is harmless.
    virtual void exit() noexcept = 0;
    virtual bool exiting() const noexcept = 0;

protected:
    ActiveEventLoop() = default;
    ActiveEventLoop(const ActiveEventLoop&) = default;
    ActiveEventLoop& operator=(const ActiveEventLoop&) = default;
    ~ActiveEventLoop() = default;
};

class ApplicationHandler {
public:
    virtual ~ApplicationHandler() = default;
    // Once when the loop starts running.
    virtual void resumed(ActiveEventLoop& loop) = 0;
    // The events at hand are handled and the loop is about to sleep.
    virtual void about_to_wait(ActiveEventLoop& loop) { (void)loop; }
    virtual void window_event(ActiveEventLoop& loop, WindowId window, const WindowEvent& event) = 0;
};

class EventLoop final : public ActiveEventLoop {
public:

    // Connects to the named display, or to $DISPLAY without a name.
    static std::expected<EventLoop, std::string> create(std::optional<std::string> display_name = std::nullopt);

    EventLoop(EventLoop&&) noexcept;
    EventLoop& operator=(EventLoop&&) noexcept;
    ~EventLoop();

    // Runs until the handler calls exit(); fails when the connection to the
    // X server is lost.
    std::expected<void, std::string> run(ApplicationHandler& handler);

    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowAttributes& attributes) override;
    void set_wake_up(std::optional<Clock::time_point> deadline) noexcept override { wake_up_ = deadline; }
    std::optional<Clock::time_point> wake_up() const noexcept override { return wake_up_; }
    void exit() noexcept override { exit_ = true; }
    bool exiting() const noexcept override { return exit_; }

    // Whether the window asked for a redraw that has not been delivered yet.
    bool redraw_pending(WindowId window) const noexcept;
    // Waits until the server has handled every request made so far, so that a
    // test sees (and acts on) what the loop's windows now are.
    void sync();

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
    // Gives our windows inside a foreign window that window's new size.
    void follow_foreign_parent(unsigned long parent, int width, int height);
    void deliver_redraws(ApplicationHandler& handler);
    void sleep();

    std::shared_ptr<detail::Connection> connection_;
    std::optional<Clock::time_point> wake_up_;
    bool exit_ = false;
};

}  // namespace platform::window
