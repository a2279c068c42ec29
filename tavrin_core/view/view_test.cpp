/*
 * Tests the pacing helpers, the splitting of time of day, and View itself. ViewTest builds
 * ViewServices from fixture fields: each test steers monotonic, wall and local time by assigning
 * now, wall_ms and local, and makes set-up fail through start_error and message_error. What was
 * drawn, resized and set as brightness is read from the FakeRenderer log they all share.
 * ready_view queues a renderer as the preparation's answer and renders once, so those tests start
 * from a view that has drawn its first frame.
 */
#include "tavrin_core/view/view.hpp"

#include "platform/log/log.hpp"
#include "tavrin_core/renderer/testing/fakes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>

namespace tavrin_core::view {
namespace {

using namespace std::chrono_literals;
using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;
using timing::Instant;
using renderer::PreparingRenderer;
using renderer::testing::FakePreparation;
using renderer::testing::FakeRenderer;
using renderer::RendererError;
using settings::Settings;
using settings::SettingValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2026-12-16 12:00:00.000 UTC.
constexpr std::int64_t NOON_MS = 1'797'422'400'000;

// Negative milliseconds give instants before 1970.
std::chrono::system_clock::time_point wall_at(std::int64_t unix_ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_ms));
}

// NOON_MS is a whole multiple of a minute, so 300 ms past it leaves 59'700 ms in a 60'000 ms
// interval. The pre-1970 case reads 0, giving 1000 - 0 = 1000.
TEST(Pacing, TickComesJustAfterTheNextWholeInterval) {
    const struct {
        std::uint64_t unix_ms;
        std::uint64_t interval;
        std::chrono::milliseconds wait;
    } cases[] = {
        {NOON_MS + 300, 1000, 700ms},
        {NOON_MS + 1000, 1000, 1000ms},
        {NOON_MS + 999, 1000, 1ms},
        {NOON_MS + 300, 60'000, 59'700ms},
        // An interval of 0 behaves as 1 ms.
        {NOON_MS + 300, 0, 1ms},
        // Before 1970 the clock reads 0: a whole interval.
        {unix_millis(wall_at(-1500)), 1000, 1000ms},
    };
    for (const auto& c : cases) EXPECT_EQ(wait_for_tick(c.unix_ms, c.interval), c.wait) << c.unix_ms;
    // The 999 µs are dropped, not rounded up.
    EXPECT_EQ(unix_millis(wall_at(NOON_MS + 300) + 999us), static_cast<std::uint64_t>(NOON_MS + 300));
    EXPECT_EQ(unix_millis(wall_at(-1)), 0u);
}

// Worked example: from 1 to 0.3, at 500 ms the value is 1 - 0.7 * 0.5 = 0.65. Before the start it
// holds at 1.
TEST(Pacing, RampMovesOverOneSecond) {
    const Instant start{10s};
    const BrightnessRamp ramp{start, 1.0f, 0.3f};
    const struct {
        Instant at;
        float value;
    } cases[] = {
        {start - 1s, 1.0f}, {start, 1.0f}, {start + 250ms, 0.825f}, {start + 500ms, 0.65f},
        {start + 1s, 0.3f}, {start + 5s, 0.3f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(ramp.value_at(c.at), c.value);
}

TEST(ClockTimeOfDay, SplitsSecondsSinceMidnight) {
    // Nanoseconds are expected to be cut to whole milliseconds: 123'456'789 gives 123.
    EXPECT_EQ(clock_time_from(13 * 3600 + 37 * 60 + 42, 123'456'789), (ClockTime{13, 37, 42, 123}));
    EXPECT_EQ(clock_time_from(0, 0), (ClockTime{0, 0, 0, 0}));
    // A leap second's nanoseconds stop at 999 ms.
    EXPECT_EQ(clock_time_from(23 * 3600 + 59 * 60 + 59, 1'500'000'000), (ClockTime{23, 59, 59, 999}));

    // TZ is saved and restored, with tzset after each change, so the process time zone other tests
    // see is left as it was.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // In UTC, NOON_MS plus one hour plus 62.345 s is expected to read 13:01:02.345.
    EXPECT_EQ(local_clock_time(wall_at(NOON_MS + 3'600'000 + 62'345)), (ClockTime{13, 1, 2, 345}));
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// --- The view with its own clocks and renderers ---------------------------

class ViewTest : public ::testing::Test {
protected:
    // Every lambda captures this, so changing a field takes effect on the view's next call; the
    // fixture must outlive any view it makes.
    ViewServices services() {
        ViewServices s;
        s.monotonic = [this] { return now; };
        s.wall = [this] { return wall_at(wall_ms); };
        s.local_time = [this](std::chrono::system_clock::time_point) { return local; };
        s.start_clock = [this](const FaceSource&, std::shared_ptr<platform::window::Window>, const Settings&)
            -> std::expected<std::unique_ptr<PreparingRenderer>, RendererError> {
            if (start_error) return std::unexpected(*start_error);
            auto preparation = std::make_unique<FakePreparation>();
            // A raw pointer is kept so tests can queue answers and loading times while the view
            // owns the preparation.
            this->preparation = preparation.get();
            return preparation;
        };
        s.message_screen = [this](std::shared_ptr<platform::window::Window>, std::string title,
                                  std::vector<std::string> lines)
            -> std::expected<std::unique_ptr<renderer::Renderer>, std::string> {
            // The texts are recorded before the error check, so a failing message screen still
            // shows what it was asked to draw.
            message_texts.push_back(title);
            message_texts.insert(message_texts.end(), lines.begin(), lines.end());
            if (message_error) return std::unexpected(*message_error);
            return std::make_unique<FakeRenderer>(log);
        };
        return s;
    }

    std::expected<View, RendererError> make_view(const Settings& settings = {}, std::uint64_t interval = 1000) {
        return View::create(face, nullptr, settings, interval, services());
    }

    // A view whose preparation has finished with a fake renderer.
    View ready_view(const Settings& settings = {}) {
        auto view = make_view(settings);
        EXPECT_TRUE(view);
        preparation->answers.emplace_back(std::make_unique<FakeRenderer>(log));
        EXPECT_TRUE(view->render());
        return std::move(*view);
    }

    const FaceSource face = FaceSource::from_svg_text("<svg/>");
    // The monotonic, wall and local fields start in agreement: local is 12:00:00.300, matching
    // wall_ms.
    Instant now{100s};
    std::int64_t wall_ms = NOON_MS + 300;
    ClockTime local{12, 0, 0, 300};
    std::optional<RendererError> start_error;
    std::optional<std::string> message_error;
    std::vector<std::string> message_texts;
    FakePreparation* preparation = nullptr;
    std::shared_ptr<FakeRenderer::Log> log = std::make_shared<FakeRenderer::Log>();
};

// The first frame is drawn inside ready_view. 12:00:00.300 puts the tick 705 ms ahead.
TEST_F(ViewTest, FirstFrameIsDrawnAtOnceAndTicksFollowTheWallClock) {
    Capture capture;
    View view = ready_view();
    ASSERT_EQ(log->frames.size(), 1u);
    EXPECT_EQ(log->frames[0], local);
    // 12:00:00.300: the next whole second is 700 ms away, plus 5 ms.
    EXPECT_EQ(view.next_tick(), now + 705ms);

    // Between ticks nothing is drawn.
    now += 704ms;
    view.frame();
    EXPECT_EQ(log->frames.size(), 1u);

    now += 1ms;
    // At the tick the wall reads .005 past the second, so the next wait is 995 + 5 = 1000 ms.
    wall_ms = NOON_MS + 1005;
    local = {12, 0, 1, 5};
    view.frame();
    ASSERT_EQ(log->frames.size(), 2u);
    EXPECT_EQ(log->frames[1], local);
    EXPECT_EQ(view.next_tick(), now + 1000ms);
    // Default settings give no night mode, so both frames use full brightness.
    EXPECT_THAT(log->brightness, ElementsAre(1.0f, 1.0f));

    std::vector<std::string> messages;
    for (const auto& record : capture.records()) {
        if (record.target == "tavrin_core::view") messages.push_back(record.message);
    }
    // Only view-target records are kept. The first frame logs 0ns because now has not moved since
    // the view was built.
    EXPECT_THAT(messages, ElementsAre("Time: 12:00:00", "First frame rendered 0ns after start", "Time: 12:00:01"));
}

// A frame at 10 ms is skipped and one at 16 ms is drawn for the renderer, while the tick, neither
// due nor first, stays put.
TEST_F(ViewTest, RendererFrameTimeDrawsWithoutMovingTheTick) {
    View view = ready_view();
    const Instant tick = view.next_tick();
    log->next = now + 16ms;
    EXPECT_EQ(view.next_frame_time(), now + 16ms);

    now += 10ms;
    view.frame();
    EXPECT_EQ(log->frames.size(), 1u);
    now += 6ms;
    view.frame();
    EXPECT_EQ(log->frames.size(), 2u);
    EXPECT_EQ(view.next_tick(), tick);

    log->next.reset();
    EXPECT_EQ(view.next_frame_time(), std::nullopt);
}

// The schedule runs 22 to 6 at 30, so the night target is 0.3. At 21:59:59 the target is still
// 1.0, so the flat ramp needs no extra frames.
TEST_F(ViewTest, NightTargetRampsAndRetargetsMidway) {
    Settings settings;
    settings.set("nightmode", SettingValue::Choice{"schedule"});
    settings.set("nightstart", SettingValue::Number{22});
    settings.set("nightend", SettingValue::Number{6});
    settings.set("nightbrightness", SettingValue::Number{30});
    local = {21, 59, 59, 0};
    View view = ready_view(settings);
    EXPECT_THAT(log->brightness, ElementsAre(1.0f));
    EXPECT_EQ(view.next_frame_time(), std::nullopt);

    // 22:00: the target drops to 0.3; the ramp starts at this frame.
    now = view.next_tick();
    local = {22, 0, 0, 5};
    // Ticking into 22:00 starts a ramp from 1.0 at this instant, so this frame still draws 1.0.
    view.frame();
    EXPECT_FLOAT_EQ(log->brightness.back(), 1.0f);
    const Instant ramp_start = now;

    // While the ramp runs the view asks for a frame 16 ms after the last one
    // and draws it although the tick has not come.
    now = ramp_start + 500ms;
    // The last render was at ramp_start, so the requested time is already past and the 500 ms
    // frame draws 0.65 without a tick.
    EXPECT_EQ(view.next_frame_time(), ramp_start + 16ms);
    view.frame();
    EXPECT_FLOAT_EQ(log->brightness.back(), 0.65f);
    const Instant drawn = now;
    now += 1ms;
    EXPECT_EQ(view.next_frame_time(), drawn + 16ms);

    // Back to day midway (a schedule edited, or the clock set back): a new
    // one-second ramp starts from the value reached.
    now = view.next_tick();
    const float reached = BrightnessRamp{ramp_start, 1.0f, 0.3f}.value_at(now);
    local = {21, 0, 0, 5};
    view.frame();
    EXPECT_FLOAT_EQ(log->brightness.back(), reached);
    // One second after the retarget the new ramp has reached 1.0.
    now += 1s;
    view.frame();
    EXPECT_FLOAT_EQ(log->brightness.back(), 1.0f);
    now += 16ms;
    // The applied value now equals the ramp's, so no extra frame is requested.
    EXPECT_EQ(view.next_frame_time(), std::nullopt);
}

TEST_F(ViewTest, PreparationIsPolledUntilItFinishesAndTheLastResizeIsApplied) {
    auto view = make_view();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->is_preparing());
    EXPECT_EQ(view->renderer(), nullptr);
    preparation->loading = now - 3ms;
    EXPECT_EQ(view->last_loading_frame(), now - 3ms);

    // With no answer queued the view stays preparing.
    EXPECT_TRUE(view->render());
    EXPECT_TRUE(view->is_preparing());
    view->set_pending_resize({640, 480});
    // The second size replaces the first before any renderer exists.
    view->set_pending_resize({1024, 768});

    preparation->answers.emplace_back(std::make_unique<FakeRenderer>(log));
    EXPECT_TRUE(view->render());
    EXPECT_FALSE(view->is_preparing());
    EXPECT_EQ(view->last_loading_frame(), std::nullopt);
    // Only the last size reaches the renderer.
    EXPECT_THAT(log->resizes, ElementsAre(platform::window::PhysicalSize{1024, 768}));
    // The resize comes before the first frame, which follows at once.
    EXPECT_EQ(log->frames.size(), 1u);
}

TEST_F(ViewTest, FailedPreparationIsLoggedAndEndsTheRun) {
    auto view = make_view();
    ASSERT_TRUE(view);
    // Queuing a string makes the preparation finish with that failure.
    preparation->answers.emplace_back(std::string("Element 'hand' not found in SVG"));
    Capture capture;
    const auto rendered = view->render();
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error(), "Element 'hand' not found in SVG");
    EXPECT_FALSE(view->is_preparing());
    EXPECT_EQ(view->renderer(), nullptr);
    // The failure is logged once, at error level.
    EXPECT_THAT(capture.records(), ElementsAre(Record{Level::Error, "tavrin_core::view",
                                                      "Renderer preparation failed: Element 'hand' not found in SVG"}));
    // A view without a renderer draws nothing.
    EXPECT_TRUE(view->render());
    EXPECT_THAT(log->frames, IsEmpty());
}

TEST_F(ViewTest, NoGpuShowsTheMessageScreen) {
    // A NoGpu start error sends create to the message screen instead of returning an error.
    start_error = RendererError::no_gpu("Failed to find adapter: none");
    Capture capture;
    auto view = make_view();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->is_preparing());
    EXPECT_THAT(message_texts, ElementsAre("The screensaver cannot run on this computer",
                                           "No graphics card is available through Vulkan, Metal or Direct3D 12.",
                                           "This is usual in a virtual machine."));
    EXPECT_THAT(capture.records(),
                ElementsAre(Record{Level::Error, "tavrin_core::view",
                                   "No GPU, showing a message instead of the clock: Failed to find adapter: none"}));
    EXPECT_TRUE(view->render());
    // The message view is not preparing, so the first render draws a frame at once.
    EXPECT_EQ(log->frames.size(), 1u);
}

// A non-GPU failure is returned unchanged and no message screen is tried. When the message screen
// itself fails, its text comes back as a failed error.
TEST_F(ViewTest, OtherSetUpFailuresAreReturned) {
    Capture capture;
    start_error = RendererError::failed("Failed to load SVG: No such file or directory (os error 2)");
    auto failed = make_view();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), *start_error);
    EXPECT_THAT(message_texts, IsEmpty());

    start_error = RendererError::no_gpu("Failed to create surface: no window");
    message_error = "Failed to create the drawing surface: gone";
    auto no_message = make_view();
    ASSERT_FALSE(no_message);
    EXPECT_EQ(no_message.error(), RendererError::failed("Failed to create the drawing surface: gone"));
}

}  // namespace
}  // namespace tavrin_core::view
