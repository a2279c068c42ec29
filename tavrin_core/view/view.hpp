#pragma once
// What the window shows and when a frame is due: the SVG clock while it is
// prepared and once it is ready, or the message screen without a usable GPU.
// Frames follow the wall clock (one per update interval, just after each whole
// multiple of it) and the renderer's own frame times, and the night brightness
// ramps towards its target over one second. Main thread only; never blocks.

#include "platform/window/events.hpp"
#include "platform/window/window.hpp"
#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/night/night.hpp"
#include "tavrin_core/renderer/renderer.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/timing/timing.hpp"
#include "tavrin_core/view/face_source.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin_core::view {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// A frame is due this long after each whole multiple of the update interval.
inline constexpr std::chrono::milliseconds TICK_DELAY{5};

inline constexpr std::string_view NO_GPU_TITLE = "The screensaver cannot run on this computer";
inline constexpr std::string_view NO_GPU_LINE_1 = "No graphics card is available through Vulkan, Metal or Direct3D 12.";
inline constexpr std::string_view NO_GPU_LINE_2 = "This is usual in a virtual machine.";

// What a view is built with; tests put their own clocks and renderers in.
struct ViewServices {
    timing::MonotonicClock monotonic;
    WallClock wall;
    // The local time of day of a wall-clock instant.
    std::function<ClockTime(std::chrono::system_clock::time_point)> local_time;
    // Starts the SVG clock renderer's preparation.
    std::function<std::expected<std::unique_ptr<renderer::PreparingRenderer>, renderer::RendererError>(
        const FaceSource& face, std::shared_ptr<platform::window::Window> window, const settings::Settings& settings)>
        start_clock;
    // The no-GPU message screen, or why it cannot be drawn.
    std::function<std::expected<std::unique_ptr<renderer::Renderer>, std::string>(
        std::shared_ptr<platform::window::Window> window, std::string title, std::vector<std::string> lines)>
        message_screen;
};

// The system's clocks, the SVG clock renderer and the message screen.
ViewServices real_view_services();

// Whole milliseconds since 1970-01-01 00:00 UTC, rounded down; 0 before 1970.
std::uint64_t unix_millis(std::chrono::system_clock::time_point when) noexcept;

// From a frame at unix_ms to the next whole multiple of the interval: from 1
// ms to the whole interval. An interval of 0 counts as 1 ms.
std::chrono::milliseconds wait_for_tick(std::uint64_t unix_ms, std::uint64_t interval_ms) noexcept;

// The brightness moving from one value to another over one second.
struct BrightnessRamp {
    timing::Instant start;
    float from = 1.0f;
    float to = 1.0f;

    // from + (to - from) * min(e, 1), e the seconds since the start (0 before
    // it), in 32-bit floats.
    float value_at(timing::Instant t) const noexcept;
};

class View {
public:
    // Starts preparing the clock; without a usable GPU, shows the message
    // screen instead (logged). Every other failure is returned.
    static std::expected<View, renderer::RendererError> create(const FaceSource& face,
                                                               std::shared_ptr<platform::window::Window> window,
                                                               const settings::Settings& settings,
                                                               std::uint64_t update_interval_ms, ViewServices services);

    View(View&&) noexcept = default;
    View& operator=(View&&) noexcept = default;
    ~View() = default;

    // While preparing, polls the preparation (which draws loading frames);
    // once ready, draws a frame when one is due. An error means the
    // preparation failed and the run cannot go on.
    std::expected<void, std::string> render();
    // One frame of a ready view, drawn only when one is due.
    void frame();
    // The next frame the view needs apart from the tick, or nothing.
    std::optional<timing::Instant> next_frame_time() const;

    bool is_preparing() const noexcept { return preparation_ != nullptr; }
    // While preparing: the face waits for the window to change size.
    bool waits_for_resize() const { return preparation_ && preparation_->waits_for_resize(); }
    // While preparing: when the loading indicator last drew.
    std::optional<timing::Instant> last_loading_frame() const;
    timing::Instant next_tick() const noexcept { return next_tick_; }
    // None while preparing and after a failed preparation.
    renderer::Renderer* renderer() noexcept { return renderer_.get(); }
    // A resize that came while there was no renderer; applied when the
    // preparation finishes. A later one replaces an earlier one.
    void set_pending_resize(platform::window::PhysicalSize size) noexcept { pending_resize_ = size; }
    float applied_brightness() const noexcept { return applied_brightness_; }

private:
    View(std::uint64_t update_interval_ms, const settings::Settings& settings, ViewServices services);

    ViewServices services_;
    std::unique_ptr<renderer::PreparingRenderer> preparation_;
    timing::Instant next_tick_;
    timing::Instant start_;
    timing::Instant last_render_;
    std::optional<BrightnessRamp> ramp_;
    night::NightSettings night_;
    std::unique_ptr<renderer::Renderer> renderer_;
    std::uint64_t update_interval_ms_;
    std::optional<platform::window::PhysicalSize> pending_resize_;
    float applied_brightness_ = 1.0f;
    bool first_frame_logged_ = false;
};

}  // namespace tavrin_core::view
