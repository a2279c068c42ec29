/*
 * Table tests for saturating_u32 and saturating_i32, covering zero, signs, fractions,
 * not-a-number, infinities and the ends of each range.
 */
#include "tavrin_core/saturate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin_core {
namespace {

TEST(SaturatingU32, NeverLeavesTheRange) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        std::uint32_t out;
    } cases[] = {
        {0.0f, 0},          {-0.0f, 0},           {-1.5f, 0},
        {-inf, 0},          {std::nanf(""), 0},   {1.9f, 1},
        {1920.0f, 1920},    {4294967040.0f, 4294967040u},
        {4294967296.0f, 4294967295u},             {1e30f, 4294967295u},
        {inf, 4294967295u},
    };
    // 4294967040 is 2^32 − 256, the largest float below 2^32, so it converts exactly, while 2^32
    // itself clamps to the maximum.
    for (const auto& c : cases) EXPECT_EQ(saturating_u32(c.in), c.out) << c.in;
}

TEST(SaturatingI32, NeverLeavesTheRange) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        std::int32_t out;
    } cases[] = {
        {0.0f, 0},         {-1.5f, -1},         {1.9f, 1},         {std::nanf(""), 0},
        {-2147483648.0f, INT32_MIN},            {2147483648.0f, INT32_MAX},
        {-1e30f, INT32_MIN}, {inf, INT32_MAX},  {-inf, INT32_MIN}, {2147483520.0f, 2147483520},
    };
    // 2147483520 is 2^31 − 128, the largest float below 2^31, and stays exact, while 2^31 clamps
    // to INT32_MAX.
    for (const auto& c : cases) EXPECT_EQ(saturating_i32(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavrin_core
