#pragma once
// Showing frames that were drawn on the CPU in an X window, without EGL: the
// changed rectangles of a frame are copied, piece by piece through a small room
// (shared memory where the server offers it), into a pixmap of the window's size
// and from there into the window. The pixmap is the window's background, so the server repaints lost
// pixels (Expose, mapping) by itself. Xlib is kept in its own file, as in
// x11_window.hpp.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace platform::gpu::detail {

// A rectangle of window pixels, rows counted from the top.
struct PixelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class X11Presenter {
public:
    // The steps of making a presenter that can fail on their own, so that a test
    // can make each fail.
    enum class Step { SharedImage, SharedSegment, MapSegment, AttachSegment, OwnImage, Gc, Count };
    using FailingSteps = std::bitset<static_cast<std::size_t>(Step::Count)>;

    // For a window whose visual keeps 8-bit red, green and blue in 32-bit pixels
    // (0x00RRGGBB); otherwise the error says why it cannot be shown this way.
    // Without shared memory the pieces go through the socket.
    static std::expected<std::unique_ptr<X11Presenter>, std::string> create(void* display, unsigned long window,
                                                                           std::uint32_t width, std::uint32_t height,
                                                                           FailingSteps failing = {});
    ~X11Presenter();
    X11Presenter(const X11Presenter&) = delete;
    X11Presenter& operator=(const X11Presenter&) = delete;

    // The most pixels one piece holds: at least 16 whole rows of the window.
    std::uint32_t capacity() const noexcept { return capacity_; }
    // Room for a piece of width x height pixels (at most capacity()), rows top first
    // and packed, B, G, R, X bytes each. Waits until the server has read the piece
    // put before, so the room may be written at once.
    std::span<std::uint32_t> piece(std::uint32_t width, std::uint32_t height);
    // Copies the piece last handed out to (x, y) of the window; it must fit there.
    void put_piece(std::uint32_t x, std::uint32_t y);
    // Sends what was put to the server.
    void flush();

private:
    // The Xlib objects, each in an owner, freed in the reverse order of making.
    struct Xlib;

    X11Presenter() = default;
    std::expected<void, std::string> make(void* display, unsigned long window, std::uint32_t width,
                                          std::uint32_t height, FailingSteps failing);

    std::unique_ptr<Xlib> x_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t capacity_ = 0;
    bool server_reading_ = false;
};

}  // namespace platform::gpu::detail
