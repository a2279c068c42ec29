/*
 * Checks that MadeAhead keeps the size it was started for and hands back the work's value, and
 * that work which throws is both rethrown by take() and logged as an error under the origin's
 * target and thread name.
 */
#include "tavrin_core/renderer/svg_clock/made_ahead.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin_core::renderer::svg_clock {
namespace {

using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;
using svg::raster::PixelSize;

constexpr platform::task::Origin ORIGIN{"tavrin_core::renderer::svg::renderer", "A test thread"};

TEST(MadeAhead, TakingGivesTheResultForItsSize) {
    auto ahead = MadeAhead<std::string>::start(ORIGIN, {30, 20}, [] { return std::string("drawn"); });
    EXPECT_EQ(ahead.size(), (PixelSize{30, 20}));
    EXPECT_EQ(ahead.take(), "drawn");
}

TEST(MadeAhead, WorkThatThrowsIsLoggedAndTakingThrowsTheSame) {
    Capture capture;
    auto ahead = MadeAhead<int>::start(ORIGIN, {30, 20}, []() -> int { throw std::runtime_error("out of pixels"); });
    EXPECT_THROW(
        {
            try {
                ahead.take();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "out of pixels");
                throw;
            }
        },
        std::runtime_error);
    // take() can return once the promise holds the exception, before the task's rethrow is logged,
    // so the test waits for the tasks to go idle before reading the capture.
    platform::task::wait_until_idle();
    EXPECT_EQ(capture.records(), (std::vector<Record>{{Level::Error, "tavrin_core::renderer::svg::renderer",
                                                       "A test thread ended with an exception: out of pixels"}}));
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock
