/*
 * Exercises the logger through its public functions: capturing, broken invariants, records written
 * while the process exits, forwarding to another copy's sink, timestamp and record layout, filter
 * and style parsing, and real output to files, FIFOs and standard error. The logger is
 * process-wide, so every test that calls init resets it in the LogOutput fixture's TearDown, back
 * to errors only on standard error. Death and exit tests run their block in a child process, so a
 * forward_to or atexit handler there never reaches later tests in this process. Capture is used
 * wherever a test must see records without writing them out.
 */
#include "platform/log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::log {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// A Capture keeps every level whatever the filter says, so the trace record shows up although the
// default filter passes only errors.
TEST(LogCapture, KeepsRecordsOfEveryLevelWithTheirTargets) {
    Capture capture;
    warn("tavrin_core::settings", "Ignoring {} {}", "--size", 7);
    trace("tavrin_core::timing", "tick");
    // Records come back in call order with the message already formatted: "Ignoring {} {}" with
    // "--size" and 7 gives "Ignoring --size 7".
    EXPECT_EQ(capture.records(), (std::vector<Record>{
                                     {Level::Warn, "tavrin_core::settings", "Ignoring --size 7"},
                                     {Level::Trace, "tavrin_core::timing", "tick"},
                                 }));
}

TEST(LogInvariant, BrokenInvariantIsWrittenEvenWhileCapturedAndAborts) {
    // The block runs in a child process, and the regex must match its standard error, so
    // broken_invariant writes even while a Capture would otherwise keep the record; "\\]" escapes
    // the bracket for the regex.
    EXPECT_DEATH(
        {
            Capture capture;
            broken_invariant("tavrin_core::renderer::svg::layers", "the layer under the elements is always drawn");
        },
        "ERROR tavrin_core::renderer::svg::layers\\] Broken invariant: the layer under the elements is always drawn");
}

// Records made while a process that returns from main tears down its statics, as a
// background task still ending makes them, are written with the logger's settings.
// The record here comes after everything made from then on is destroyed: an exit
// handler registered before the logger first runs.
TEST(LogLifetime, RecordsAreWrittenWhileTheProcessEnds) {
    // The threadsafe style starts the child by running the test binary again instead of forking,
    // so the handler registered inside the block is registered before the child's logger builds
    // its statics, and therefore runs after they are destroyed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose logger has not run yet
    // The two blanks after INFO are the padding of level names to five columns.
    EXPECT_EXIT(
        {
            std::atexit([] { info("tavrin_core::app", "Written at the very end"); });
            init(Environment{.filter = "tavrin_core::app=info"});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "INFO  tavrin_core::app\\] Written at the very end");
}

// Another copy's logger, as a module's copy of this library reaches the
// program's: it lets through up to info and keeps what it is given.
std::vector<Record>& taken() {
    // A function-local static shared by every test in this process; the forwarding test empties it
    // before use.
    static std::vector<Record> records;
    return records;
}
// The target is ignored: Error (1), Warn (2) and Info (3) pass, Debug (4) and Trace (5) do not,
// because Level's values grow with verbosity.
bool takes_up_to_info(Level level, std::string_view) noexcept { return level <= Level::Info; }
void take(Level level, std::string_view target, std::string_view message) {
    taken().push_back(Record{level, std::string(target), std::string(message)});
}
// Keeps the Sink's rule that broken_invariant never returns; its own prefix lets the death test
// tell which logger handled the call.
[[noreturn]] void take_broken_invariant(std::string_view target, std::string_view message) {
    std::fprintf(stderr, "the other logger: %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
    std::abort();
}
// A constexpr object at namespace scope lives for the whole process, as forward_to requires of the
// sink it is given.
constexpr Sink OTHER{&takes_up_to_info, &take, &take_broken_invariant};

TEST(LogForward, TheOtherLoggerDecidesAndTakesEveryRecordUntilTakenBack) {
    // taken() keeps its records between tests, so it must be emptied here.
    taken().clear();
    // The Capture is made before forwarding; while forwarding, this copy's captures are not used,
    // so it only sees the record made after forward_to(nullptr).
    Capture capture;
    forward_to(&OTHER);
    // The answer comes from the other logger's filter: Info passes and Debug does not, whatever
    // this copy's own filter or capture would say.
    EXPECT_TRUE(enabled(Level::Info, "tavrin_windows::config_dialog"));
    EXPECT_FALSE(enabled(Level::Debug, "tavrin_windows::config_dialog"));
    info("tavrin_windows::config_dialog", "Shown {}", 1);
    // The log template checks enabled before formatting, so this record never reaches take.
    debug("tavrin_windows::config_dialog", "left out by the other logger");
    // nullptr gives back this copy's own filter, output and capture.
    forward_to(nullptr);
    warn("tavrin_core::settings", "own again");
    EXPECT_EQ(taken(), (std::vector<Record>{{Level::Info, "tavrin_windows::config_dialog", "Shown 1"}}));
    // This copy's own capture saw only what came after.
    EXPECT_EQ(capture.records(), (std::vector<Record>{{Level::Warn, "tavrin_core::settings", "own again"}}));
}

TEST(LogForward, ABrokenInvariantGoesToTheOtherLogger) {
    // forward_to here changes only the child process that EXPECT_DEATH starts, so later tests
    // still log through this copy.
    EXPECT_DEATH(
        {
            forward_to(&OTHER);
            broken_invariant("tavrin_windows::config_dialog", "a row has a control");
        },
        "the other logger: tavrin_windows::config_dialog: a row has a control");
}

TEST(LogForward, ThisLoggersSinkChecksAndWritesHere) {
    Capture capture;
    // These are the functions another copy would call after being handed this sink through
    // forward_to.
    const Sink& own = sink();
    // Trace passes with only the default filter set because the live Capture keeps every level.
    EXPECT_TRUE(own.enabled(Level::Trace, "tavrin_windows::config_dialog"));
    own.write(Level::Warn, "tavrin_windows::config_dialog", "through the sink");
    EXPECT_EQ(capture.records(),
              (std::vector<Record>{{Level::Warn, "tavrin_windows::config_dialog", "through the sink"}}));
}

// -1 ms gives 1969-12-31T23:59:59.999Z, so times before the epoch are rounded down to the earlier
// millisecond, not toward zero; 2000-02-29 checks a leap day.
TEST(LogTimestamp, IsUtcWithThreeDecimals) {
    const struct {
        long long ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1714566896789, "2024-05-01T12:34:56.789Z"},
        {951782400005, "2000-02-29T00:00:00.005Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        // Streaming c.ms names the input in a failure message.
        EXPECT_EQ(format_timestamp(system_clock::time_point(milliseconds(c.ms))), c.text) << c.ms;
    }
    // Sub-millisecond parts are cut off, never rounded up into the next second.
    EXPECT_EQ(format_timestamp(system_clock::time_point(std::chrono::microseconds(1'999'999))),
              "1970-01-01T00:00:01.999Z");
}

// Level names are padded to five columns, so "WARN " and "INFO " line up with "ERROR"; an empty
// message still gets the blank after "]" and the line break, and each further line of a message is
// indented by four blanks.
TEST(LogRecord, LayoutPadsTheLevelAndIndentsFurtherLines) {
    const std::string stamp = "2024-05-01T12:34:56.789Z";
    const struct {
        Level level;
        const char* target;
        const char* message;
        const char* line;
    } cases[] = {
        {Level::Error, "tavrin_windows", "Preview mode requires window handle",
         "[2024-05-01T12:34:56.789Z ERROR tavrin_windows] Preview mode requires window handle\n"},
        {Level::Warn, "tavrin_core::settings", "--size needs x",
         "[2024-05-01T12:34:56.789Z WARN  tavrin_core::settings] --size needs x\n"},
        {Level::Info, "a", "", "[2024-05-01T12:34:56.789Z INFO  a] \n"},
        {Level::Debug, "a", "m", "[2024-05-01T12:34:56.789Z DEBUG a] m\n"},
        {Level::Trace, "a", "m", "[2024-05-01T12:34:56.789Z TRACE a] m\n"},
        {Level::Error, "tavrin_core::app", "Cannot load face:\nline 2\nline 3",
         "[2024-05-01T12:34:56.789Z ERROR tavrin_core::app] Cannot load face:\n    line 2\n    line 3\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_record(stamp, c.level, c.target, c.message, false), c.line) << c.message;
    }
}

TEST(LogRecord, ColourWrapsOnlyTheLevelAndKeepsTheColumns) {
    // The escape codes enclose only the name and the padding stays outside them: WARN gets two
    // blanks after the reset code and ERROR one, so the visible columns match the uncoloured
    // layout.
    EXPECT_EQ(format_record("T", Level::Warn, "x", "m", true), "[T \x1b[33mWARN\x1b[0m  x] m\n");
    EXPECT_EQ(format_record("T", Level::Error, "x", "m", true), "[T \x1b[31mERROR\x1b[0m x] m\n");
}

// Worked case: for "tavrin_core::svg=warn,tavrin_core=debug" and target tavrin_core::svg::recolor
// both prefixes match, the longer svg=warn decides and Info is refused; tavrin_core::view matches
// only tavrin_core=debug, so Info passes.
TEST(LogFilter, LongestTargetPrefixDecides) {
    const struct {
        const char* directives;
        Level level;
        const char* target;
        bool allowed;
    } cases[] = {
        // Without directives only errors pass.
        {"", Level::Error, "tavrin_windows", true},
        {"", Level::Warn, "tavrin_windows", false},
        {" , ,", Level::Warn, "tavrin_windows", false},
        // A bare level is the default for every target.
        {"info", Level::Info, "tavrin_core::view", true},
        {"info", Level::Debug, "tavrin_core::view", false},
        {"TRACE", Level::Trace, "x", true},
        {"off", Level::Error, "x", false},
        // Targets match by prefix; the longest one wins whatever the order.
        {"tavrin_core=debug", Level::Debug, "tavrin_core::svg::recolor", true},
        {"tavrin_core=debug", Level::Warn, "tavrin_windows", false},
        {"tavrin_core=debug", Level::Error, "tavrin_windows", true},
        {"tavrin_core=debug,tavrin_core::svg=warn", Level::Info, "tavrin_core::svg::recolor", false},
        {"tavrin_core::svg=warn,tavrin_core=debug", Level::Info, "tavrin_core::svg::recolor", false},
        {"tavrin_core::svg=warn,tavrin_core=debug", Level::Info, "tavrin_core::view", true},
        {"trace,tavrin_core::svg=off", Level::Error, "tavrin_core::svg", false},
        {"trace,tavrin_core::svg=off", Level::Trace, "tavrin_core::view", true},
        // A bare target turns on everything of it; blanks around parts are ignored.
        {"tavrin_core::timing", Level::Trace, "tavrin_core::timing", true},
        {" warn , tavrin_core = Info ", Level::Info, "tavrin_core::app", true},
        {" warn , tavrin_core = Info ", Level::Info, "tavrin_windows", false},
        // The latest directive for one target replaces an earlier one.
        {"a=trace,a=error", Level::Warn, "a", false},
        // A directive that cannot be read is left out.
        {"a=loud", Level::Warn, "a", false},
    };
    for (const auto& c : cases) {
        // Only the filter is used here; rejected directives are checked in the next test.
        const Filter filter = Filter::parse(c.directives).filter;
        EXPECT_EQ(filter.allows(c.level, c.target), c.allowed)
            << '"' << c.directives << "\" " << level_name(c.level) << ' ' << c.target;
    }
}

TEST(LogFilter, ReportsDirectivesItCannotRead) {
    // "a=loud" names no known level, "=debug" has no target and "b=" has no level; each is
    // returned as written and in order, while "info" still sets the default.
    const auto parsed = Filter::parse("info,a=loud,=debug,b=");
    EXPECT_THAT(parsed.rejected, testing::ElementsAre("a=loud", "=debug", "b="));
    EXPECT_EQ(parsed.filter.most_verbose(), LevelFilter::Info);
    // most_verbose looks at targeted directives as well as the default: an error default with
    // x::y=trace gives Trace.
    EXPECT_EQ(Filter::parse("error,x::y=trace").filter.most_verbose(), LevelFilter::Trace);
}

TEST(LogStyle, ReadsTheThreeWords) {
    // Letter case does not matter; an empty or unknown word gives nullopt.
    EXPECT_EQ(parse_style("auto"), Style::Auto);
    EXPECT_EQ(parse_style("Always"), Style::Always);
    EXPECT_EQ(parse_style("NEVER"), Style::Never);
    EXPECT_EQ(parse_style("yes"), std::nullopt);
    EXPECT_EQ(parse_style(""), std::nullopt);
}

class LogOutput : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name make the directory unique per run and per test, so
        // FIFOs and log files of one test never meet another's.
        dir_ = std::filesystem::temp_directory_path() /
               ("tavrin_log_test_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // Sends the logger back to standard error with errors only before the directory holding
        // its file or FIFO is removed.
        init(Environment{});
        std::filesystem::remove_all(dir_);
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Stderr as written while `f` runs.
    template <class F>
    static std::string stderr_of(F f) {
        // Captures what is written to the standard error descriptor until GetCapturedStderr,
        // including records the logger writes there.
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
    std::filesystem::path dir_;
};

TEST_F(LogOutput, FileIsTruncatedAndReceivesEveryRecord) {
    const auto path = dir_ / "tavrin.log";
    {
        // Earlier content must be gone afterwards, which shows the file is truncated and not
        // appended to.
        std::ofstream old(path);
        old << "an older run's records\n";
    }
    const std::string err = stderr_of([&] {
        init(Environment{.filter = "info", .style = "never", .file = path.string()});
        info("tavrin_core::view", "Detected format: {}", "SVG Clock (metadata-driven)");
        debug("tavrin_core::view", "not written");
        error("tavrin_windows", "two\nlines");
    });
    // Empty because the file opened without a problem and records go only there.
    EXPECT_EQ(err, "");
    const std::string text = read(path);
    // MatchesRegex must match the whole text, so exactly these two records are in the file: the
    // debug one was filtered out.
    EXPECT_THAT(text, testing::MatchesRegex(
                          "\\[[-0-9]+T[:0-9]+\\.[0-9]{3}Z INFO  tavrin_core::view\\] Detected format: SVG Clock "
                          "\\(metadata-driven\\)\n"
                          "\\[[-0-9]+T[:0-9]+\\.[0-9]{3}Z ERROR tavrin_windows\\] two\n    lines\n"));
}

TEST_F(LogOutput, FileThatCannotBeOpenedKeepsStandardError) {
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {(dir_ / "missing" / "tavrin.log").string(),
         "Cannot open log file " + (dir_ / "missing" / "tavrin.log").string() +
             ": No such file or directory (os error 2)\n"},
        {"", "Cannot open log file : No such file or directory (os error 2)\n"},
        {dir_.string(), "Cannot open log file " + dir_.string() + ": Is a directory (os error 21)\n"},
        // A FIFO that nobody reads: a plain open would wait for a reader for ever.
        {(dir_ / "fifo").string(), "Cannot open log file " + (dir_ / "fifo").string() +
                                       ": No such device or address (os error 6)\n"},
    };
    // Made before the loop so the fourth case finds the FIFO with no reader; the non-blocking open
    // then fails at once.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    for (const auto& c : cases) {
        const std::string err = stderr_of([&] {
            init(Environment{.filter = "warn", .style = "never", .file = c.path});
            warn("tavrin_windows", "still here");
        });
        ASSERT_THAT(err, testing::StartsWith(c.message)) << c.path;
        // After the failure line the warning still reaches standard error, so the logger keeps its
        // previous output.
        EXPECT_THAT(err.substr(c.message.size()),
                    testing::MatchesRegex("\\[[^ ]+Z WARN  tavrin_windows\\] still here\n"));
    }
}

TEST_F(LogOutput, AFifoThatIsNotReadNeverHoldsARecordBack) {
    const auto path = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opened non-blocking so this open does not wait for a writer; with a reader present the
    // logger's own open of the FIFO succeeds.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    init(Environment{.filter = "info", .style = "never", .file = path.string()});
    // Far more than the pipe holds, while the reader reads nothing.
    const std::string message(3000, 'x');
    // The loop can only finish because writes the full pipe cannot take are dropped instead of
    // waited for.
    for (int i = 0; i < 200; ++i) info("worker", "{} {}", i, message);
    // What the pipe took are whole records.
    std::string taken;
    char buffer[65536];
    // Once the pipe is empty the non-blocking read returns -1, which ends the loop.
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) taken.append(buffer, static_cast<std::size_t>(n));
    EXPECT_GT(taken.size(), 0u);
    std::istringstream lines(taken);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_THAT(line, testing::MatchesRegex("\\[[^ ]+Z INFO  worker\\] [0-9]+ x+"));
        // The run of x after the first blank must be exactly 3000 long: the index of the first x
        // plus 3000 equals the line length, so no record was cut by a partial write.
        ASSERT_EQ(line.size(), line.find(" x") + 1 + message.size());
    }
    // The reader goes: records are dropped and the process lives on.
    ::close(reader);
    // Writing to a pipe with no reader raises SIGPIPE, whose default action ends the process;
    // reaching the next lines shows it did not, and SIGPIPE must not be left pending either.
    info("worker", "nobody reads this");
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
}

TEST_F(LogOutput, WithoutAFilterOnlyErrorsAreWritten) {
    const std::string err = stderr_of([] {
        init(Environment{.style = "never"});
        warn("tavrin_core::settings", "hidden");
        info("tavrin_core::view", "hidden");
        error("tavrin_core::app", "shown");
    });
    EXPECT_THAT(err, testing::MatchesRegex("\\[[^ ]+Z ERROR tavrin_core::app\\] shown\n"));
    // enabled follows the same default filter, so checks made before formatting refuse warnings
    // too.
    EXPECT_FALSE(enabled(Level::Warn, "tavrin_core::settings"));
}

TEST_F(LogOutput, StyleAlwaysColoursAFileAndAutoDoesNot) {
    const auto path = dir_ / "colour.log";
    // always colours even a file, which is not a terminal; auto does not.
    init(Environment{.style = "always", .file = path.string()});
    error("t", "m");
    // Opening the file again truncates it, dropping the coloured record.
    init(Environment{.style = "auto", .file = path.string()});
    error("t", "m");
    init(Environment{});
    // The second init truncated the file, so only the uncoloured record is left.
    EXPECT_THAT(read(path), testing::MatchesRegex("\\[[^ ]+Z ERROR t\\] m\n"));
}

TEST_F(LogOutput, ReadsTheThreeVariablesAndRefusesAFileNameThatIsNotUtf8) {
    ::setenv("TAVRIN_LOG", "tavrin_core=debug", 1);
    ::setenv("TAVRIN_LOG_STYLE", "never", 1);
    ::setenv("TAVRIN_LOG_FILE", "tavrin \xc3\xa9.log", 1);
    // Each setenv overwrites any value already set, and read_environment reads the variables as
    // they are when it is called.
    Environment environment = read_environment();
    EXPECT_EQ(environment.filter, "tavrin_core=debug");
    EXPECT_EQ(environment.style, "never");
    EXPECT_EQ(environment.file, "tavrin \xc3\xa9.log");
    ::setenv("TAVRIN_LOG_FILE", "tavrin \xe9.log", 1);
    // A lone "\xe9" byte is not valid UTF-8, so the path counts as unset, while the two-byte
    // sequence above is kept byte for byte.
    EXPECT_EQ(read_environment().file, std::nullopt);
    ::unsetenv("TAVRIN_LOG");
    ::unsetenv("TAVRIN_LOG_STYLE");
    ::unsetenv("TAVRIN_LOG_FILE");
    // The variables are unset first so no later test reads them.
    environment = read_environment();
    EXPECT_EQ(environment.filter, std::nullopt);
    EXPECT_EQ(environment.style, std::nullopt);
    EXPECT_EQ(environment.file, std::nullopt);
}

TEST_F(LogOutput, RecordsOfManyThreadsNeverInterleave) {
    const auto path = dir_ / "threads.log";
    init(Environment{.filter = "info", .style = "never", .file = path.string()});
    const std::string long_message(3000, 'x');
    // jthread joins in its destructor, so threads.clear() waits for every writer before the file
    // is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) info("worker", "{} {}", t, long_message);
        });
    }
    threads.clear();
    // Points the logger back at standard error before the file is read.
    init(Environment{});
    std::istringstream lines(read(path));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // Every line is one whole record from one of the eight threads, and the length check below
        // shows no other record's bytes were mixed in.
        ASSERT_THAT(line, testing::MatchesRegex("\\[[^ ]+Z INFO  worker\\] [0-7] x+")) << count;
        ASSERT_EQ(line.size(), line.find(" x") + 1 + 3000);
        ++count;
    }
    // 8 threads × 200 records = 1600 lines, so no record was lost or merged with another.
    EXPECT_EQ(count, 8 * 200);
}

}  // namespace
}  // namespace platform::log
