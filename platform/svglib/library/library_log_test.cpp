/*
 * Checks that route_library_log turns library output into log records. GLib messages become
 * records whose target is their domain, at the level mapped from their GLib level. An error
 * message is written to the log before GLib ends the process. libxml2 errors raised outside any
 * parser are logged on the main thread and on a new one, while errors the parser itself finds stay
 * in librsvg's error text.
 */
#include "platform/svglib/library/library_log.hpp"

#include "platform/log/log.hpp"
#include "platform/svglib/library/handle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace platform::svglib {
namespace {

using ::testing::HasSubstr;

std::vector<log::Record> of_target(const std::vector<log::Record>& records, std::string_view target) {
    std::vector<log::Record> out;
    std::copy_if(records.begin(), records.end(), std::back_inserter(out),
                 [&](const log::Record& r) { return r.target == target; });
    return out;
}

TEST(LibraryLog, GlibMessagesAreRecordsOfTheirDomainAtTheirLevel) {
    route_library_log();
    route_library_log();  // a second call changes nothing (GLib would end the process)
    const struct {
        GLogLevelFlags level;
        const char* domain;
        log::Level expected;
    } cases[] = {
        {G_LOG_LEVEL_CRITICAL, "Pango", log::Level::Error},
        {G_LOG_LEVEL_WARNING, "GdkPixbuf", log::Level::Warn},
        {G_LOG_LEVEL_MESSAGE, "GLib", log::Level::Info},
        {G_LOG_LEVEL_INFO, "GLib-GObject", log::Level::Info},
        {G_LOG_LEVEL_DEBUG, "librsvg", log::Level::Debug},
    };
    for (const auto& c : cases) {
        log::Capture capture;
        // Each case logs once through the old printf-style call and once through the structured
        // call, so both paths reach the one writer; the records must come in that order, targeted
        // at the case's domain.
        g_log(c.domain, c.level, "the %s message", "old");
        g_log_structured(c.domain, c.level, "MESSAGE", "the %s message", "structured");
        EXPECT_EQ(capture.records(), (std::vector<log::Record>{{c.expected, c.domain, "the old message"},
                                                               {c.expected, c.domain, "the structured message"}}))
            << c.domain;
    }
    log::Capture capture;
    // A message with no domain falls back to the fixed target "glib".
    g_log(nullptr, G_LOG_LEVEL_WARNING, "of no domain");
    EXPECT_EQ(capture.records(), (std::vector<log::Record>{{log::Level::Warn, "glib", "of no domain"}}));
}

TEST(LibraryLog, AnErrorMessageIsWrittenBeforeGlibEndsTheProcess) {
    // The threadsafe style re-runs the test binary for the child, so the child routes the log
    // itself; the pattern matches the record it writes before GLib aborts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            route_library_log();
            g_log("Pango", G_LOG_LEVEL_ERROR, "cannot go on");
        },
        "ERROR Pango\\] cannot go on");
}

// libxml2 refuses to redeclare "lt" and says so, as an error of its own; on every
// thread, as libxml2 keeps its error functions per thread.
TEST(LibraryLog, LibxmlErrorsAreInTheLogOnEveryThread) {
    // The parse still succeeds despite the redeclaration, so parse_handle returns a handle while
    // libxml2 logs the error.
    constexpr std::string_view REDECLARED = R"(<!DOCTYPE svg [<!ENTITY lt "x">]>)"
                                            R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";
    const std::vector<log::Record> expected{
        {log::Level::Error, "libxml2", "xmlAddEntity: invalid redeclaration of predefined entity"}};
    const auto parse_and_capture = [&] {
        log::Capture capture;
        EXPECT_TRUE(library::parse_handle(REDECLARED, ""));
        return capture.records();
    };
    EXPECT_EQ(parse_and_capture(), expected);
    std::vector<log::Record> on_thread;
    // A fresh thread shows that libxml2's per-thread error functions are in place there as well.
    std::thread([&] { on_thread = parse_and_capture(); }).join();
    EXPECT_EQ(on_thread, expected);

    // What the parser finds wrong stays librsvg's to report, and is not logged.
    log::Capture capture;
    // The unclosed g makes the parse fail; the parser's message comes back in the error, and no
    // record is captured.
    const auto broken = library::parse_handle(R"(<svg xmlns="http://www.w3.org/2000/svg"><g></svg>)", "");
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), HasSubstr("Premature end of data"));
    EXPECT_EQ(capture.records(), std::vector<log::Record>{});
}

}  // namespace
}  // namespace platform::svglib
