// The binding's math built-ins as scripts call them, through the prototypes
// the engine API declares.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "binding/builtins.h"
#include "script/address_space.h"
#include "script/symbols.h"
#include "tests/binding/binding_fixture.h"
#include "utils/platform/platform.h"

namespace {

class MathBuiltinTest : public BindingFixture {
protected:
  // Scripts name the probe, so it is declared before any of them compiles.
  void SetUp() override {
    // The base setup comes first because the declaration needs the interpreter installed.
    BindingFixture::SetUp();
    Probe();
  }

  // The double a script expression gives, through a probe variable in the
  // script region.
  static double DoubleOf(const std::string& expression) {
    // IntOf would cut the result to an int, so the value travels through a double of its own.
    double* probe = Probe();
    const std::string errors = Run("probe = " + expression + ";");
    EXPECT_EQ(errors, "") << expression;
    return *probe;
  }

  // Declares the variable on the first call only; later tests share the same cell and find the
  // value the last one left. The cell is not freed because the script symbol keeps pointing at it.
  static double* Probe() {
    static double* probe = [] {
      // Memory from the script region, so that scripts may read and write it under the
      // interpreter's access checks.
      auto* cell = static_cast<double*>(scriptDataCalloc(1, sizeof(double)));
      EXPECT_TRUE(declareHostVariable("double probe", cell));
      return cell;
    }();
    return probe;
  }
};

struct MathRow {
  const char* name;
  const char* expression;
  double expected;
};

class MathValueTest : public MathBuiltinTest, public ::testing::WithParamInterface<MathRow> {};

TEST_P(MathValueTest, GivesTheValue) {
  // The script's PI differs from the full value by about 3.5e-7, far more than this tolerance, so
  // degtorad(180) would fail if it used the short constant.
  EXPECT_NEAR(DoubleOf(GetParam().expression), GetParam().expected, 1e-9);
}

const double kFullPi = std::acos(-1.0);

// Halves round upwards, as floor(x + 0.5) does, so -2.5 becomes -2 where C's round gives -3.
// Angles run counterclockwise on a screen whose y grows downwards: (0, 10) is 270 and (1, 1) is
// 315.
INSTANTIATE_TEST_SUITE_P(
    Rows, MathValueTest,
    ::testing::Values(
        MathRow{"SignOfZero", "sign(0)", 0}, MathRow{"SignNegative", "sign(-0.5)", -1},
        MathRow{"SignPositive", "sign(7)", 1}, MathRow{"RoundHalfUp", "round(2.5)", 3},
        MathRow{"RoundNegativeHalfUp", "round(-2.5)", -2}, MathRow{"RoundDown", "round(2.49)", 2},
        MathRow{"MinTakesTheSmaller", "min(3, -2)", -2},
        MathRow{"MaxTakesTheLarger", "max(3, -2)", 3}, MathRow{"AbsOfNegative", "abs(-4.25)", 4.25},
        MathRow{"AbsOfAnIntArgument", "abs(-3)", 3},
        MathRow{"DistanceOfATriangle", "distance(1, 2, 4, 6)", 5},
        MathRow{"DirectionRight", "direction(0, 0, 10, 0)", 0},
        MathRow{"DirectionLeft", "direction(0, 0, -10, 0)", 180},
        MathRow{"DirectionDown", "direction(0, 0, 0, 10)", 270},
        MathRow{"DirectionUp", "direction(0, 0, 0, -10)", 90},
        MathRow{"DirectionDiagonal", "direction(0, 0, 1, 1)", 315},
        MathRow{"DegToRadUsesFullPi", "degtorad(180)", kFullPi},
        MathRow{"RadToDegUsesFullPi", "radtodeg(3.14159265358979323846)", 180},
        MathRow{"ScriptPiIsSixDecimals", "PI", 3.141593}),
    [](const ::testing::TestParamInfo<MathRow>& info) { return info.param.name; });

TEST_F(MathBuiltinTest, RandStaysWithinItsLimit) {
  // A fixed seed makes the draws the same in each run.
  SeedRuntimeRand(7);
  // Keeps the largest of 2000 draws in probe, so a result above 9 shows that the top tenth of the
  // range is reached.
  EXPECT_EQ(Run("{ int i; probe = 0; for (i = 0; i < 2000; i++) { double r = rand(10);"
                " if (r < 0 || r > 10) probe = -1; else if (r > probe) probe = r; } }"),
            "");
  EXPECT_GT(*Probe(), 9.0) << "the whole range is reached, and nothing beyond";
  // Leaves the generator in a known state for whatever runs next.
  SeedRuntimeRand(1);
}

TEST_F(MathBuiltinTest, VectorAddWritesTheSumThroughThePointers) {
  // Unit vectors at 0 and 90 degrees add up to length 1.41421 at 45 degrees. One probe carries
  // both results: 1414.21 + 45 is about 1459.21.
  EXPECT_EQ(Run("{ double a = 0, m = 1; vectoradd(&a, &m, 90, 1); probe = m * 1000 + a; }"), "");
  EXPECT_NEAR(*Probe(), std::sqrt(2.0) * 1000 + 45, 1e-6);
}

struct AccessRow {
  const char* name;
  const char* text;
  const char* message;
};

class MathAccessTest : public MathBuiltinTest, public ::testing::WithParamInterface<AccessRow> {};

// An out-argument that cannot hold a double is refused before anything is
// written, and the run stops there.
TEST_P(MathAccessTest, RefusesPointersThatCannotHoldTheResult) {
  EXPECT_EQ(Run(GetParam().text), GetParam().message);
  // Each text sets probe to 5 before the call and to 6 after it.
  EXPECT_EQ(*Probe(), 5.0) << "nothing after the refused call ran";
}

// A double needs 8 bytes, so char[7] is one short. That row passes a good angle, which shows the
// second pointer is checked too.
INSTANTIATE_TEST_SUITE_P(
    Rows, MathAccessTest,
    ::testing::Values(
        AccessRow{
            "ShortAngle",
            "{ char a[4]; double m = 1; probe = 5; vectoradd((double *)a, &m, 0, 1); probe = 6; }",
            "READ: attempted beyond allowed access area\n"},
        AccessRow{
            "ShortMagnitude",
            "{ char m[7]; double a = 1; probe = 5; vectoradd(&a, (double *)m, 0, 1); probe = 6; }",
            "READ: attempted beyond allowed access area\n"},
        AccessRow{"NullAngle", "{ double m = 1; probe = 5; vectoradd(0, &m, 0, 1); probe = 6; }",
                  "READ: attempted beyond allowed access area\n"}),
    [](const ::testing::TestParamInfo<AccessRow>& info) { return info.param.name; });

TEST(BuiltinLookupTest, EveryFamilyNameIsFoundAndNothingElse) {
  for (auto family : {MathBuiltins(), CanvasBuiltins(), EngineBuiltins(), ActorBuiltins()}) {
    for (const BindingBuiltin& row : family) {
      // Lookup goes by name across all families, so this would also fail if two of them used one
      // name for different functions.
      EXPECT_EQ(FindBindingBuiltin(row.name), row.function) << row.name;
      EXPECT_NE(row.function, nullptr) << row.name;
    }
  }
  // The sizes are fixed numbers, so adding or removing a built-in means changing them here.
  EXPECT_EQ(MathBuiltins().size() + CanvasBuiltins().size(), 20u);
  EXPECT_EQ(EngineBuiltins().size(), 34u);
  EXPECT_EQ(ActorBuiltins().size(), 3u);
  // A name outside the tables and a null name both give null, so callers can test the result
  // alone.
  EXPECT_EQ(FindBindingBuiltin("div"), nullptr);
  EXPECT_EQ(FindBindingBuiltin(nullptr), nullptr);
}

}  // namespace
