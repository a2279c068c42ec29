#pragma once
// A person at a test's X server, on a connection of its own: keys and the
// pointer through XTEST, and what other programs send to a window (a synthetic
// key, a close request).

#include "platform/window/events.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform::window::testing {

class User {
public:
    static std::expected<User, std::string> connect(const std::string& display);
    User(User&& other) noexcept;
    User& operator=(User&&) = delete;
    ~User();

    // X keysyms, such as 0x20 for the space bar (XK_space).
    void press_key(std::uint64_t keysym);
    void key_down(std::uint64_t keysym);
    void key_up(std::uint64_t keysym);
    void move_pointer(int x, int y);
    // Pressed and released.
    void click(unsigned button);
    // A key press sent by another program (its send_event flag set).
    void send_synthetic_key(std::uint64_t window, std::uint64_t keysym);
    // What a window manager sends when the user closes the window.
    void send_close(std::uint64_t window);

    // What the user sees. Windows come and go meanwhile: a window that is
    // gone is simply not found.
    std::uint64_t root() const;
    // A viewable child of `parent` with this title (WM_NAME).
    std::optional<std::uint64_t> find_window(std::uint64_t parent, std::string_view title) const;
    // Whether the keyboard focus is on the window or a window inside it.
    bool has_focus(std::uint64_t window) const;
    std::optional<PhysicalSize> size_of(std::uint64_t window) const;

    // The Display* of the connection, for captures.
    void* display() const noexcept { return display_; }

private:
    explicit User(void* display) : display_(display) {}
    void sync();

    void* display_;
};

}  // namespace platform::window::testing
