/*
 * Checks Transform composition order, point mapping and inversion, including the transforms that
 * invert refuses.
 */
#include "platform/raster/transform.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace platform::raster {
namespace {

TEST(Transform, ComposesRightToLeftAndMapsPoints) {
    const auto t = Transform::from_translate(10, 0) * Transform::from_scale(2, 3);
    // The scale comes first: (1, 1) becomes (2, 3), and the translation then gives (12, 3).
    EXPECT_EQ(t.map_point({1, 1}), (Point{12, 3}));
    EXPECT_EQ(t, Transform::from_translate(10, 0).pre_concat(Transform::from_scale(2, 3)));
    EXPECT_EQ(t, Transform::from_scale(2, 3).post_concat(Transform::from_translate(10, 0)));
    const auto skew = Transform::from_row(1, 0.5f, 0.25f, 1, 0, 0);
    // x' = 1·4 + 0.25·8 = 6 and y' = 0.5·4 + 1·8 = 10, which shows that ky feeds y and kx feeds x.
    EXPECT_EQ(skew.map_point({4, 8}), (Point{6, 10}));
}

TEST(Transform, InvertsAndRefusesSquashedPlanes) {
    const auto t = Transform::from_row(2, 1, -1, 3, 5, -7);
    const auto inv = t.invert();
    ASSERT_TRUE(inv);
    const Point p = (t * *inv).map_point({3, 4});
    EXPECT_NEAR(p.x, 3, 1e-5);
    EXPECT_NEAR(p.y, 4, 1e-5);
    EXPECT_FALSE(Transform::from_scale(0, 1).invert());
    // The determinant is 1·4 − 2·2 = 0, because the column (kx, sy) is twice the column (sx, ky).
    EXPECT_FALSE(Transform::from_row(1, 2, 2, 4, 0, 0).invert());
    EXPECT_FALSE(Transform::from_translate(std::numeric_limits<float>::quiet_NaN(), 0).invert());
}

}  // namespace
}  // namespace platform::raster
