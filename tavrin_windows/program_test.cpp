// The built program on a private X server: its modes, what it draws, its log,
// its exit codes. The clock is pinned with libfaketime, so the pictures show a
// known time and are held against the render tool's composite of that time.

#include "platform/window/testing/user.hpp"
#include "platform/window/testing/xvfb.hpp"
#include "tavrin_windows/builtin_face.hpp"
#include "tavrin_windows/registry_store.hpp"
#include "tavrin_windows/testing/picture.hpp"
#include "tavrin_windows/testing/program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

namespace tavrin_windows {
namespace {

using namespace std::chrono_literals;
using platform::window::testing::Capture;
using tavrin_core::svg::raster::PixelSize;
using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::window::testing::User;
using testing::Program;
using testing::pixels_apart;
using Expected = testing::ExpectedPicture;

// X keysyms.
constexpr std::uint64_t KEY_TAB = 0xff09, KEY_RETURN = 0xff0d, KEY_ESCAPE = 0xff1b, KEY_SPACE = 0x20;
std::uint64_t key_digit(char digit) { return static_cast<std::uint64_t>(digit); }

namespace settings = tavrin_core::settings;

constexpr PixelSize SCREEN{960, 540};
const tavrin_core::ClockTime PINNED{13, 37, 42, 0};

Expected expected_picture(std::string face, const settings::Settings& chosen, PixelSize window) {
    auto expected = testing::expected_picture(std::move(face), chosen, PINNED, window);
    EXPECT_TRUE(expected) << expected.error();
    return std::move(expected).value();  // gtest reports the throw of a missing one
}

// Set TAVRIN_SCREENSHOT_DIR to look at what the program drew.
void save(const Capture& seen, const std::string& name) {
    const char* dir = std::getenv("TAVRIN_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') return;
    auto saved = testing::save_png(seen, (std::filesystem::path(dir) / name).string());
    EXPECT_TRUE(saved) << saved.error();
}

// The files of the shared libraries a process has mapped.
std::vector<std::string> mapped_libraries(pid_t pid) {
    std::istringstream maps(testing::read_text("/proc/" + std::to_string(pid) + "/maps"));
    std::vector<std::string> libraries;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find(".so", path) != std::string::npos) {
            libraries.push_back(line.substr(path));
        }
    }
    return libraries;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(testing::faketime_library().empty()) << "libfaketime is missing: run scripts/setup";
        auto server = platform::window::testing::Xvfb::start(SCREEN.width, SCREEN.height);
        ASSERT_TRUE(server) << server.error();
        server_.emplace(std::move(*server));
        auto user = User::connect(server_->display());
        ASSERT_TRUE(user) << user.error();
        user_.emplace(std::move(*user));
        dir_ = ::testing::TempDir() + "/tavrin_program_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ + "/config");
    }
    void TearDown() override {
        program_.reset();
        user_.reset();
        server_.reset();
        std::filesystem::remove_all(dir_);
    }

    Program& run(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment = {}) {
        environment.emplace("DISPLAY", server_->display());
        environment.emplace("XDG_CONFIG_HOME", dir_ + "/config");
        environment.emplace("TAVRIN_LOG", "info");
        environment.emplace("TAVRIN_LOG_FILE", log_path());
        environment.emplace("TZ", "UTC");
        environment.emplace("LD_PRELOAD", testing::faketime_library());
        environment.emplace("FAKETIME", "2026-12-16 13:37:42");
        environment.emplace("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        auto program = Program::start(TAVRIN_PROGRAM, arguments, environment, dir_);
        EXPECT_TRUE(program) << program.error();
        program_.emplace(std::move(*program));
        return *program_;
    }

    std::string log_path() const { return dir_ + "/log.txt"; }
    std::string log() const { return testing::read_text(log_path()); }

    // Waits until the log holds the text.
    bool wait_for_log(std::string_view text, std::chrono::milliseconds limit = 30s) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > give_up || !program_->running()) return log().find(text) != std::string::npos;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::optional<std::uint64_t> find_window(std::uint64_t parent) { return user_->find_window(parent, "Tavrin"); }

    std::optional<std::uint64_t> wait_for_window(std::uint64_t parent, std::chrono::milliseconds limit = 30s) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto window = find_window(parent)) return window;
            if (std::chrono::steady_clock::now() > give_up || !program_->running()) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Waits until the window shows the picture; the last capture's distance.
    std::size_t wait_for_picture(std::uint64_t window, const Expected& expected, std::chrono::milliseconds limit = 30s) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        std::size_t apart = SIZE_MAX;
        while (std::chrono::steady_clock::now() < give_up && program_->running()) {
            auto seen = platform::window::testing::capture_window(user_->display(), window);
            if (seen) {
                save(*seen, "program_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                ".png");
                apart = pixels_apart(*seen, expected);
                if (apart == 0) break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return apart;
    }

    void press_key() { user_->press_key(KEY_SPACE); }

    Expected builtin_picture(PixelSize window, settings::Settings chosen = {}) {
        return expected_picture(std::string(BUILTIN_FACE_SVG), settings::with_defaults(std::move(chosen), BUILTIN_SETTINGS),
                                window);
    }

    std::uint64_t root() const { return user_->root(); }

    // A viewable top-level window with this title that has the keyboard.
    std::optional<std::uint64_t> wait_for_focused(const std::string& title, std::chrono::milliseconds limit = 30s) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up && program_->running()) {
            const auto found = user_->find_window(root(), title);
            if (found && user_->has_focus(*found)) return found;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    void press(std::uint64_t keysym) { user_->press_key(keysym); }

    // What the settings file holds for the built-in face now.
    settings::Settings stored() {
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        settings::Settings values = registry_store::load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS);
        unsetenv("XDG_CONFIG_HOME");
        return values;
    }

    std::optional<platform::window::testing::Xvfb> server_;
    std::optional<User> user_;
    std::string dir_;
    std::optional<Program> program_;
};

TEST_F(ProgramTest, FullScreenShowsTheTimeAndAKeyEndsTheRun) {
    const Expected expected = builtin_picture(SCREEN);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"/s"}}) {
        Program& program = run(arguments);
        const auto window = wait_for_window(root());
        ASSERT_TRUE(window) << log();
        EXPECT_EQ(wait_for_picture(*window, expected), 0u) << log();
        EXPECT_THAT(log(), HasSubstr("First frame rendered"));
        // The settings dialog's toolkit belongs to "/c" alone.
        EXPECT_THAT(mapped_libraries(program.pid()), Contains(HasSubstr("libEGL")));  // the check sees the clock's
        EXPECT_THAT(mapped_libraries(program.pid()), Not(Contains(ContainsRegex("lib(gtk|gdk)-3"))));
        press_key();
        EXPECT_EQ(program.wait(10s), 0) << log();
        EXPECT_THAT(log(), HasSubstr("Exiting: key pressed"));
        EXPECT_EQ(program.standard_error(), "");
    }
}

// On a CPU adapter every instance of the driver runs a rasteriser thread per
// core for as long as it lives: the clock keeps one.
TEST_F(ProgramTest, TheRunningClockKeepsOneDriverInstance) {
    Program& program = run({"/s"});
    ASSERT_TRUE(wait_for_log("Full size background ready")) << log();
    const auto names = testing::thread_names(program.pid());
    const auto rasterisers = std::count_if(names.begin(), names.end(),
                                           [](const std::string& name) { return name.starts_with("llvmpipe-"); });
    EXPECT_LE(rasterisers, static_cast<long>(std::thread::hardware_concurrency())) << ::testing::PrintToString(names);
}

TEST_F(ProgramTest, PreviewWithoutAHandleEndsAtOnce) {
    Program& program = run({"/p"});
    EXPECT_EQ(program.wait(10s), 1);
    EXPECT_THAT(log(), HasSubstr("ERROR tavrin_windows] Preview mode requires window handle"));
    EXPECT_FALSE(find_window(root()));
}

TEST_F(ProgramTest, PreviewDrawsInsideItsParentAndIgnoresInput) {
    auto parent = platform::window::testing::ForeignWindow::create(server_->display(), 320, 200);
    ASSERT_TRUE(parent) << parent.error();
    Program& program = run({"/p", std::to_string(parent->id())});
    const auto window = wait_for_window(parent->id());
    ASSERT_TRUE(window) << log();
    EXPECT_EQ(wait_for_picture(*window, builtin_picture({320, 200})), 0u) << log();

    press_key();
    user_->move_pointer(10, 10);
    user_->move_pointer(200, 150);
    user_->click(1);
    EXPECT_EQ(program.wait(1s), std::nullopt) << "input ended the preview";

    // The host closes its window: the clock goes with it.
    parent->destroy();
    EXPECT_EQ(program.wait(10s), 0) << log();
    EXPECT_THAT(log(), HasSubstr("Window closed"));
}

TEST_F(ProgramTest, APreviewWhoseParentStartsTinyShowsTheClockOnceItIsLaidOut) {
    auto parent = platform::window::testing::ForeignWindow::create(server_->display(), 1, 1);
    ASSERT_TRUE(parent) << parent.error();
    Program& program = run({"/p", std::to_string(parent->id())});
    const auto window = wait_for_window(parent->id());
    ASSERT_TRUE(window) << log();
    ASSERT_TRUE(wait_for_log("The face cannot be drawn in a window of 1x1")) << log();
    EXPECT_TRUE(program.running());

    // The host lays out its window: the clock window follows, and the face is drawn.
    parent->resize(320, 200);
    EXPECT_EQ(wait_for_picture(*window, builtin_picture({320, 200})), 0u) << log();
    EXPECT_THAT(log(), Not(HasSubstr("Renderer preparation failed")));

    parent->destroy();
    EXPECT_EQ(program.wait(10s), 0) << log();
}

TEST_F(ProgramTest, AnInvalidPreviewHandleShowsAnOrdinaryWindow) {
    Program& program = run({"/p", "1234:"});
    const auto window = wait_for_window(root());
    ASSERT_TRUE(window) << log();
    EXPECT_THAT(log(), HasSubstr("ERROR tavrin_windows] Invalid preview window handle: 1234:"));
    EXPECT_EQ(user_->size_of(*window), (platform::window::PhysicalSize{800, 600}));

    press_key();
    EXPECT_EQ(program.wait(1s), std::nullopt) << "a key closed the window";
    user_->send_close(*window);
    EXPECT_EQ(program.wait(10s), 0) << log();
}

// A face of its own: a green square on a dark ground, its colour an option.
constexpr std::string_view SQUARE_FACE = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">
  <rect width="200" height="100" fill="#203040"/>
  <rect id="square" x="75" y="25" width="50" height="50" fill="#00ff00"/>
  <metadata><tavrin size="80"><option name="backgroundcolor" value="#102030"/></tavrin></metadata>
</svg>)svg";

TEST_F(ProgramTest, AFaceFileIsShownFullScreen) {
    const std::string path = dir_ + "/square.svg";
    std::ofstream(path) << SQUARE_FACE;
    Program& program = run({path});
    const auto window = wait_for_window(root());
    ASSERT_TRUE(window) << log();
    const Expected expected =
        expected_picture(std::string(SQUARE_FACE), settings::with_defaults({}, BUILTIN_SETTINGS), SCREEN);
    EXPECT_EQ(wait_for_picture(*window, expected), 0u) << log();
    press_key();
    EXPECT_EQ(program.wait(10s), 0) << log();
}

TEST_F(ProgramTest, FaceFilesThatCannotBeShown) {
    const std::string notes = dir_ + "/notes.txt";
    std::ofstream(notes) << "not a face";
    Program& refused = run({notes});
    EXPECT_EQ(refused.wait(10s), 1);
    EXPECT_EQ(refused.standard_error(),
              "Error: \"Unsupported file format: " + notes + ". Supported: .svg, .swf, .json\"\n");

    const std::string lottie = dir_ + "/anim.json";
    std::ofstream(lottie) << "{}";
    Program& unsupported = run({lottie});
    EXPECT_EQ(unsupported.wait(10s), 0);
    EXPECT_THAT(log(), HasSubstr("ERROR tavrin_core::app] Renderer creation failed: Lottie format not yet implemented"));

    // Paths ending in .svg that name no file to read: the run ends as for a missing face.
    std::filesystem::create_directory(dir_ + "/folder.svg");
    ASSERT_EQ(::mkfifo((dir_ + "/fifo.svg").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string message;
    } unreadable[] = {
        {dir_ + "/folder.svg", "Failed to load SVG: Not a regular file: a directory"},
        {dir_ + "/fifo.svg", "Failed to load SVG: Not a regular file: a FIFO"},
    };
    for (const auto& face : unreadable) {
        Program& program = run({face.path});
        EXPECT_EQ(program.wait(10s), 0) << face.path;
        EXPECT_THAT(log(), HasSubstr("ERROR tavrin_core::app] Renderer creation failed: " + face.message));
        EXPECT_EQ(program.standard_error(), "") << face.path;
    }
}

// What the libraries under the SVG library report goes to the log file, not to the
// terminal: Pango warns that it cannot scale a font this large, and libxml2 refuses
// to redeclare "lt".
TEST_F(ProgramTest, LibraryMessagesGoToTheLogFile) {
    const std::string path = dir_ + "/huge_text.svg";
    // The text is in an SVG image, drawn at its own size: at 70000 pixels its font is
    // past what FreeType scales, and within what the check lets the library draw.
    std::ofstream(path) << R"svg(<!DOCTYPE svg [<!ENTITY lt "x">]>
<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">
  <rect width="200" height="100" fill="#203040"/>
  <image width="200" height="100" href="data:image/svg+xml,%3Csvg%20xmlns='http://www.w3.org/2000/svg'%20width='2048'
    %20height='1024'%3E%3Ctext%20y='900'%20font-size='70000'%3E8%3C/text%3E%3C/svg%3E"/>
</svg>)svg";
    Program& program = run({path});
    ASSERT_TRUE(wait_for_window(root())) << log();
    ASSERT_TRUE(wait_for_log("First frame rendered")) << log();
    ASSERT_TRUE(wait_for_log("WARN  Pango] failed to create cairo scaled font")) << log();
    press_key();
    EXPECT_EQ(program.wait(10s), 0) << log();
    EXPECT_THAT(log(), HasSubstr("ERROR libxml2] xmlAddEntity: invalid redeclaration of predefined entity"));
    EXPECT_EQ(program.standard_error(), "");
}

// The SVG library runs in a process of the program's own, sandboxed and under a
// memory limit; the program maps none of it. When that process ends, however it
// ends, the clock runs on, a key still ends the run, and no process is left.
TEST_F(ProgramTest, TheDrawingProcessIsSandboxedAndItsEndLeavesTheClockRunning) {
    Program& program = run({"/s"});
    ASSERT_TRUE(wait_for_log("Full size background ready")) << log();
    const auto started = testing::children(program.pid());
    ASSERT_EQ(started.size(), 1u);
    const pid_t drawing = started.front();
    EXPECT_THAT(mapped_libraries(program.pid()), Not(Contains(ContainsRegex("lib(rsvg|gdk_pixbuf)-2"))));
    EXPECT_THAT(mapped_libraries(drawing), Contains(HasSubstr("librsvg-2")));
    EXPECT_EQ(testing::status_line(drawing, "Seccomp:"), "2");
    EXPECT_EQ(testing::status_line(drawing, "NoNewPrivs:"), "1");
    std::istringstream limits(testing::read_text("/proc/" + std::to_string(drawing) + "/limits"));
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max data size")) {
    }
    std::istringstream data(line.substr(std::string_view("Max data size").size()));
    std::uint64_t soft = 0, hard = 0;
    ASSERT_TRUE(data >> soft >> hard) << line;
    EXPECT_LE(soft, std::uint64_t{1} << 30);
    EXPECT_EQ(hard, soft);

    ASSERT_EQ(::kill(drawing, SIGSEGV), 0);
    ASSERT_TRUE(wait_for_log("The drawing process ended: signal 11")) << log();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(program.running());
    // Nothing asked the library for more: no new process.
    EXPECT_EQ(testing::children(program.pid()), std::vector<pid_t>{});
    press_key();
    EXPECT_EQ(program.wait(10s), 0) << log();
    EXPECT_THAT(log(), HasSubstr("Exiting: key pressed"));
    EXPECT_THAT(log(), Not(HasSubstr("ERROR")));
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(drawing)));
}

// Faces that made the SVG library end or exhaust the program when it ran inside it:
// each is refused with an error record or shown, and the run ends with exit code 0,
// never by a signal.
class LibraryFaceTest : public ProgramTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LibraryFaceTest, IsRefusedOrShownAndNeverEndsTheProgram) {
    Program& program = run({std::string(TAVRIN_LIBRARY_FACES) + "/" + GetParam()});
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (program.running() && std::chrono::steady_clock::now() < give_up &&
           log().find("First frame rendered") == std::string::npos) {
        std::this_thread::sleep_for(20ms);
    }
    if (program.running()) {
        ASSERT_THAT(log(), HasSubstr("First frame rendered"));
        press_key();
    } else {
        EXPECT_THAT(log(), ContainsRegex("ERROR tavrin_core::(view|app)\\] Renderer (preparation|creation) failed: "));
    }
    EXPECT_EQ(program.wait(30s), 0) << log();
}

std::vector<std::string> library_faces() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TAVRIN_LIBRARY_FACES)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Faces, LibraryFaceTest, ::testing::ValuesIn(library_faces()),
                         [](const ::testing::TestParamInfo<std::string>& face) {
                             return face.param.substr(0, face.param.find('_'));
                         });

// A face that fails at once ends the run while the driver still loads beside it,
// on the run's X display: the end never closes the display under the driver.
TEST_F(ProgramTest, ARunThatEndsWhileTheDriverLoadsEndsCleanly) {
    std::filesystem::create_directory(dir_ + "/folder.svg");
    // The two meet in a narrow window of time: many runs give it room to show.
    for (int run_number = 0; run_number < 100; ++run_number) {
        Program& program = run({dir_ + "/folder.svg"});
        ASSERT_EQ(program.wait(10s), 0) << "run " << run_number;
    }
}

TEST_F(ProgramTest, SizeFromTheCommandLineAndFromTheStoreChangesTheFaceBox) {
    {
        Program& program = run({"--size", "60"});
        const auto window = wait_for_window(root());
        ASSERT_TRUE(window) << log();
        settings::Settings size60;
        size60.set("size", settings::SettingValue::Number{60});
        EXPECT_EQ(wait_for_picture(*window, builtin_picture(SCREEN, size60)), 0u) << log();
        press_key();
        EXPECT_EQ(program.wait(10s), 0);
    }
    {
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        settings::Settings stored;
        stored.set("size", settings::SettingValue::Number{70});
        ASSERT_TRUE(registry_store::save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, stored));
        unsetenv("XDG_CONFIG_HOME");
        Program& program = run({});
        const auto window = wait_for_window(root());
        ASSERT_TRUE(window) << log();
        EXPECT_EQ(wait_for_picture(*window, builtin_picture(SCREEN, stored)), 0u) << log();
        press_key();
        EXPECT_EQ(program.wait(10s), 0);
    }
}

TEST_F(ProgramTest, WithoutAGpuTheMessageScreenIsShown) {
    Program& program = run({}, {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"}});
    const auto window = wait_for_window(root());
    ASSERT_TRUE(window) << log();
    ASSERT_TRUE(wait_for_log("No GPU, showing a message instead of the clock: Failed to find adapter: ")) << log();
    // Black around the logo, the logo filling most of its square (side 0.2 x
    // min(W, H), top-left corner at ((W - side) / 2, H / 2 - side)).
    const auto shows_message = [&] {
        auto seen = platform::window::testing::capture_window(user_->display(), *window);
        if (!seen) return false;
        save(*seen, "program_no_gpu.png");
        const std::uint32_t side = SCREEN.height / 5, left = (SCREEN.width - side) / 2, top = SCREEN.height / 2 - side;
        std::uint32_t lit = 0;
        for (std::uint32_t y = top; y < top + side; ++y) {
            for (std::uint32_t x = left; x < left + side; ++x) lit += seen->at(x, y) != 0;
        }
        return seen->at(5, 5) == 0 && lit > side * side / 2;
    };
    bool shown = false;
    for (int i = 0; i < 600 && !(shown = shows_message()); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(shown);
    press_key();
    EXPECT_EQ(program.wait(10s), 0) << log();
}

TEST_F(ProgramTest, ArgumentsThatAreNotUtf8OrVeryManyLeaveTheDefaults) {
    std::vector<std::string> arguments{"\xff\xfe", "--size", "\xff", "--hourcolor", "\xc3\x28"};
    arguments.insert(arguments.end(), 100'000, "--x");
    Program& program = run(arguments);
    const auto window = wait_for_window(root());
    ASSERT_TRUE(window) << log();
    EXPECT_EQ(wait_for_picture(*window, builtin_picture(SCREEN)), 0u) << log();
    EXPECT_THAT(log(), HasSubstr("--size needs"));
    EXPECT_THAT(log(), HasSubstr("--hourcolor needs"));
    press_key();
    EXPECT_EQ(program.wait(10s), 0) << log();
}

// --- The settings dialog ---------------------------------------------------

TEST_F(ProgramTest, TheDialogOpensOnSecondsAndEscWritesNothing) {
    Program& program = run({"/c"});
    const auto dialog = wait_for_focused("Lumset Settings");
    ASSERT_TRUE(dialog) << log();
    EXPECT_EQ(user_->size_of(*dialog), (platform::window::PhysicalSize{380, 371}));
    // Once painted, the dialog can be looked at.
    for (int i = 0; i < 500; ++i) {
        auto seen = platform::window::testing::capture_window(user_->display(), *dialog);
        if (seen && std::any_of(seen->pixels.begin(), seen->pixels.end(), [](std::uint32_t p) { return p != 0; })) {
            save(*seen, "program_dialog.png");
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    press(KEY_ESCAPE);
    EXPECT_EQ(program.wait(10s), 0) << log();
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/config/tavrin/registry.reg"));
}

TEST_F(ProgramTest, SpaceThenEnterStoresSecondsOff) {
    Program& program = run({"/c"});
    ASSERT_TRUE(wait_for_focused("Lumset Settings")) << log();
    // The focus is on "Seconds": Space unticks it.
    press(KEY_SPACE);
    press(KEY_RETURN);
    EXPECT_EQ(program.wait(10s), 0) << log();
    const settings::Settings values = stored();
    EXPECT_EQ(values.boolean("seconds"), false);
    EXPECT_EQ(values.number("size"), 90);
    EXPECT_EQ(values.color("hourcolor"), std::nullopt);  // the default is not stored
}

TEST_F(ProgramTest, ASizeOutOfRangeIsRefusedAndTheFocusGoesBackToIt) {
    Program& program = run({"/c"});
    ASSERT_TRUE(wait_for_focused("Lumset Settings")) << log();
    // From "Seconds" the next control is the size box, its text selected.
    press(KEY_TAB);
    press(key_digit('1'));
    press(key_digit('2'));
    press(key_digit('0'));
    press(KEY_RETURN);
    const auto message = wait_for_focused("Size, % (50 to 100):");
    ASSERT_TRUE(message) << log();
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(stored().empty());

    // Closing the message puts the focus back in the size box with its text
    // selected, so the next digits replace it.
    press(KEY_RETURN);
    ASSERT_TRUE(wait_for_focused("Lumset Settings"));
    press(key_digit('7'));
    press(key_digit('5'));
    press(KEY_RETURN);
    EXPECT_EQ(program.wait(10s), 0) << log();
    EXPECT_EQ(stored().number("size"), 75);
}

TEST_F(ProgramTest, ASaveThatFailsIsToldAndTheRunEndsNormally) {
    // A settings file that does not parse is never replaced.
    const std::string file = dir_ + "/config/tavrin/registry.reg";
    std::filesystem::create_directories(dir_ + "/config/tavrin");
    std::ofstream(file) << "not a registry file\n";
    Program& program = run({"/c"});
    ASSERT_TRUE(wait_for_focused("Lumset Settings")) << log();
    press(KEY_RETURN);
    ASSERT_TRUE(wait_for_focused("Cannot save settings")) << log();
    EXPECT_THAT(log(), HasSubstr("ERROR tavrin_windows] Cannot save settings: The registry file " + file +
                                 " cannot be read (line 1: "));
    EXPECT_TRUE(program.running());
    press(KEY_RETURN);
    EXPECT_EQ(program.wait(10s), 0) << log();
    EXPECT_EQ(testing::read_text(file), "not a registry file\n");
    EXPECT_EQ(program.standard_error(), "");
}

TEST_F(ProgramTest, WithoutAModuleOfItsBuildTheDialogIsLoggedAndTheRunEnds) {
    // The program alone in a folder of its own, then beside a library that is no
    // dialog, then beside the dialog of another build.
    const std::string folder = (std::filesystem::path(dir_) / "bin").lexically_normal().string();
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(TAVRIN_PROGRAM, folder + "/tavrin");
    const struct {
        std::function<void()> prepare;
        std::string message;
    } cases[] = {
        {[] {}, folder + "/tavrin_config_dialog.so: cannot open shared object file: No such file or directory"},
        {[&] { std::filesystem::copy_file(testing::faketime_library(), folder + "/tavrin_config_dialog.so"); },
         folder + "/tavrin_config_dialog.so is not the settings dialog of this program"},
        {[&] {
             std::filesystem::copy_file(TAVRIN_DIALOG_OTHER_BUILD, folder + "/tavrin_config_dialog.so",
                                        std::filesystem::copy_options::overwrite_existing);
         },
         folder + "/tavrin_config_dialog.so is the settings dialog of another build of this program"},
    };
    for (const auto& c : cases) {
        c.prepare();
        auto started = Program::start(folder + "/tavrin", {"/c"},
                                      {{"DISPLAY", server_->display()},
                                       {"XDG_CONFIG_HOME", dir_ + "/config"},
                                       {"TAVRIN_LOG_FILE", log_path()}},
                                      dir_);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(started->wait(10s), 0);
        EXPECT_THAT(log(), HasSubstr("ERROR tavrin_windows] Cannot show settings dialog: " + c.message));
    }
}

TEST_F(ProgramTest, WithoutADisplayTheDialogIsLoggedAndTheRunEnds) {
    Program& program = run({"/c"}, {{"DISPLAY", ""}});
    EXPECT_EQ(program.wait(10s), 0);
    EXPECT_THAT(log(), HasSubstr("ERROR tavrin_windows] Cannot show settings dialog: GTK could not be initialised"));
}

}  // namespace
}  // namespace tavrin_windows
