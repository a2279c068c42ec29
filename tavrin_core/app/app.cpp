/*
 * Drives the clock window through the event loop's three callbacks. resumed builds the hidden
 * window and the view once. about_to_wait either sets the next wake-up or asks for a redraw.
 * window_event forwards resizes, draws on redraw requests, and ends the loop on close, or on user
 * input when exit_on_input is set. The window stays hidden until show_window runs, which happens
 * after a successful first render, on any redraw request, or once SHOW_WINDOW_AFTER has passed
 * since construction. window_ and view_ are only ever set together in resumed, so an empty view_
 * means nothing has been created yet.
 */
#include "tavrin_core/app/app.hpp"

#include "platform/log/log.hpp"

#include <cmath>
#include <type_traits>
#include <utility>

namespace tavrin_core::app {
namespace {

// Every record of this file carries this target, and the tests filter on it.
constexpr std::string_view LOG_TARGET = "tavrin_core::app";

using platform::window::ActiveEventLoop;
namespace win = platform::window;

}  // namespace

// window_created_ reads services_.monotonic, which works only because services_ is declared before
// window_created_ and so is already moved in. The SHOW_WINDOW_AFTER grace period therefore counts
// from construction, not from window creation.
App::App(view::FaceSource face_source, std::uint64_t update_interval_ms, view::ViewServices services)
    : face_source_(std::move(face_source)),
      services_(std::move(services)),
      window_created_(services_.monotonic()),
      update_interval_ms_(update_interval_ms) {
    platform::log::info(LOG_TARGET, "Update interval: {} ms", update_interval_ms);
    // The empty record is a blank separator line after the interval.
    platform::log::info(LOG_TARGET, "");
}

App App::from_svg_text(std::string text, std::uint64_t update_interval_ms, view::ViewServices services) {
    return App(view::FaceSource::from_svg_text(std::move(text)), update_interval_ms, std::move(services));
}

// Only FaceSource::from_path can fail here; its error text is passed on unchanged and no App is
// built.
std::expected<App, std::string> App::from_face_file(std::string path, std::uint64_t update_interval_ms,
                                                    view::ViewServices services) {
    auto source = view::FaceSource::from_path(std::move(path));
    if (!source) return std::unexpected(std::move(source.error()));
    return App(std::move(*source), update_interval_ms, std::move(services));
}

// The window always starts hidden so that nothing shows before a frame or the show deadline. A
// preview child is sized in physical pixels at the origin of its parent's client area.
win::WindowAttributes App::window_attributes() const {
    win::WindowAttributes attributes;
    attributes.title = "Tavrin";
    attributes.visible = false;
    if (preview_parent) {
        attributes.inner_size = win::PhysicalSize{preview_parent->width, preview_parent->height};
        attributes.position = win::PhysicalPosition{0, 0};
        attributes.parent = preview_parent->handle;
        attributes.decorations = false;
    } else {
        attributes.inner_size = win::LogicalSize{800, 600};
    }
    return attributes;
}

void App::resumed(ActiveEventLoop& loop) {
    // A later resume is ignored once a window exists, so there is only ever one window and one
    // view.
    if (window_) return;
    // Each lap is logged under the timing target; the tests see 0ns laps because their clock
    // stands still.
    timing::Stopwatch stopwatch("Resume", services_.monotonic);
    auto window = loop.create_window(window_attributes());
    if (!window) {
        // Without a window there is nothing to show the clock in.
        platform::log::error(LOG_TARGET, "Window creation failed: {}", window.error());
        loop.exit();
        return;
    }
    if (fullscreen) (*window)->set_fullscreen_borderless();
    stopwatch.lap("window creation");

    // On failure here the freshly created window goes out of scope with the local, so the App
    // keeps no window.
    auto view = view::View::create(face_source_, *window, settings_, update_interval_ms_, services_);
    if (!view) {
        platform::log::error(LOG_TARGET, "Renderer creation failed: {}", view.error().message);
        loop.exit();
        return;
    }
    stopwatch.lap("renderer setup");
    stopwatch.total();

    // The window and view are stored only once both exist, so an early return above leaves the App
    // without either.
    window_ = std::move(*window);
    view_.reset();
    view_.emplace(std::move(*view));

    // Success shows the window at once and queues a redraw that keeps drawing going. Failure ends
    // the loop with the window never shown.
    if (view_->render()) {
        show_window();
        window_->request_redraw();
    } else {
        loop.exit();
    }
}

// Runs whenever the loop has no more events. It leaves either a wake-up deadline or a redraw
// request.
void App::about_to_wait(ActiveEventLoop& loop) {
    const timing::Instant now = services_.monotonic();
    if (window_ && !window_shown_) {
        // With the clock at 50 s at construction, the window is forced visible only after 53 s
        // (strictly later). Until then the loop wakes every 100 ms, unless a later set_wake_up in
        // this call replaces the deadline.
        if (now - window_created_ > SHOW_WINDOW_AFTER) {
            show_window();
        } else {
            loop.set_wake_up(now + HIDDEN_WAKE_UP);
        }
    }
    if (!view_) return;

    if (view_->is_preparing()) {
        if (view_->waits_for_resize()) {
            // Nothing to draw until the window changes size, which wakes the loop.
            if (window_shown_) loop.set_wake_up(std::nullopt);
            return;
        }
        // Loading frames come 16 ms apart; asking for a redraw before that
        // would only spin the main thread.
        const auto last = view_->last_loading_frame();
        // A loading frame 5 ms ago gives a deadline of now + 11 ms and no redraw. With no loading
        // frame yet, the deadline is now and a redraw is asked for at once.
        const timing::Instant deadline = last ? *last + timing::FRAME_INTERVAL : now;
        loop.set_wake_up(deadline);
        if (deadline <= now && window_) window_->request_redraw();
        return;
    }

    // When a frame the renderer asked for is due, only a redraw is requested and the previous
    // deadline is left unchanged.
    if (const auto next = view_->next_frame_time()) {
        if (*next <= now) {
            if (window_) window_->request_redraw();
        } else {
            loop.set_wake_up(*next);
        }
        return;
    }
    // With no frame of its own, the view sleeps until its next update tick and redraws once the
    // tick has passed.
    const auto remaining = view_->next_tick() - now;
    if (remaining > timing::Instant::duration::zero()) {
        loop.set_wake_up(now + remaining);
    } else if (window_) {
        window_->request_redraw();
    }
}

std::optional<std::string_view> App::exit_reason(const win::WindowEvent& event) {
    if (!exit_on_input) return std::nullopt;
    return std::visit(
        [this](const auto& e) -> std::optional<std::string_view> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, win::KeyboardInput>) {
                // Both press and release count, since only the synthetic flag is checked.
                if (!e.is_synthetic) return "key pressed";
            } else if constexpr (std::is_same_v<E, win::CursorMoved>) {
                // The first position is kept for the rest of the run, so distance is measured from
                // it, not per step. A move from (0, 0) to (6, 8) is exactly 10 and does not exit.
                if (!first_cursor_position_) first_cursor_position_ = {e.x, e.y};
                const auto [x0, y0] = *first_cursor_position_;
                if (std::hypot(e.x - x0, e.y - y0) > CURSOR_SLACK) return "mouse moved";
            } else if constexpr (std::is_same_v<E, win::MouseWheel> || std::is_same_v<E, win::MouseInput> ||
                                 std::is_same_v<E, win::Touch>) {
                // Any wheel, button or touch event ends the run, whatever its state or phase.
                return "mouse or touch input";
            }
            return std::nullopt;
        },
        event);
}

void App::window_event(ActiveEventLoop& loop, win::WindowId window, const win::WindowEvent& event) {
    (void)window;
    // Before resume there is no view and the size is dropped. While preparing, only the newest
    // size is kept for the coming renderer.
    if (const auto* resized = std::get_if<win::Resized>(&event)) {
        if (!view_) return;
        if (auto* renderer = view_->renderer()) {
            renderer->resize(resized->size.width, resized->size.height);
        } else {
            view_->set_pending_resize(resized->size);
            // A face that could not be prepared at the old size is prepared at the new one.
            if (view_->waits_for_resize() && window_) window_->request_redraw();
        }
        return;
    }
    // Closing ends every run, whether or not exit_on_input is set.
    if (std::holds_alternative<win::CloseRequested>(event) || std::holds_alternative<win::Destroyed>(event)) {
        platform::log::info(LOG_TARGET, "Window closed");
        loop.exit();
        return;
    }
    if (std::holds_alternative<win::RedrawRequested>(event)) {
        if (view_ && !view_->render()) loop.exit();
        // Runs after every redraw, so the first redraw makes a hidden window visible.
        show_window();
        return;
    }
    if (const auto reason = exit_reason(event)) {
        platform::log::info(LOG_TARGET, "Exiting: {}", *reason);
        loop.exit();
    }
}

// Does nothing after the first call or before a window exists.
void App::show_window() {
    if (window_shown_ || !window_) return;
    window_->set_visible(true);
    window_shown_ = true;
}

}  // namespace tavrin_core::app
