/*
 * Runs the drawing service. serve reads Connect frames from the control socket and starts a
 * detached thread for each socket handed over; that thread reads requests, answers each through
 * answer and sends the reply back on the same socket. Parsed drawings live in one process-wide map
 * keyed by a counter and guarded by a mutex, so an id made on one connection can be used or freed
 * on another. Log records are routed by a thread-local socket and fall back to the locked control
 * socket. A busy counter and a background thread give freed heap memory back once no request has
 * run for a second.
 */
#include "platform/svglib/library/server.hpp"

#include "platform/log/log.hpp"
#include "platform/svglib/internal/protocol.hpp"
#include "platform/svglib/library/drawing.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::svglib::library {
namespace {

using protocol::Message;
using protocol::Writer;

// The socket whose request this thread serves; the control socket's writes are
// shared by every other thread.
thread_local int serving_socket = -1;
// Set by forward_log. Threads that serve no connection write their log records here while holding
// control_mutex, so records from several threads do not interleave.
std::atomic<int> control = -1;
std::mutex control_mutex;

// What GLib's allocator and this process's own say before they end the process:
// the program reads it as the memory limit reached.
constexpr std::string_view OUT_OF_MEMORY = "failed to allocate";

// Writes all of text to standard error, continuing after partial writes and retrying when a signal
// interrupts. Any other error, or a write of zero bytes, makes it give up.
void write_out(std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Every record is forwarded, whatever its level or target.
bool forwarded_enabled(log::Level, std::string_view) noexcept { return true; }

void forwarded_write(log::Level level, std::string_view target, std::string_view message) {
    // Only error records that contain the out-of-memory text are also written to standard error.
    // The forwarded record below is sent either way.
    if (level == log::Level::Error && message.find(OUT_OF_MEMORY) != std::string_view::npos) {
        // GLib ends the process right after: said where the program looks for it.
        write_out(message);
        write_out("\n");
    }
    Writer record(Message::Log);
    // The message is cut to protocol::MAX_LOG_TEXT bytes; the level and the target go in whole.
    record.u8(static_cast<std::uint8_t>(level)).text(target).text(message.substr(0, protocol::MAX_LOG_TEXT));
    // A thread serving a connection sends on its own socket, which no other thread writes, so it
    // takes no lock.
    if (serving_socket >= 0) {
        (void)protocol::send(serving_socket, record);
        return;
    }
    std::lock_guard lock(control_mutex);
    (void)protocol::send(control.load(), record);
}

// The message is forwarded first so that the program receives it before the abort.
[[noreturn]] void forwarded_broken_invariant(std::string_view target, std::string_view message) {
    forwarded_write(log::Level::Error, target, fmt::format("Broken invariant: {}", message));
    std::abort();
}

constexpr log::Sink FORWARD{&forwarded_enabled, &forwarded_write, &forwarded_broken_invariant};

// --- Drawings ------------------------------------------------------------------------

std::mutex drawings_mutex;
// Drawings by id. The values are shared_ptr, so a request that found a drawing keeps it alive even
// if a Free on another connection erases it in the meantime.
std::unordered_map<std::uint32_t, std::shared_ptr<Drawing>> drawings;
std::uint32_t next_drawing = 1;

std::uint32_t keep(std::shared_ptr<Drawing> held) {
    std::lock_guard lock(drawings_mutex);
    // Ids start at 1, and each kept drawing takes the next one.
    const std::uint32_t id = next_drawing++;
    drawings.emplace(id, std::move(held));
    return id;
}

std::shared_ptr<Drawing> find(std::uint32_t id) {
    std::lock_guard lock(drawings_mutex);
    const auto found = drawings.find(id);
    return found != drawings.end() ? found->second : nullptr;
}

void forget(std::uint32_t id) {
    // gone is declared before the lock, so it is destroyed after the lock is released. The drawing
    // is therefore freed outside drawings_mutex, and other threads' lookups do not wait for it. An
    // unknown id is ignored.
    std::shared_ptr<Drawing> gone;
    std::lock_guard lock(drawings_mutex);
    if (const auto found = drawings.find(id); found != drawings.end()) {
        gone = std::move(found->second);
        drawings.erase(found);
    }
}

// Requests being served. What the library freed goes back once none has been for a
// second: giving it back after each request would cost a walk of the heap for each
// of the thousands of small ones a face can ask for, and doing it in a pause of a
// face's preparation holds the allocator's locks when the next requests come.
std::atomic<int> busy{0};
std::mutex trim_mutex;
std::condition_variable trim_asked_changed;
// Set when the last running request finishes and cleared by trim_when_idle; it is read and written
// only under trim_mutex.
bool trim_asked = false;
constexpr std::chrono::milliseconds IDLE_BEFORE_TRIM{1000};

void ask_for_trim() {
    {
        std::lock_guard lock(trim_mutex);
        trim_asked = true;
    }
    trim_asked_changed.notify_one();
}

// Runs on one detached thread for the life of the process. After an ask it waits up to
// IDLE_BEFORE_TRIM for another, and a new ask restarts the wait: requests ending at 0 s and 0.6 s
// lead to a single trim at about 1.6 s. A request running when the wait ends skips this trim, and
// its own end asks again.
[[noreturn]] void trim_when_idle() {
    std::unique_lock lock(trim_mutex);
    for (;;) {
        trim_asked_changed.wait(lock, [] { return trim_asked; });
        trim_asked = false;
        // Asked again while it waited: the work goes on, and it waits again.
        if (trim_asked_changed.wait_for(lock, IDLE_BEFORE_TRIM, [] { return trim_asked; })) continue;
        if (busy.load() == 0) malloc_trim(0);
    }
}

// --- Pictures ----------------------------------------------------------------------

// Shared memory the program gave a connection to draw into.
class Mapping {
public:
    Mapping() = default;
    // Moves leave the source empty, so only one Mapping ever unmaps a given region.
    Mapping(Mapping&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Mapping& operator=(Mapping&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~Mapping() { release(); }

    static Mapping of(int fd) {
        Mapping out;
        struct stat info {};
        // A failed fstat or an empty file yields an empty mapping. render then refuses every job
        // as larger than its pixels, since each job needs at least one byte.
        if (fstat(fd, &info) != 0 || info.st_size <= 0) return out;
        const auto size = static_cast<std::size_t>(info.st_size);
        // The region is mapped shared and writable, so pixels drawn here appear in the program's
        // own mapping of the same file.
        void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) return out;
        out.data_ = static_cast<std::uint8_t*>(data);
        out.size_ = size;
        return out;
    }

    std::span<std::uint8_t> bytes() const noexcept { return {data_, size_}; }

private:
    void release() noexcept {
        if (data_) munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Chooses the mapping a Render draws into. Kept reuses the connection's earlier mapping; NewKept
// maps the request's descriptor and keeps it for later requests; ThisDrawingOnly maps the
// descriptor for this request alone.
enum class Buffer : std::uint8_t { Kept = 0, NewKept = 1, ThisDrawingOnly = 2 };

// Per-connection state owned by the thread in serve_connection. kept lasts across requests, and
// test_allocation only until the next request starts.
struct Connection {
    int socket;
    const ServeOptions& options;
    Mapping kept;
    std::vector<char> test_allocation;
};

Writer failed(std::string_view message) { return std::move(Writer(Message::Failed).text(message)); }

void write_rect(Writer& out, const std::optional<Rect>& rect) {
    out.u8(rect.has_value());
    // The four values are written even when the rect is absent, taken from a default Rect, so
    // every rect takes the same number of bytes.
    const Rect r = rect.value_or(Rect{});
    out.f32(r.left).f32(r.top).f32(r.right).f32(r.bottom);
}

// Outcomes of a measuring.
constexpr std::uint8_t MEASURED = 0, NO_BOXES = 1, SHORT_OF_MEMORY = 2;

void write_boxes(Writer& out, std::uint8_t outcome, const Boxes& boxes) {
    out.u8(outcome);
    write_rect(out, boxes.ink);
    write_rect(out, boxes.logical);
}

void write_boxes(Writer& out, const Drawing& drawing, std::string_view id, bool unfiltered) {
    const auto measured = drawing.boxes(id, unfiltered);
    // boxes fails when memory runs short and holds nothing when the element has no boxes. Those
    // two cases become SHORT_OF_MEMORY and NO_BOXES, each written with empty boxes.
    write_boxes(out, !measured ? SHORT_OF_MEMORY : !*measured ? NO_BOXES : MEASURED,
                measured && *measured ? **measured : Boxes{});
}

// The answers to a list of ids: whether the drawing has each, and its boxes.
void measure(protocol::Reader& in, const Drawing& drawing, Writer& out) {
    const std::uint32_t count = in.u32();
    // The loop stops at the first read past the end of the request; the caller's complete check
    // then rejects the request.
    for (std::uint32_t k = 0; k < count && in.ok(); ++k) {
        const std::string_view id = in.text();
        const bool unfiltered = in.u8() != 0;
        // Checking in.ok() keeps an id that was only half read from being looked up. An id the
        // drawing lacks still gets a boxes record, so every id answers with the same layout.
        const bool has = in.ok() && drawing.has(id);
        out.u8(has);
        if (has) {
            write_boxes(out, drawing, id, unfiltered);
        } else {
            write_boxes(out, NO_BOXES, {});
        }
    }
}

void write_parsed(Writer& out, std::uint32_t id, const Root& root) {
    out.u32(id).f32(root.size.width).f32(root.size.height).u8(root.measured_alone);
    write_rect(out, root.view_box);
}

Writer parse(protocol::Reader& in) {
    const bool fonts = in.u8() != 0;
    const std::string_view text = in.text();
    // The check comes before parsing, so a truncated request costs no parse.
    if (!in.complete()) return failed("a malformed request");
    auto drawing = Drawing::parse(text, fonts);
    if (!drawing) return failed(drawing.error());
    const Root root = drawing->root();
    Writer out(Message::Parsed);
    // The root is read before the drawing is moved into the map.
    write_parsed(out, keep(std::make_shared<Drawing>(std::move(*drawing))), root);
    return out;
}

Writer parse_many(protocol::Reader& in) {
    Writer out(Message::ParsedMany);
    const std::uint32_t count = in.u32();
    // The count is echoed first. Each entry then answers with a status byte: 1 and the parse
    // error, or 0 followed by its id, its root and its measurements.
    out.u32(count);
    for (std::uint32_t k = 0; k < count && in.ok(); ++k) {
        const bool fonts = in.u8() != 0;
        const std::string_view text = in.text();
        const std::string_view unfiltered = in.text();
        auto drawing = Drawing::parse(text, fonts);
        // A failed entry keeps no drawing, but its ids still have to be consumed so that the next
        // entry's fields are read from the right place.
        if (!drawing) {
            out.u8(1).text(drawing.error());
            // Its ids are read past.
            const std::uint32_t ids = in.u32();
            for (std::uint32_t i = 0; i < ids && in.ok(); ++i) {
                (void)in.text();
                (void)in.u8();
            }
            continue;
        }
        // An empty unfiltered text leaves the drawing's setting as it was parsed.
        if (!unfiltered.empty()) drawing->set_unfiltered(unfiltered);
        out.u8(0);
        auto held = std::make_shared<Drawing>(std::move(*drawing));
        const Root root = held->root();
        // The reference is taken before held moves into keep. After that the map holds the
        // drawing, and the reference stays valid for measure.
        const Drawing& kept = *held;
        write_parsed(out, keep(std::move(held)), root);
        measure(in, kept, out);
    }
    // This is checked only after all entries. The replies already written are then dropped,
    // although the drawings already kept stay in the map.
    if (!in.complete()) return failed("a malformed request");
    return out;
}

Writer boxes(protocol::Reader& in, const Drawing& drawing) {
    const std::string_view id = in.text();
    const bool unfiltered = in.u8() != 0;
    if (!in.complete()) return failed("a malformed request");
    Writer out(Message::BoxesOf);
    write_boxes(out, drawing, id, unfiltered);
    return out;
}

// The drawings a Render request asks for, each over its pixels in one buffer.
Writer render(protocol::Reader& in, Connection& connection, std::vector<protocol::Fd>& fds) {
    struct Job {
        std::uint32_t drawing;
        std::string_view id;
        raster::Transform transform;
        std::uint32_t width, height;
        std::uint64_t offset;
    };
    std::vector<Job> jobs;
    const std::uint32_t count = in.u32();
    for (std::uint32_t k = 0; k < count && in.ok(); ++k) {
        // The braced initialiser is evaluated left to right, so the id is read before the text,
        // just as they are written in the request.
        Job job{in.u32(), in.text(), {}, 0, 0, 0};
        // In the order written: a function's arguments may be read in any.
        job.transform.sx = in.f32();
        job.transform.ky = in.f32();
        job.transform.kx = in.f32();
        job.transform.sy = in.f32();
        job.transform.tx = in.f32();
        job.transform.ty = in.f32();
        job.width = in.u32();
        job.height = in.u32();
        job.offset = in.u64();
        jobs.push_back(job);
    }
    const auto buffer = static_cast<Buffer>(in.u8());
    // Every job is read before any mapping is made or any drawing is drawn, so a malformed request
    // draws nothing.
    if (!in.complete()) return failed("a malformed request");
    Mapping once;
    if (buffer != Buffer::Kept) {
        // NewKept and ThisDrawingOnly both need a descriptor; only the first one is used.
        if (fds.empty()) return failed("a drawing without its pixels");
        Mapping mapped = Mapping::of(fds.front().get());
        if (buffer == Buffer::NewKept) {
            // Move assignment unmaps the previously kept buffer before taking the new one.
            connection.kept = std::move(mapped);
        } else {
            once = std::move(mapped);
        }
    }
    // With Kept and no earlier NewKept on this connection, this span is empty and every job fails
    // its size check.
    const std::span<std::uint8_t> pixels = (buffer == Buffer::ThisDrawingOnly ? once : connection.kept).bytes();
    Writer out(Message::Drawn);
    out.u32(static_cast<std::uint32_t>(jobs.size()));
    for (const Job& job : jobs) {
        const auto drawing = find(job.drawing);
        // Four bytes a pixel, computed in 64 bits: 1920 x 1080 needs 8,294,400 bytes.
        const std::uint64_t needed = std::uint64_t{job.width} * job.height * 4;
        if (!drawing) {
            out.u8(2).text("no such drawing");
        } else if (needed == 0 || job.offset > pixels.size() || needed > pixels.size() - job.offset) {
            out.u8(2).text("a drawing larger than its pixels");
        } else {
            const auto drawn =
                drawing->draw(job.id, Canvas{pixels.subspan(job.offset, needed), job.width, job.height}, job.transform);
            // Status 0 means drawn, 1 a memory shortage, and 2 any other failure, with its
            // message. A job that fails does not stop the jobs after it.
            out.u8(drawn ? 0 : drawn.error().is_shortage() ? 1 : 2)
                .text(drawn ? std::string_view() : drawn.error().message());
        }
    }
    return out;
}

// What the sandbox lets through, tried for real: each answer is whether it was refused.
Writer probe_sandbox() {
    Writer out(Message::Answer);
    const auto refused = [&](bool done) { out.u8(!done); };
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    refused(s >= 0);
    if (s >= 0) ::close(s);
    const char* path = "/tmp/tavrin_drawing_probe";
    const int made = ::open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    refused(made >= 0);
    if (made >= 0) ::close(made);
    const int written = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    refused(written >= 0);
    if (written >= 0) ::close(written);
    char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
    // execve returns only when it fails, so whenever it returns this writes 1.
    refused(::execve("/bin/true", arguments, nullptr) == 0);
    refused(::kill(getppid(), 0) == 0);
    // Unlinking a missing file fails with ENOENT when the call is allowed. Counting only EPERM as
    // refused tells the filter's refusal apart from that ordinary failure.
    refused(::unlink("/tmp/tavrin_drawing_probe_absent") == 0 || errno != EPERM);
    return out;
}

// A test request, or none when it is not one or this process serves no tests.
std::optional<Writer> test_request(Message message, protocol::Reader& in, Connection& connection) {
    // Without test_requests, every test message falls through to the unknown-request reply.
    if (!connection.options.test_requests) return std::nullopt;
    switch (message) {
        case Message::TestAbort: std::abort();
        case Message::TestSleep:
            std::this_thread::sleep_for(std::chrono::milliseconds(in.u32()));
            return Writer(Message::Done);
        case Message::TestAllocate: {
            // The count is in mebibytes: 64 gives 67,108,864 bytes, each set to 1 so that the
            // pages are written, not just reserved.
            const std::size_t bytes = std::size_t{in.u32()} << 20;
            connection.test_allocation.assign(bytes, 1);
            return Writer(Message::Done);
        }
        case Message::TestSandbox: return probe_sandbox();
        default: return std::nullopt;
    }
}

// The reply to one request; none for a request that takes none.
std::optional<Writer> answer(const protocol::Frame& frame, Connection& connection, std::vector<protocol::Fd>& fds) {
    protocol::Reader in = frame.fields();
    const Message message = frame.message();
    switch (message) {
        case Message::Parse: return parse(in);
        case Message::ImageSize: {
            const std::string_view text = in.text();
            if (!in.complete()) return failed("a malformed request");
            const auto size = svg_image_size(text);
            if (!size) return failed(size.error());
            return std::move(Writer(Message::ImageSized).u64(size->first).u64(size->second));
        }
        case Message::SystemFonts: return std::move(Writer(Message::Fonts).u64(load_system_fonts()));
        case Message::Free: {
            const std::uint32_t count = in.u32();
            // Free gets no reply. Each id is dropped in turn, and unknown ids are ignored.
            for (std::uint32_t k = 0; k < count && in.ok(); ++k) forget(in.u32());
            return std::nullopt;
        }
        case Message::ParseMany: return parse_many(in);
        case Message::Render: return render(in, connection, fds);
        case Message::Measure:
        case Message::Unfiltered:
        case Message::Has:
        case Message::Boxes: {
            // All four requests start with a drawing id. The shared_ptr from find keeps the
            // drawing alive for the rest of the request.
            const auto drawing = find(in.u32());
            if (!drawing) return failed("no such drawing");
            if (message == Message::Boxes) return boxes(in, *drawing);
            if (message == Message::Measure) {
                Writer out(Message::Measured);
                measure(in, *drawing, out);
                if (!in.complete()) return failed("a malformed request");
                return out;
            }
            const std::string_view text = in.text();
            if (!in.complete()) return failed("a malformed request");
            if (message == Message::Has) return std::move(Writer(Message::Answer).u8(drawing->has(text)));
            // Unfiltered sets the drawing's unfiltered text and answers Done.
            drawing->set_unfiltered(text);
            return Writer(Message::Done);
        }
        default:
            if (auto reply = test_request(message, in, connection)) return reply;
            return failed("an unknown request");
    }
}

void serve_connection(protocol::Fd socket, const ServeOptions& options) {
    // From here on, this thread's log records go to its own connection.
    serving_socket = socket.get();
    Connection connection{socket.get(), options, {}, {}};
    for (;;) {
        auto frame = protocol::receive(socket.get(), protocol::MAX_REQUEST_BYTES);
        if (!frame) break;
        // The previous TestAllocate's memory is released before the next request; shrink_to_fit
        // gives back the capacity that clear keeps.
        connection.test_allocation.clear();
        connection.test_allocation.shrink_to_fit();
        // busy counts requests in progress across all connections; the trim thread trims only
        // while it is zero.
        ++busy;
        const auto reply = answer(*frame, connection, frame->fds);
        // The request's descriptors and bytes are dropped before the reply is sent, so they are
        // not held while the send blocks.
        frame->fds.clear();
        frame->bytes = {};
        // A failed send or a closed socket ends the loop and the thread. A request without a reply
        // sends nothing.
        if (reply && !protocol::send(socket.get(), *reply)) break;
        // The last request to finish asks the trim thread to start its idle wait.
        if (--busy == 0) ask_for_trim();
    }
    serving_socket = -1;
}

// The library recurses as deep as a drawing nests: each connection's thread gets the
// stack the program's own threads have.
constexpr std::size_t STACK_BYTES = 8u << 20;

// Starts a detached pthread with STACK_BYTES of stack, which std::thread cannot set. The work is
// moved to the heap; the new thread takes it over with a unique_ptr and destroys it once it has
// run.
void start_thread(std::move_only_function<void()> work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, STACK_BYTES);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* held = new std::move_only_function<void()>(std::move(work));
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            const std::unique_ptr<std::move_only_function<void()>> run(
                static_cast<std::move_only_function<void()>*>(argument));
            (*run)();
            return nullptr;
        },
        held);
    pthread_attr_destroy(&attributes);
    // A connection without its thread is closed: the program sees its drawing end.
    if (started != 0) delete held;
}

}  // namespace

void forward_log(int control_socket) {
    // The socket is stored before the sink is installed, so the first forwarded record already
    // finds it.
    control = control_socket;
    log::forward_to(&FORWARD);
}

void serve(int control_socket, const ServeOptions& options) {
    // The trim thread starts once and runs detached until the process ends.
    std::thread(trim_when_idle).detach();
    for (;;) {
        auto frame = protocol::receive(control_socket, protocol::MAX_REPLY_BYTES);
        if (!frame) break;
        // Frames other than Connect, and Connect frames without a descriptor, are skipped; only
        // the first descriptor is taken.
        if (frame->message() != Message::Connect || frame->fds.empty()) continue;
        // options is captured by reference: serve never returns, so it outlives every connection's
        // thread.
        start_thread([socket = std::move(frame->fds.front()), &options]() mutable {
            serve_connection(std::move(socket), options);
        });
    }
    // The program has ended: so does its drawing, whatever its threads are doing.
    std::_Exit(0);
}

}  // namespace platform::svglib::library
