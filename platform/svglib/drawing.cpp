#include "platform/svglib/drawing.hpp"

#include "platform/log/log.hpp"
#include "platform/svglib/internal/drawing.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::svglib::drawing {
namespace {

constexpr std::string_view LOG_TARGET = "platform::svglib::drawing";
constexpr std::string_view ENDED = "the SVG library ended while drawing the face: ";
constexpr std::string_view EXECUTABLE = "tavrin_drawing";
// What the process writes when an allocation fails before it aborts: Rust's words
// (librsvg), and those of GLib's allocator and of the process's own.
constexpr std::string_view OUT_OF_MEMORY[] = {"memory allocation of ", "failed to allocate"};
// Drawings up to this size are drawn in the thread's kept buffer.
constexpr std::size_t KEPT_MAX = 4u << 20;
constexpr std::size_t KEPT_MIN = 256u << 10;
// The descriptors the process is started with are moved here first, out of the way of
// the numbers they are given in it.
constexpr int HIGH_FD = 64;

// The variables the libraries read: where the user's fonts, font configuration and
// caches are, and where gdk-pixbuf's loaders are when moved.
constexpr const char* PASSED_ON[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                     "XDG_DATA_DIRS",  "XDG_CACHE_HOME",  "FONTCONFIG_FILE",
                                     "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "GDK_PIXBUF_MODULE_FILE",
                                     "GDK_PIXBUF_MODULEDIR"};

// Whether processes start with the system fonts: once a drawing asked for them, each
// later process loads them before its sandbox.
std::atomic<bool> system_fonts_wanted{false};

struct Process {
    Generation generation = 0;
    Limits limits{};
    protocol::Fd control;  // the program's end of the control socket
    std::mutex control_mutex;

    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = 0;
    protocol::Fd pidfd;
    std::optional<std::string> stop_reason;  // why the program ends it
    bool on_purpose = false;                 // stopped by the program, not ended
    std::optional<std::string> ended;        // the failure its requests get, once it ended
};

struct State {
    std::mutex mutex;
    Settings settings;
    std::shared_ptr<Process> current;
    Generation next = 1;
    std::atomic<std::uint64_t> ends{0};
    // How long a request may take, read without the lock by every request.
    std::atomic<std::chrono::milliseconds::rep> deadline{default_limits().deadline.count()};
    // How the last processes ended, for requests about the drawings they held.
    std::map<Generation, std::string> endings;
};
constexpr std::size_t ENDINGS_KEPT = 64;

// Never destroyed: watchers and detached threads may use it while the process exits.
State& state() {
    static State* const s = new State;
    return *s;
}

std::string seconds(std::chrono::milliseconds duration) {
    return fmt::format("{:g}", static_cast<double>(duration.count()) / 1000);
}

// The executable beside the running program, or else where the build made it.
std::string executable_for(const Settings& settings) {
    if (!settings.executable.empty()) return settings.executable;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = self.parent_path() / EXECUTABLE;
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return TAVRIN_DRAWING_BUILT_AT;
}

// Ends the process for a reason of the program's; its requests fail with that
// reason unless it had ended of itself.
void stop(Process& process, std::string reason, bool on_purpose = false) {
    std::lock_guard lock(process.mutex);
    if (process.ended) return;
    if (!process.stop_reason) {
        process.stop_reason = std::move(reason);
        process.on_purpose = on_purpose;
    }
    if (process.pidfd) {
        syscall(SYS_pidfd_send_signal, process.pidfd.get(), SIGKILL, nullptr, 0);
    }
}

std::string wait_for_end(Process& process) {
    std::unique_lock lock(process.mutex);
    process.changed.wait(lock, [&] { return process.ended.has_value(); });
    return *process.ended;
}

void finish(const std::shared_ptr<Process>& process, std::string cause) {
    State& s = state();
    bool counted = false;
    {
        std::lock_guard lock(process->mutex);
        counted = !process->on_purpose;
    }
    std::string message = fmt::format("{}{}", ENDED, cause);
    {
        std::lock_guard lock(s.mutex);
        if (s.current == process) s.current.reset();
        // Counted before its requests fail, so a failure always finds the count grown.
        if (counted) s.ends.fetch_add(1);
        s.endings[process->generation] = message;
        if (s.endings.size() > ENDINGS_KEPT) s.endings.erase(s.endings.begin());
    }
    if (counted) log::info(LOG_TARGET, "The drawing process ended: {}", cause);
    {
        std::lock_guard lock(process->mutex);
        process->ended = std::move(message);
    }
    process->changed.notify_all();
}

bool log_record(const protocol::Frame& frame) {
    protocol::Reader in = frame.fields();
    const std::uint8_t level = in.u8();
    const std::string_view target = in.text();
    const std::string_view message = in.text();
    if (!in.complete() || level < 1 || level > 5 || target.empty()) return false;
    log::log(static_cast<log::Level>(level), target, "{}", message.substr(0, protocol::MAX_LOG_TEXT));
    return true;
}

// What the process writes to its standard error (the libraries' own words, a panic's
// message), each line a record, and whether it ran out of memory.
class ErrorLines {
public:
    void take(std::string_view bytes) {
        pending_.append(bytes);
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            line(std::string_view(pending_).substr(0, end));
            pending_.erase(0, end + 1);
        }
        // A line without end is cut, so a process cannot make the program hold without bound.
        if (pending_.size() > protocol::MAX_LOG_TEXT) {
            line(pending_);
            pending_.clear();
        }
    }
    void end() {
        if (!pending_.empty()) line(pending_);
        pending_.clear();
    }
    bool out_of_memory() const noexcept { return out_of_memory_; }

private:
    void line(std::string_view text) {
        for (const std::string_view words : OUT_OF_MEMORY) {
            if (text.find(words) != std::string_view::npos) out_of_memory_ = true;
        }
        if (!text.empty()) log::warn(LOG_TARGET, "{}", text.substr(0, protocol::MAX_LOG_TEXT));
    }
    std::string pending_;
    bool out_of_memory_ = false;
};

std::string cause_of(int status, const std::optional<std::string>& stop_reason, bool out_of_memory,
                     const Limits& limits) {
    if (stop_reason && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return *stop_reason;
    if (out_of_memory) return fmt::format("it needed more than {} MB", limits.memory_bytes >> 20);
    if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
    if (stop_reason) return *stop_reason;
    return fmt::format("exit status {}", WEXITSTATUS(status));
}

protocol::Fd moved_high(protocol::Fd fd) {
    protocol::Fd high(fcntl(fd.get(), F_DUPFD_CLOEXEC, HIGH_FD));
    return high ? std::move(high) : std::move(fd);
}

struct Spawned {
    pid_t pid;
    protocol::Fd pidfd;
    protocol::Fd errors;  // the read end of its standard error
};

std::expected<Spawned, std::string> spawn(const std::string& executable, protocol::Fd control_end,
                                          const Limits& limits) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    protocol::Fd errors_read(pipe_fds[0]);
    const protocol::Fd errors_write = moved_high(protocol::Fd(pipe_fds[1]));
    const protocol::Fd control = moved_high(std::move(control_end));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors_write.get(), STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, control.get(), 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arguments{executable, "--parent", std::to_string(getpid()), "--memory",
                                       std::to_string(limits.memory_bytes)};
    if (system_fonts_wanted.load()) arguments.emplace_back("--system-fonts");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (const char* name : PASSED_ON) {
        if (const char* value = std::getenv(name)) variables.push_back(fmt::format("{}={}", name, value));
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::unexpected(fmt::format("{}: {}", executable, std::strerror(spawned)));
    // Its own child, which nobody else waits for: the number stays its until waited for.
    protocol::Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        const std::string why = std::strerror(errno);
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(fmt::format("it cannot be watched: {}", why));
    }
    return Spawned{pid, std::move(pidfd), std::move(errors_read)};
}

// Starts the process and stays with it until it ends: the process ends with the
// thread that started it, so this thread lives exactly as long as it.
void watch(std::shared_ptr<Process> process, protocol::Fd control_end, std::string executable) {
    auto spawned = spawn(executable, std::move(control_end), process->limits);
    if (!spawned) {
        {
            std::lock_guard lock(process->mutex);
            process->stop_reason.reset();
        }
        finish(process, fmt::format("the drawing process cannot start: {}", spawned.error()));
        return;
    }
    {
        std::lock_guard lock(process->mutex);
        process->pid = spawned->pid;
        process->pidfd = protocol::Fd(dup(spawned->pidfd.get()));
        if (process->stop_reason) syscall(SYS_pidfd_send_signal, process->pidfd.get(), SIGKILL, nullptr, 0);
    }
    ErrorLines errors;
    bool errors_open = true, control_open = true;
    char buffer[4096];
    for (;;) {
        pollfd watched[3] = {{spawned->pidfd.get(), POLLIN, 0},
                             {errors_open ? spawned->errors.get() : -1, POLLIN, 0},
                             {control_open ? process->control.get() : -1, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t got = ::read(spawned->errors.get(), buffer, sizeof buffer);
            if (got > 0) {
                errors.take(std::string_view(buffer, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                errors_open = false;
            }
        }
        if (watched[2].revents & (POLLIN | POLLHUP)) {
            auto frame = protocol::receive(process->control.get(), protocol::MAX_REPLY_BYTES);
            if (!frame || frame->message() != protocol::Message::Log || !log_record(*frame)) control_open = false;
        }
        if (watched[0].revents & POLLIN) break;
    }
    // Everything it wrote before it ended.
    for (ssize_t got; (got = ::read(spawned->errors.get(), buffer, sizeof buffer)) > 0;) {
        errors.take(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    errors.end();
    int status = 0;
    while (waitpid(spawned->pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::optional<std::string> stop_reason;
    {
        std::lock_guard lock(process->mutex);
        stop_reason = process->stop_reason;
    }
    finish(process, cause_of(status, stop_reason, errors.out_of_memory(), process->limits));
}

// The process requests go to, started if none runs.
std::shared_ptr<Process> current_process() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.current) return s.current;
    auto process = std::make_shared<Process>();
    process->generation = s.next++;
    process->limits = s.settings.limits;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        process->ended = fmt::format("{}the drawing process cannot start: {}", ENDED, std::strerror(errno));
        return process;
    }
    process->control = protocol::Fd(pair[0]);
    std::thread(watch, process, protocol::Fd(pair[1]), executable_for(s.settings)).detach();
    s.current = process;
    return process;
}

// Drawings freed together, at the most.
constexpr std::size_t FREED_AT_ONCE = 256;

// This thread's connection to the process, with its kept buffer for small drawings
// and the drawings it has yet to let the process free.
struct Connection {
    std::shared_ptr<Process> process;
    protocol::Fd socket;
    protocol::Fd kept;
    std::uint8_t* kept_bytes = nullptr;
    std::size_t kept_size = 0;
    bool kept_sent = false;  // the process has mapped it
    Generation freed_generation = 0;
    std::vector<std::uint32_t> freed;

    ~Connection();
    void send_frees();
    void unmap_kept() {
        if (kept_bytes) munmap(kept_bytes, kept_size);
        kept_bytes = nullptr;
        kept_size = 0;
        kept = {};
        kept_sent = false;
    }
};
thread_local Connection connection;

// How the process of that generation ended, when it has.
std::optional<std::string> ending_of(Generation generation) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.current && s.current->generation == generation) return std::nullopt;
    const auto found = s.endings.find(generation);
    if (found != s.endings.end()) return found->second;
    // Ended so long ago that its cause is gone, or not yet known to have ended.
    return generation < s.next ? std::optional<std::string>(fmt::format("{}it ended before", ENDED)) : std::nullopt;
}

std::expected<Connection*, Ended> connect(std::optional<Generation> to = std::nullopt) {
    if (to) {
        if (auto ending = ending_of(*to)) return std::unexpected(Ended{std::move(*ending)});
    }
    std::shared_ptr<Process> process = current_process();
    if (to && process->generation != *to) {
        return std::unexpected(Ended{ending_of(*to).value_or(fmt::format("{}it ended before", ENDED))});
    }
    Connection& c = connection;
    if (c.process == process && c.socket) return &c;
    c.process.reset();
    c.socket = {};
    c.kept_sent = false;
    {
        std::lock_guard lock(process->mutex);
        if (process->ended) return std::unexpected(Ended{*process->ended});
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return std::unexpected(Ended{fmt::format("{}no connection to it: {}", ENDED, std::strerror(errno))});
    }
    protocol::Fd mine(pair[0]), theirs(pair[1]);
    bool sent = false;
    {
        std::lock_guard lock(process->control_mutex);
        const int fd = theirs.get();
        sent = protocol::send(process->control.get(), protocol::Writer(protocol::Message::Connect), {&fd, 1});
    }
    if (!sent) {
        stop(*process, "it closed its control socket");
        return std::unexpected(Ended{wait_for_end(*process)});
    }
    c.process = std::move(process);
    c.socket = std::move(mine);
    return &c;
}

// Shared memory of `bytes`, sealed at its size so that neither side can cut it short
// under the other's mapping.
std::expected<std::pair<protocol::Fd, std::uint8_t*>, std::string> shared_memory(std::size_t bytes) {
    protocol::Fd fd(memfd_create("tavrin-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0 ||
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) return std::unexpected(std::string(std::strerror(errno)));
    return std::pair{std::move(fd), static_cast<std::uint8_t*>(data)};
}

}  // namespace

Limits default_limits() noexcept { return {256ull << 20, std::chrono::seconds(5)}; }

void start() { (void)current_process(); }

void configure(Settings settings) {
    std::shared_ptr<Process> running;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // A new deadline holds for the next requests; the process itself stays.
        const bool same_process = settings.executable == s.settings.executable &&
                                  settings.limits.memory_bytes == s.settings.limits.memory_bytes;
        s.deadline.store(settings.limits.deadline.count());
        s.settings = std::move(settings);
        if (!same_process) running = std::move(s.current);
    }
    if (running) {
        stop(*running, "the program stopped it", true);
        (void)wait_for_end(*running);
    }
}

std::uint64_t ended_count() { return state().ends.load(); }

std::optional<pid_t> process_id() {
    std::shared_ptr<Process> running;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        running = s.current;
    }
    if (!running) return std::nullopt;
    std::lock_guard lock(running->mutex);
    if (running->ended || running->pid == 0) return std::nullopt;
    return running->pid;
}

bool running(Generation generation) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.current && s.current->generation == generation;
}

void Connection::send_frees() {
    if (freed.empty()) return;
    const Generation generation = freed_generation;
    std::vector<std::uint32_t> ids = std::exchange(freed, {});
    if (!running(generation)) return;
    auto c = connect(generation);
    if (!c) return;
    protocol::Writer frees(protocol::Message::Free);
    frees.u32(static_cast<std::uint32_t>(ids.size()));
    for (const std::uint32_t id : ids) frees.u32(id);
    (void)protocol::send((*c)->socket.get(), frees);
}

Connection::~Connection() {
    send_frees();
    unmap_kept();
}

void release(Generation generation, std::uint32_t drawing) {
    Connection& c = connection;
    if (!c.freed.empty() && c.freed_generation != generation) c.send_frees();
    c.freed_generation = generation;
    c.freed.push_back(drawing);
    if (c.freed.size() >= FREED_AT_ONCE) c.send_frees();
}

void want_system_fonts() { system_fonts_wanted.store(true); }

std::expected<Pixels, std::string> Pixels::of_size(std::size_t bytes) {
    Pixels out;
    if (bytes <= KEPT_MAX) {
        Connection& c = connection;
        if (c.kept_size < bytes) {
            c.unmap_kept();
            const std::size_t size = std::max(bytes, KEPT_MIN);
            auto memory = shared_memory(size);
            if (!memory) return std::unexpected(memory.error());
            c.kept = std::move(memory->first);
            c.kept_bytes = memory->second;
            c.kept_size = size;
        }
        out.bytes_ = {c.kept_bytes, bytes};
        return out;
    }
    auto memory = shared_memory(bytes);
    if (!memory) return std::unexpected(memory.error());
    out.own_ = std::move(memory->first);
    out.bytes_ = {memory->second, bytes};
    return out;
}

Pixels::Pixels(Pixels&& other) noexcept : bytes_(std::exchange(other.bytes_, {})), own_(std::move(other.own_)) {}

Pixels& Pixels::operator=(Pixels&& other) noexcept {
    if (this != &other) {
        if (own_ && !bytes_.empty()) munmap(bytes_.data(), bytes_.size());
        bytes_ = std::exchange(other.bytes_, {});
        own_ = std::move(other.own_);
    }
    return *this;
}

Pixels::~Pixels() {
    if (own_ && !bytes_.empty()) munmap(bytes_.data(), bytes_.size());
}

std::expected<Reply, Ended> request(const protocol::Writer& request, Pixels* pixels, std::optional<Generation> to) {
    connection.send_frees();
    auto connected = connect(to);
    if (!connected) return std::unexpected(std::move(connected.error()));
    Connection& c = **connected;
    const std::shared_ptr<Process> process = c.process;
    // Only a drawing's request, which is small, is copied to say where its pixels are.
    std::optional<protocol::Writer> with_pixels;
    int fd = -1;
    bool keeps = false;
    if (pixels) {
        const bool own = static_cast<bool>(pixels->own_);
        keeps = !own && !c.kept_sent;
        with_pixels.emplace(request).u8(own ? 2 : keeps ? 1 : 0);
        if (own || keeps) fd = own ? pixels->own_.get() : c.kept.get();
    }
    const protocol::Writer& frame = with_pixels ? *with_pixels : request;
    const auto failed = [&](std::string reason) -> std::expected<Reply, Ended> {
        c.socket = {};
        c.process.reset();
        stop(*process, std::move(reason));
        return std::unexpected(Ended{wait_for_end(*process)});
    };
    if (!protocol::send(c.socket.get(), frame, fd >= 0 ? std::span<const int>(&fd, 1) : std::span<const int>())) {
        return failed("it closed a connection");
    }
    const std::chrono::milliseconds allowed(state().deadline.load());
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    for (;;) {
        auto reply = protocol::receive(c.socket.get(), protocol::MAX_REPLY_BYTES, deadline);
        if (!reply) {
            switch (reply.error()) {
                case protocol::ReadFailure::TimedOut:
                    return failed(fmt::format("it took more than {} s", seconds(allowed)));
                case protocol::ReadFailure::Closed: return failed("it closed a connection");
                case protocol::ReadFailure::Malformed: return failed("it sent a malformed reply");
            }
        }
        if (reply->message() == protocol::Message::Log) {
            if (!log_record(*reply)) return failed("it sent a malformed reply");
            continue;
        }
        if (keeps) c.kept_sent = true;
        return Reply{std::move(*reply), process->generation};
    }
}

}  // namespace platform::svglib::drawing
