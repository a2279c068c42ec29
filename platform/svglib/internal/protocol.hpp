#pragma once
// What the program and its drawing process say to each other over a Unix stream
// socket: frames of a 32-bit length and that many bytes, the first of which names
// the message; numbers little-endian, texts as a 32-bit length and their bytes.
// File descriptors (a connection's socket, a picture's shared memory) travel
// beside a frame's bytes. Each side reads the other's frames as outside input:
// every length is checked against what is left and against a limit.

#include "platform/file/file.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::svglib::protocol {

using Fd = platform::file::Descriptor;

enum class Message : std::uint8_t {
    // On the control socket, from the program: a new connection (its socket beside it).
    Connect = 1,
    // From the process: a record of its log, on the connection whose request it
    // serves (or the control socket): level, target, message.
    Log,

    // Requests on a connection, each answered by one reply (but Free).
    Parse,         // fonts (u8), text → Parsed | Failed
    Unfiltered,    // drawing, text: its copy without filters, for boxes → Done | Failed
    Has,           // drawing, id → Answer
    Boxes,         // drawing, id (empty: the whole drawing), unfiltered (u8) → BoxesOf
    Render,        // count, each: drawing, id (empty: the whole), transform (6 f32), width, height, offset
                   // (u64) of its pixels in the buffer; then the buffer (u8) → Drawn
    ImageSize,     // text → ImageSized | Failed
    SystemFonts,   // → Fonts
    Free,          // count, drawings; no reply
    // Many at once, so that thousands of nodes cost no more round trips than a few:
    Measure,    // drawing, count, (id, filtered (u8)) each → Measured: has (u8) and boxes as BoxesOf's each
    ParseMany,  // count, each: fonts (u8), text, text without filters (empty: none), ids to measure as
                // Measure's → ParsedMany: count, each an outcome (u8: 0 parsed, 1 failed), then Parsed's
                // fields and Measured's answers, or the message
    // Only a test build of the process serves these.
    TestAbort,     // ends the process by SIGABRT
    TestSleep,     // milliseconds (u32) → Done
    TestAllocate,  // megabytes (u32) held until the next request → Done
    TestSandbox,   // → Answer for each of: a socket, a file created, a file written, an exec, a signal to the parent

    // Replies.
    Done,
    Failed,      // message
    Parsed,      // drawing (u32), width, height (f32), measured alone (u8), view box (u8 + 4 f32)
    Answer,      // u8 each
    BoxesOf,     // outcome (u8: 0 boxes, 1 none, 2 shortage), ink and logical (u8 + 4 f32 each)
    Drawn,       // count, each: outcome (u8: 0 drawn, 1 shortage, 2 failure), message
    ImageSized,  // width, height (u64)
    Fonts,       // faces (u64)
    Measured,
    ParsedMany,
};

// The frames each side takes: the program sends texts of up to the largest a
// layer may be; the process answers with small replies and log records.
inline constexpr std::uint32_t MAX_REQUEST_BYTES = 80u << 20;
inline constexpr std::uint32_t MAX_REPLY_BYTES = 16u << 20;
// A log record's text past this is cut.
inline constexpr std::size_t MAX_LOG_TEXT = 16u << 10;

class Writer {
public:
    explicit Writer(Message message) { u8(static_cast<std::uint8_t>(message)); }
    Writer& u8(std::uint8_t value);
    Writer& u32(std::uint32_t value);
    Writer& u64(std::uint64_t value);
    Writer& f32(float value);
    Writer& text(std::string_view value);
    const std::string& bytes() const noexcept { return bytes_; }

private:
    std::string bytes_;
};

// Reads a frame's fields in order; a field past the end reads as zero or empty and
// marks the reader as failed, so a short frame is found once, at the end.
class Reader {
public:
    explicit Reader(std::string_view bytes) noexcept : bytes_(bytes) {}
    std::uint8_t u8() noexcept;
    std::uint32_t u32() noexcept;
    std::uint64_t u64() noexcept;
    float f32() noexcept;
    std::string_view text() noexcept;
    // No field read past the end.
    bool ok() const noexcept { return ok_; }
    // Every field read and nothing left over.
    bool complete() const noexcept { return ok_ && bytes_.empty(); }

private:
    bool take(void* out, std::size_t size) noexcept;
    std::string_view bytes_;
    bool ok_ = true;
};

// Sends one frame, with `fds` beside it; false when the peer is gone.
bool send(int socket, const Writer& frame, std::span<const int> fds = {});

struct Frame {
    std::string bytes;
    std::vector<Fd> fds;  // what came beside it
    Message message() const noexcept {
        return bytes.empty() ? Message{} : static_cast<Message>(static_cast<std::uint8_t>(bytes.front()));
    }
    // The fields after the message's byte.
    Reader fields() const noexcept { return Reader(std::string_view(bytes).substr(bytes.empty() ? 0 : 1)); }
};

enum class ReadFailure { Closed, TimedOut, Malformed };

// Reads one frame of at most `max_bytes`, waiting at most until `deadline` when one
// is given. Descriptors that come with it are received close-on-exec.
std::expected<Frame, ReadFailure> receive(int socket, std::uint32_t max_bytes,
                                          std::optional<std::chrono::steady_clock::time_point> deadline = {});

}  // namespace platform::svglib::protocol
