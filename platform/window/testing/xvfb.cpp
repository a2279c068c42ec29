/*
 * Starts a private Xvfb server and learns which display it took by reading the -displayfd pipe. It
 * then stops the server with SIGTERM and reaps it. ForeignWindow is a mapped window on its own
 * connection, so a test can resize or destroy it as another client would. capture_window reads a
 * window's pixels back through XGetImage into a row-major Capture.
 */
#include "platform/window/testing/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

extern char** environ;

namespace platform::window::testing {
namespace {

// Reads the display number that Xvfb writes once it accepts connections.
std::expected<std::string, std::string> read_display_number(int fd) {
    using namespace std::chrono;
    // One deadline covers the whole read, so each poll waits only for the time left.
    const auto give_up = steady_clock::now() + seconds(20);
    std::string text;
    // Xvfb ends the number with a newline, and it may arrive over several reads.
    while (text.find('\n') == std::string::npos) {
        const auto left = duration_cast<milliseconds>(give_up - steady_clock::now()).count();
        if (left <= 0) return std::unexpected(std::string("Xvfb did not start in time"));
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout loops back, and the deadline check above then returns the error.
        if (ready <= 0) continue;
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is end of file: the parent closed its copy of the write end, so this happens
        // only once Xvfb has exited.
        if (n <= 0) return std::unexpected(std::string("Xvfb ended before it named its display"));
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // For example, "99\n" read from the pipe gives ":99".
    return ":" + text.substr(0, text.find('\n'));
}

}  // namespace

std::expected<Xvfb, std::string> Xvfb::start(std::uint32_t width, std::uint32_t height) {
    int fds[2];
    if (pipe(fds) != 0) return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
    // The read end is not inherited by Xvfb; the write end is, without close-on-exec, so Xvfb can
    // write to the number given with -displayfd.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd_text = std::to_string(fds[1]);
    const std::string screen = fmt::format("{}x{}x24", width, height);
    // -noreset keeps the server running after its last client disconnects, so tests can open and
    // close connections freely.
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                          "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its complaints about socket directories are not the tests' business.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed, so the pipe reaches end of file when Xvfb
    // dies.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return std::unexpected(fmt::format("Cannot start Xvfb: {}", std::strerror(spawned)));
    }
    auto display = read_display_number(fds[0]);
    close(fds[0]);
    // The object is built before the error check, so on a failed read its destructor still kills
    // and reaps the spawned process.
    Xvfb server(pid, display.value_or(""));
    if (!display) return std::unexpected(display.error());
    return server;
}

// The moved-from server gets pid 0, so its destructor's stop() does nothing.
Xvfb::Xvfb(Xvfb&& other) noexcept : pid_(std::exchange(other.pid_, 0)), display_(std::move(other.display_)) {}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // The wait is retried when a signal interrupts it, so the process is reaped and leaves no
    // zombie.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // With pid_ at 0, a later stop() or the destructor does nothing.
    pid_ = 0;
}

std::expected<ForeignWindow, std::string> ForeignWindow::create(const std::string& display_name,
                                                               std::uint32_t width, std::uint32_t height) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return std::unexpected(fmt::format("Cannot open {}", display_name));
    const ::Window id = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, id);
    // The window exists and is mapped on the server before its id goes to another connection.
    XSync(display, False);
    return ForeignWindow(display, id);
}

ForeignWindow::ForeignWindow(ForeignWindow&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)), id_(other.id_), destroyed_(other.destroyed_) {}

ForeignWindow::~ForeignWindow() {
    // Closing the connection lets the server free what the client made, the window among them,
    // unless destroy() already did.
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void ForeignWindow::resize(std::uint32_t width, std::uint32_t height) {
    XResizeWindow(static_cast<Display*>(display_), id_, width, height);
    XSync(static_cast<Display*>(display_), False);
}

void ForeignWindow::destroy() {
    // A moved-from object has no display, and a second destroy() is skipped.
    if (display_ == nullptr || destroyed_) return;
    XDestroyWindow(static_cast<Display*>(display_), id_);
    XSync(static_cast<Display*>(display_), False);
    destroyed_ = true;
}

std::expected<Capture, std::string> capture_window(void* native_display, std::uint64_t window) {
    auto* display = static_cast<Display*>(native_display);
    XWindowAttributes attributes{};
    // Fails when the window no longer exists.
    if (!XGetWindowAttributes(display, window, &attributes)) return std::unexpected(std::string("no such window"));
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::unexpected(std::string("XGetImage failed (is the window viewable?)"));
    Capture capture{static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height), {}};
    // Row-major: at(x, y) reads index y * width + x, so in a 4×3 capture pixel (1, 2) is index 9.
    capture.pixels.reserve(std::size_t{capture.width} * capture.height);
    for (std::uint32_t y = 0; y < capture.height; ++y) {
        for (std::uint32_t x = 0; x < capture.width; ++x) {
            // Only the low 24 bits are kept, the 0x00RRGGBB form the header describes.
            capture.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y))) &
                                     0xFFFFFFu);
        }
    }
    XDestroyImage(image);
    return capture;
}

}  // namespace platform::window::testing
