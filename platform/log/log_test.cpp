#include "platform/log/log.hpp"

#include <gtest/gtest.h>

namespace platform::log {
namespace {

TEST(LogCapture, KeepsRecordsOfEveryLevelWithTheirTargets) {
    Capture capture;
    warn("tavrin_core::settings", "Ignoring {} {}", "--size", 7);
    trace("tavrin_core::timing", "tick");
    EXPECT_EQ(capture.records(), (std::vector<Record>{
                                     {Level::Warn, "tavrin_core::settings", "Ignoring --size 7"},
                                     {Level::Trace, "tavrin_core::timing", "tick"},
                                 }));
}

}  // namespace
}  // namespace platform::log
