/*
 * Tests App's window, wake-up and exit decisions against fake clocks and renderers. Fakes supplies
 * the ViewServices: a monotonic clock that stays at a settable now unless real_clock is set, fixed
 * wall and local times, and a start_clock that hands out a FakePreparation. The tests fill that
 * preparation's answers with a FakeRenderer or an error text and reach it through the preparation
 * pointer. AppLogicTest needs no window. AppTest runs on a private X server, with TestLoop
 * recording the deadlines and exit requests App sets. AppRunTest drives the real event loop with
 * real user input until App exits or ten seconds pass.
 */
#include "tavrin_core/app/app.hpp"

#include "platform/log/log.hpp"
#include "tavrin_core/renderer/testing/fakes.hpp"
#include "platform/window/testing/user.hpp"
#include "platform/window/testing/x_test_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace tavrin_core::app {
namespace {

using namespace std::chrono_literals;
using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;
using platform::window::ActiveEventLoop;
using platform::window::EventLoop;
using platform::window::PhysicalSize;
using platform::window::Window;
using platform::window::WindowAttributes;
using platform::window::WindowEvent;
using platform::window::testing::User;
using renderer::PreparingRenderer;
using renderer::testing::FakePreparation;
using renderer::testing::FakeRenderer;
using renderer::RendererError;
using timing::Instant;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace win = platform::window;

// X keysyms.
constexpr std::uint64_t KEY_A = 0x61;

// The test's own loop: windows come from a real loop on a private X server (or
// fail), and the deadline and the exit request are only recorded.
class TestLoop final : public ActiveEventLoop {
public:
    // A null real loop makes every create_window fail with "no X server".
    explicit TestLoop(EventLoop* real) : real_(real) {}
    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowAttributes& attributes) override {
        // Attributes are recorded before the outcome, so even a failed creation can be inspected.
        created.push_back(attributes);
        if (!real_) return std::unexpected(std::string("no X server"));
        return real_->create_window(attributes);
    }
    // Tests also write wake directly, to see whether App changed it or left it alone.
    void set_wake_up(std::optional<Clock::time_point> deadline) noexcept override { wake = deadline; }
    std::optional<Clock::time_point> wake_up() const noexcept override { return wake; }
    void exit() noexcept override { exit_asked = true; }
    bool exiting() const noexcept override { return exit_asked; }

    std::vector<WindowAttributes> created;
    std::optional<Clock::time_point> wake;
    bool exit_asked = false;

private:
    EventLoop* real_;
};

// The clocks and renderers an App is made with here.
struct Fakes {
    view::ViewServices services() {
        view::ViewServices s;
        // The clock reads now at each call, so tests move time by assigning now between calls. The
        // lambda holds this, so the fixture must outlive every App made from it.
        s.monotonic = [this] { return real_clock ? std::chrono::steady_clock::now() : now; };
        // The fixed wall and local times keep the next tick at the same distance from the first
        // frame in every test.
        s.wall = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'797'422'400'300)); };
        s.local_time = [](std::chrono::system_clock::time_point) { return ClockTime{12, 0, 0, 300}; };
        s.start_clock = [this](const view::FaceSource&, std::shared_ptr<Window>, const settings::Settings&)
            -> std::expected<std::unique_ptr<PreparingRenderer>, RendererError> {
            // A set start_error makes view creation fail inside resumed.
            if (start_error) return std::unexpected(*start_error);
            auto preparation = std::make_unique<FakePreparation>();
            // With a renderer already queued, the view is no longer preparing once resume and a
            // drain are done.
            if (ready_at_once) preparation->answers.emplace_back(std::make_unique<FakeRenderer>(log));
            // The view owns the preparation; this pointer is valid only while that App's view
            // lives.
            this->preparation = preparation.get();
            return preparation;
        };
        s.message_screen = [](std::shared_ptr<Window>, std::string, std::vector<std::string>)
            -> std::expected<std::unique_ptr<renderer::Renderer>, std::string> {
            return std::unexpected(std::string("no message screen in this test"));
        };
        return s;
    }

    // Every App here shows the same SVG with a 1000 ms update interval.
    App make_app() { return App::from_svg_text("<svg/>", 1000, services()); }

    Instant now{50s};
    // The real event loop sleeps on the real clock.
    bool real_clock = false;
    bool ready_at_once = false;
    std::optional<RendererError> start_error;
    FakePreparation* preparation = nullptr;
    // One log is shared by every FakeRenderer of the fixture, so resizes and frames stay visible
    // after a renderer is replaced.
    std::shared_ptr<FakeRenderer::Log> log = std::make_shared<FakeRenderer::Log>();
};

// Decisions that need no window.
class AppLogicTest : public ::testing::Test, protected Fakes {};

// Decisions about the window, on a private X server.
class AppTest : public platform::window::testing::XServerTest, protected Fakes {
protected:
    // Asks the real loop whether a redraw is queued for the app's window.
    bool redraw_pending(const App& app) { return loop().redraw_pending(app.window()->id()); }

    // Delivers what is pending so that the next check starts clean.
    void drain(App& app) {
        // Runs the real loop until its first about_to_wait. Pending events go to this handler, not
        // to App, which is left untouched.
        platform::window::testing::RecordingHandler handler;
        handler.on_resumed = [](ActiveEventLoop&) {};
        handler.on_about_to_wait = [](ActiveEventLoop& l) { l.exit(); };
        ASSERT_TRUE(loop().run(handler));
        (void)app;
    }
};

TEST_F(AppTest, ResumeCreatesAHiddenWindowShownAfterTheFirstRender) {
    App app = make_app();
    TestLoop test_loop(&loop());
    Capture capture;
    // The fake clock stands still, so the three laps log 0ns. The window is already visible
    // because the first render succeeded while still preparing.
    app.resumed(test_loop);
    ASSERT_EQ(test_loop.created.size(), 1u);
    const WindowAttributes& attributes = test_loop.created[0];
    EXPECT_EQ(attributes.title, "Tavrin");
    EXPECT_EQ(attributes.inner_size, (std::variant<win::LogicalSize, PhysicalSize>(win::LogicalSize{800, 600})));
    EXPECT_FALSE(attributes.visible);
    EXPECT_TRUE(attributes.decorations);
    EXPECT_EQ(attributes.parent, std::nullopt);
    ASSERT_TRUE(app.window());
    EXPECT_TRUE(app.window_shown());
    EXPECT_TRUE(app.window()->is_visible());
    EXPECT_TRUE(redraw_pending(app));
    EXPECT_FALSE(test_loop.exit_asked);
    ASSERT_TRUE(app.view());
    EXPECT_TRUE(app.view()->is_preparing());

    std::vector<std::string> laps;
    for (const auto& record : capture.records()) {
        if (record.target == "tavrin_core::timing") laps.push_back(record.message);
    }
    EXPECT_THAT(laps, ElementsAre("Resume: window creation took 0ns", "Resume: renderer setup took 0ns",
                                  "Resume: total 0ns"));

    // A second resume changes nothing.
    const auto window = app.window();
    // A second resume must keep the same window and create no other.
    app.resumed(test_loop);
    EXPECT_EQ(app.window(), window);
    EXPECT_EQ(test_loop.created.size(), 1u);
}

TEST_F(AppTest, PreviewWindowFillsItsParentWithoutDecorations) {
    // A window created outside App on the same display serves as the preview parent.
    auto parent = platform::window::testing::ForeignWindow::create(server().display(), 320, 200);
    ASSERT_TRUE(parent) << parent.error();
    App app = make_app();
    app.preview_parent = PreviewParent{parent->id(), 320, 200};
    const WindowAttributes attributes = app.window_attributes();
    EXPECT_EQ(attributes.inner_size, (std::variant<win::LogicalSize, PhysicalSize>(PhysicalSize{320, 200})));
    EXPECT_EQ(attributes.position, (win::PhysicalPosition{0, 0}));
    EXPECT_EQ(attributes.parent, parent->id());
    EXPECT_FALSE(attributes.decorations);
    EXPECT_FALSE(attributes.visible);

    TestLoop test_loop(&loop());
    app.resumed(test_loop);
    ASSERT_TRUE(app.window());
    // The created child takes the parent's full client size.
    EXPECT_EQ(app.window()->inner_size(), (PhysicalSize{320, 200}));
}

TEST_F(AppTest, FailuresAtResumeAreLoggedAndEndTheLoop) {
    {
        App app = make_app();
        TestLoop no_windows(nullptr);
        Capture capture;
        // With no windows to be had, the loop is asked to exit and the failure is logged.
        app.resumed(no_windows);
        EXPECT_TRUE(no_windows.exit_asked);
        EXPECT_FALSE(app.window());
        EXPECT_THAT(capture.records(), Contains(Record{Level::Error, "tavrin_core::app",
                                                       "Window creation failed: no X server"}));
    }
    {
        // The window is created here, but it is dropped because the view cannot start.
        start_error = RendererError::failed("Lottie format not yet implemented");
        App app = make_app();
        TestLoop test_loop(&loop());
        Capture capture;
        app.resumed(test_loop);
        EXPECT_TRUE(test_loop.exit_asked);
        EXPECT_FALSE(app.window());
        EXPECT_EQ(app.view(), nullptr);
        EXPECT_THAT(capture.records(), Contains(Record{Level::Error, "tavrin_core::app",
                                                       "Renderer creation failed: Lottie format not yet implemented"}));
    }
}

TEST_F(AppTest, WhilePreparingRedrawsComeOnlyAtTheLoadingDeadline) {
    App app = make_app();
    TestLoop test_loop(&loop());
    app.resumed(test_loop);
    // Clears the redraw queued by resume, so redraw_pending reflects only what about_to_wait adds.
    drain(app);

    // No loading frame yet: now.
    app.about_to_wait(test_loop);
    // No loading frame yet, so the deadline is now itself and a redraw is queued.
    EXPECT_EQ(test_loop.wake, now);
    EXPECT_TRUE(redraw_pending(app));
    drain(app);

    // A frame 5 ms ago: sleep until 16 ms after it, without a redraw.
    preparation->loading = now - 5ms;
    app.about_to_wait(test_loop);
    // 16 ms after a frame 5 ms ago is 11 ms from now.
    EXPECT_EQ(test_loop.wake, now + 11ms);
    EXPECT_FALSE(redraw_pending(app));

    // The deadline has come.
    now += 11ms;
    // At the deadline, the deadline equals now and a redraw is requested.
    app.about_to_wait(test_loop);
    EXPECT_EQ(test_loop.wake, now);
    EXPECT_TRUE(redraw_pending(app));
}

TEST_F(AppTest, AFaceWaitingForAnotherWindowSizeSleepsUntilTheWindowIsResized) {
    App app = make_app();
    TestLoop test_loop(&loop());
    app.resumed(test_loop);
    drain(app);

    // A loading frame long ago would ask for a redraw at once; waiting asks for nothing.
    preparation->loading = now - 1s;
    preparation->waiting_for_resize = true;
    // The wake-up is set in the past so the test can see that about_to_wait clears it for a shown
    // window.
    test_loop.wake = now - 1s;
    app.about_to_wait(test_loop);
    EXPECT_EQ(test_loop.wake, std::nullopt);
    EXPECT_FALSE(redraw_pending(app));

    // A new size is kept for the renderer and polled at once.
    app.window_event(test_loop, app.window()->id(), win::Resized{{320, 200}});
    EXPECT_TRUE(redraw_pending(app));
    drain(app);
    preparation->waiting_for_resize = false;
    preparation->answers.emplace_back(std::make_unique<FakeRenderer>(log));
    app.window_event(test_loop, app.window()->id(), win::RedrawRequested{});
    // The renderer made on this redraw receives the pending size exactly once.
    EXPECT_THAT(log->resizes, ElementsAre(PhysicalSize{320, 200}));
}

TEST_F(AppTest, WhenReadyTheLoopSleepsUntilTheNextFrameOrTick) {
    ready_at_once = true;
    App app = make_app();
    TestLoop test_loop(&loop());
    app.resumed(test_loop);
    drain(app);
    ASSERT_FALSE(app.view()->is_preparing());
    ASSERT_EQ(log->frames.size(), 1u);
    // 12:00:00.300 at the first frame: the tick is 705 ms away.
    const Instant tick = app.view()->next_tick();
    ASSERT_EQ(tick, now + 705ms);

    // The renderer asks for a frame in 16 ms.
    log->next = now + 16ms;
    app.about_to_wait(test_loop);
    EXPECT_EQ(test_loop.wake, now + 16ms);
    EXPECT_FALSE(redraw_pending(app));
    // Its time has come: a redraw, the deadline left as it was.
    now += 16ms;
    // Set in the past again, to show that a due frame leaves the deadline unchanged.
    test_loop.wake = now - 1s;
    app.about_to_wait(test_loop);
    EXPECT_EQ(test_loop.wake, now - 1s);
    EXPECT_TRUE(redraw_pending(app));
    drain(app);

    // No frames of its own: sleep until the tick, and redraw once it has come.
    log->next.reset();
    app.about_to_wait(test_loop);
    EXPECT_EQ(test_loop.wake, tick);
    EXPECT_FALSE(redraw_pending(app));
    now = tick;
    app.about_to_wait(test_loop);
    EXPECT_TRUE(redraw_pending(app));
}

TEST_F(AppTest, ResizesGoToTheRendererOrWaitForIt) {
    App app = make_app();
    TestLoop test_loop(&loop());
    // Window id 0 and no view yet: App ignores the resize and nothing is kept for later.
    app.window_event(test_loop, 0, win::Resized{{10, 10}});  // no view yet: ignored
    app.resumed(test_loop);
    const auto id = app.window()->id();
    app.window_event(test_loop, id, win::Resized{{640, 480}});
    app.window_event(test_loop, id, win::Resized{{1280, 720}});
    // Both sizes arrived while preparing, so none reached a renderer.
    EXPECT_THAT(log->resizes, IsEmpty());

    preparation->answers.emplace_back(std::make_unique<FakeRenderer>(log));
    app.window_event(test_loop, id, win::RedrawRequested{});
    // Only the newest pending size, 1280 x 720, is applied when the renderer appears.
    EXPECT_THAT(log->resizes, ElementsAre(PhysicalSize{1280, 720}));
    app.window_event(test_loop, id, win::Resized{{800, 600}});
    // Once a renderer exists, each resize goes straight to it.
    EXPECT_THAT(log->resizes, ElementsAre(PhysicalSize{1280, 720}, PhysicalSize{800, 600}));
}

TEST_F(AppTest, RedrawThatFailsEndsTheLoop) {
    App app = make_app();
    TestLoop test_loop(&loop());
    app.resumed(test_loop);
    // An error answer makes the poll on this redraw fail, and a failed render ends the loop.
    preparation->answers.emplace_back(std::string("Badge does not load: broken"));
    Capture capture;
    app.window_event(test_loop, app.window()->id(), win::RedrawRequested{});
    EXPECT_TRUE(test_loop.exit_asked);
}

TEST_F(AppLogicTest, InputEndsOnlyFullScreenRuns) {
    const win::WindowEvent key_press = win::KeyboardInput{38, KEY_A, win::ElementState::Pressed, false};
    const win::WindowEvent key_release = win::KeyboardInput{38, KEY_A, win::ElementState::Released, false};
    const win::WindowEvent synthetic_key = win::KeyboardInput{38, KEY_A, win::ElementState::Pressed, true};
    const win::WindowEvent wheel = win::MouseWheel{0, 1};
    const win::WindowEvent click = win::MouseInput{win::ElementState::Released, win::MouseButton::Right, 3};
    const win::WindowEvent touch = win::Touch{win::TouchPhase::Cancelled, 1, 5, 5};
    const auto cursor = [](double x, double y) { return win::WindowEvent(win::CursorMoved{x, y}); };
    // Each case is a sequence of events fed to one fresh App, with the reason expected when
    // exit_on_input is set.
    const struct {
        std::vector<win::WindowEvent> events;
        std::optional<std::string> reason;  // with exit_on_input
    } cases[] = {
        {{key_press}, "key pressed"},
        {{key_release}, "key pressed"},
        {{synthetic_key}, std::nullopt},
        {{wheel}, "mouse or touch input"},
        {{click}, "mouse or touch input"},
        {{touch}, "mouse or touch input"},
        // 8 right, then 8 down: about 11.3 from the first position.
        {{cursor(100, 100), cursor(108, 100), cursor(108, 108)}, "mouse moved"},
        // Back and forth by 9 never gets further than 9.
        {{cursor(100, 100), cursor(109, 100), cursor(100, 100), cursor(91, 100), cursor(109, 100)}, std::nullopt},
        // Exactly 10 is not further than 10.
        {{cursor(0, 0), cursor(6, 8)}, std::nullopt},
    };
    // Every case runs both ways; without exit_on_input nothing ends the run and nothing is logged.
    for (const bool exit_on_input : {true, false}) {
        for (const auto& c : cases) {
            // A fresh App per case starts with no first cursor position.
            App app = make_app();
            app.exit_on_input = exit_on_input;
            TestLoop test_loop(nullptr);
            Capture capture;
            // The window id passed is never read by App.
            for (const auto& event : c.events) app.window_event(test_loop, 1, event);
            const bool expected_exit = exit_on_input && c.reason;
            EXPECT_EQ(test_loop.exit_asked, expected_exit) << c.reason.value_or("none");
            std::vector<Record> exits;
            for (const auto& record : capture.records()) {
                if (record.target == "tavrin_core::app") exits.push_back(record);
            }
            if (expected_exit) {
                EXPECT_THAT(exits, ElementsAre(Record{Level::Info, "tavrin_core::app", "Exiting: " + *c.reason}));
            } else {
                EXPECT_THAT(exits, IsEmpty());
            }
        }
    }
}

TEST_F(AppLogicTest, ClosingOrDestroyingTheWindowEndsEveryRun) {
    // exit_on_input stays at its default here, so these events end the run on their own.
    for (const win::WindowEvent& event : {win::WindowEvent(win::CloseRequested{}), win::WindowEvent(win::Destroyed{})}) {
        App app = make_app();
        TestLoop test_loop(nullptr);
        Capture capture;
        app.window_event(test_loop, 1, event);
        EXPECT_TRUE(test_loop.exit_asked);
        EXPECT_THAT(capture.records(), ElementsAre(Record{Level::Info, "tavrin_core::app", "Window closed"}));
    }
}

TEST_F(AppLogicTest, ConstructionLogsTheIntervalAndFaceFilesAreChecked) {
    Capture capture;
    (void)App::from_svg_text("<svg/>", 1000, services());
    std::vector<std::string> messages;
    for (const auto& record : capture.records()) {
        if (record.target == "tavrin_core::app") messages.push_back(record.message);
    }
    EXPECT_THAT(messages, ElementsAre("Update interval: 1000 ms", ""));

    // The error text is the one FaceSource::from_path produces, passed through unchanged.
    auto refused = App::from_face_file("notes.txt", 1000, services());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unsupported file format: notes.txt. Supported: .svg, .swf, .json");
    EXPECT_TRUE(App::from_face_file("clock.svg", 1000, services()));
}

// --- With the real event loop and input from the X server -------------------

class AppRunTest : public AppTest {
protected:
    // User sends real input to the X server. The real clock is needed because the real loop sleeps
    // on it. The renderer is ready at once, so a first frame is drawn.
    void SetUp() override {
        AppTest::SetUp();
        auto user = User::connect(server().display());
        ASSERT_TRUE(user) << user.error();
        user_.emplace(std::move(*user));
        ready_at_once = true;
        real_clock = true;
    }
    void TearDown() override {
        user_.reset();
        AppTest::TearDown();
    }

    // Runs a full-screen App until it ends, with `act` done by the user once
    // the clock window shows its first frame. Gives up after 10 s.
    std::vector<std::string> run_app(const std::function<void(User&, win::WindowId)>& act) {
        // Full screen with exit_on_input, as a screensaver run.
        App app = make_app();
        app.fullscreen = true;
        app.exit_on_input = true;
        struct Driver final : platform::window::ApplicationHandler {
            App& app;
            std::function<void()> once;
            Instant give_up = std::chrono::steady_clock::now() + 10s;
            bool gave_up = false;
            explicit Driver(App& a) : app(a) {}
            void resumed(ActiveEventLoop& l) override { app.resumed(l); }
            void about_to_wait(ActiveEventLoop& l) override {
                app.about_to_wait(l);
                // The give-up check runs after App's own decision, so App's deadline is set first
                // and then capped.
                if (std::chrono::steady_clock::now() > give_up) {
                    gave_up = true;
                    l.exit();
                }
                // The loop never sleeps past give_up, even when App asked for no wake-up at all.
                if (!l.wake_up() || *l.wake_up() > give_up) l.set_wake_up(give_up);
            }
            void window_event(ActiveEventLoop& l, win::WindowId id, const WindowEvent& event) override {
                app.window_event(l, id, event);
                // std::exchange empties once before calling it, so act runs only on the first
                // redraw, after App has handled that redraw.
                if (std::holds_alternative<win::RedrawRequested>(event) && once) std::exchange(once, nullptr)();
            }
        } driver(app);
        driver.once = [&] {
            loop().sync();
            act(*user_, app.window()->id());
        };
        Capture capture;
        EXPECT_TRUE(loop().run(driver));
        // Kept for the test body, which checks that App ended the run itself.
        gave_up_ = driver.gave_up;
        std::vector<std::string> messages;
        for (const auto& record : capture.records()) {
            // Only App's info records are returned, so error lines never match a reason.
            if (record.target == "tavrin_core::app" && record.level == Level::Info) messages.push_back(record.message);
        }
        return messages;
    }

    std::optional<User> user_;
    bool gave_up_ = false;
};

TEST_F(AppRunTest, UserInputEndsTheRun) {
    const struct {
        const char* name;
        std::function<void(User&, win::WindowId)> act;
        const char* reason;
    } cases[] = {
        {"key", [](User& user, win::WindowId) { user.key_down(KEY_A); }, "Exiting: key pressed"},
        {"mouse move",
         [](User& user, win::WindowId) {
             // If the first position seen is (300, 300), neither step exceeds 10 on its own (about
             // 7.1 and 9.9), but the last point is about 17 from the first. This shows that
             // distance counts from the first position seen.
             user.move_pointer(300, 300);
             user.move_pointer(305, 305);
             user.move_pointer(312, 312);
         },
         "Exiting: mouse moved"},
        {"click", [](User& user, win::WindowId) { user.click(1); }, "Exiting: mouse or touch input"},
    };
    for (const auto& c : cases) {
        const auto messages = run_app(c.act);
        EXPECT_FALSE(gave_up_) << c.name;
        EXPECT_THAT(messages, Contains(std::string(c.reason))) << c.name;
    }
}

TEST_F(AppRunTest, SyntheticKeysDoNotEndTheRunButClosingDoes) {
    const auto messages = run_app([](User& user, win::WindowId id) {
        // The synthetic key must be ignored; only the close request then ends the run.
        user.send_synthetic_key(id, KEY_A);
        user.send_close(id);
    });
    EXPECT_FALSE(gave_up_);
    EXPECT_THAT(messages, Contains(std::string("Window closed")));
    EXPECT_THAT(messages, ::testing::Not(Contains(std::string("Exiting: key pressed"))));
}

TEST_F(AppRunTest, DestroyingThePreviewParentEndsThePreview) {
    auto parent = platform::window::testing::ForeignWindow::create(server().display(), 320, 200);
    ASSERT_TRUE(parent) << parent.error();
    App app = make_app();
    app.preview_parent = PreviewParent{parent->id(), 320, 200};
    struct Driver final : platform::window::ApplicationHandler {
        App& app;
        platform::window::testing::ForeignWindow& parent;
        bool destroyed = false;
        Driver(App& a, platform::window::testing::ForeignWindow& p) : app(a), parent(p) {}
        void resumed(ActiveEventLoop& l) override { app.resumed(l); }
        void about_to_wait(ActiveEventLoop& l) override { app.about_to_wait(l); }
        void window_event(ActiveEventLoop& l, win::WindowId id, const WindowEvent& event) override {
            // Keys and mouse do nothing in a preview.
            app.window_event(l, id, win::KeyboardInput{38, KEY_A, win::ElementState::Pressed, false});
            app.window_event(l, id, win::MouseInput{});
            app.window_event(l, id, event);
            if (!destroyed && std::holds_alternative<win::RedrawRequested>(event)) {
                destroyed = true;
                // The parent is destroyed once, after the first redraw, and the run must then end
                // with "Window closed".
                parent.destroy();
            }
        }
    } driver(app, *parent);
    Capture capture;
    ASSERT_TRUE(loop().run(driver));
    EXPECT_THAT(capture.records(), Contains(Record{Level::Info, "tavrin_core::app", "Window closed"}));
}

}  // namespace
}  // namespace tavrin_core::app
