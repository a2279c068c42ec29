/*
 * Tests the drawing process from the outside: what happens when it crashes, aborts, exceeds its
 * memory limit or deadline, serves threads at once, runs sandboxed, starts clean and outlives its
 * program, plus the framing of the protocol both sides speak. The fixture points the process at
 * the testing executable, which also answers test-only messages (sleep, abort, allocate, probe the
 * sandbox). Tests drive it through drawing::request and through the trees of the library, and read
 * back its pid, /proc entries and ended_count. Each test ends by restoring empty settings, which
 * stops any process it started.
 */
#include "platform/svglib/drawing.hpp"

#include "platform/log/log.hpp"
#include "platform/svglib/internal/drawing.hpp"
#include "platform/svglib/internal/protocol.hpp"
#include "platform/svglib/svglib.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace platform::svglib {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using protocol::Message;
using protocol::Writer;

// Every failure caused by the process ending carries this prefix, and the tests append the
// expected cause, such as "signal 11".
constexpr std::string_view ENDED = "the SVG library ended while drawing the face: ";

// The drawing process that also serves the requests only tests send, for the
// length of one test.
class DrawingProcess : public ::testing::Test {
protected:
    // Every test starts from the default limits on the testing executable, and TearDown's empty
    // settings stop that process, so no test inherits another's process.
    void SetUp() override { use(drawing::default_limits()); }
    void TearDown() override { drawing::configure({}); }

    // configure stops a process that runs under other limits, so the next request starts a new one
    // under these.
    static void use(drawing::Limits limits) {
        drawing::configure({TAVRIN_DRAWING_TESTING, limits});
    }
    static void use_deadline(std::chrono::milliseconds deadline) {
        use({drawing::default_limits().memory_bytes, deadline});
    }

    // A request and the name of its reply's message, or why the process ended.
    static std::expected<Message, std::string> ask(const Writer& request) {
        // A failed request gives only its message text, which tests compare whole against ENDED
        // plus the cause.
        auto reply = drawing::request(request);
        if (!reply) return std::unexpected(reply.error().message);
        return reply->frame.message();
    }

    // A zero-length sleep makes a request start a process if none runs, so a pid exists to read; 0
    // stands for none, which callers catch with ASSERT_GT.
    static pid_t running_process() {
        EXPECT_EQ(ask(Writer(Message::TestSleep).u32(0)), Message::Done);
        const auto pid = drawing::process_id();
        EXPECT_TRUE(pid);
        return pid.value_or(0);
    }

    static Tree tree_of(std::string text) {
        // This goes through the same read-then-parse path as a face, so the tree's drawing is held
        // by the process running at the time.
        auto checked = CheckedText::read(std::move(text));
        EXPECT_TRUE(checked) << checked.error();
        auto tree = Tree::parse(std::move(*checked));
        EXPECT_TRUE(tree) << tree.error();
        return std::move(*tree);
    }

    // A line of the process's status ("Seccomp:"), without its name.
    static std::string status_of(pid_t pid, std::string_view name) {
        std::ifstream status(fmt::format("/proc/{}/status", pid));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with(name)) {
                // The value starts past the blanks after the name, so "Seccomp:\t2" yields "2"; a
                // line with nothing after the name yields an empty string.
                const auto value = line.find_first_not_of(" \t", name.size());
                return value == std::string::npos ? std::string() : line.substr(value);
            }
        }
        return {};
    }
};

const std::string SQUARE = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                           R"(<g id="square"><rect width="5" height="5" fill="red"/></g></svg>)";

TEST_F(DrawingProcess, ACrashEndsOnlyTheDrawingProcessAndANewOneServesWhatComesAfter) {
    const Tree before = tree_of(SQUARE);
    const pid_t first = running_process();
    ASSERT_GT(first, 0);
    // The count is taken before the kill so that the test can show exactly one ending was
    // recorded.
    const std::uint64_t ended = drawing::ended_count();
    // Killed while it works on a request, as a crash of the library would end it.
    auto slow = std::async(std::launch::async, [] { return ask(Writer(Message::TestSleep).u32(60'000)); });
    // The pause lets the slow request reach the process, so the kill hits work in flight rather
    // than an idle process.
    std::this_thread::sleep_for(100ms);
    // SIGSEGV is signal 11, which is the number the failure message must name.
    ASSERT_EQ(kill(first, SIGSEGV), 0);
    EXPECT_EQ(slow.get(), std::unexpected(fmt::format("{}signal 11", ENDED)));
    EXPECT_EQ(drawing::ended_count(), ended + 1);

    // What it held is gone, and says why; nothing tries it again.
    const auto box = before.layer_box("square");
    ASSERT_FALSE(box);
    EXPECT_TRUE(box.error().is_ended());
    EXPECT_EQ(box.error().message(), fmt::format("{}signal 11", ENDED));
    auto pixmap = raster::Pixmap::create(10, 10);
    ASSERT_TRUE(pixmap);
    EXPECT_TRUE(before.render(*pixmap, raster::Transform::identity()).error().is_ended());
    EXPECT_EQ(drawing::process_id(), std::nullopt);

    // A new process for new drawings.
    const Tree after = tree_of(SQUARE);
    EXPECT_EQ(after.layer_box("square"), (Rect{0, 0, 5, 5}));
    EXPECT_NE(drawing::process_id(), first);
    EXPECT_EQ(drawing::ended_count(), ended + 1);
}

TEST_F(DrawingProcess, AnAbortSaysWhichSignalEndedIt) {
    EXPECT_EQ(ask(Writer(Message::TestAbort)), std::unexpected(fmt::format("{}signal 6", ENDED)));
    EXPECT_EQ(ask(Writer(Message::TestSleep).u32(0)), Message::Done);
}

TEST_F(DrawingProcess, MemoryPastItsLimitEndsItAndSaysSo) {
    // 128u << 20 is 134217728 bytes, so 32 MB fits and 256 MB does not; the message gives the
    // limit in MB, and the third request shows a fresh process serves again.
    use({128u << 20, drawing::default_limits().deadline});
    EXPECT_EQ(ask(Writer(Message::TestAllocate).u32(32)), Message::Done);
    EXPECT_EQ(ask(Writer(Message::TestAllocate).u32(256)),
              std::unexpected(fmt::format("{}it needed more than 128 MB", ENDED)));
    EXPECT_EQ(ask(Writer(Message::TestAllocate).u32(32)), Message::Done);
}

TEST_F(DrawingProcess, ARequestPastItsDeadlineEndsIt) {
    const pid_t slow = running_process();
    ASSERT_GT(slow, 0);
    // The new deadline stops the process found above (its limits differ), so kill(slow, 0) failing
    // afterwards shows it is gone; 300 ms is reported as "0.3 s".
    use_deadline(300ms);
    EXPECT_EQ(ask(Writer(Message::TestSleep).u32(60'000)), std::unexpected(fmt::format("{}it took more than 0.3 s", ENDED)));
    EXPECT_NE(kill(slow, 0), 0);
    use_deadline(drawing::default_limits().deadline);
    EXPECT_EQ(ask(Writer(Message::TestSleep).u32(10)), Message::Done);
}

// Threads that draw at once are each served on a connection of their own: one
// waiting for a slow request holds up no other.
TEST_F(DrawingProcess, ThreadsAreServedSideBySide) {
    // Against a 2000 ms sleep, the parse and layer_box must finish within 1900 ms while the sleep
    // is still pending; served in turn, they would wait out the sleep.
    auto slow = std::async(std::launch::async, [] { return ask(Writer(Message::TestSleep).u32(2000)); });
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    const Tree tree = tree_of(SQUARE);
    EXPECT_EQ(tree.layer_box("square"), (Rect{0, 0, 5, 5}));
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "served after the slow request";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_EQ(slow.get(), Message::Done);
}

TEST_F(DrawingProcess, TheSandboxRefusesSocketsFilesProgramsAndSignals) {
    auto reply = drawing::request(Writer(Message::TestSandbox));
    ASSERT_TRUE(reply) << reply.error().message;
    // The reply holds one u8 per probe, in the order of probes, with 1 meaning refused; complete()
    // checks that nothing follows the six fields.
    protocol::Reader in = reply->frame.fields();
    const char* probes[] = {"a socket", "a file created", "a file opened to write", "a program run",
                            "a signal to the program", "a file removed"};
    for (const char* probe : probes) EXPECT_EQ(in.u8(), 1) << probe << " was let through";
    EXPECT_TRUE(in.complete());
    EXPECT_FALSE(std::filesystem::exists("/tmp/tavrin_drawing_probe"));

    const pid_t pid = *drawing::process_id();
    // In /proc status, Seccomp 2 means a filter is in force and NoNewPrivs 1 means exec cannot
    // gain privileges.
    EXPECT_EQ(status_of(pid, "Seccomp:"), "2");
    EXPECT_EQ(status_of(pid, "NoNewPrivs:"), "1");
}

// It keeps nothing of the program's but what it was given: no other descriptor,
// no variable the libraries do not read, and a limit on its memory.
TEST_F(DrawingProcess, StartsWithNothingButWhatItNeeds) {
    // The variable and the descriptor exist before the process starts, because the 100 MB limit
    // below differs from the default and so forces a new one.
    setenv("TAVRIN_DRAWING_TEST_SECRET", "kept from it", 1);
    const int leaked = open("/dev/zero", O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 0);
    use({100u << 20, drawing::default_limits().deadline});
    const pid_t pid = running_process();

    std::ifstream environ_file(fmt::format("/proc/{}/environ", pid));
    std::stringstream environment;
    environment << environ_file.rdbuf();
    EXPECT_THAT(environment.str(), ::testing::Not(HasSubstr("TAVRIN_DRAWING_TEST_SECRET")));
    if (const char* home = std::getenv("HOME")) {
        EXPECT_THAT(environment.str(), HasSubstr(fmt::format("HOME={}", home)));
    }

    for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
        const int fd = std::stoi(entry.path().filename());
        const auto target = std::filesystem::read_symlink(entry.path()).string();
        // Descriptors 0 to 2 are skipped; any other that is not a socket, such as the /dev/zero
        // one, fails the check.
        if (fd <= 2) continue;
        // The control socket and the connections.
        EXPECT_THAT(target, StartsWith("socket:")) << "descriptor " << fd;
    }
    close(leaked);
    unsetenv("TAVRIN_DRAWING_TEST_SECRET");

    std::ifstream limits(fmt::format("/proc/{}/limits", pid));
    std::string line;
    // The memory limit shows as the "Max data size" row, which must contain 104857600 (100u <<
    // 20).
    while (std::getline(limits, line) && !line.starts_with("Max data size")) {
    }
    EXPECT_THAT(line, HasSubstr(std::to_string(100u << 20)));
}

TEST_F(DrawingProcess, EndsWhenTheProgramEndsHoweverItEnds) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The child stands for a whole program with its own drawing process and sends that process's
    // pid over the pipe; pause holds it until SIGKILL, so none of its cleanup runs.
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // A program that starts its drawing process and is then killed outright.
        const auto reply = drawing::request(Writer(Message::TestSleep).u32(0));
        const pid_t drawing_pid = reply ? drawing::process_id().value_or(0) : 0;
        (void)!write(pipe_fds[1], &drawing_pid, sizeof drawing_pid);
        pause();
        _exit(0);
    }
    close(pipe_fds[1]);
    pid_t drawing_pid = 0;
    ASSERT_EQ(read(pipe_fds[0], &drawing_pid, sizeof drawing_pid), static_cast<ssize_t>(sizeof drawing_pid));
    close(pipe_fds[0]);
    ASSERT_GT(drawing_pid, 0);
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    bool gone = false;
    // This polls up to 100 times 50 ms, 5 s in all; a zombie counts as gone because the process
    // has ended and only awaits reaping.
    for (int i = 0; i < 100 && !gone; ++i) {
        std::this_thread::sleep_for(50ms);
        gone = !std::filesystem::exists(fmt::format("/proc/{}", drawing_pid)) ||
               status_of(drawing_pid, "State:").starts_with("Z");
    }
    EXPECT_TRUE(gone);
}

// What the process writes as it dies (a panic's message) is in the log.
TEST_F(DrawingProcess, WhatItWritesIsInTheLog) {
    log::Capture capture;
    // 1u << 14 MB is 16 GB, past the default limit, which the message gives as memory_bytes >> 20
    // MB.
    EXPECT_EQ(ask(Writer(Message::TestAllocate).u32(1u << 14)), std::unexpected(fmt::format(
                                                                     "{}it needed more than {} MB", ENDED,
                                                                     drawing::default_limits().memory_bytes >> 20)));
    bool written = false;
    // The allocation failure the process prints as it dies must reach the log under the drawing
    // target.
    for (const auto& record : capture.records()) {
        written = written || (record.target == "platform::svglib::drawing" &&
                              record.message.find("failed to allocate") != std::string::npos);
    }
    EXPECT_TRUE(written);
}

// Each side reads the other's frames as outside input.
TEST(DrawingProtocol, FramesThatDoNotHoldTogetherAreRefused) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A socket pair stands in for both sides; 64 is the largest frame receive takes.
    const protocol::Fd mine(pair[0]), theirs(pair[1]);
    ASSERT_TRUE(protocol::send(theirs.get(), Writer(Message::Answer).u8(1).text("id")));
    auto frame = protocol::receive(mine.get(), 64);
    ASSERT_TRUE(frame);
    protocol::Reader in = frame->fields();
    EXPECT_EQ(in.u8(), 1);
    EXPECT_EQ(in.text(), "id");
    EXPECT_TRUE(in.complete());

    // Longer than the reader takes.
    ASSERT_TRUE(protocol::send(theirs.get(), Writer(Message::Answer).text(std::string(100, 'x'))));
    // A 100-character text makes the frame longer than 64, so receive refuses it rather than
    // reading it.
    EXPECT_EQ(protocol::receive(mine.get(), 64), std::unexpected(protocol::ReadFailure::Malformed));
    // A text that claims more than its frame holds.
    protocol::Reader short_text(std::string_view("\xFF\x00\x00\x00x", 5));
    EXPECT_EQ(short_text.text(), "");
    EXPECT_FALSE(short_text.complete());
    // Nothing more comes: the wait ends at the deadline.
    int quiet[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
    const protocol::Fd quiet_mine(quiet[0]);
    protocol::Fd quiet_theirs(quiet[1]);
    // Nothing was sent, so receive gives up at the 50 ms deadline.
    EXPECT_EQ(protocol::receive(quiet_mine.get(), 64, std::chrono::steady_clock::now() + 50ms),
              std::unexpected(protocol::ReadFailure::TimedOut));
    // Half a frame, then the end.
    ASSERT_EQ(write(quiet_theirs.get(), "\x08\x00\x00\x00\x12", 5), 5);
    // Replacing the Fd ends the writing side after only the start of a frame, so receive reports
    // Closed rather than waiting for the rest.
    quiet_theirs = protocol::Fd();
    EXPECT_EQ(protocol::receive(quiet_mine.get(), 64), std::unexpected(protocol::ReadFailure::Closed));
}

}  // namespace
}  // namespace platform::svglib
