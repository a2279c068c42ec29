#pragma once
// What the drawing process may still do once it reads faces: its own work, in
// memory, over the sockets and shared memory it was given, with fonts read from
// disk. A face that takes the SVG library over gets no more than that.

#include <cstdint>
#include <expected>
#include <string>

namespace platform::svglib::library {

// Sets no-new-privileges and installs the filter: no socket made or reached but
// those the process holds, no program run, no process made or traced, no signal to
// another process, no file created, opened to write, renamed, linked or removed, no
// file's owner, mode or times changed, no new namespace, mount or kernel module, no
// limit raised, no keystroke pushed into a terminal. A call it refuses fails with
// EPERM (ENOSYS where the C library then takes a call it can judge), so the
// libraries go on where they can. Threads still start. Irreversible.
std::expected<void, std::string> enter_sandbox();

// Keeps the process to `data_bytes` of private writable memory (heap, anonymous
// maps, thread stacks) for good, and writes no core file when it dies.
std::expected<void, std::string> limit_memory(std::uint64_t data_bytes);

}  // namespace platform::svglib::library
