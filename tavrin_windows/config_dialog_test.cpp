#include "tavrin_windows/config_dialog.hpp"

#include "platform/window/testing/user.hpp"
#include "platform/window/testing/xvfb.hpp"
#include "tavrin_windows/builtin_face.hpp"

#include <gtest/gtest.h>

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
using platform::window::PhysicalSize;
using platform::window::testing::User;
using Window = std::uint64_t;

// X keysyms.
constexpr std::uint64_t KEY_TAB = 0xff09, KEY_RETURN = 0xff0d, KEY_ESCAPE = 0xff1b, KEY_SPACE = 0x20,
                        KEY_SHIFT = 0xffe1, KEY_0 = 0x30;

// Generous: a loaded machine may take a while to start GTK.
constexpr auto DEADLINE = 20s;

using Outcome = std::expected<std::optional<Settings>, std::string>;

// The outcome as one line, so the child can hand it over a pipe.
std::string describe(const Outcome& outcome) {
    if (!outcome) return "error: " + outcome.error();
    if (!*outcome) return "nothing";
    std::string text = "settings:";
    for (const auto& [key, value] : **outcome) text += " " + key + "=" + value.fmt_debug();
    return text;
}

std::expected<void, std::string> stored_fine(const Settings&) { return {}; }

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
        auto user = User::connect(server_->display());
        ASSERT_TRUE(user) << user.error();
        user_.emplace(std::move(*user));
    }

    void TearDown() override {
        stop_child();
        user_.reset();
        server_.reset();
    }

    // Loads the dialog's module and starts its dialog in a child with the given
    // display name (nothing: no display at all). `save` stores what OK gives.
    void start(std::optional<std::string> display, std::span<const SettingDef> schema = BUILTIN_SETTINGS,
               const Settings& current = {}, const SaveSettings& save = stored_fine) {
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
            const auto module = load_module();
            const std::string text =
                module ? describe((*module)->show_settings_dialog(BUILTIN_FACE_ID, "2.9.0-1", "Test notice", schema,
                                                                  current, save))
                       : "no module: " + module.error();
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

    std::optional<Window> find_window(const std::string& title) { return user_->find_window(user_->root(), title); }
    bool has_focus(Window window) { return user_->has_focus(window); }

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

    void press(std::uint64_t keysym) { user_->press_key(keysym); }

    void press_times(std::uint64_t keysym, int times, bool shift = false) {
        if (shift) user_->key_down(KEY_SHIFT);
        for (int i = 0; i < times; ++i) press(keysym);
        if (shift) user_->key_up(KEY_SHIFT);
    }

    void type(std::string_view digits) {
        for (char c : digits) press(KEY_0 + static_cast<std::uint64_t>(c - '0'));
    }

    void send_close(Window window) { user_->send_close(window); }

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
    std::optional<User> user_;
    pid_t child_ = 0;
    int result_fd_ = -1;
};

TEST_F(DialogTest, OpensTitledAtItsClientSizeWithTheFocusOnTheCheckBox) {
    start();
    const auto window = wait_for_window("Lumset Settings");
    ASSERT_TRUE(window) << "no focused dialog window";
    EXPECT_EQ(user_->size_of(*window), (PhysicalSize{380, 371}));

    // Space toggles the focused "Seconds"; Enter is OK.
    press(KEY_SPACE);
    press(KEY_RETURN);
    EXPECT_EQ(outcome(), "settings: seconds=Boolean(false) size=Number(90)");
}

TEST_F(DialogTest, EnterAtOnceGivesTheStoredAndDefaultValues) {
    Settings stored;
    stored.set("hourcolor", tavrin_core::settings::SettingValue::Color{{1, 2, 3}});
    stored.set("size", tavrin_core::settings::SettingValue::Number{60});
    start(server_->display(), BUILTIN_SETTINGS, stored);
    ASSERT_TRUE(wait_for_window("Lumset Settings"));
    press(KEY_RETURN);
    EXPECT_EQ(outcome(), "settings: hourcolor=Color((1, 2, 3)) seconds=Boolean(true) size=Number(60)");
}

TEST_F(DialogTest, EscCloseAndCancelGiveNothing) {
    const std::function<void(Window)> ways[] = {
        [&](Window) { press(KEY_ESCAPE); },
        [&](Window window) { send_close(window); },
        // Tab goes from "Seconds" to the size box, OK and Cancel; Enter
        // presses the focused push button.
        [&](Window) {
            for (int i = 0; i < 3; ++i) press(KEY_TAB);
            press(KEY_RETURN);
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
    press(KEY_TAB);
    type("55");  // the size box's text is selected when Tab reaches it
    press(KEY_TAB);
    press(KEY_RETURN);  // on "OK"
    EXPECT_EQ(outcome(), "settings: seconds=Boolean(true) size=Number(55)");
}

TEST_F(DialogTest, ANumberOutOfRangeShowsTheMessageAndKeepsTheDialogOpen) {
    start();
    const auto dialog = wait_for_window("Lumset Settings");
    ASSERT_TRUE(dialog);
    press(KEY_TAB);
    type("120");
    press(KEY_RETURN);

    const auto message = wait_for_window("Size, % (50 to 100):");
    ASSERT_TRUE(message) << "no message titled with the row's label";
    EXPECT_TRUE(no_outcome_yet());
    press(KEY_RETURN);  // the message's OK

    ASSERT_TRUE(wait_until([&] { return !find_window("Size, % (50 to 100):") && has_focus(*dialog); }));
    EXPECT_TRUE(no_outcome_yet());
    // The focus is back in the size box, its text selected: typing replaces it.
    type("75");
    press(KEY_RETURN);
    EXPECT_EQ(outcome(), "settings: seconds=Boolean(true) size=Number(75)");
}

TEST_F(DialogTest, ASaveThatFailsIsToldOverTheDialogUntilClosed) {
    start(server_->display(), BUILTIN_SETTINGS, {}, [](const Settings&) -> std::expected<void, std::string> {
        return std::unexpected("No space left on device (os error 28)");
    });
    const auto dialog = wait_for_window("Lumset Settings");
    ASSERT_TRUE(dialog);
    press(KEY_RETURN);
    const auto message = wait_for_window("Cannot save settings");
    ASSERT_TRUE(message) << "no message that the settings were not kept";
    EXPECT_TRUE(no_outcome_yet());
    press(KEY_RETURN);  // the message's OK ends the dialog
    EXPECT_EQ(outcome(), "settings: seconds=Boolean(true) size=Number(90)");
}

TEST_F(DialogTest, DefaultWritesTheDefaultOverTypedText) {
    start();
    ASSERT_TRUE(wait_for_window("Lumset Settings"));
    press_times(KEY_TAB, 3, true);  // back from "Seconds" to the second ring colour's text box
    type("123456");
    press_times(KEY_TAB, 2);  // "Default"
    press(KEY_SPACE);
    press_times(KEY_TAB, 3);  // "Seconds", the size box, "OK"
    press(KEY_RETURN);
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
        press(KEY_SPACE);
        ASSERT_TRUE(wait_for_window("Color")) << "no colour chooser";
        keys();
        ASSERT_TRUE(wait_until([&] { return !find_window("Color") && has_focus(*dialog); }));
    };
    press_times(KEY_TAB, 11, true);  // the background colour's "Choose..."
    choose([&] { press_times(KEY_RETURN, 2); });
    press_times(KEY_TAB, 3);  // the hour colour's "Choose..."
    // The first swatch is already selected only if the chooser opened on it.
    choose([&] { press(KEY_RETURN); });
    press_times(KEY_TAB, 3);  // the minute colour's "Choose..."
    choose([&] { press(KEY_ESCAPE); });
    press_times(KEY_TAB, 2);  // the second ring colour's text box
    press(KEY_RETURN);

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
    EXPECT_EQ(user_->size_of(*window), (PhysicalSize{380, 24 + 49 + 49 + 24 + 78}));
    // "As in the system" comes back as auto; the list without a selection
    // is left out.
    press(KEY_RETURN);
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
