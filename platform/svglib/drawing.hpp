#pragma once
// The drawing process: the SVG library runs in a process of the program's own
// (tavrin_drawing, found beside the program), so that nothing a face makes the
// library do (a crash, a panic, memory or time without end) can end, exhaust or stall
// the program. The process starts with nothing but what it was given, under a
// memory limit and a system call filter; each request to it has a deadline. When it
// ends for any reason, the requests it was serving fail with the cause
// ("the SVG library ended while drawing the face: signal 6"), the drawings it held
// are gone, and the next request starts a new one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace platform::svglib::drawing {

// The limits the process runs under, measured at 1920 x 1080 (README, "Face files"):
// every face of bench/large_faces.py and the built-in face draw within them, and the
// program and its process together stay under 512 MB whatever the face.
struct Limits {
    // Private writable memory of the process: heap, anonymous maps, thread stacks.
    std::uint64_t memory_bytes;
    // From a request to its reply.
    std::chrono::milliseconds deadline;
};
Limits default_limits() noexcept;

struct Settings {
    // The executable; empty: tavrin_drawing beside the running program (or where
    // the build made it).
    std::string executable;
    Limits limits = default_limits();
};

// Starts the process now, so that it is ready by the time the first face is read.
// Requests start one anyway when there is none.
void start();

// From now on processes start so, and requests wait so long; one running under
// other limits or from another executable is stopped first. For tests.
void configure(Settings settings);

// How many processes ended before they were stopped: crashes, the memory limit
// and deadlines. A failure of work that began before the count grew is of the
// process's end.
std::uint64_t ended_count();

// The running process, if one is.
std::optional<pid_t> process_id();

}  // namespace platform::svglib::drawing
