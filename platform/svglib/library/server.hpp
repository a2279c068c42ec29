#pragma once
// The drawing process's service: the program's requests, read from connections
// it hands over the control socket, each served on a thread of its own, drawn
// with the SVG library, answered in order. Log records of the libraries go back on
// the connection whose request made them (the control socket for the others).

#include <cstdint>

namespace platform::svglib::library {

struct ServeOptions {
    // Serves the requests that only tests send (abort, sleep, allocate, probe the
    // sandbox).
    bool test_requests = false;
};

// Forwards this process's log records to the program, from now on.
void forward_log(int control_socket);

// Serves until the program closes the control socket (it ended), then ends the
// process.
[[noreturn]] void serve(int control_socket, const ServeOptions& options);

}  // namespace platform::svglib::library
