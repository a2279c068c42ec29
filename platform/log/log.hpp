#pragma once
// The process logger: one facade with five levels; every record carries the
// module path of its origin as its target ("tavrin_core::settings").
//
// Configured once at start-up from the environment:
//   TAVRIN_LOG        filter: comma-separated directives, each a level ("debug")
//                     or target=level ("tavrin_core::svg=trace"); the longest
//                     target prefix decides, a bare level is the default for
//                     every other target. Levels: off, error, warn, info,
//                     debug, trace. Without it only errors are written.
//   TAVRIN_LOG_STYLE  auto (colour only on a terminal), always or never.
//   TAVRIN_LOG_FILE   records go to this file (created or truncated) instead
//                     of standard error; a FIFO is written without waiting.

#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

// Whether a record of this level and target would be written; checked before
// any formatting so disabled records cost nothing.
bool enabled(Level level, std::string_view target) noexcept;

// Writes one record (one write, under a lock, so threads never interleave).
void write(Level level, std::string_view target, std::string_view message);

// A programming invariant broke: logs "Broken invariant: {message}" as an
// error of the target (errors are always written) and aborts the process.
[[noreturn]] void broken_invariant(std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Trace, target, format, std::forward<Args>(args)...);
}

// One record as a test sees it.
struct Record {
    Level level;
    std::string target;
    std::string message;
    friend bool operator==(const Record&, const Record&) = default;
};

// While a Capture lives, every record of every level is kept for the test
// that made it (and not written out). Captures do not nest.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    void clear();
};

// --- Another copy of the logger --------------------------------------------

// The logger as a module loaded at run time reaches it. Such a module carries
// its own copy of this library, which nothing configures; the program hands it
// its sink, and the module's copy forwards everything there.
struct Sink {
    bool (*enabled)(Level level, std::string_view target) noexcept;
    void (*write)(Level level, std::string_view target, std::string_view message);
    // Never returns.
    void (*broken_invariant)(std::string_view target, std::string_view message);
};

// This copy's logger; lives as long as the process.
const Sink& sink() noexcept;

// From now on every check, record and broken invariant of this copy goes to
// `to` (another copy's sink, which must outlive this copy's logging): its own
// filter, output and captures are no longer used. nullptr takes them back.
// Called before anything logs through this copy, not while it logs.
void forward_to(const Sink* to) noexcept;

// --- Configuration -------------------------------------------------------

// The most verbose level a filter lets through, or none at all.
enum class LevelFilter : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "off", "error", "warn", "info", "debug", "trace" in any letter case.
std::optional<LevelFilter> parse_level_filter(std::string_view text) noexcept;

// Which records pass, per target.
class Filter {
public:
    struct Directive {
        std::string target;
        LevelFilter level;
        friend bool operator==(const Directive&, const Directive&) = default;
    };

    // Only errors, for every target.
    Filter() = default;

    // Parses the filter text. Directives that cannot be read are returned in
    // `rejected` (as written) and left out; an empty text gives errors only.
    struct Parsed;
    static Parsed parse(std::string_view text);

    bool allows(Level level, std::string_view target) const noexcept;
    // The most verbose level any target may write, for a check without lookups.
    LevelFilter most_verbose() const noexcept;

private:
    LevelFilter default_level_ = LevelFilter::Error;
    std::vector<Directive> directives_;  // targeted ones, longest target first
};

struct Filter::Parsed {
    Filter filter;
    std::vector<std::string> rejected;
};

enum class Style { Auto, Always, Never };

// "auto", "always", "never" in any letter case; anything else is nothing.
std::optional<Style> parse_style(std::string_view text) noexcept;

// "2024-05-01T12:34:56.789Z": UTC, milliseconds, truncated.
std::string format_timestamp(std::chrono::system_clock::time_point when);

// One record line as written, line break included; further lines of the
// message are indented by four blanks. `colour` wraps the level in ANSI
// colour codes.
std::string format_record(std::string_view timestamp, Level level, std::string_view target,
                          std::string_view message, bool colour);

// Creates or truncates the log file for writing, without blocking: a FIFO
// that nobody reads fails at once ("No such device or address"), and records
// that a full pipe cannot take are dropped rather than waited for. Failure
// gives the line for standard error: "Cannot open log file {}: {}\n" with the
// system's text.
std::expected<int, std::string> open_log_file(const std::string& path);

// The environment as the logger reads it; nothing for an unset variable.
struct Environment {
    std::optional<std::string> filter = {};  // TAVRIN_LOG
    std::optional<std::string> style = {};   // TAVRIN_LOG_STYLE
    std::optional<std::string> file = {};    // TAVRIN_LOG_FILE
};

// Reads TAVRIN_LOG, TAVRIN_LOG_STYLE and TAVRIN_LOG_FILE. A log file path
// that is not valid UTF-8 counts as unset.
Environment read_environment();

// Sets the logger up (again): filter, colour and output. Problems with the
// configuration are reported on standard error and never stop the program.
void init(const Environment& environment);

// init(read_environment()); called once by main before anything logs.
void init_from_environment();

}  // namespace platform::log
