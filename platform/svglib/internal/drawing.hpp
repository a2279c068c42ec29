#pragma once
// Requests to the drawing process, for the layer's own use (Tree, the check's
// measuring of embedded SVG images, the system fonts). Each thread speaks to the
// process over a connection of its own, so that the threads that draw a face draw
// in parallel; requests on one connection are answered in order.

#include "platform/svglib/internal/protocol.hpp"

#include <cstdint>
#include <optional>
#include <expected>
#include <span>
#include <string>
#include <utility>

namespace platform::svglib::drawing {

// The process that served a request ended before it answered; the message says why.
struct Ended {
    std::string message;
};

// One process's life: drawings it made are known only to it.
using Generation = std::uint64_t;

struct Reply {
    protocol::Frame frame;
    Generation generation;
};

// Lets the process of that generation free a drawing it holds, if it still runs.
// Frees are sent together, before this thread's next request or once many are
// waiting: the thousands of small drawings of a face go in a few messages.
void release(Generation generation, std::uint32_t drawing);

// Whether the process of that generation still serves requests.
bool running(Generation generation);

// From now on each process loads the system's fonts before its sandbox.
void want_system_fonts();

// Shared memory for the pixels of one drawing, in cairo's order, which the process
// maps and draws over: the calling thread's own buffer when the drawing is small
// (kept by the process and sent again only when it changes), or a buffer of its own
// for a large one. Used on the thread that made it, for one request.
class Pixels {
public:
    static std::expected<Pixels, std::string> of_size(std::size_t bytes);
    Pixels(Pixels&&) noexcept;
    Pixels& operator=(Pixels&&) noexcept;
    ~Pixels();

    std::span<std::uint8_t> bytes() const noexcept { return bytes_; }

private:
    friend std::expected<Reply, Ended> request(const protocol::Writer&, Pixels*, std::optional<Generation>);
    Pixels() = default;
    std::span<std::uint8_t> bytes_;
    protocol::Fd own_;  // a buffer of its own, or none for the thread's
};

// Sends the request on this thread's connection (starting a process when none
// runs) and waits for its reply until the deadline, logging the records that come
// before it. With pixels, the request's last field says where they are (0: the
// connection's kept buffer; 1: a new one to keep, sent with it; 2: one for this
// request only, sent with it). A request about a drawing goes `to` the process that
// holds it, and fails as that one ended when it no longer runs. A reply the
// program cannot read ends the process.
std::expected<Reply, Ended> request(const protocol::Writer& request, Pixels* pixels = nullptr,
                                    std::optional<Generation> to = std::nullopt);

}  // namespace platform::svglib::drawing
