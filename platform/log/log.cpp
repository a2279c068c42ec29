/*
 * Keeps one process-wide logger state, and all logging in this file goes through it under a single
 * mutex. A record first passes a lock-free verbosity check. It is then handed to a forwarded Sink,
 * stored while a Capture is alive, or formatted and written to standard error or the log file.
 * init parses the environment's filter, style and file, reports what it rejects on standard error,
 * and swaps them into the state. Every change to the filter, to capturing or to forward has to
 * recompute most_verbose, or the fast check passes or drops the wrong records.
 */
#include "platform/log/log.hpp"

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace platform::log {
namespace {

struct State {
    // Guards filter, fd, colour, capturing and captured; it also serialises writes, so lines from
    // different threads never interleave.
    std::mutex mutex;
    Filter filter;
    int fd = STDERR_FILENO;  // the output; a log file when it is not standard error
    // Whether level names get ANSI colour codes; init decides it from the style and from the
    // output.
    bool colour = false;
    // While set, every level passes and records go to captured instead of fd.
    bool capturing = false;
    std::vector<Record> captured;
    // Read without the lock, so a record above every directive costs one load.
    std::atomic<int> most_verbose{static_cast<int>(LevelFilter::Error)};
    // The logger that takes this copy's records, when it is another one.
    std::atomic<const Sink*> forward{nullptr};

    // What passes the check without the lock (under the lock).
    int own_most_verbose() const noexcept {
        // Capturing lets everything through; otherwise this is the filter's loosest level, e.g.
        // "warn,net=debug" gives Debug.
        return static_cast<int>(capturing ? LevelFilter::Trace : filter.most_verbose());
    }
};

// Never destroyed: a background task's last act is a record, and tasks may still end
// while the statics of a process that returns from main are destroyed.
State& state() {
    // Allocated on first use and never deleted; the function-local static makes that first
    // construction thread-safe.
    static auto* const s = new State;
    return *s;
}

// Writes all of `text` with as few calls as the system allows; errors are
// dropped, as there is nowhere left to report them. A log file is opened
// non-blocking, so what a full pipe will not take now is dropped too: the
// clock never waits for a log reader (a record up to the pipe's atomic size
// goes whole or not at all). A reader that has gone away must not end the
// process either, so the broken pipe's signal is held back and taken here.
void write_all(int fd, std::string_view text) {
    sigset_t broken_pipe, previous;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    // With SIGPIPE blocked on this thread, a write to a closed pipe fails with EPIPE instead of
    // taking the signal's default action.
    pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
    bool broken = false;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Any other failure, including EAGAIN from a full non-blocking pipe, drops the rest of
            // the text.
            broken = errno == EPIPE;
            break;
        }
        // A partial write loops to send the remainder.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    // The pending signal is consumed only when it was unblocked before; a caller that already
    // blocked it keeps it pending.
    if (broken && sigismember(&previous, SIGPIPE) == 0) {
        // A zero timeout takes a pending SIGPIPE without waiting; only an interruption is retried.
        const timespec now{};
        while (sigtimedwait(&broken_pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    // Restored after the signal was taken, so unblocking does not deliver it.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::string_view trim_blanks(std::string_view text) {
    // Only space, tab, newline and carriage return count as blanks.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied, because the storage getenv points to may change with a later setenv.
    return std::string(value);
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[36m";
    }
    // Reached only for a value outside the enum, which then gets no colour.
    return "";
}

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    // An out-of-range level is printed as ERROR.
    return "ERROR";
}

bool enabled(Level level, std::string_view target) noexcept {
    State& s = state();
    // Fast path: with a limit of Warn, a Trace record is rejected here without taking the lock.
    if (static_cast<int>(level) > s.most_verbose.load(std::memory_order_relaxed)) return false;
    // While forwarding, the other logger's filter decides; most_verbose is then Trace, so nothing
    // is dropped above.
    if (const Sink* to = s.forward.load(std::memory_order_acquire)) return to->enabled(level, target);
    std::lock_guard lock(s.mutex);
    return s.capturing || s.filter.allows(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    State& s = state();
    if (const Sink* to = s.forward.load(std::memory_order_acquire)) {
        to->write(level, target, message);
        return;
    }
    // Formatted before locking, which keeps the clock call and formatting out of the critical
    // section.
    const std::string stamp = format_timestamp(std::chrono::system_clock::now());
    std::lock_guard lock(s.mutex);
    if (s.capturing) {
        // Captured records hold no timestamp, only level, target and message.
        s.captured.push_back(Record{level, std::string(target), std::string(message)});
        return;
    }
    write_all(s.fd, format_record(stamp, level, target, message, s.colour));
}

void broken_invariant(std::string_view target, std::string_view message) {
    // Written out even while a test captures records, so the reason is seen.
    State& s = state();
    // The forwarded sink is told, yet the record is still written here and the process aborts even
    // if that sink returns.
    if (const Sink* to = s.forward.load(std::memory_order_acquire)) to->broken_invariant(target, message);
    const std::string stamp = format_timestamp(std::chrono::system_clock::now());
    {
        std::lock_guard lock(s.mutex);
        write_all(s.fd,
                  format_record(stamp, Level::Error, target, fmt::format("Broken invariant: {}", message), s.colour));
    }
    // Aborts in every case, also while a Capture is alive.
    std::abort();
}

Capture::Capture() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.capturing = true;
    // Records from an earlier capture are dropped.
    s.captured.clear();
    s.most_verbose.store(s.own_most_verbose());
}

Capture::~Capture() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.capturing = false;
    s.captured.clear();
    // While forwarding, most_verbose stays Trace so every record still reaches the other logger.
    if (s.forward.load() == nullptr) s.most_verbose.store(s.own_most_verbose());
}

std::vector<Record> Capture::records() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Returns a copy taken under the lock, so the caller may read it while other threads keep
    // logging.
    return s.captured;
}

void Capture::clear() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.captured.clear();
}

// Matches ASCII case-insensitively, so "WARN" gives Warn; any other text gives nothing.
std::optional<LevelFilter> parse_level_filter(std::string_view text) noexcept {
    static constexpr std::pair<std::string_view, LevelFilter> names[] = {
        {"off", LevelFilter::Off},     {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
        {"info", LevelFilter::Info},   {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
    };
    for (const auto& [name, level] : names) {
        if (text::ascii_iequals(text, name)) return level;
    }
    return std::nullopt;
}

// Example: "info, net=debug ,net.http, =x" sets the default to Info, adds net at Debug and
// net.http at Trace, and rejects "=x".
Filter::Parsed Filter::parse(std::string_view text) {
    Parsed parsed;
    Filter& filter = parsed.filter;
    for (;;) {
        // With no comma, substr takes the rest of the text, and that is the last part.
        const std::size_t comma = text.find(',');
        const std::string_view part = trim_blanks(text.substr(0, comma));
        // Empty parts are skipped, so doubled or trailing commas are harmless.
        if (!part.empty()) {
            const std::size_t equals = part.find('=');
            std::optional<Directive> directive;
            if (equals == std::string_view::npos) {
                if (const auto level = parse_level_filter(part)) {
                    filter.default_level_ = *level;
                } else {
                    // A bare target turns on every record of it.
                    directive = Directive{std::string(part), LevelFilter::Trace};
                }
            } else {
                const std::string_view target = trim_blanks(part.substr(0, equals));
                const auto level = parse_level_filter(trim_blanks(part.substr(equals + 1)));
                if (target.empty() || !level) {
                    // The rejected entry is the trimmed part, used by init in its complaint.
                    parsed.rejected.emplace_back(part);
                } else {
                    directive = Directive{std::string(target), *level};
                }
            }
            if (directive) {
                // A target named again takes its latest level.
                std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == directive->target; });
                filter.directives_.push_back(std::move(*directive));
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Longest target first, so the first prefix match in allows is the most specific; stable keeps
    // equal lengths in entry order.
    std::ranges::stable_sort(filter.directives_, std::ranges::greater{},
                             [](const Directive& d) { return d.target.size(); });
    return parsed;
}

bool Filter::allows(Level level, std::string_view target) const noexcept {
    LevelFilter limit = default_level_;
    for (const Directive& d : directives_) {
        // A plain string prefix, so a directive for "net" also covers "network"; with the example
        // above, "net.http.x" gets Trace.
        if (target.starts_with(d.target)) {
            limit = d.level;
            break;
        }
    }
    return static_cast<int>(level) <= static_cast<int>(limit);
}

LevelFilter Filter::most_verbose() const noexcept {
    LevelFilter most = default_level_;
    // Takes the maximum, so a directive at Off never lowers what passes the fast check.
    for (const Directive& d : directives_) most = std::max(most, d.level);
    return most;
}

std::optional<Style> parse_style(std::string_view text) noexcept {
    if (text::ascii_iequals(text, "auto")) return Style::Auto;
    if (text::ascii_iequals(text, "always")) return Style::Always;
    if (text::ascii_iequals(text, "never")) return Style::Never;
    return std::nullopt;
}

std::string format_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Both floors round down, so the millisecond part is always 0 to 999, also before the epoch.
    const auto ms = floor<milliseconds>(when);
    const auto secs = floor<seconds>(ms);
    const std::time_t t = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    // UTC, so the stamp ends in Z and does not depend on the local time zone.
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, (ms - secs).count());
}

std::string format_record(std::string_view timestamp, Level level, std::string_view target,
                          std::string_view message, bool colour) {
    const std::string_view name = level_name(level);
    std::string line;
    line.reserve(timestamp.size() + target.size() + message.size() + 32);
    line += '[';
    line += timestamp;
    line += ' ';
    if (colour) {
        line += level_colour(level);
        line += name;
        line += "\x1b[0m";
    } else {
        line += name;
    }
    // Pads the level name to five columns, e.g. INFO gets one extra space; escape codes sit
    // outside the padding.
    line.append(5 - std::min<std::size_t>(name.size(), 5), ' ');
    line += ' ';
    line += target;
    line += "] ";
    for (char c : message) {
        line += c;
        // Continuation lines are indented four spaces, so they are not mistaken for new records.
        if (c == '\n') line += "    ";
    }
    line += '\n';
    return line;
}

std::expected<int, std::string> open_log_file(const std::string& path) {
    int fd;
    do {
        // Non-blocking: opening a FIFO that nobody reads would wait for ever.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // errno is saved before formatting, which could change it.
        const int code = errno;
        // Ends in a newline because init appends it to its other complaints.
        return std::unexpected(fmt::format("Cannot open log file {}: {} (os error {})\n", path,
                                           std::system_category().message(code), code));
    }
    return fd;
}

Environment read_environment() {
    Environment environment{
        .filter = environment_variable("TAVRIN_LOG"),
        .style = environment_variable("TAVRIN_LOG_STYLE"),
        .file = environment_variable("TAVRIN_LOG_FILE"),
    };
    // A path that is not valid UTF-8 is dropped without a complaint, and the log stays on standard
    // error.
    if (environment.file && !platform::text::is_valid_utf8(*environment.file)) environment.file.reset();
    return environment;
}

void init(const Environment& environment) {
    std::string complaints;
    Filter::Parsed parsed = environment.filter ? Filter::parse(*environment.filter) : Filter::Parsed{};
    for (const std::string& directive : parsed.rejected) {
        complaints += fmt::format("Ignoring log filter directive {}: expected a level or target=level\n", directive);
    }
    Style style = Style::Auto;
    if (environment.style) {
        if (const auto parsed_style = parse_style(*environment.style)) {
            style = *parsed_style;
        } else {
            complaints += fmt::format("Ignoring log style {}: expected auto, always or never\n", *environment.style);
        }
    }
    int fd = STDERR_FILENO;
    if (environment.file) {
        if (auto opened = open_log_file(*environment.file)) {
            fd = *opened;
        } else {
            complaints += opened.error();
        }
    }
    // Complaints always go to standard error, even when a log file was opened.
    write_all(STDERR_FILENO, complaints);

    State& s = state();
    std::lock_guard lock(s.mutex);
    // Closes the previous log file, so calling init again does not leak its descriptor.
    if (s.fd != STDERR_FILENO) ::close(s.fd);
    s.fd = fd;
    // Auto colours only when the chosen output is a terminal.
    s.colour = style == Style::Always || (style == Style::Auto && ::isatty(fd) == 1);
    s.filter = std::move(parsed.filter);
    // While forwarding, most_verbose stays at Trace.
    if (s.forward.load() == nullptr) s.most_verbose.store(s.own_most_verbose());
}

void init_from_environment() { init(read_environment()); }

const Sink& sink() noexcept {
    // This logger's own entry points as a Sink; being static, the reference stays valid for the
    // rest of the process.
    static constexpr Sink own{&enabled, &write, &broken_invariant};
    return own;
}

void forward_to(const Sink* to) noexcept {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The release pairs with the acquire loads in enabled, write and broken_invariant, which then
    // read the sink fully set up.
    s.forward.store(to, std::memory_order_release);
    // The other logger's filter decides: every record is put to it.
    s.most_verbose.store(to != nullptr ? static_cast<int>(LevelFilter::Trace) : s.own_most_verbose());
}

}  // namespace platform::log
