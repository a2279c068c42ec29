#pragma once
// Tests that need a display start their own X server, so they run without
// DISPLAY and never touch the user's screen.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::window::testing {

class Xvfb {
public:
    // A server with one screen of the given size and depth 24; the display
    // number is whatever is free.
    static std::expected<Xvfb, std::string> start(std::uint32_t width = 1024, std::uint32_t height = 768);

    Xvfb(Xvfb&& other) noexcept;
    Xvfb& operator=(Xvfb&&) = delete;
    ~Xvfb();

    // ":<number>", for EventLoop::create and XOpenDisplay.
    const std::string& display() const noexcept { return display_; }
    pid_t pid() const noexcept { return pid_; }
    // Ends the server now (and waits for it).
    void stop();

private:
    Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}

    pid_t pid_;
    std::string display_;
};

// A window of another client, as the host of a preview makes it: mapped, on
// its own connection.
class ForeignWindow {
public:
    static std::expected<ForeignWindow, std::string> create(const std::string& display, std::uint32_t width,
                                                            std::uint32_t height);
    ForeignWindow(ForeignWindow&& other) noexcept;
    ForeignWindow& operator=(ForeignWindow&&) = delete;
    ~ForeignWindow();

    std::uint64_t id() const noexcept { return id_; }
    // As the host of a preview resizes its window.
    void resize(std::uint32_t width, std::uint32_t height);
    // Destroys the window, and with it every window inside, and waits until
    // the server has done it.
    void destroy();

private:
    ForeignWindow(void* display, std::uint64_t id) : display_(display), id_(id) {}

    void* display_;
    std::uint64_t id_;
    bool destroyed_ = false;
};

// The pixels of a window as the server holds them, 0x00RRGGBB, rows top first.
struct Capture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

// Reads the window back through the given Display* (XGetImage).
std::expected<Capture, std::string> capture_window(void* display, std::uint64_t window);

}  // namespace platform::window::testing
