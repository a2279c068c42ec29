// tavrin_drawing: the program's drawing process. The program starts it with the
// control socket as descriptor 3 and its standard error as a pipe it reads:
//
//     tavrin_drawing --parent PID --memory BYTES [--system-fonts]
//
// It lives as long as the program that started it, under a memory limit, and reads
// faces only once the sandbox is in place; whatever the SVG library does to it, the
// program sees only this process end.

#include "platform/memory/memory.hpp"
#include "platform/svglib/library/drawing.hpp"
#include "platform/svglib/library/library_log.hpp"
#include "platform/svglib/library/sandbox.hpp"
#include "platform/svglib/library/server.hpp"

#include <fontconfig/fontconfig.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <new>
#include <string_view>

namespace {

constexpr int CONTROL_SOCKET = 3;

[[noreturn]] void fail(std::string_view why) {
    const std::string line = std::string(why) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(1);
}

std::uint64_t number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) fail("tavrin_drawing: a malformed argument");
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t parent = 0, memory = 0;
    bool system_fonts = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--parent" && i + 1 < argc) {
            parent = number(argv[++i]);
        } else if (argument == "--memory" && i + 1 < argc) {
            memory = number(argv[++i]);
        } else if (argument == "--system-fonts") {
            system_fonts = true;
        } else {
            fail("tavrin_drawing: draws for the program that starts it, and is not run by hand");
        }
    }
    // Ends with the program, however it ends; a program gone already has no use for it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent == 0 || static_cast<std::uint64_t>(getppid()) != parent) std::_Exit(0);
    // Only what it was given: standard input and output (empty), the pipe, the socket.
    syscall(SYS_close_range, CONTROL_SOCKET + 1, ~0u, 0);

    std::set_new_handler([] {
        static constexpr std::string_view said = "tavrin_drawing: failed to allocate memory\n";
        (void)!::write(STDERR_FILENO, said.data(), said.size());
        std::abort();
    });
    if (memory != 0) {
        if (auto limited = platform::svglib::library::limit_memory(memory); !limited) fail(limited.error());
    }
    platform::memory::share_arenas();
    platform::memory::set_up_for_long_runs();
    platform::svglib::library::forward_log(CONTROL_SOCKET);
    platform::svglib::route_library_log();
    // What writes (fontconfig's caches, when fonts changed) does it before the sandbox.
    FcInit();
    if (system_fonts) platform::svglib::library::load_system_fonts();
    if (auto sandboxed = platform::svglib::library::enter_sandbox(); !sandboxed) fail(sandboxed.error());
    platform::svglib::library::serve(CONTROL_SOCKET, {
#ifdef TAVRIN_DRAWING_TEST_REQUESTS
                                                         .test_requests = true,
#endif
                                                     });
}
