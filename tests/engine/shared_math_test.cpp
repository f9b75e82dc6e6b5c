// The math the engine shares with scripts: direction, distance and the
// random value up to a limit.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/shared_math.h"
#include "utils/platform/platform.h"

namespace {

// The angle is taken from the first point to the second, in degrees. The name becomes part of the
// test's name, so it can hold no spaces.
struct DirectionRow {
  const char* name;
  double x1, y1, x2, y2;
  double expected;
};

class DirectionTest : public ::testing::TestWithParam<DirectionRow> {};

// Screen y grows downwards, so its difference has to be negated for angles to grow
// counter-clockwise. From (10, 20) to (13, 17) is 3 right and 3 up, which gives 45. The small
// tolerance covers rounding in the conversion to degrees.
TEST_P(DirectionTest, DegreesCounterClockwiseWithScreenYDown) {
  const DirectionRow& row = GetParam();
  EXPECT_NEAR(Direction(row.x1, row.y1, row.x2, row.y2), row.expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DirectionTest,
    ::testing::Values(
        DirectionRow{"SamePoint", 3, 4, 3, 4, 0}, DirectionRow{"Right", 0, 0, 10, 0, 0},
        DirectionRow{"Left", 0, 0, -10, 0, 180}, DirectionRow{"Below", 0, 0, 0, 10, 270},
        DirectionRow{"Above", 0, 0, 0, -10, 90}, DirectionRow{"DownRight", 0, 0, 1, 1, 315},
        DirectionRow{"UpLeft", 5, 5, 4, 4, 135},
        DirectionRow{"UpRightFromElsewhere", 10, 20, 13, 17, 45}),
    [](const ::testing::TestParamInfo<DirectionRow>& info) { return info.param.name; });

// A tiny step down gives an angle just under a full turn, about 6e-11 degrees short of 360. It
// must neither round up to 360 nor fall to 0.
TEST(DirectionTest, StaysBelowAFullTurn) {
  const double d = Direction(0, 0, 1, 1e-12);
  EXPECT_LT(d, 360.0);
  EXPECT_GT(d, 359.0);
}

// The differences of 3 and 4 give 5 in either order of the points, and equal points give 0.
TEST(SharedMathTest, DistanceIsEuclidean) {
  EXPECT_DOUBLE_EQ(Distance(1, 2, 4, 6), 5.0);
  EXPECT_DOUBLE_EQ(Distance(4, 6, 1, 2), 5.0);
  EXPECT_DOUBLE_EQ(Distance(-3, 0, -3, 0), 0.0);
}

TEST(SharedMathTest, AnglesConvertWithFullPrecisionPi) {
  EXPECT_EQ(kPi, std::acos(-1.0));
  EXPECT_DOUBLE_EQ(DegreesToRadians(180), kPi);
  EXPECT_DOUBLE_EQ(RadiansToDegrees(kPi / 2), 90.0);
}

// The handheld's rand gives at most 32767, so the value never passes the
// limit; a larger host range would reach about 65538 times it.
TEST(SharedMathTest, RandomUpToStaysWithinTheLimit) {
  // A fixed seed makes the 20000 draws the same on every run, so the check on the largest value
  // cannot fail by chance.
  SeedRuntimeRand(12345);
  double largest = 0;
  for (int i = 0; i < 20000; ++i) {
    const double value = RandomUpTo(10);
    ASSERT_GE(value, 0.0);
    ASSERT_LE(value, 10.0);
    largest = std::max(largest, value);
  }
  EXPECT_GT(largest, 9.0) << "the whole range is reached";
  // A negative limit turns the range round: the values then lie between -4 and 0.
  EXPECT_LE(RandomUpTo(-4), 0.0);
  EXPECT_GE(RandomUpTo(-4), -4.0);
  EXPECT_EQ(RandomUpTo(0), 0.0);
  // Seed 1 is what the C library starts with, so later tests find a plain starting sequence again.
  SeedRuntimeRand(1);
}

// Seeding twice with 99 gives the same first draw to both calls. With the limit at 32767 the
// scaling cancels out, so RandomUpTo must return the raw value. This also shows that it uses the
// first draw after seeding.
TEST(SharedMathTest, RandomUpToIsTheRuntimeRandScaled) {
  SeedRuntimeRand(99);
  const int raw = RuntimeRand();
  SeedRuntimeRand(99);
  EXPECT_DOUBLE_EQ(RandomUpTo(32767), raw);
  SeedRuntimeRand(1);
}

}  // namespace
