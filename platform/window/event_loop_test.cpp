/*
 * Checks the X11 EventLoop against a live X server from the XServerTest fixture, using a second
 * Xlib connection (OtherClient) to act as the user, the window manager or a foreign host, and to
 * look at the loop's windows from outside. Most tests make windows through the fixture's loop, put
 * actions in a RecordingHandler's on_resumed callback, run the loop, and then compare the recorded
 * events with the server's own view of the windows. The two connections queue requests separately,
 * so a request from one is seen by the other only after the sender's XSync. That is why nearly
 * every step that changes the server ends in XSync.
 */
#include "platform/window/event_loop.hpp"

#include "platform/log/log.hpp"
#include "platform/memory/memory.hpp"
#include "platform/window/testing/x_test_fixture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace platform::window {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHandler;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A second client on the same server: the user, the window manager, or the
// program that owns a foreign window.
class OtherClient {
public:
    // XOpenDisplay gives null when it cannot connect; SetUp asserts on that, and the destructor
    // closes only a real connection.
    explicit OtherClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~OtherClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Display* get() const { return display_; }

    // Reads the window as the server holds it, through this client's connection rather than the
    // loop's, so map_state and position reflect what the loop's requests actually did.
    XWindowAttributes attributes(WindowId id) {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, id, &a);
        return a;
    }
    bool exists(WindowId id) {
        // Syncing first lets any error from earlier requests reach the previous handler before the
        // silent one is installed.
        XSync(display_, False);
        // A missing window makes the query fail with an X error, and the default Xlib handler
        // would end the process, so errors are swallowed only around this one query;
        // XGetWindowAttributes returns zero on failure.
        auto* old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XWindowAttributes a{};
        const bool found = XGetWindowAttributes(display_, id, &a) != 0;
        XSetErrorHandler(old);
        return found;
    }
    // Builds the WM_PROTOCOLS / WM_DELETE_WINDOW client message that a window manager sends when
    // the user closes a window.
    void send_close(WindowId id) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window, which is
        // the loop; the XSync makes sure it reached the server before the loop runs.
        XSendEvent(display_, id, False, NoEventMask, &event);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// Window attributes for a test, built up field by field.
struct Attributes {
    // Each setter assigns through the comma operator and returns *this, so calls chain; the
    // conversion operator lets an Attributes be passed wherever a const WindowAttributes& is
    // expected.
    WindowAttributes a;
    Attributes(PhysicalSize size, bool visible) {
        a.inner_size = size;
        a.visible = visible;
    }
    Attributes& title(std::string t) { return a.title = std::move(t), *this; }
    // Stores a LogicalSize, which the loop scales by the window's factor: at factor 1.5, logical
    // 800x600 becomes 1200x900 physical pixels.
    Attributes& logical(LogicalSize size) { return a.inner_size = size, *this; }
    Attributes& at(PhysicalPosition p) { return a.position = p, *this; }
    Attributes& inside(std::uint64_t parent) { return a.parent = parent, *this; }
    Attributes& undecorated() { return a.decorations = false, *this; }
    operator const WindowAttributes&() const { return a; }
};

class EventLoopTest : public testing::XServerTest {
protected:
    // The second client connects only after the base SetUp has the server running, to the display
    // that server reports.
    void SetUp() override {
        XServerTest::SetUp();
        other_.emplace(server().display());
        ASSERT_NE(other_->get(), nullptr);
    }
    // The second connection is closed before the base TearDown, while the server it talks to still
    // exists.
    void TearDown() override {
        other_.reset();
        XServerTest::TearDown();
    }
    OtherClient& other() { return *other_; }

    // Uses EXPECT rather than ASSERT because gtest assertions that return early only work in void
    // functions; callers get nullptr on failure and assert on it themselves.
    std::shared_ptr<Window> make_window(WindowAttributes attributes) {
        auto window = loop().create_window(attributes);
        EXPECT_TRUE(window) << window.error();
        return window ? *window : nullptr;
    }

    // Optional, so it can be built after the server starts and dropped early, as the
    // lost-connection test does.
    std::optional<OtherClient> other_;
};

// DISPLAY is restored before the first assertion, so a failure cannot leave it unset for later
// tests.
TEST(EventLoopCreate, FailsReadablyWithoutADisplay) {
    const char* saved = std::getenv("DISPLAY");
    // The value is copied because unsetenv and setenv may invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    auto unset = EventLoop::create();
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error(), "Cannot open an X display: DISPLAY is not set");

    auto missing = EventLoop::create(":4093");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cannot open the X display \":4093\"");
}

// Follows one window through its life: hidden on creation, then shown, resized by another client,
// asked to close and finally destroyed by dropping its last reference.
TEST_F(EventLoopTest, WindowIsCreatedHiddenThenShownResizedAndClosed) {
    auto window = make_window(Attributes({320, 240}, false).title("Tavrin"));
    ASSERT_TRUE(window);
    const WindowId id = window->id();
    EXPECT_EQ(other().attributes(id).map_state, IsUnmapped);
    EXPECT_EQ(window->inner_size(), (PhysicalSize{320, 240}));
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(other().get(), id, &name));
    EXPECT_STREQ(name, "Tavrin");
    XFree(name);

    // Hidden: a loop round reports nothing.
    RecordingHandler idle;
    // A single round with a hidden window must record nothing at all.
    run_once(idle, [](ActiveEventLoop&) {});
    EXPECT_TRUE(idle.events.empty());

    // Shown: the server exposes it, which asks for a redraw.
    RecordingHandler shown;
    shown.on_resumed = [&](ActiveEventLoop&) { window->set_visible(true); };
    shown.done = [&] { return shown.seen<RedrawRequested>(id); };
    run(shown);
    EXPECT_EQ(other().attributes(id).map_state, IsViewable);

    // Resized by someone else; a move alone is no resize.
    RecordingHandler resized;
    // The moves around the resize make ConfigureNotify events without a size change; the single
    // expected Resized proves those are not reported.
    resized.on_resumed = [&](ActiveEventLoop&) {
        XMoveWindow(other().get(), id, 40, 30);
        XResizeWindow(other().get(), id, 400, 300);
        XMoveWindow(other().get(), id, 50, 30);
        XSync(other().get(), False);
    };
    resized.done = [&] { return resized.seen<Resized>(id); };
    run(resized);
    EXPECT_THAT(resized.of<Resized>(id), ElementsAre(Resized{{400, 300}}));
    EXPECT_EQ(window->inner_size(), (PhysicalSize{400, 300}));

    RecordingHandler closing;
    closing.on_resumed = [&](ActiveEventLoop&) { other().send_close(id); };
    closing.done = [&] { return closing.seen<CloseRequested>(id); };
    run(closing);

    // Dropping the last shared_ptr destroys the X window; syncing the loop's own connection makes
    // the server carry that out before the other client checks.
    window.reset();
    XSync(static_cast<Display*>(loop().native_display()), False);
    EXPECT_FALSE(other().exists(id));
}

TEST_F(EventLoopTest, LogicalSizesFollowTheScreensDpi) {
    // Desktops publish their scaling as Xft.dpi in the resource database.
    const char resources[] = "Xft.dpi:\t144\n";
    // Writes the resource database on the root window before a fresh EventLoop is made, so that
    // loop reads Xft 144 dpi when it starts. The -1 leaves out the string's terminating NUL.
    XChangeProperty(other().get(), DefaultRootWindow(other().get()), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources), sizeof resources - 1);
    XSync(other().get(), False);
    auto scaled = EventLoop::create(server().display());
    ASSERT_TRUE(scaled) << scaled.error();
    auto window = scaled->create_window(Attributes({1, 1}, false).logical({800, 600}));
    ASSERT_TRUE(window) << window.error();
    // 144 dpi yields a factor of 1.5, so logical 800x600 becomes 1200x900, while a size given in
    // physical pixels stays 800x600.
    EXPECT_DOUBLE_EQ((*window)->scale_factor(), 1.5);
    EXPECT_EQ((*window)->inner_size(), (PhysicalSize{1200, 900}));
    auto physical = scaled->create_window(Attributes({800, 600}, false));
    ASSERT_TRUE(physical);
    EXPECT_EQ((*physical)->inner_size(), (PhysicalSize{800, 600}));
}

// Window a asks three times and b once in the same round, so each gets one redraw. b then asks
// again from inside its redraw, which must arrive one about_to_wait later: three events in total.
TEST_F(EventLoopTest, RedrawRequestsAreCoalescedPerWindow) {
    auto a = make_window(Attributes({50, 50}, false));
    auto b = make_window(Attributes({50, 50}, false));
    RecordingHandler handler;
    handler.on_resumed = [&](ActiveEventLoop&) {
        a->request_redraw();
        b->request_redraw();
        a->request_redraw();
        a->request_redraw();
    };
    std::vector<int> waits_at_redraw;
    // Records how many about_to_wait calls had happened at each of b's redraws; events for a are
    // ignored.
    handler.on_event = [&](ActiveEventLoop&, WindowId id, const WindowEvent&) {
        if (id != b->id()) return;
        waits_at_redraw.push_back(handler.about_to_wait_calls);
        // A request made while drawing comes in the next round, after about_to_wait.
        if (waits_at_redraw.size() == 1) b->request_redraw();
    };
    handler.done = [&] { return handler.of<RedrawRequested>(b->id()).size() == 2; };
    run(handler);
    EXPECT_EQ(handler.of<RedrawRequested>(a->id()).size(), 1u);
    ASSERT_EQ(handler.of<RedrawRequested>(b->id()).size(), 2u);
    ASSERT_EQ(waits_at_redraw.size(), 2u);
    // The second redraw of b follows exactly one about_to_wait after the first: it was neither
    // merged into the first round nor delayed further.
    EXPECT_EQ(waits_at_redraw[1], waits_at_redraw[0] + 1);
    // Only the ones asked for: a hidden window gets no Expose.
    EXPECT_EQ(handler.events.size(), 3u);
}

// The foreign window belongs to the other client, standing in for a host program; the loop's child
// must go away when the host destroys it.
TEST_F(EventLoopTest, ChildOfAForeignWindowIsDestroyedWithIt) {
    Display* host = other().get();
    const ::Window foreign = XCreateSimpleWindow(host, DefaultRootWindow(host), 10, 10, 300, 200, 0, 0, 0);
    XMapWindow(host, foreign);
    XSync(host, False);

    auto size = loop().foreign_window_size(foreign);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (PhysicalSize{300, 200}));

    auto child = make_window(Attributes(*size, false).title("Tavrin").at({0, 0}).inside(foreign).undecorated());
    ASSERT_TRUE(child);
    const WindowId id = child->id();
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    // XQueryTree confirms the server really placed the child inside the foreign window; the
    // children list is allocated by Xlib and must be freed with XFree.
    ASSERT_TRUE(XQueryTree(host, id, &root, &parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(parent, foreign);

    // Destroying the parent while the child is being shown leaves requests in flight that the
    // server rejects; the log capture checks those are only logged at Debug level.
    platform::log::Capture log;
    RecordingHandler handler;
    handler.on_resumed = [&](ActiveEventLoop&) {
        child->set_visible(true);
        XDestroyWindow(host, foreign);
        XSync(host, False);
    };
    handler.done = [&] { return handler.seen<Destroyed>(id); };
    run(handler);
    // After Destroyed the window keeps its last known size, and further calls on it must be
    // quietly ignored.
    EXPECT_TRUE(child->is_destroyed());
    EXPECT_EQ(child->inner_size(), (PhysicalSize{300, 200}));
    child->request_redraw();  // nothing to draw any more
    child->set_visible(false);
    child.reset();
    // Requests still on their way when the parent went are refused by the
    // server; that is expected and no warning.
    XSync(static_cast<Display*>(loop().native_display()), False);
    for (const auto& r : log.records()) {
        EXPECT_EQ(r.level, platform::log::Level::Debug) << r.message;
    }
}

// Three resizes sent before the loop reads any of them are expected to produce a single Resized
// with the last size, 420x240. The final move changes no size and adds nothing.
TEST_F(EventLoopTest, ChildOfAForeignWindowFollowsItsSize) {
    Display* host = other().get();
    const ::Window foreign = XCreateSimpleWindow(host, DefaultRootWindow(host), 10, 10, 300, 200, 0, 0, 0);
    XMapWindow(host, foreign);
    XSync(host, False);
    auto child = make_window(Attributes({300, 200}, true).at({0, 0}).inside(foreign).undecorated());
    ASSERT_TRUE(child);
    const WindowId id = child->id();

    RecordingHandler handler;
    handler.on_resumed = [&](ActiveEventLoop&) {
        // Sizes that come faster than they are read are followed once, to the last.
        XResizeWindow(host, foreign, 350, 220);
        XResizeWindow(host, foreign, 380, 230);
        XResizeWindow(host, foreign, 420, 240);
        XMoveWindow(host, foreign, 30, 30);  // a move alone changes nothing
        XSync(host, False);
    };
    handler.done = [&] { return handler.seen<Resized>(id); };
    run(handler);
    EXPECT_THAT(handler.of<Resized>(id), ElementsAre(Resized{{420, 240}}));
    EXPECT_EQ(child->inner_size(), (PhysicalSize{420, 240}));
}

TEST_F(EventLoopTest, BadForeignIdsAreReportedNotFatal) {
    platform::log::Capture log;
    const std::uint64_t unused = 0x1FFFFF00;  // in no client's id range
    // 0 and 0x100000000 fall outside the allowed 1..0xFFFFFFFF range; the third id is in range but
    // names no window.
    for (const std::uint64_t id : {std::uint64_t{0}, std::uint64_t{0x100000000}, unused}) {
        auto size = loop().foreign_window_size(id);
        EXPECT_FALSE(size) << id;
    }
    // Out-of-range ids are rejected with a message in decimal, while a server-side failure names
    // the id in lowercase hex.
    EXPECT_EQ(loop().foreign_window_size(0).error(), "0 is not an X window id");
    EXPECT_EQ(loop().foreign_window_size(0x100000000).error(), "4294967296 is not an X window id");
    EXPECT_THAT(loop().foreign_window_size(unused).error(), HasSubstr("0x1fffff00"));

    auto child = loop().create_window(Attributes({10, 10}, false).inside(unused));
    ASSERT_FALSE(child);
    EXPECT_THAT(child.error(), HasSubstr("Cannot create a window inside X window 0x1fffff00"));
    // 0xFFFFFFFFF needs more than 32 bits, so creating a window inside it must fail as well.
    auto outside = loop().create_window(Attributes({10, 10}, false).inside(0xFFFFFFFFFull));
    ASSERT_FALSE(outside);

    // The connection is still fine and the errors went to their callers only.
    auto window = make_window(Attributes({10, 10}, false));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->inner_size(), (PhysicalSize{10, 10}));
    // A bad id is reported only to the caller: nothing logged, and the connection still makes
    // windows.
    EXPECT_TRUE(log.records().empty());
}

// The size is set at once, before the window is shown: 800x600 logical becomes the whole 1024x768
// screen, placed at the origin.
TEST_F(EventLoopTest, FullScreenTakesTheWholeMonitorWithoutAWindowManager) {
    auto window = make_window(Attributes({1, 1}, false).logical({800, 600}));
    ASSERT_TRUE(window);
    const WindowId id = window->id();
    window->set_fullscreen_borderless();
    EXPECT_EQ(window->inner_size(), (PhysicalSize{1024, 768}));

    RecordingHandler handler;
    handler.on_resumed = [&](ActiveEventLoop&) { window->set_visible(true); };
    handler.done = [&] { return handler.seen<Resized>(id) && handler.seen<RedrawRequested>(id); };
    run(handler);
    // When the window is mapped, the loop reports the full-screen size exactly once.
    EXPECT_THAT(handler.of<Resized>(id), ElementsAre(Resized{{1024, 768}}));
    const XWindowAttributes a = other().attributes(id);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);

    // The window manager, when there is one, learns it from the EWMH state.
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Display* d = other().get();
    // The property length is counted in 32-bit units, so 16 is room enough; exactly one atom, the
    // fullscreen state, must be present. The data Xlib allocates is freed with XFree.
    ASSERT_EQ(XGetWindowProperty(d, id, XInternAtom(d, "_NET_WM_STATE", False), 0, 16, False, XA_ATOM, &type, &format,
                                 &items, &after, &data),
              Success);
    ASSERT_EQ(items, 1u);
    EXPECT_EQ(reinterpret_cast<Atom*>(data)[0], XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    XFree(data);
}

// Splits the screen into two RandR monitors and checks that full screen fills the monitor under
// the window, not the whole screen.
TEST_F(EventLoopTest, FullScreenPicksTheMonitorHoldingTheWindow) {
    // Two monitors side by side on one 1024x768 screen: 512 pixels each.
    Display* d = other().get();
    const ::Window root = DefaultRootWindow(d);
    for (int i = 0; i < 2; ++i) {
        XRRMonitorInfo monitor{};
        monitor.name = XInternAtom(d, i == 0 ? "LEFT" : "RIGHT", False);
        monitor.x = i * 512;
        monitor.width = 512;
        monitor.height = 768;
        monitor.mwidth = 135;
        monitor.mheight = 203;
        XRRSetMonitor(d, root, &monitor);
    }
    XSync(d, False);
    // Reads the monitors back and skips the test when the server did not keep both definitions.
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
    XRRFreeMonitors(monitors);
    if (count < 2) GTEST_SKIP() << "this X server does not take monitor definitions";

    // A window at x 600 lies on the right-hand monitor, which covers x 512..1023, so full screen
    // gives 512x768 at x 512.
    auto window = make_window(Attributes({200, 100}, false).at({600, 300}));
    ASSERT_TRUE(window);
    window->set_fullscreen_borderless();
    EXPECT_EQ(window->inner_size(), (PhysicalSize{512, 768}));
    const XWindowAttributes a = other().attributes(window->id());
    EXPECT_EQ(a.x, 512);
    EXPECT_EQ(a.y, 0);
}

// Sets one deadline 300 ms ahead and exits on the first about_to_wait at or after it; a bounded
// call count shows the loop slept instead of polling the clock.
TEST_F(EventLoopTest, SleepsUntilTheDeadlineWithoutSpinning) {
    RecordingHandler handler;
    const auto start = EventLoop::Clock::now();
    const auto deadline = start + 300ms;
    std::optional<EventLoop::Clock::time_point> woke;
    handler.on_resumed = [&](ActiveEventLoop& loop) { loop.set_wake_up(deadline); };
    handler.on_about_to_wait = [&](ActiveEventLoop& loop) {
        if (EventLoop::Clock::now() >= deadline) {
            woke = EventLoop::Clock::now();
            loop.exit();
        }
    };
    run(handler);
    ASSERT_TRUE(woke);
    EXPECT_GE(*woke, deadline);
    // Once before sleeping and once on waking; a spinning loop makes thousands.
    EXPECT_LE(handler.about_to_wait_calls, 3);
}

// Memory asked back goes back while the loop sleeps with nothing due soon,
// never before a short sleep such as the one to the next animation frame.
TEST_F(EventLoopTest, GivesMemoryBackBeforeALongSleepOnly) {
    RecordingHandler handler;
    const std::uint64_t before = memory::releases_done();
    std::vector<std::uint64_t> released;
    handler.on_resumed = [&](ActiveEventLoop&) { memory::release_when_idle(); };
    // The first wait sets a 5 ms sleep, too short to release anything; the second sets one longer
    // than IDLE_ENOUGH, and the release has happened by the third, hence 0, 0, 1.
    handler.on_about_to_wait = [&](ActiveEventLoop& loop) {
        released.push_back(memory::releases_done() - before);
        const auto now = EventLoop::Clock::now();
        if (released.size() == 1) loop.set_wake_up(now + 5ms);
        if (released.size() == 2) loop.set_wake_up(now + memory::IDLE_ENOUGH + 50ms);
        if (released.size() == 3) loop.exit();
    };
    run(handler);
    // After releasing, the pending request is cleared.
    EXPECT_THAT(released, ElementsAre(0u, 0u, 1u));
    EXPECT_FALSE(memory::release_asked());
}

// With the deadline cleared on every about_to_wait, only the resize from another thread can wake
// the loop; give_up_after bounds the run if it never does.
TEST_F(EventLoopTest, AnEventWakesALoopWithoutDeadline) {
    auto window = make_window(Attributes({100, 100}, false));
    ASSERT_TRUE(window);
    const WindowId id = window->id();
    RecordingHandler handler;
    handler.give_up_after = 10s;
    std::thread user;
    handler.on_resumed = [&](ActiveEventLoop&) {
        user = std::thread([&] {
            std::this_thread::sleep_for(100ms);
            XResizeWindow(other().get(), id, 120, 100);
            XSync(other().get(), False);
        });
    };
    int waits_before = -1;
    handler.on_event = [&](ActiveEventLoop&, WindowId, const WindowEvent&) {
        if (waits_before < 0) waits_before = handler.about_to_wait_calls;
    };
    handler.on_about_to_wait = [&](ActiveEventLoop& loop) { loop.set_wake_up(std::nullopt); };
    handler.done = [&] { return handler.seen<Resized>(id); };
    auto result = loop().run(handler);
    // Joined before any assertion can return, since a std::thread still joinable at destruction
    // ends the process.
    user.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_THAT(handler.of<Resized>(id), ElementsAre(Resized{{120, 100}}));
    // The event must arrive within two waits, showing the event woke the sleep rather than some
    // later timeout.
    EXPECT_LE(waits_before, 2);
}

TEST_F(EventLoopTest, ReportsInputWithTheSyntheticFlag) {
    Display* d = other().get();
    auto window = make_window(Attributes({200, 150}, true).at({100, 50}));
    ASSERT_TRUE(window);
    const WindowId id = window->id();
    RecordingHandler mapped;
    // A first run until the window is exposed and viewable, so the input focus can be set on it.
    mapped.done = [&] { return mapped.seen<RedrawRequested>(id); };
    run(mapped);
    XSetInputFocus(d, id, RevertToPointerRoot, CurrentTime);
    XSync(d, False);

    const KeyCode a_key = XKeysymToKeycode(d, XK_a);
    RecordingHandler handler;
    handler.on_resumed = [&](ActiveEventLoop&) {
        // Root coordinates (110, 60) and (117, 69) minus the window's (100, 50) give the expected
        // window positions (10, 10) and (17, 19).
        XTestFakeMotionEvent(d, 0, 110, 60, CurrentTime);
        XTestFakeMotionEvent(d, 0, 117, 69, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XTestFakeButtonEvent(d, 3, True, CurrentTime);
        XTestFakeButtonEvent(d, 3, False, CurrentTime);
        XTestFakeButtonEvent(d, 4, True, CurrentTime);
        XTestFakeButtonEvent(d, 4, False, CurrentTime);
        XTestFakeButtonEvent(d, 7, True, CurrentTime);
        XTestFakeButtonEvent(d, 7, False, CurrentTime);
        XTestFakeKeyEvent(d, a_key, True, CurrentTime);
        XTestFakeKeyEvent(d, a_key, False, CurrentTime);
        // The same key sent by another program.
        XEvent key{};
        key.xkey.type = KeyPress;
        key.xkey.display = d;
        key.xkey.window = id;
        key.xkey.root = DefaultRootWindow(d);
        key.xkey.keycode = a_key;
        key.xkey.same_screen = True;
        // Unlike the XTest events, an event sent with XSendEvent reaches the loop marked as
        // synthetic, so the third KeyboardInput carries true.
        XSendEvent(d, id, True, KeyPressMask, &key);
        XSync(d, False);
    };
    handler.done = [&] { return handler.of<KeyboardInput>(id).size() == 3; };
    run(handler);

    // Buttons 1 and 3 become left and right MouseInput; buttons 4 and 7 become MouseWheel steps on
    // the two axes.
    EXPECT_THAT(handler.of<CursorMoved>(id), ElementsAre(CursorMoved{10, 10}, CursorMoved{17, 19}));
    EXPECT_THAT(handler.of<MouseInput>(id),
                ElementsAre(MouseInput{ElementState::Pressed, MouseButton::Left, 1},
                            MouseInput{ElementState::Released, MouseButton::Left, 1},
                            MouseInput{ElementState::Pressed, MouseButton::Right, 3},
                            MouseInput{ElementState::Released, MouseButton::Right, 3}));
    EXPECT_THAT(handler.of<MouseWheel>(id), ElementsAre(MouseWheel{0, 1}, MouseWheel{1, 0}));
    EXPECT_THAT(handler.of<KeyboardInput>(id),
                ElementsAre(KeyboardInput{a_key, XK_a, ElementState::Pressed, false},
                            KeyboardInput{a_key, XK_a, ElementState::Released, false},
                            KeyboardInput{a_key, XK_a, ElementState::Pressed, true}));
}

TEST_F(EventLoopTest, HidesThePointerOverItsWindows) {
    Display* d = other().get();
    int event_base = 0;
    int error_base = 0;
    ASSERT_TRUE(XFixesQueryExtension(d, &event_base, &error_base));
    // Whether the pointer, put at (x, y), shows any visible pixel.
    const auto pointer_visible_at = [&](int x, int y) {
        // Moves the pointer and reads the cursor image through XFixes; a pixel whose top byte
        // (alpha) is nonzero counts as visible.
        XTestFakeMotionEvent(d, 0, x, y, CurrentTime);
        XSync(d, False);
        XFixesCursorImage* image = XFixesGetCursorImage(d);
        bool visible = false;
        for (int i = 0; i < image->width * image->height; ++i) visible = visible || (image->pixels[i] >> 24) != 0;
        XFree(image);
        return visible;
    };
    auto before = make_window(Attributes({100, 100}, true).at({0, 0}));
    ASSERT_TRUE(before);
    XSync(static_cast<Display*>(loop().native_display()), False);
    EXPECT_TRUE(pointer_visible_at(50, 50));

    // Hidden for the loop: the window there and one made afterwards.
    loop().set_cursor_visible(false);
    // Made after the cursor was hidden loop-wide, it must start with the cursor hidden as well.
    auto after = make_window(Attributes({100, 100}, true).at({200, 0}));
    ASSERT_TRUE(after);
    XSync(static_cast<Display*>(loop().native_display()), False);
    EXPECT_FALSE(pointer_visible_at(50, 50));
    EXPECT_FALSE(pointer_visible_at(250, 50));
    EXPECT_TRUE(pointer_visible_at(500, 500));  // outside our windows

    // A window's own setting overrides the loop-wide one for that window.
    after->set_cursor_visible(true);
    XSync(static_cast<Display*>(loop().native_display()), False);
    EXPECT_TRUE(pointer_visible_at(250, 50));
}

// A listener removed before the window is shown never runs; the remaining one runs before the
// RedrawRequested that the expose causes.
TEST_F(EventLoopTest, ExposeListenersRunBeforeTheRedraw) {
    auto window = make_window(Attributes({60, 40}, false));
    ASSERT_TRUE(window);
    std::vector<std::string> order;
    const auto token = window->add_expose_listener([&] { order.push_back("exposed"); });
    const auto removed = window->add_expose_listener([&] { order.push_back("removed"); });
    window->remove_expose_listener(removed);
    RecordingHandler handler;
    handler.on_resumed = [&](ActiveEventLoop&) { window->set_visible(true); };
    handler.on_event = [&](ActiveEventLoop&, WindowId, const WindowEvent& event) {
        if (std::holds_alternative<RedrawRequested>(event)) order.push_back("redraw");
    };
    handler.done = [&] { return handler.seen<RedrawRequested>(window->id()); };
    run(handler);
    EXPECT_THAT(order, ElementsAre("exposed", "redraw"));
    window->remove_expose_listener(token);
}

TEST_F(EventLoopTest, ALostConnectionEndsTheRunWithAnError) {
    platform::log::Capture log;
    auto window = make_window(Attributes({60, 40}, true));
    ASSERT_TRUE(window);
    RecordingHandler handler;
    handler.on_resumed = [&](ActiveEventLoop& loop) {
        // The other client is closed while the server still runs; the loop then sleeps with no
        // deadline until the dead connection wakes it.
        other_.reset();
        server().stop();
        loop.set_wake_up(std::nullopt);
    };
    auto result = loop().run(handler);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Lost the connection to the X server");
    // Everything after it is quietly dropped, the window too.
    window->set_visible(false);
    window->request_redraw();
    window.reset();
    // Once the connection is lost, window calls do nothing and new windows fail, and the loss is
    // the first thing logged.
    EXPECT_FALSE(loop().create_window(WindowAttributes{}));
    const auto records = log.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().message, "Lost the connection to the X server");
}

}  // namespace
}  // namespace platform::window
