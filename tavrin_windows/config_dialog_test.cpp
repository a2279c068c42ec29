#include "tavrin_windows/config_dialog.hpp"

#include "platform/window/testing/xvfb.hpp"
#include "tavrin_windows/builtin_face.hpp"

// Before X11's headers, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <thread>

namespace tavrin_windows::config_dialog {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin_core::settings::ChoiceOption;
using tavrin_core::settings::HourFormat;
using tavrin_core::settings::SettingDef;
using tavrin_core::settings::SettingKind;
using tavrin_core::settings::Settings;

// Generous: a loaded machine may take a while to start GTK.
constexpr auto DEADLINE = 20s;

using Outcome = std::expected<std::optional<Settings>, std::string>;

// The outcome as one line, so the child can hand it over a pipe.
std::string describe(const Outcome& outcome) {
    if (!outcome) return "error: " + outcome.error();
    if (!*outcome) return "nothing";
    std::string text = "settings:";
    for (const auto& [key, value] : **outcome) text += " " + key + "=" + value.debug();
    return text;
}

// Runs the dialog in a child process, as the "/c" run does, so that each
// case gets a fresh toolkit and a broken case cannot hang the test: the
// child is killed at the end whatever happened. The test plays the user
// through its own connection with XTEST.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = platform::window::testing::Xvfb::start(1024, 768);
        ASSERT_TRUE(server) << server.error();
        server_.emplace(std::move(*server));
        display_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(display_, nullptr);
        // Windows come and go while the test looks at them; Xlib's default
        // handler would end the test at the first stale id.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    void TearDown() override {
        stop_child();
        if (display_ != nullptr) XCloseDisplay(display_);
        server_.reset();
    }

    // Starts show_settings_dialog in a child with the given display name
    // (nothing: no display at all).
    void start(std::optional<std::string> display, std::span<const SettingDef> schema = BUILTIN_SETTINGS,
               const Settings& current = {}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that died
            close(fds[0]);
            if (display) {
                setenv("DISPLAY", display->c_str(), 1);
            } else {
                unsetenv("DISPLAY");
            }
            unsetenv("WAYLAND_DISPLAY");
            setenv("GDK_BACKEND", "x11", 1);
            setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on a test server
            // The colour chooser saves its state; never into the user's settings.
            setenv("GSETTINGS_BACKEND", "memory", 1);
            const std::string text =
                describe(show_settings_dialog(BUILTIN_FACE_ID, "2.9.0-1", "Test notice", schema, current));
            const ssize_t written = write(fds[1], text.data(), text.size());
            _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        close(fds[1]);
        result_fd_ = fds[0];
    }

    void start() { start(server_->display()); }

    // The child's outcome; fails the test after the deadline.
    std::string outcome() {
        std::string text;
        const auto give_up = Clock::now() + DEADLINE;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
            if (left <= 0ms) {
                ADD_FAILURE() << "the dialog gave no outcome in time";
                return text;
            }
            pollfd p{result_fd_, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char buffer[256];
            const ssize_t n = read(result_fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Whether the child has said nothing yet (and so is still in the dialog).
    bool no_outcome_yet() {
        pollfd p{result_fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }

    std::string title_of(Window window) {
        char* name = nullptr;
        if (XFetchName(display_, window, &name) == 0 || name == nullptr) return {};
        std::string title(name);
        XFree(name);
        return title;
    }

    // A viewable top-level window with this title, or none.
    std::optional<Window> find_window(const std::string& title) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return {};
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
                title_of(children[i]) == title) {
                found = children[i];
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    bool has_focus(Window window) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        // The focus may sit on a window inside the top-level one.
        while (focus != 0 && focus != PointerRoot && focus != window) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) return false;
            if (children != nullptr) XFree(children);
            if (parent == root) return false;
            focus = parent;
        }
        return focus == window;
    }

    bool wait_until(const std::function<bool()>& condition) {
        const auto give_up = Clock::now() + DEADLINE;
        while (!condition()) {
            if (Clock::now() >= give_up) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Waits until a window with this title is shown and has the keyboard.
    std::optional<Window> wait_for_window(const std::string& title) {
        std::optional<Window> window;
        const bool shown = wait_until([&] {
            window = find_window(title);
            return window && has_focus(*window);
        });
        if (!shown) return std::nullopt;
        return window;
    }

    void press(KeySym symbol) {
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        ASSERT_NE(code, 0);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
    }

    void press_times(KeySym symbol, int times, bool shift = false) {
        const KeyCode shift_key = XKeysymToKeycode(display_, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(display_, shift_key, True, CurrentTime);
        for (int i = 0; i < times; ++i) press(symbol);
        if (shift) XTestFakeKeyEvent(display_, shift_key, False, CurrentTime);
        XFlush(display_);
    }

    void type(std::string_view digits) {
        for (char c : digits) press(XK_0 + (c - '0'));
    }

    void send_close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

    void stop_child() {
        if (result_fd_ >= 0) close(result_fd_);
        result_fd_ = -1;
        if (child_ <= 0) return;
        kill(child_, SIGKILL);  // a no-op when it has ended, until it is reaped below
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
        child_ = 0;
    }

    std::optional<platform::window::testing::Xvfb> server_;
    Display* display_ = nullptr;
    pid_t child_ = 0;
    int result_fd_ = -1;
};

TEST_F(DialogTest, OpensTitledAtItsClientSizeWithTheFocusOnTheCheckBox) {
    start();
    const auto window = wait_for_window("Lumset Settings");
    ASSERT_TRUE(window) << "no focused dialog window";
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display_, *window, &attributes));
    EXPECT_EQ(attributes.width, 380);
    EXPECT_EQ(attributes.height, 371);

    // Space toggles the focused "Seconds"; Enter is OK.
    press(XK_space);
    press(XK_Return);
    EXPECT_EQ(outcome(), "settings: seconds=Boolean(false) size=Number(90)");
}

TEST_F(DialogTest, EnterAtOnceGivesTheStoredAndDefaultValues) {
    Settings stored;
    stored.set("hourcolor", tavrin_core::settings::SettingValue::Color{{1, 2, 3}});
    stored.set("size", tavrin_core::settings::SettingValue::Number{60});
    start(server_->display(), BUILTIN_SETTINGS, stored);
    ASSERT_TRUE(wait_for_window("Lumset Settings"));
    press(XK_Return);
    EXPECT_EQ(outcome(), "settings: hourcolor=Color((1, 2, 3)) seconds=Boolean(true) size=Number(60)");
}

TEST_F(DialogTest, EscCloseAndCancelGiveNothing) {
    const std::function<void(Window)> ways[] = {
        [&](Window) { press(XK_Escape); },
        [&](Window window) { send_close(window); },
        // Tab goes from "Seconds" to the size box, OK and Cancel; Enter
        // presses the focused push button.
        [&](Window) {
            for (int i = 0; i < 3; ++i) press(XK_Tab);
            press(XK_Return);
        },
    };
    for (const auto& cancel : ways) {
        start();
        const auto window = wait_for_window("Lumset Settings");
        ASSERT_TRUE(window);
        cancel(*window);
        EXPECT_EQ(outcome(), "nothing");
        stop_child();
    }
}

TEST_F(DialogTest, TabThenEnterOnOkTakesTheFields) {
    start();
    ASSERT_TRUE(wait_for_window("Lumset Settings"));
    press(XK_Tab);
    type("55");  // the size box's text is selected when Tab reaches it
    press(XK_Tab);
    press(XK_Return);  // on "OK"
    EXPECT_EQ(outcome(), "settings: seconds=Boolean(true) size=Number(55)");
}

TEST_F(DialogTest, ANumberOutOfRangeShowsTheMessageAndKeepsTheDialogOpen) {
    start();
    const auto dialog = wait_for_window("Lumset Settings");
    ASSERT_TRUE(dialog);
    press(XK_Tab);
    type("120");
    press(XK_Return);

    const auto message = wait_for_window("Size, % (50 to 100):");
    ASSERT_TRUE(message) << "no message titled with the row's label";
    EXPECT_TRUE(no_outcome_yet());
    press(XK_Return);  // the message's OK

    ASSERT_TRUE(wait_until([&] { return !find_window("Size, % (50 to 100):") && has_focus(*dialog); }));
    EXPECT_TRUE(no_outcome_yet());
    // The focus is back in the size box, its text selected: typing replaces it.
    type("75");
    press(XK_Return);
    EXPECT_EQ(outcome(), "settings: seconds=Boolean(true) size=Number(75)");
}

TEST_F(DialogTest, DefaultWritesTheDefaultOverTypedText) {
    start();
    ASSERT_TRUE(wait_for_window("Lumset Settings"));
    press_times(XK_Tab, 3, true);  // back from "Seconds" to the second ring colour's text box
    type("123456");
    press_times(XK_Tab, 2);  // "Default"
    press(XK_space);
    press_times(XK_Tab, 3);  // "Seconds", the size box, "OK"
    press(XK_Return);
    // The default colour is left out.
    EXPECT_EQ(outcome(), "settings: seconds=Boolean(true) size=Number(90)");
}

// The chooser's keys: Enter on a swatch selects it, Enter on the selected
// swatch picks it; Esc cancels. The focus starts on the first swatch.
TEST_F(DialogTest, TheChooserOpensOnTheColourLastPickedAndCancelChangesNothing) {
    start();
    const auto dialog = wait_for_window("Lumset Settings");
    ASSERT_TRUE(dialog);
    const auto choose = [&](const std::function<void()>& keys) {
        press(XK_space);
        ASSERT_TRUE(wait_for_window("Color")) << "no colour chooser";
        keys();
        ASSERT_TRUE(wait_until([&] { return !find_window("Color") && has_focus(*dialog); }));
    };
    press_times(XK_Tab, 11, true);  // the background colour's "Choose..."
    choose([&] { press_times(XK_Return, 2); });
    press_times(XK_Tab, 3);  // the hour colour's "Choose..."
    // The first swatch is already selected only if the chooser opened on it.
    choose([&] { press(XK_Return); });
    press_times(XK_Tab, 3);  // the minute colour's "Choose..."
    choose([&] { press(XK_Escape); });
    press_times(XK_Tab, 2);  // the second ring colour's text box
    press(XK_Return);

    const std::string result = outcome();
    const auto value_of = [&](const std::string& key) {
        std::smatch match;
        return std::regex_search(result, match, std::regex(key + R"(=(Color\(\([^)]*\)\)))")) ? match[1].str() : "";
    };
    EXPECT_NE(value_of("backgroundcolor"), "") << result;
    EXPECT_EQ(value_of("hourcolor"), value_of("backgroundcolor")) << result;
    EXPECT_EQ(result.find("minutecolor"), std::string::npos) << result;
}

constexpr std::array<ChoiceOption, 2> OPTIONS = {{{"off", "Never"}, {"on", "Always"}}};
constexpr std::array<SettingDef, 3> LISTS_AND_LONG_LABELS = {{
    {"hours", "Hour format", SettingKind::TimeFormat{HourFormat::Auto}},
    {"mode", "A choice whose value matches none of its options and whose label is far too long for its row",
     SettingKind::Choice{"neither", OPTIONS}},
    {"flag", "A check box whose label is far too long for the row it sits in, by a good margin",
     SettingKind::Boolean{false}},
}};

TEST_F(DialogTest, LongLabelsKeepTheWindowWidthAndListsGiveTheirSelection) {
    start(server_->display(), LISTS_AND_LONG_LABELS);
    const auto window = wait_for_window("Lumset Settings");
    ASSERT_TRUE(window);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display_, *window, &attributes));
    EXPECT_EQ(attributes.width, 380);
    EXPECT_EQ(attributes.height, 24 + 49 + 49 + 24 + 78);
    // "As in the system" comes back as auto; the list without a selection
    // is left out.
    press(XK_Return);
    EXPECT_EQ(outcome(), "settings: flag=Boolean(false) hours=TimeFormat(Auto)");
}

TEST_F(DialogTest, WithoutADisplayTheToolkitErrorComesBack) {
    start(std::nullopt);
    EXPECT_EQ(outcome(), "error: GTK could not be initialised: cannot open display");
    stop_child();
    start(":4095");
    EXPECT_EQ(outcome(), "error: GTK could not be initialised: cannot open display :4095");
}

}  // namespace
}  // namespace tavrin_windows::config_dialog
