/*
 * Pins down the exact integer behaviour of the sprite geometry and colour types: inclusive
 * rectangles, BGRA colours, 16.16 fixed-point numbers, node and colour transforms, and the channel
 * arithmetic of the blitters. The cases build on each other: Fixed supplies the products that
 * NodeTransform::Compose needs, and Color holds the multiplier and adder of ColorTransform. Most
 * of the risk lies in wrapping, truncation and rounding, so the tables hold boundary values with
 * their wrapped or truncated results. Both Compose tests update the child in place from its
 * parent, so the child has to hold its local values before the call.
 */
#include "sprite/geometry.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Rect

TEST(RectTest, DefaultIsTheEmptyValue) {
  // Ends are inclusive, so a size is right - left + 1. The empty value gives -2 - (-1) + 1 = 0,
  // whereas a rectangle with equal ends is one pixel wide.
  Rect r;
  EXPECT_EQ(r, Rect(-1, -1, -2, -2));
  EXPECT_EQ(r.Width(), 0);
  EXPECT_EQ(r.Height(), 0);
  EXPECT_EQ(r.Area(), 0);
  EXPECT_FALSE(r.IsValid());

  r = Rect(3, 4, 5, 6);
  r.SetEmpty();
  EXPECT_EQ(r, Rect());
}

struct SizeRow {
  // Becomes the last part of the test's name through the lambda at the instantiation. GoogleTest
  // requires such names to be unique within the suite and to hold only letters, digits and
  // underscores.
  const char* name;
  Rect rect;
  int32_t width;
  int32_t height;
  int32_t area;
  bool valid;
};

class RectSizeTest : public testing::TestWithParam<SizeRow> {};

TEST_P(RectSizeTest, MeasuresInclusiveEnds) {
  const SizeRow& row = GetParam();
  EXPECT_EQ(row.rect.Width(), row.width);
  EXPECT_EQ(row.rect.Height(), row.height);
  EXPECT_EQ(row.rect.Area(), row.area);
  EXPECT_EQ(row.rect.IsValid(), row.valid);
}

// Validity compares the edges and not the sizes: the full int range has a width of 2^32, which
// wraps to 0, and is still valid. ReversedX gives 1 - 3 + 1 = -1, and that sign carries into the
// area. An area of 65536 * 65536 is also 2^32 and wraps to 0, so an area of 0 does not prove a
// rectangle empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RectSizeTest,
    testing::Values(SizeRow{"TenByTen", Rect(0, 0, 9, 9), 10, 10, 100, true},
                    SizeRow{"OnePixel", Rect(5, 7, 5, 7), 1, 1, 1, true},
                    SizeRow{"NegativeCorner", Rect(-10, -4, -1, 5), 10, 10, 100, true},
                    SizeRow{"ReversedX", Rect(3, 0, 1, 0), -1, 1, -1, false},
                    SizeRow{"ReversedY", Rect(0, 3, 0, 2), 1, 0, 0, false},
                    SizeRow{"AreaWrapsIn32Bits", Rect(0, 0, 65535, 65535), 65536, 65536, 0, true},
                    SizeRow{"WidthWrapsIn32Bits", Rect(INT_MIN, 0, INT_MAX, 0), 0, 1, 0, true}),
    [](const testing::TestParamInfo<SizeRow>& info) { return info.param.name; });

struct OverlapRow {
  const char* name;
  Rect a;
  Rect b;
  bool intersects;
  // Where intersects is false this is a reversed rectangle, not the empty value, so a caller has
  // to test IsValid or Intersects before using it.
  Rect intersection;
  Rect unionRect;
};

class RectOverlapTest : public testing::TestWithParam<OverlapRow> {};

TEST_P(RectOverlapTest, IntersectsBothWays) {
  const OverlapRow& row = GetParam();
  EXPECT_EQ(row.a.Intersects(row.b), row.intersects);
  EXPECT_EQ(row.b.Intersects(row.a), row.intersects);
}

TEST_P(RectOverlapTest, IntersectKeepsTheInnerEdges) {
  const OverlapRow& row = GetParam();
  Rect r = row.a;
  // Works in place by taking the larger left and top and the smaller right and bottom. Columns
  // 0..9 and 10..20 thus give left 10 and right 9.
  r.Intersect(row.b);
  EXPECT_EQ(r, row.intersection);
}

TEST_P(RectOverlapTest, UniteKeepsTheOuterEdges) {
  const OverlapRow& row = GetParam();
  Rect r = row.a;
  // The mirror of Intersect: the smaller left and top, the larger right and bottom. The result
  // also covers any gap between the two, as FarApart shows.
  r.Unite(row.b);
  EXPECT_EQ(r, row.unionRect);
}

// Shared end pixels count as overlap: 9 against 9 meets in one pixel, 9 against 10 does not meet
// at all. Crossing has neither rectangle holding a corner of the other, so a test based on corners
// alone would miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RectOverlapTest,
    testing::Values(OverlapRow{"TouchingCorner", Rect(0, 0, 9, 9), Rect(9, 9, 20, 20), true,
                               Rect(9, 9, 9, 9), Rect(0, 0, 20, 20)},
                    OverlapRow{"AdjacentColumns", Rect(0, 0, 9, 9), Rect(10, 0, 20, 9), false,
                               Rect(10, 0, 9, 9), Rect(0, 0, 20, 9)},
                    OverlapRow{"AdjacentRows", Rect(0, 0, 9, 9), Rect(0, 10, 9, 20), false,
                               Rect(0, 10, 9, 9), Rect(0, 0, 9, 20)},
                    OverlapRow{"Inside", Rect(0, 0, 99, 99), Rect(10, 20, 30, 40), true,
                               Rect(10, 20, 30, 40), Rect(0, 0, 99, 99)},
                    OverlapRow{"Crossing", Rect(0, 5, 20, 10), Rect(5, 0, 10, 20), true,
                               Rect(5, 5, 10, 10), Rect(0, 0, 20, 20)},
                    OverlapRow{"FarApart", Rect(-50, -50, -40, -40), Rect(40, 40, 50, 50), false,
                               Rect(40, 40, -40, -40), Rect(-50, -50, 50, 50)},
                    // Validity is the caller's test: the empty value still "overlaps",
                    // and uniting into it drags its -1 and -2 into the result.
                    OverlapRow{"EmptyValueTakesPart", Rect(), Rect(-5, -5, 5, 5), true,
                               Rect(-1, -1, -2, -2), Rect(-5, -5, 5, 5)},
                    OverlapRow{"UnitingIntoEmptyIsWrong", Rect(), Rect(10, 10, 20, 20), false,
                               Rect(10, 10, -2, -2), Rect(-1, -1, 20, 20)}),
    [](const testing::TestParamInfo<OverlapRow>& info) { return info.param.name; });

TEST(RectTest, ContainsIncludesBothEnds) {
  const Rect r(2, 3, 5, 7);
  struct Point {
    int32_t x;
    int32_t y;
    bool inside;
  };
  // The first four points lie on an edge or inside; the last four are one pixel beyond the left,
  // right, top and bottom edge in turn, so each of the four comparisons is tested alone.
  const Point points[] = {{2, 3, true},  {5, 7, true},  {2, 7, true},  {3, 5, true},
                          {1, 3, false}, {6, 3, false}, {2, 2, false}, {2, 8, false}};
  for (const Point& p : points) {
    EXPECT_EQ(r.Contains(p.x, p.y), p.inside) << p.x << ", " << p.y;
  }
  // -1 reaches the left edge of the empty value but lies past its right edge of -2, so not even
  // its own corner is inside.
  EXPECT_FALSE(Rect().Contains(-1, -1));
}

TEST(RectTest, ToSDLRectCutsToSixteenBits) {
  struct Row {
    const char* name;
    Rect rect;
    Sint16 x;
    Sint16 y;
    Uint16 w;
    Uint16 h;
  };
  // Position and size are cut separately, after the size is computed in 32 bits. 70000 - 65536 =
  // 4464 is the stored x, while the width 70009 - 70000 + 1 stays 10. A height of 65536 becomes 0,
  // so a huge rectangle can turn into an empty one for SDL.
  const Row rows[] = {
      {"Plain", Rect(-5, 3, 10, 7), -5, 3, 16, 5},
      {"Screen", Rect(0, 0, 239, 319), 0, 0, 240, 320},
      {"FarPosition", Rect(70000, -70000, 70009, -69991), 4464, -4464, 10, 10},
      {"HugeSize", Rect(0, 0, 69999, 65535), 0, 0, 4464, 0},
      {"Empty", Rect(), -1, -1, 0, 0},
  };
  for (const Row& row : rows) {
    const SDL_Rect out = row.rect.ToSDLRect();
    EXPECT_EQ(out.x, row.x) << row.name;
    EXPECT_EQ(out.y, row.y) << row.name;
    EXPECT_EQ(out.w, row.w) << row.name;
    EXPECT_EQ(out.h, row.h) << row.name;
  }
}

// ---------------------------------------------------------------------------
// Color

TEST(ColorTest, StoresBlueGreenRedAlphaInMemory) {
  Color c;
  c.Set(0x11, 0x22, 0x33, 0x44);
  EXPECT_EQ(c.red, 0x11);
  EXPECT_EQ(c.green, 0x22);
  EXPECT_EQ(c.blue, 0x33);
  EXPECT_EQ(c.alpha, 0x44);
  uint8_t bytes[4];
  // Copying the object's bytes shows the real memory layout, which a check of the named fields
  // alone would not reveal.
  std::memcpy(bytes, &c, sizeof bytes);
  EXPECT_EQ(bytes[0], 0x33);
  EXPECT_EQ(bytes[1], 0x22);
  EXPECT_EQ(bytes[2], 0x11);
  EXPECT_EQ(bytes[3], 0x44);

  uint32_t word;
  std::memcpy(&word, &c, sizeof word);
  // The swap makes the expected word the same on big-endian machines: bytes 33 22 11 44 read as
  // little-endian give 0x44112233.
  EXPECT_EQ(SDL_SwapLE32(word), 0x44112233u);
}

TEST(ColorTest, MapsToA565SurfaceWithoutAlpha) {
  // The masks give red 5 bits, green 6 and blue 5, with an alpha mask of 0, so the pixel has no
  // room for alpha.
  SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, 16, 0xF800, 0x07E0, 0x001F, 0);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  struct Row {
    uint8_t red, green, blue, alpha;
    uint32_t pixel;
  };
  // Low bits are dropped, not rounded. 8, 4, 8 is the smallest step in each channel: 1 << 11, 1 <<
  // 5 and 1 add up to 0x0821, while 7, 3, 7 falls to 0. White with alpha 0 still maps to 0xFFFF.
  const Row rows[] = {{255, 0, 0, 255, 0xF800}, {0, 255, 0, 255, 0x07E0},
                      {0, 0, 255, 255, 0x001F}, {255, 255, 255, 0, 0xFFFF},
                      {8, 4, 8, 17, 0x0821},    {7, 3, 7, 255, 0x0000}};
  for (const Row& row : rows) {
    Color c;
    c.Set(row.red, row.green, row.blue, row.alpha);
    EXPECT_EQ(c.MapRGB(surface->format), row.pixel)
        << int(row.red) << " " << int(row.green) << " " << int(row.blue);
  }
  // The format used in the loop belongs to the surface, so the surface is freed only after the
  // last mapping.
  SDL_FreeSurface(surface);
}

// ---------------------------------------------------------------------------
// Fixed

constexpr int32_t kOne = 0x10000;
// Half of 65536. The tables below give raw values, in which the low 16 bits are the fraction, so a
// plain 1 means 1/65536 and not one.
constexpr int32_t kHalf = 0x8000;

struct UnaryRow {
  const char* name;
  int32_t value;
  int32_t expected;
};

class FixedToIntTest : public testing::TestWithParam<UnaryRow> {};
TEST_P(FixedToIntTest, RoundsTowardMinusInfinity) {
  EXPECT_EQ(FixedToInt(GetParam().value), GetParam().expected);
  EXPECT_EQ(Fixed(GetParam().value).ToInt(), GetParam().expected);
}
// Flooring matters below zero: raw -1 is a tiny negative fraction and gives -1, where a division
// by 65536 would truncate it to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedToIntTest,
    testing::Values(UnaryRow{"OneAndAHalf", kOne + kHalf, 1},
                    UnaryRow{"JustBelowTwo", 2 * kOne - 1, 1}, UnaryRow{"MinusHalf", -kHalf, -1},
                    UnaryRow{"RawMinusOne", -1, -1}, UnaryRow{"MinusTwo", -2 * kOne, -2},
                    UnaryRow{"Zero", 0, 0}),
    [](const testing::TestParamInfo<UnaryRow>& info) { return info.param.name; });

// Do not replace this with ordinary rounding to nearest: one half stays down, and the value goes
// up only within 1/32 of the next integer.
class FixedRoundToIntTest : public testing::TestWithParam<UnaryRow> {};
TEST_P(FixedRoundToIntTest, RoundsUpOnlyFromThirtyOneThirtySeconds) {
  EXPECT_EQ(FixedRoundToInt(GetParam().value), GetParam().expected);
  EXPECT_EQ(Fixed(GetParam().value).Round(), GetParam().expected);
}
// The results are those of adding 0x800 and then flooring. 0xF800 + 0x800 reaches 0x10000 and
// gives 1; 0xF7FF + 0x800 is 0xFFFF and gives 0. For negatives, -0x800 + 0x800 is 0, but one unit
// less gives -1. At INT_MAX the addition wraps to a negative number, hence -32768.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedRoundToIntTest,
    testing::Values(UnaryRow{"HalfMinusOneUnit", 0x7FFF, 0}, UnaryRow{"Half", kHalf, 0},
                    UnaryRow{"ThirtyOneThirtySeconds", 0xF800, 1},
                    UnaryRow{"JustBelowThirtyOne", 0xF7FF, 0},
                    UnaryRow{"OneAndThirtyOne", kOne + 0xF800, 2},
                    UnaryRow{"OneAndAHalf", kOne + kHalf, 1}, UnaryRow{"MinusHalf", -kHalf, -1},
                    UnaryRow{"MinusOneThirtySecond", -0x800, 0},
                    UnaryRow{"MinusJustOverOneThirtySecond", -0x801, -1},
                    UnaryRow{"WrapsAtTheTop", INT_MAX, -32768}),
    [](const testing::TestParamInfo<UnaryRow>& info) { return info.param.name; });

TEST(FixedTest, FromIntShiftsAndWraps) {
  // Whole numbers from -32768 to 32767 fit. 32768 lands on the sign bit and becomes INT_MIN, and
  // 65536 is shifted out completely.
  const UnaryRow rows[] = {{"One", 1, kOne},
                           {"MinusOne", -1, -kOne},
                           {"Largest", 32767, 32767 * kOne},
                           {"WrapsAt32768", 32768, INT_MIN},
                           {"WrapsAt65536", 65536, 0}};
  for (const UnaryRow& row : rows) {
    EXPECT_EQ(FixedFromInt(row.value), row.expected) << row.name;
    EXPECT_EQ(Fixed::FromInt(row.value).raw, row.expected) << row.name;
  }
}

struct BinaryRow {
  const char* name;
  int32_t a;
  int32_t b;
  int32_t expected;
};

class FixedMulTest : public testing::TestWithParam<BinaryRow> {};
TEST_P(FixedMulTest, KeepsTheFullProductThenShifts) {
  const BinaryRow& row = GetParam();
  EXPECT_EQ(FixedMul(row.a, row.b), row.expected);
  EXPECT_EQ(Fixed(row.a).Multiply(Fixed(row.b)).raw, row.expected);
}
// 0x18000 * 0x18000 = 0x240000000, and a shift by 16 leaves 0x24000, which is 2.25. That product
// already exceeds 32 bits, so narrowing before the shift would lose the top. Narrowing comes last:
// 256 * 256 gives 2^32 in raw form and wraps to 0. The shift floors, so the raw product -1 stays
// -1 while 1 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedMulTest,
    testing::Values(BinaryRow{"OneAndAHalfSquared", kOne + kHalf, kOne + kHalf, 0x24000},
                    BinaryRow{"NegativeFactor", -(kOne + kHalf), kOne + kHalf, -0x24000},
                    BinaryRow{"BigFactorsNeedSixtyFourBits", 200 * kOne, 100 * kOne, 20000 * kOne},
                    BinaryRow{"ResultWrapsIn32Bits", 256 * kOne, 256 * kOne, 0},
                    BinaryRow{"SmallNegativeFloors", -1, 1, -1},
                    BinaryRow{"SmallPositiveTruncates", 1, 1, 0}),
    [](const testing::TestParamInfo<BinaryRow>& info) { return info.param.name; });

class FixedDivTest : public testing::TestWithParam<BinaryRow> {};
TEST_P(FixedDivTest, TruncatesTowardZero) {
  const BinaryRow& row = GetParam();
  EXPECT_EQ(FixedDiv(row.a, row.b), row.expected);
  EXPECT_EQ(Fixed(row.a).Divide(Fixed(row.b)).raw, row.expected);
}
// The numerator is widened by 16 bits before the division: 65536 * 65536 / 196608 = 21845.33,
// which is cut to 0x5555. The negative case is the exact mirror, unlike FixedMul, which floors. A
// zero divisor yields 0 instead of trapping, so callers cannot tell it from a true zero quotient.
INSTANTIATE_TEST_SUITE_P(Cases, FixedDivTest,
                         testing::Values(BinaryRow{"OneByTwo", kOne, 2 * kOne, kHalf},
                                         BinaryRow{"OneByThree", kOne, 3 * kOne, 0x5555},
                                         BinaryRow{"MinusOneByThree", -kOne, 3 * kOne, -0x5555},
                                         BinaryRow{"ByMinusHalf", 3 * kOne, -kHalf, -6 * kOne},
                                         BinaryRow{"LargeNumeratorNeedsSixtyFourBits", 16000 * kOne,
                                                   kHalf, 32000 * kOne},
                                         BinaryRow{"ByZeroGivesZero", kOne, 0, 0}),
                         [](const testing::TestParamInfo<BinaryRow>& info) {
                           return info.param.name;
                         });

// Plain operators on raw values would multiply and divide wrongly and
// overflow instead of wrapping, so Fixed refuses them.
template <typename T>
concept HasPlainArithmetic = requires(T a, T b) {
  // The clauses are joined by ||, so one accepted operator is enough to make the concept true. The
  // forms with the literals 1 and 2 also catch mixing with plain integers through an implicit
  // conversion.
  a + b;
}
|| requires(T a, T b) { a - b; }
|| requires(T a, T b) { a* b; }
|| requires(T a, T b) { a / b; }
|| requires(T a) { a + 1; }
|| requires(T a) { a * 2; };
// Fails the build, not a test run, as soon as Fixed gains one of these operators or an implicit
// conversion to a number.
static_assert(!HasPlainArithmetic<Fixed>);

TEST(FixedTest, AddAndSubtractWrap) {
  EXPECT_EQ(FixedAdd(kOne, kHalf), kOne + kHalf);
  // Signed overflow is undefined in C++, so the wrap has to come from the functions themselves and
  // not from a plain + on int32_t.
  EXPECT_EQ(FixedAdd(INT_MAX, 1), INT_MIN);
  EXPECT_EQ(FixedSubtract(kOne, 3 * kOne), -2 * kOne);
  EXPECT_EQ(FixedSubtract(INT_MIN, 1), INT_MAX);
  EXPECT_EQ(Fixed(INT_MAX).Add(Fixed(1)).raw, INT_MIN);
  EXPECT_EQ(Fixed(INT_MIN).Subtract(Fixed(1)).raw, INT_MAX);
}

TEST(FixedTest, MultiplyByIntAndToDouble) {
  // The integer factor carries no fraction bits, so no shift follows: 1.5 * 3 is 0x18000 * 3 =
  // 0x48000, or 4.5. Passing a raw fixed value here would give a result 65536 times too large.
  EXPECT_EQ(FixedMultiplyByInt(kOne + kHalf, 3), 4 * kOne + kHalf);
  EXPECT_EQ(Fixed(kHalf).MultiplyByInt(-5).raw, -(2 * kOne + kHalf));
  // Exact comparison is sound: a double holds each 32-bit integer exactly, and dividing by a power
  // of two adds no rounding.
  EXPECT_EQ(FixedToDouble(kOne + kHalf), 1.5);
  EXPECT_EQ(FixedToDouble(-kHalf), -0.5);
  EXPECT_EQ(FixedToDouble(1), 1.0 / 65536.0);
  EXPECT_EQ(Fixed(-3 * kOne).ToDouble(), -3.0);
  EXPECT_EQ(kFixedOne.raw, kOne);
  EXPECT_EQ(kFixedHalf.raw, kHalf);
}

// ---------------------------------------------------------------------------
// NodeTransform

TEST(NodeTransformTest, DefaultIsTheIdentity) {
  const NodeTransform t;
  EXPECT_EQ(t.x.raw, 0);
  EXPECT_EQ(t.y.raw, 0);
  EXPECT_EQ(t.xScale.raw, kOne);
  EXPECT_EQ(t.yScale.raw, kOne);
  EXPECT_FALSE(t.IsScaled());
}

TEST(NodeTransformTest, AnyScaleOffOneIsScaled) {
  NodeTransform t;
  // Position has no part in IsScaled. The next two cases move one scale by a single raw unit, up
  // and then down, to show that there is no tolerance and that either axis is enough.
  t.Set(5 * kOne, 6 * kOne, kOne, kOne);
  EXPECT_FALSE(t.IsScaled());
  t.Set(0, 0, kOne + 1, kOne);
  EXPECT_TRUE(t.IsScaled());
  t.Set(0, 0, kOne, kOne - 1);
  EXPECT_TRUE(t.IsScaled());
}

struct ComposeRow {
  const char* name;
  NodeTransform child;
  NodeTransform parent;
  // The child's values after Compose, expressed in the space that the parent's own values are in.
  NodeTransform expected;
};

// Set fills an existing object; this wraps it in an expression so that table rows can hold
// transforms.
NodeTransform Make(int32_t x, int32_t y, int32_t xScale, int32_t yScale) {
  NodeTransform t;
  t.Set(x, y, xScale, yScale);
  return t;
}

class NodeTransformComposeTest : public testing::TestWithParam<ComposeRow> {};
TEST_P(NodeTransformComposeTest, GivesScreenValues) {
  const ComposeRow& row = GetParam();
  NodeTransform t = row.child;
  t.Compose(row.parent);
  EXPECT_EQ(t.x.raw, row.expected.x.raw);
  EXPECT_EQ(t.y.raw, row.expected.y.raw);
  EXPECT_EQ(t.xScale.raw, row.expected.xScale.raw);
  EXPECT_EQ(t.yScale.raw, row.expected.yScale.raw);
}
// A position is scaled by the parent and then moved by it: 10 * 2 + 100 = 120. The child's own
// scale never touches its position, as UnscaledParentOnlyMoves shows with 10 + 100 = 110 despite a
// child scale of one half. Scales multiply per axis: 3 * 0.5 = 1.5 and 0.5 * 4 = 2. The final
// addition wraps like FixedAdd.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeTransformComposeTest,
    testing::Values(ComposeRow{"ScaledParent", Make(10 * kOne, 5 * kOne, kOne, kOne),
                               Make(100 * kOne, 50 * kOne, 2 * kOne, 2 * kOne),
                               Make(120 * kOne, 60 * kOne, 2 * kOne, 2 * kOne)},
                    // Without a parent scale the child's scale stays exactly as it was.
                    ComposeRow{"UnscaledParentOnlyMoves",
                               Make(10 * kOne, 5 * kOne, kHalf, 3 * kOne),
                               Make(100 * kOne, 50 * kOne, kOne, kOne),
                               Make(110 * kOne, 55 * kOne, kHalf, 3 * kOne)},
                    ComposeRow{"AxesScaleApart", Make(10 * kOne, 10 * kOne, kOne, kOne),
                               Make(100 * kOne, 50 * kOne, 2 * kOne, kHalf),
                               Make(120 * kOne, 55 * kOne, 2 * kOne, kHalf)},
                    ComposeRow{"ScalesMultiply", Make(-4 * kOne, 3 * kOne, 3 * kOne, kHalf),
                               Make(0, 0, kHalf, 4 * kOne),
                               Make(-2 * kOne, 12 * kOne, kOne + kHalf, 2 * kOne)},
                    ComposeRow{"PositionsWrap", Make(INT_MAX, 0, kOne, kOne),
                               Make(1, 0, kOne, kOne), Make(INT_MIN, 0, kOne, kOne)}),
    [](const testing::TestParamInfo<ComposeRow>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// ColorTransform

std::string Bytes(const Color& c) {
  // Lists the bytes in memory order, so blue comes first. One string per colour makes a failed
  // comparison show all four bytes at once.
  uint8_t b[4];
  std::memcpy(b, &c, 4);
  return std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + "," +
         std::to_string(b[3]);
}

std::string Flags(const ColorTransform& t) {
  // The digits stand for identity, hasAlpha and hasColor in that order; "010" is a change of alpha
  // alone.
  return std::to_string(t.identity) + std::to_string(t.hasAlpha) + std::to_string(t.hasColor);
}

TEST(ColorTransformTest, DefaultIsTheIdentity) {
  const ColorTransform t;
  EXPECT_EQ(Flags(t), "100");
  // Alpha is kept in the fourth byte of the adder. The fourth byte of the multiplier stays 0 even
  // for the identity, so the two words differ in that byte.
  EXPECT_EQ(Bytes(t.multiplier), "255,255,255,0");
  EXPECT_EQ(Bytes(t.adder), "0,0,0,255");
  EXPECT_EQ(t.GetAlpha(), 255);
}

TEST(ColorTransformTest, SetStoresEachChannelInColorOrder) {
  ColorTransform t;
  // Arguments come in multiplier and adder pairs for red, green and blue, with alpha last. Seven
  // distinct values expose a swapped pair or channel.
  t.Set(1, 2, 3, 4, 5, 6, 7);
  // Blue, green, red, then the unused or alpha byte.
  EXPECT_EQ(Bytes(t.multiplier), "5,3,1,0");
  EXPECT_EQ(Bytes(t.adder), "6,4,2,7");
  EXPECT_EQ(t.GetAlpha(), 7);
}

struct FlagRow {
  const char* name;
  int32_t redMultiplier, redAdder, greenMultiplier, greenAdder, blueMultiplier, blueAdder, alpha;
  const char* flags;
};

class ColorTransformFlagTest : public testing::TestWithParam<FlagRow> {};
TEST_P(ColorTransformFlagTest, FlagsFollowTheValues) {
  const FlagRow& row = GetParam();
  ColorTransform t;
  t.Set(row.redMultiplier, row.redAdder, row.greenMultiplier, row.greenAdder, row.blueMultiplier,
        row.blueAdder, row.alpha);
  EXPECT_EQ(Flags(t), row.flags);
}
// identity excludes the other two flags, while hasAlpha and hasColor can be set together. They are
// judged on the stored bytes: 511 keeps 255, -1 keeps 255 and 512 keeps 0, so that row is an
// identity. An alpha of 256 keeps 0 and is therefore fully transparent, not opaque.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorTransformFlagTest,
    testing::Values(FlagRow{"Identity", 255, 0, 255, 0, 255, 0, 255, "100"},
                    FlagRow{"AlphaOnly", 255, 0, 255, 0, 255, 0, 128, "010"},
                    FlagRow{"Transparent", 255, 0, 255, 0, 255, 0, 0, "010"},
                    FlagRow{"RedMultiplier", 128, 0, 255, 0, 255, 0, 255, "001"},
                    FlagRow{"BlueAdder", 255, 0, 255, 0, 255, 1, 255, "001"},
                    FlagRow{"ColourAndAlpha", 255, 0, 255, 5, 255, 0, 10, "011"},
                    // Only the low byte of each value is kept.
                    FlagRow{"LowBytesMakeIdentity", 511, 256, -1, 512, 255, 0, 1023, "100"},
                    FlagRow{"LowByteOfAlpha", 255, 0, 255, 0, 255, 0, 256, "010"}),
    [](const testing::TestParamInfo<FlagRow>& info) { return info.param.name; });

TEST(ColorTransformTest, SetAlphaUpdatesTheFlags) {
  ColorTransform t;
  t.SetAlpha(100);
  EXPECT_EQ(t.GetAlpha(), 100);
  EXPECT_EQ(Flags(t), "010");
  // Flags are worked out again on each call, so going back to 255 restores identity. Colour values
  // are untouched by SetAlpha.
  t.SetAlpha(255);
  EXPECT_EQ(Flags(t), "100");
  t.SetAlpha(0x1FF);
  EXPECT_EQ(t.GetAlpha(), 255);
}

TEST(ColorTransformTest, DiffersComparesColourWordsNotFlags) {
  ColorTransform a;
  ColorTransform b;
  EXPECT_FALSE(ColorTransform::Differs(a, b));
  // Writing the flags directly leaves them at odds with the colour words, which is the only way to
  // show that Differs ignores them.
  b.identity = 0;
  b.hasColor = 1;
  EXPECT_FALSE(ColorTransform::Differs(a, b));

  b = ColorTransform();
  b.SetAlpha(254);
  EXPECT_TRUE(ColorTransform::Differs(a, b));
  b = ColorTransform();
  b.Set(255, 0, 254, 0, 255, 0, 255);
  EXPECT_TRUE(ColorTransform::Differs(a, b));
  b.Set(255, 0, 255, 0, 255, 1, 255);
  EXPECT_TRUE(ColorTransform::Differs(a, b));
}

// Only red and alpha vary between rows. The first line of numbers is the child, the second the
// parent, and the third the child after Compose.
struct TintComposeRow {
  const char* name;
  int32_t childMultiplier, childAdder, childAlpha;
  int32_t parentMultiplier, parentAdder, parentAlpha;
  int32_t multiplier, adder, alpha;
  const char* flags;
};

class ColorTransformComposeTest : public testing::TestWithParam<TintComposeRow> {};
// The parent's tint is applied to a pixel before the child's, so the child's multiplier also
// scales what the parent added. Swapping the two gives a different result whenever adders are
// involved.
TEST_P(ColorTransformComposeTest, ParentActsFirst) {
  const TintComposeRow& row = GetParam();
  ColorTransform child;
  // Red carries the case; green and blue stay neutral to show the channels
  // are composed apart.
  child.Set(row.childMultiplier, row.childAdder, 255, 0, 255, 0, row.childAlpha);
  ColorTransform parent;
  parent.Set(row.parentMultiplier, row.parentAdder, 255, 0, 255, 0, row.parentAlpha);
  child.Compose(parent);
  EXPECT_EQ(child.multiplier.red, row.multiplier);
  EXPECT_EQ(child.adder.red, row.adder);
  EXPECT_EQ(child.GetAlpha(), row.alpha);
  EXPECT_EQ(child.multiplier.green, 255);
  EXPECT_EQ(child.adder.green, 0);
  EXPECT_EQ(child.multiplier.blue, 255);
  EXPECT_EQ(child.adder.blue, 0);
  EXPECT_EQ(child.multiplier.alpha, 0);
  EXPECT_EQ(Flags(child), row.flags);
}
// Products are divided by 255 and truncated, so 255 is neutral: 128 * 255 / 255 = 128, and 128 *
// 128 / 255 = 64. In ChildScalesParentAdder, 100 * 128 / 255 = 50, plus the child's own 10, is 60.
// The adder sum keeps its low byte: 200 + 200 = 400 becomes 144. Computing the adder after the
// multiplier has been overwritten would scale it by the wrong factor.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorTransformComposeTest,
    testing::Values(
        TintComposeRow{"IdentityUnderIdentity", 255, 0, 255, 255, 0, 255, 255, 0, 255, "100"},
        TintComposeRow{"AddersWrapNotClamp", 255, 200, 255, 255, 200, 255, 255, 144, 255, "001"},
        TintComposeRow{"MultipliersTruncate", 128, 0, 255, 128, 0, 255, 64, 0, 255, "001"},
        // The child's multiplier scales the parent's adder, using the
        // child's multiplier from before the call.
        TintComposeRow{"ChildScalesParentAdder", 128, 10, 255, 255, 100, 255, 128, 60, 255, "001"},
        TintComposeRow{"ParentAdderThroughZero", 0, 7, 255, 255, 250, 255, 0, 7, 255, "001"},
        TintComposeRow{"AlphasMultiply", 255, 0, 128, 255, 0, 128, 255, 0, 64, "010"},
        TintComposeRow{"AlphaOverOpaque", 255, 0, 255, 255, 0, 0, 255, 0, 0, "010"}),
    [](const testing::TestParamInfo<TintComposeRow>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Channel arithmetic of the blitters

struct ChannelRow {
  const char* name;
  // The two tests below use the operands differently: channel value, multiplier and adder for
  // TintChannel; source, destination and source weight for BlendChannel.
  int32_t a;
  int32_t b;
  int32_t c;
  int32_t expected;
  // The low byte of expected. Anything above 255 wraps here instead of saturating, so a bright sum
  // can turn dark.
  uint8_t storedByte;
};

class TintChannelTest : public testing::TestWithParam<ChannelRow> {};
TEST_P(TintChannelTest, AddsTheShiftedProductUnclamped) {
  const ChannelRow& row = GetParam();
  const int32_t value =
      TintChannel(row.a, static_cast<uint8_t>(row.b), static_cast<uint8_t>(row.c));
  EXPECT_EQ(value, row.expected);
  EXPECT_EQ(StoredChannelByte(value), row.storedByte);
}
// The product is shifted right by 8, not divided by 255 as in ColorTransform::Compose, so a full
// multiplier turns 255 into 254. 100 * 128 >> 8 is 50, plus 10 is 60. With an adder of 200 the
// value is 454, and storing it leaves 454 - 256 = 198.
INSTANTIATE_TEST_SUITE_P(
    Cases, TintChannelTest,
    testing::Values(ChannelRow{"FullMultiplierLosesOne", 255, 255, 0, 254, 254},
                    ChannelRow{"HalfMultiplier", 100, 128, 10, 60, 60},
                    ChannelRow{"ZeroMultiplierGivesAdder", 200, 0, 33, 33, 33},
                    ChannelRow{"AboveTwoFiftyFive", 255, 255, 200, 454, 198},
                    ChannelRow{"Largest", 255, 255, 255, 509, 253}),
    [](const testing::TestParamInfo<ChannelRow>& info) { return info.param.name; });

class BlendChannelTest : public testing::TestWithParam<ChannelRow> {};
TEST_P(BlendChannelTest, WeighsSourceAndDestinationUnclamped) {
  const ChannelRow& row = GetParam();
  // The source stays a full int because it may be a tint result above 255; cutting it to a byte
  // first would change the blend.
  const int32_t value = BlendChannel(row.a, row.b, static_cast<uint8_t>(row.c));
  EXPECT_EQ(value, row.expected);
  EXPECT_EQ(StoredChannelByte(value), row.storedByte);
}
// The weights are alpha and 255 - alpha, and both products are summed before one shift by 8. For
// 509 over 255 at 128 that is (65152 + 32385) >> 8 = 381; shifting each product alone would give
// 254 + 126 = 380. The weights add up to 255 and not 256, so even an opaque 255 comes out as 254.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlendChannelTest,
    testing::Values(ChannelRow{"OpaqueSource", 255, 0, 255, 254, 254},
                    ChannelRow{"TransparentSource", 0, 255, 0, 254, 254},
                    ChannelRow{"HalfAndHalf", 100, 200, 128, 149, 149},
                    ChannelRow{"TintedSourceCarriesOver", 454, 0, 255, 452, 196},
                    ChannelRow{"TintedSourceHalfBlend", 509, 255, 128, 381, 125}),
    [](const testing::TestParamInfo<ChannelRow>& info) { return info.param.name; });

}  // namespace
