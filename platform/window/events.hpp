#pragma once
// What the window shell reports to its handler, and the sizes it speaks in.

#include <cstdint>
#include <variant>

namespace platform::window {

// A window is named by its X window id.
using WindowId = std::uint64_t;

// Device pixels.
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// Pixels at 96 dpi; the window's scale factor turns them into physical ones.
struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

enum class ElementState { Pressed, Released };

enum class MouseButton { Left, Middle, Right, Back, Forward, Other };

enum class TouchPhase { Started, Moved, Ended, Cancelled };

// The inner size changed (never sent with the size the window already had).
struct Resized {
    PhysicalSize size;
    friend bool operator==(const Resized&, const Resized&) = default;
};

// The user or the window manager asks the window to close.
struct CloseRequested {
    friend bool operator==(const CloseRequested&, const CloseRequested&) = default;
};

// The window is gone, also when a foreign parent took it along.
struct Destroyed {
    friend bool operator==(const Destroyed&, const Destroyed&) = default;
};

struct KeyboardInput {
    std::uint32_t keycode = 0;  // X key code
    std::uint64_t keysym = 0;   // unshifted X keysym
    ElementState state = ElementState::Pressed;
    // Sent by another client (XSendEvent) rather than typed.
    bool is_synthetic = false;
    friend bool operator==(const KeyboardInput&, const KeyboardInput&) = default;
};

// Position inside the window, physical pixels.
struct CursorMoved {
    double x = 0;
    double y = 0;
    friend bool operator==(const CursorMoved&, const CursorMoved&) = default;
};

// Lines scrolled: positive y is up, positive x is right.
struct MouseWheel {
    double delta_x = 0;
    double delta_y = 0;
    friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};

struct MouseInput {
    ElementState state = ElementState::Pressed;
    MouseButton button = MouseButton::Left;
    std::uint32_t x_button = 0;  // the X button number
    friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

// The core protocol delivers touches as emulated pointer events (a left button
// and motion), which arrive as MouseInput and CursorMoved; this event is kept
// for handlers that treat touch on its own.
struct Touch {
    TouchPhase phase = TouchPhase::Started;
    std::uint64_t id = 0;
    double x = 0;
    double y = 0;
    friend bool operator==(const Touch&, const Touch&) = default;
};

// Draw now: asked for with Window::request_redraw, or the window was exposed.
struct RedrawRequested {
    friend bool operator==(const RedrawRequested&, const RedrawRequested&) = default;
};

using WindowEvent = std::variant<Resized, CloseRequested, Destroyed, KeyboardInput, CursorMoved, MouseWheel,
                                 MouseInput, Touch, RedrawRequested>;

}  // namespace platform::window
