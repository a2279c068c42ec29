#pragma once
// The handler the front end gives the window event loop: it creates the clock's
// window when the loop starts, decides when the loop wakes up next, ends the
// screensaver on user input in the full-screen runs, forwards resizes to the
// view and draws on every redraw request. Main thread only.

#include "platform/window/event_loop.hpp"
#include "platform/window/window.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/timing/timing.hpp"
#include "tavrin_core/view/face_source.hpp"
#include "tavrin_core/view/view.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::app {

// A window is shown at the latest this long after the App was built, even
// without a first frame.
inline constexpr std::chrono::seconds SHOW_WINDOW_AFTER{3};
// How often the loop wakes while the window waits to be shown.
inline constexpr std::chrono::milliseconds HIDDEN_WAKE_UP{100};
// A cursor that moves further than this from where it was first seen ends the run.
inline constexpr double CURSOR_SLACK = 10.0;

// The preview window the clock lives in, with its client size.
struct PreviewParent {
    std::uint64_t handle = 0;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
};

class App final : public platform::window::ApplicationHandler {
public:
    App(view::FaceSource face_source, std::uint64_t update_interval_ms,
        view::ViewServices services = view::real_view_services());

    static App from_svg_text(std::string text, std::uint64_t update_interval_ms,
                             view::ViewServices services = view::real_view_services());
    // Fails with "Unsupported file format: {}. Supported: .svg, .swf, .json".
    static std::expected<App, std::string> from_face_file(std::string path, std::uint64_t update_interval_ms,
                                                          view::ViewServices services = view::real_view_services());

    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;

    void set_settings(settings::Settings settings) { settings_ = std::move(settings); }

    // Set by the front end before the loop runs.
    std::optional<PreviewParent> preview_parent;
    bool fullscreen = false;
    bool exit_on_input = false;

    void resumed(platform::window::ActiveEventLoop& loop) override;
    void about_to_wait(platform::window::ActiveEventLoop& loop) override;
    void window_event(platform::window::ActiveEventLoop& loop, platform::window::WindowId window,
                      const platform::window::WindowEvent& event) override;

    // Makes the window visible, once.
    void show_window();

    const std::shared_ptr<platform::window::Window>& window() const noexcept { return window_; }
    bool window_shown() const noexcept { return window_shown_; }
    view::View* view() noexcept { return view_ ? &*view_ : nullptr; }

    // The attributes of the clock window: an 800 x 600 window of its own, or a
    // borderless child filling the preview parent.
    platform::window::WindowAttributes window_attributes() const;

private:
    // Why the input ends the run, or nothing.
    std::optional<std::string_view> exit_reason(const platform::window::WindowEvent& event);

    std::optional<std::pair<double, double>> first_cursor_position_;
    view::FaceSource face_source_;
    std::optional<view::View> view_;
    view::ViewServices services_;
    timing::Instant window_created_;
    std::shared_ptr<platform::window::Window> window_;
    std::uint64_t update_interval_ms_;
    settings::Settings settings_;
    bool window_shown_ = false;
};

}  // namespace tavrin_core::app
