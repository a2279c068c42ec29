/*
 * Decides when the view draws and at what brightness. create holds the SVG clock's preparation, or
 * a message renderer when preparation cannot start for lack of a GPU. render polls that
 * preparation until it yields a renderer, and frame then draws only when the wall-clock tick, the
 * first frame, a moving brightness or the renderer's own frame time calls for it. A BrightnessRamp
 * eases toward the night target over a second, and while it moves, next_frame_time asks for a
 * frame one frame interval after the last render.
 */
#include "tavrin_core/view/view.hpp"

#include "platform/log/log.hpp"
#include "tavrin_core/view/log_target.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrin_core::view {

using timing::Instant;

namespace {

// NaN differs from everything, itself included.
bool same_brightness(float a, float b) noexcept { return a == b; }

}  // namespace

// Negative times return 0 before flooring. For the rest, flooring drops sub-millisecond parts, so
// 300 ms + 999 µs reads as 300.
std::uint64_t unix_millis(std::chrono::system_clock::time_point when) noexcept {
    const auto since = when.time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(since).count());
}

// The max with 1 keeps the modulo off zero. Worked example: at 12:00:00.300 with 1000 ms, 1000 -
// 300 = 700 ms. At an exact multiple the remainder is 0, so the wait is a full interval, never 0.
std::chrono::milliseconds wait_for_tick(std::uint64_t unix_ms, std::uint64_t interval_ms) noexcept {
    const std::uint64_t interval = std::max<std::uint64_t>(interval_ms, 1);
    return std::chrono::milliseconds(static_cast<std::int64_t>(interval - unix_ms % interval));
}

// Before the start e is 0, so the value is from. Worked example: from 1, to 0.3, 250 ms in gives 1
// + (-0.7) * 0.25 = 0.825, and from one second on it stays at to.
float BrightnessRamp::value_at(Instant t) const noexcept {
    const float e = t < start ? 0.0f : timing::seconds_f32(t - start);
    return from + (to - from) * std::min(e, 1.0f);
}

View::View(std::uint64_t update_interval_ms, const settings::Settings& settings, ViewServices services)
    : services_(std::move(services)),
      night_(night::NightSettings::from_settings(settings)),
      update_interval_ms_(update_interval_ms) {
    // All three instants begin here, so the first frame is due at once and the first-frame log
    // measures from construction.
    const Instant now = services_.monotonic();
    next_tick_ = start_ = last_render_ = now;
}

std::expected<View, renderer::RendererError> View::create(const FaceSource& face,
                                                          std::shared_ptr<platform::window::Window> window,
                                                          const settings::Settings& settings,
                                                          std::uint64_t update_interval_ms, ViewServices services) {
    // The preparation starts before any View exists; services are moved into the View only
    // afterwards.
    auto preparation = services.start_clock(face, window, settings);
    if (preparation) {
        View view(update_interval_ms, settings, std::move(services));
        view.preparation_ = std::move(*preparation);
        return view;
    }
    // Only a NoGpu error falls back to the message screen; any other kind is returned as it came.
    if (preparation.error().kind != renderer::RendererError::Kind::NoGpu) return std::unexpected(preparation.error());
    platform::log::error(LOG_TARGET, "No GPU, showing a message instead of the clock: {}",
                         preparation.error().message);
    auto message = services.message_screen(std::move(window), std::string(NO_GPU_TITLE),
                                           {std::string(NO_GPU_LINE_1), std::string(NO_GPU_LINE_2)});
    // A message-screen failure is wrapped as a plain failed error carrying its text.
    if (!message) return std::unexpected(renderer::RendererError::failed(std::move(message.error())));
    View view(update_interval_ms, settings, std::move(services));
    view.renderer_ = std::move(*message);
    return view;
}

std::optional<Instant> View::last_loading_frame() const {
    return preparation_ ? preparation_->last_loading_frame() : std::nullopt;
}

// A NotReady poll returns success with nothing drawn. The preparation is reset before the failure
// check, so a failed view is no longer preparing and has no renderer, and later calls reach frame,
// which then draws nothing.
std::expected<void, std::string> View::render() {
    if (preparation_) {
        auto polled = preparation_->poll();
        if (std::holds_alternative<renderer::PreparingRenderer::NotReady>(polled)) return {};
        preparation_.reset();
        if (auto* failure = std::get_if<std::string>(&polled)) {
            platform::log::error(LOG_TARGET, "Renderer preparation failed: {}", *failure);
            return std::unexpected(std::move(*failure));
        }
        renderer_ = std::move(std::get<std::unique_ptr<renderer::Renderer>>(polled));
        // exchange also clears the stored size, and resizing before frame makes the first frame
        // use the latest size.
        if (const auto size = std::exchange(pending_resize_, std::nullopt)) renderer_->resize(size->width, size->height);
    }
    // Reached in the same call that received the renderer, so the first frame is drawn at once.
    frame();
    return {};
}

void View::frame() {
    if (preparation_) return;
    const Instant now = services_.monotonic();
    const float ramped = ramp_ ? ramp_->value_at(now) : 1.0f;
    if (!renderer_) return;

    const bool due = now >= next_tick_;
    const bool first = !first_frame_logged_;
    const auto wanted = renderer_->next_frame_time();
    // Skips unless the tick is due, no frame has been drawn yet, the ramp's value differs from the
    // one last applied, or the renderer's own requested time has come.
    if (!due && !first && same_brightness(ramped, applied_brightness_) && !(wanted && now >= *wanted)) return;

    const auto wall = services_.wall();
    // Frames drawn only for the renderer or the ramp leave the tick where it is. Worked example:
    // wall .300 with a 1000 ms interval gives now + 700 + 5 ms.
    if (due || first) next_tick_ = now + wait_for_tick(unix_millis(wall), update_interval_ms_) + TICK_DELAY;

    const ClockTime time = services_.local_time(wall);
    platform::log::debug(LOG_TARGET, "Time: {:02}:{:02}:{:02}", time.hour, time.minute, time.second);

    const float target = night_.target_brightness(time.hour);
    // The first frame starts a flat ramp at the target. A changed target starts a new ramp from
    // the current value, so a retarget midway continues without a jump. An unchanged target leaves
    // a running ramp alone.
    if (!ramp_) {
        ramp_ = BrightnessRamp{now, target, target};
    } else if (!same_brightness(ramp_->to, target)) {
        ramp_ = BrightnessRamp{now, ramp_->value_at(now), target};
    }

    const float value = ramp_->value_at(now);
    // Storing what was applied lets frame and next_frame_time tell whether the ramp has moved
    // since the last draw.
    applied_brightness_ = value;
    renderer_->set_brightness(value);
    renderer_->render(time);
    last_render_ = now;

    if (!first_frame_logged_) {
        first_frame_logged_ = true;
        platform::log::info(LOG_TARGET, "First frame rendered {} after start", timing::DurationDebug{now - start_});
    }
}

// While the ramp's value differs from the applied one, the view wants a frame one interval after
// the last render, or the renderer's earlier time. Otherwise only the renderer's time counts.
// Without a ramp the value is 1.0, matching the initial applied brightness, so a preparing view
// asks for nothing.
std::optional<Instant> View::next_frame_time() const {
    const auto wanted = renderer_ ? renderer_->next_frame_time() : std::nullopt;
    const float ramped = ramp_ ? ramp_->value_at(services_.monotonic()) : 1.0f;
    if (same_brightness(ramped, applied_brightness_)) return wanted;
    const Instant ramp_frame = last_render_ + timing::FRAME_INTERVAL;
    return wanted ? std::min(*wanted, ramp_frame) : ramp_frame;
}

}  // namespace tavrin_core::view
