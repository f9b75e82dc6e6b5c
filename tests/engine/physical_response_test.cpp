// The physical response: the elastic impulse, the effective velocities, the
// push apart along the overlap, the size limits, the multipliers of the
// stored record and the end of the contact.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/actions.h"
#include "engine/executor.h"
#include "engine/physical_response.h"
#include "tests/engine/event_fixture.h"

namespace {

using PhysicalResponseTest = EventFixture;

// Along the angle, the speed of A becomes ((massA - massB) * a + 2 * massB * b) / (massA + massB),
// and that of B the same with the roles swapped. For masses 1 and 3 with speeds 2 and 0 this gives
// -4 / 4 = -1 for A and 4 / 4 = 1 for B. The part of the velocity across the angle stays as it is.
TEST(CollisionImpulseTest, ElasticExchangeAlongTheAngle) {
  struct Row {
    const char* what;
    double massA;
    double massB;
    Velocity a;
    Velocity b;
    double angle;
    Velocity expectedA;
    Velocity expectedB;
  };
  const double kHalfPi = std::atan(1.0) * 2.0;
  // Against a mass beyond any other, the formula shrinks to 2 * b - a: 2 * -3 - 2 = -8 for the
  // light actor, while the heavy one keeps its speed. The plain formula cannot reach this, as
  // infinity over infinity is NaN and DBL_MAX + DBL_MAX overflows to infinity. A NaN mass leaves
  // both velocities untouched.
  const Row rows[] = {
      {"equal masses head-on swap", 1, 1, {2, 0}, {-2, 0}, 0.0, {-2, 0}, {2, 0}},
      {"light against heavy", 1, 3, {2, 0}, {0, 0}, 0.0, {-1, 0}, {1, 0}},
      {"along y only y changes", 1, 1, {5, 3}, {0, 0}, kHalfPi, {5, 0}, {0, 3}},
      // Masses that add up to nothing leave the velocities as they were.
      {"no mass", 0, 0, {2, 1}, {-3, 4}, 0.0, {2, 1}, {-3, 4}},
      {"negative total", 1, -1, {2, 1}, {-3, 4}, 0.0, {2, 1}, {-3, 4}},
      // A mass beyond any other acts as a wall, however it is written; two
      // of them weigh the same.
      {"heavy", 1, 1e300, {2, 1}, {-3, 4}, 0.0, {-8, 1}, {-3, 4}},
      {"heaviest finite", 1, DBL_MAX, {2, 1}, {-3, 4}, 0.0, {-8, 1}, {-3, 4}},
      {"infinite mass", 1, HUGE_VAL, {2, 1}, {-3, 4}, 0.0, {-8, 1}, {-3, 4}},
      {"infinite event actor", HUGE_VAL, 1, {2, 1}, {-3, 4}, 0.0, {2, 1}, {7, 4}},
      {"two heaviest swap", DBL_MAX, DBL_MAX, {2, 0}, {-2, 0}, 0.0, {-2, 0}, {2, 0}},
      {"two infinite swap", HUGE_VAL, HUGE_VAL, {2, 0}, {-2, 0}, 0.0, {-2, 0}, {2, 0}},
      {"no number", std::nan(""), 1, {2, 1}, {-3, 4}, 0.0, {2, 1}, {-3, 4}},
  };
  for (const Row& row : rows) {
    // The impulse is applied in place, so it works on copies and the row keeps its starting
    // values.
    Velocity a = row.a;
    Velocity b = row.b;
    ApplyCollisionImpulse(row.massA, row.massB, a, b, row.angle);
    // The tolerance is needed because the cosine of the computed half pi is tiny but not exactly
    // zero, so a trace of one axis can leak into the other. A NaN result fails this check as well.
    EXPECT_NEAR(a.x, row.expectedA.x, 1e-9) << row.what;
    EXPECT_NEAR(a.y, row.expectedA.y, 1e-9) << row.what;
    EXPECT_NEAR(b.x, row.expectedB.x, 1e-9) << row.what;
    EXPECT_NEAR(b.y, row.expectedB.y, 1e-9) << row.what;
  }
}

TEST_F(PhysicalResponseTest, EffectiveVelocityNeedsASavedPosition) {
  Actor* ball = MakeArea("ball", 100, 50);
  Velocity v = EffectiveVelocity(ball);
  EXPECT_EQ(v.x, 0.0) << "an actor never saved is not flung by its world position";
  EXPECT_EQ(v.y, 0.0);
  // From here on the velocity is the way moved since the save: 103 - 100 = 3 and 48 - 50 = -2.
  ball->SavePreviousPosition();
  ball->SetPosition(103, 48, false);
  v = EffectiveVelocity(ball);
  EXPECT_DOUBLE_EQ(v.x, 3.0);
  EXPECT_DOUBLE_EQ(v.y, -2.0);
  // The actor has still moved by 3 since the save, so 7 shows that its own velocity wins over the
  // measured one and is not added to it.
  ball->Vars()->xvelocity = 7.0;
  EXPECT_DOUBLE_EQ(EffectiveVelocity(ball).x, 7.0) << "a velocity of its own counts first";
}

// Runs the response as the collision record of the ball would.
int Respond(Actor* a, Actor* b, int32_t moveType, int32_t massType, double massA, double massB,
            double multiplierA, double multiplierB) {
  // The response returns 0 when it refuses and 1 when it ran. Starting from -1 makes a call that
  // never happened differ from both.
  int result = -1;
  // A free function cannot reach the fixture's members, so it uses the static form and hands it
  // the current recorder.
  EventFixture::InActionOf(*ScriptRecorder::Current(), a, b, [&] {
    result = Actions::PhysicalResponse(moveType, massType, massA, massB, multiplierA, multiplierB);
  });
  return result;
}

TEST_F(PhysicalResponseTest, RefusesWhatItCannotDo) {
  Actor* ball = MakeArea("ball", 12, 15);
  Actor* wall = MakeArea("wall", 20, 0, 40, 40);
  struct Row {
    const char* what;
    int32_t moveType;
    int32_t massType;
    double massA;
    double massB;
  };
  // Each row spoils one argument and leaves the others acceptable, so a 0 can be traced to that
  // one. NaN needs a row of its own because it fails every ordered comparison: a test such as mass
  // <= 0 would let it through.
  const Row rows[] = {
      {"move type 3", 3, 4, 1, 1},         {"mass type 2", 0, 2, 1, 1},
      {"mass of 0", 0, 4, 0, 1},           {"negative mass", 0, 4, 1, -1},
      {"NaN mass", 0, 4, std::nan(""), 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Respond(ball, wall, row.moveType, row.massType, row.massA, row.massB, 1, 1), 0)
        << row.what;
  }
  EXPECT_EQ(Actions::PhysicalResponse(0, 4, 1, 1, 1, 1), 0) << "no collide actor";
  // A refusal must come before anything moves. The ball overlaps the wall here, so a response that
  // went ahead would have pushed it.
  EXPECT_DOUBLE_EQ(ball->Vars()->x, 12.0);
}

TEST_F(PhysicalResponseTest, ABallBouncesOffAHeavyWall) {
  LoadTable("ball", {Runs(OnCollisionFinish("wall"), "apart")});
  Actor* ball = MakeArea("ball", 12, 15);
  Actor* wall = MakeArea("wall", 20, 0, 40, 40);
  ball->Vars()->xvelocity = 3.0;
  // Respond() calls the response directly, without a collision pass to record the contact first.
  // It is entered by hand so that the response has a contact to end, which in turn raises the
  // finish event the table listens for.
  GetContactSet().Insert(CollisionPair{ball, wall}, 1);
  ASSERT_EQ(Respond(ball, wall, kMoveEventActorOnly, kUseSpecifiedMass, 1, 1e6, 1, 1), 1);
  // The overlap is asked for only after the scene has been brought up to date with the moved ball.
  UpdateScene();
  EXPECT_FALSE(ActorsOverlap(ball, wall)) << "pushed out of the wall";
  // The wall begins at x 20 and the ball is 10 wide, so they just touch at 10; the check allows
  // half a pixel on top.
  EXPECT_LE(ball->Vars()->x, 10.5);
  EXPECT_GE(ball->Vars()->x, 12.0 - 7.0) << "within 0.7 of its size";
  EXPECT_DOUBLE_EQ(ball->Vars()->y, 15.0) << "along the normal only";
  // With masses 1 and 1e6 the bounce loses a little: 3 * 999999 / 1000001 is about 2.999994. The
  // tolerance has to be wider than the 1e-9 used for exact exchanges.
  EXPECT_NEAR(ball->Vars()->xvelocity, -3.0, 1e-4) << "reflected";
  EXPECT_NEAR(ball->Vars()->yvelocity, 0.0, 1e-9);
  EXPECT_DOUBLE_EQ(wall->Vars()->x, 20.0);
  EXPECT_EQ(wall->Vars()->xvelocity, 0.0) << "the wall's velocities are not written";
  EXPECT_EQ(GetContactSet().Count(), 0u) << "the contact ended";
  // The last entry names the action, then the event actor and the collide actor, so the finish
  // event ran in the ball's table with the wall as its partner.
  EXPECT_EQ(scripts_.log.back(), "apart@ball.0/wall.0");
}

struct WallMassRow {
  const char* what;
  int32_t massType;
  double wallMass;
};

TEST_F(PhysicalResponseTest, AWallOfInfiniteMassIsTheHeaviestWall) {
  // The calculated rows pass the same numbers and expect the same bounce, so the mass argument has
  // to count there too and not be replaced by the actor's own mass.
  const WallMassRow rows[] = {
      {"specified 1e300", kUseSpecifiedMass, 1e300},
      {"specified largest", kUseSpecifiedMass, DBL_MAX},
      {"specified infinite", kUseSpecifiedMass, HUGE_VAL},
      {"calculated 1e300", kUseCalculatedMass, 1e300},
      {"calculated largest", kUseCalculatedMass, DBL_MAX},
      {"calculated infinite", kUseCalculatedMass, HUGE_VAL},
  };
  for (const WallMassRow& row : rows) {
    Actor* ball = MakeArea("ball", 12, 15);
    Actor* wall = MakeArea("wall", 20, 0, 40, 40);
    ball->Vars()->xvelocity = 3.0;
    ASSERT_EQ(Respond(ball, wall, kMoveEventActorOnly, row.massType, 1, row.wallMass, 1, 1), 1)
        << row.what;
    // Here the reflection must be exact to 1e-9, unlike with a wall of 1e6, because these masses
    // count as a true wall.
    EXPECT_NEAR(ball->Vars()->xvelocity, -3.0, 1e-9) << row.what;
    EXPECT_EQ(ball->Vars()->yvelocity, 0.0) << row.what;
    // The next row makes a pair with the same names in the same places. Without these deletes the
    // old pair would still stand there and take part in the overlap.
    delete ball;
    delete wall;
  }
}

TEST_F(PhysicalResponseTest, EqualMassesHeadOnSwapTheirVelocities) {
  // The left box covers x 0 to 20 and the right one starts at 18, so they overlap by 2, and moving
  // both must shift the left one below 0 and the right one beyond 18.
  Actor* left = MakeArea("left", 0, 0, 20, 10);
  Actor* right = MakeArea("right", 18, 0, 20, 10);
  left->Vars()->xvelocity = 2.0;
  right->Vars()->xvelocity = -2.0;
  ASSERT_EQ(Respond(left, right, kMoveBothActors, kUseSpecifiedMass, 1, 1, 1, 1), 1);
  EXPECT_NEAR(left->Vars()->xvelocity, -2.0, 1e-9);
  EXPECT_NEAR(right->Vars()->xvelocity, 2.0, 1e-9);
  UpdateScene();
  EXPECT_FALSE(ActorsOverlap(left, right));
  EXPECT_LT(left->Vars()->x, 0.0) << "both moved apart";
  EXPECT_GT(right->Vars()->x, 18.0);
}

TEST_F(PhysicalResponseTest, SpeedsAreLimitedToTheActorsSize) {
  // The collide actor moves as fast along the contact, so the impulse is
  // nothing and only the limit acts.
  Actor* tall = MakeArea("tall", 12, 5, 10, 30);
  Actor* wall = MakeArea("wall", 20, 0, 40, 40);
  tall->Vars()->xvelocity = 20.0;
  tall->Vars()->yvelocity = 6.0;
  wall->Vars()->xvelocity = 20.0;
  ASSERT_EQ(Respond(tall, wall, kMoveEventActorOnly, kUseSpecifiedMass, 1, 1, 1, 1), 1);
  // The limit is 0.7 * 10 = 7, so the speed of 20 is scaled by 0.35, and y follows with 6 * 0.35 =
  // 2.1. Limiting each axis on its own would leave y at 6, as the height of 30 allows 21. Scaling
  // both keeps the direction of travel.
  EXPECT_NEAR(tall->Vars()->xvelocity, 7.0, 1e-9) << "0.7 of its width";
  EXPECT_NEAR(tall->Vars()->yvelocity, 2.1, 1e-9) << "scaled by the same factor";
}

TEST_F(PhysicalResponseTest, TheStoredRecordKeepsTheCollideMultiplierFirst) {
  LoadTable(
      "ball",
      {When(OnCollision("wall"),
            PhysicalResponseAction(kMoveEventActorOnly, kUseSpecifiedMass, 1, 1e6, 0.5, 2.0))});
  Actor* ball = MakeArea("ball", 12, 15);
  Actor* wall = MakeArea("wall", 20, 0, 40, 40);
  ball->Vars()->xvelocity = 3.0;
  // This goes through the ball's event table and not through Respond(), so it also covers how the
  // multipliers travel from the stored record to the response.
  ball->OnCollision(wall);
  // The bounce of -3 times 0.5 is -1.5. With the multipliers mixed up it would be -6, which is
  // still under the size limit of 7 and so would show here.
  EXPECT_NEAR(ball->Vars()->xvelocity, -1.5, 1e-4) << "the event actor's multiplier";
  EXPECT_EQ(GetContactSet().Count(), 0u) << "the response ended the contact it began";
}

TEST_F(PhysicalResponseTest, SpeedsThatAreNoNumberBecomeRest) {
  Actor* ball = MakeArea("ball", 12, 15);
  Actor* wall = MakeArea("wall", 20, 0, 40, 40);
  ball->Vars()->xvelocity = 3.0;
  // Unlike a bad mass, a bad multiplier is not refused. Equal masses hand the ball's speed to the
  // wall, leaving 0 and 3; then 0 times infinity and 3 times NaN are both NaN, and each has to be
  // stored as 0.
  ASSERT_EQ(Respond(ball, wall, kMoveBothActors, kUseSpecifiedMass, 1, 1, HUGE_VAL, std::nan("")),
            1);
  EXPECT_EQ(ball->Vars()->xvelocity, 0.0);
  EXPECT_EQ(wall->Vars()->xvelocity, 0.0);
}

TEST_F(PhysicalResponseTest, CalculatedMassesWeighByTheActorsMass) {
  Actor* small = MakeArea("small", 12, 15, 10, 10);
  Actor* big = MakeArea("big", 20, 0, 40, 40);
  small->Vars()->xvelocity = 3.0;
  ASSERT_EQ(Respond(small, big, kMoveEventActorOnly, kUseCalculatedMass, 1, 1, 1, 1), 1);
  const double mA = small->GetMass();
  const double mB = big->GetMass();
  if (mA + mB > 0) {
    // This is the elastic formula for a partner at rest. With masses 1 and 3, for instance, it
    // would give 3 - 2 * 3 * 3 / 4 = -1.5. The masses are read from the actors, so the test does
    // not depend on how they are worked out.
    EXPECT_NEAR(small->Vars()->xvelocity, 3.0 - 2.0 * 3.0 * mB / (mA + mB), 1e-9);
  } else {
    EXPECT_DOUBLE_EQ(small->Vars()->xvelocity, 3.0) << "no mass: no impulse";
  }
  EXPECT_TRUE(std::isfinite(small->Vars()->xvelocity));
}

// Whatever numbers a script leaves in the actors, the response ends: a
// velocity that is infinite or no number gives no way to back off along,
// and a push from a position too large for its steps to change, or from no
// number at all, still stops at the limits. Each case runs in a child
// process that an alarm ends if it hangs; the game then plays on.
struct HostileValue {
  // The names of value, field and layout are joined into the test's name, so they may hold only
  // letters and digits and must differ within their table.
  const char* name;
  double value;
};

const HostileValue kHostileValues[] = {
    {"PlusInfinity", HUGE_VAL},  {"MinusInfinity", -HUGE_VAL}, {"NaN", std::nan("")},
    {"Largest", 1e308},          {"MinusLargest", -1e308},     {"IntMax", double{INT_MAX}},
    {"IntMin", double{INT_MIN}},
};

struct HostileField {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and work only on
  // the two actors and the value.
  void (*write)(Actor* a, Actor* b, double value);
};

const HostileField kHostileFields[] = {
    {"EventXVelocity", [](Actor* a, Actor*, double v) { a->Vars()->xvelocity = v; }},
    {"EventYVelocity", [](Actor* a, Actor*, double v) { a->Vars()->yvelocity = v; }},
    {"CollideXVelocity", [](Actor*, Actor* b, double v) { b->Vars()->xvelocity = v; }},
    {"EventX", [](Actor* a, Actor*, double v) { a->SetPosition(v, a->Vars()->y, false); }},
    {"EventY", [](Actor* a, Actor*, double v) { a->SetPosition(a->Vars()->x, v, false); }},
    {"BothX",
     [](Actor* a, Actor* b, double v) {
       // Both boxes get the same x, and their y is 0 already, so this puts them on the same spot
       // in either layout.
       a->SetPosition(v, a->Vars()->y, false);
       b->SetPosition(v, b->Vars()->y, false);
     }},
    // An area as large as an int allows: its limits lie beyond any place
    // a node can take.
    {"EventSize",
     [](Actor* a, Actor*, double v) {
       // Resize takes whole numbers, and converting infinity or NaN to an int directly is
       // undefined in C++, hence the detour through SaturatingToInt.
       a->GetAreaNode()->Resize(SaturatingToInt(v), SaturatingToInt(v));
     }},
    {"SavedX",
     [](Actor* a, Actor*, double v) {
       // A velocity of its own would hide the saved position, because EffectiveVelocity() looks at
       // it first. With it cleared, the box moves to the hostile place, saves it and moves back,
       // so the way from there to here becomes its velocity: about -1e308 for a saved 1e308.
       a->Vars()->xvelocity = 0.0;
       const double x = a->Vars()->x;
       a->SetPosition(v, a->Vars()->y, false);
       a->SavePreviousPosition();
       a->SetPosition(x, a->Vars()->y, false);
     }},
};

// Boxes on the same spot show no direction in their overlap, so they back
// off along their velocities first; overlapping boxes are pushed at once.
struct Layout {
  const char* name;
  // The boxes are 10 wide and the event actor starts at 0, so 5 makes them overlap by half.
  int32_t collideX;
};

const Layout kLayouts[] = {{"SameSpot", 0}, {"Overlapping", 5}};

// A failing row names its case, not its bytes.
void PrintTo(const Layout& row, std::ostream* out) { *out << row.name; }
void PrintTo(const HostileField& row, std::ostream* out) { *out << row.name; }
void PrintTo(const HostileValue& row, std::ostream* out) { *out << row.name; }

// The ending DeathTest matters: googletest runs such suites before the others, since forking a
// child is best done before threads have been started.
class HostileNumbersDeathTest
    : public EventFixture,
      public ::testing::WithParamInterface<std::tuple<Layout, HostileField, HostileValue>> {};

TEST_P(HostileNumbersDeathTest, TheResponseEndsAndTheGamePlaysOn) {
  const auto& [layout, field, value] = GetParam();
  game_->SetGameMode(true, false);
  LoadTable("box", {When(OnCollision("crate"),
                         PhysicalResponseAction(kMoveBothActors, kUseCalculatedMass, 1, 1, 1, 1))});
  Actor* a = MakeArea("box", 0, 0, 10, 10);
  Actor* b = MakeArea("crate", layout.collideX, 0, 10, 10);
  a->SavePreviousPosition();
  b->SavePreviousPosition();
  a->Vars()->xvelocity = 1.0;
  b->Vars()->xvelocity = -1.0;
  // The hostile value goes in last, over ordinary saved positions and speeds of 1 and -1, so one
  // field at a time is out of the ordinary.
  field.write(a, b, value.value);
  UpdateScene();
  EXPECT_EXIT(
      {
        alarm(10);
        for (int32_t moveType : {kMoveEventActorOnly, kMoveCollideActorOnly, kMoveBothActors}) {
          // The move types run one after another on the same pair, so the second and third start
          // from whatever the one before left behind. The exit codes tell the failures apart: 2
          // for a refused response, 3 for a speed that is not finite, and a signal when the alarm
          // ended a hang. What happens in the child does not change the actors of the parent
          // process.
          if (Respond(a, b, moveType, kUseCalculatedMass, 1, 1, 1, 1) != 1) std::_Exit(2);
          if (!std::isfinite(a->Vars()->xvelocity) || !std::isfinite(b->Vars()->yvelocity)) {
            std::_Exit(3);
          }
        }
        for (int i = 0; i < 3; ++i) {
          // In these frames the record loaded above can answer the collision by itself, so the
          // response is also tried from within the game loop.
          Tick();
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Two layouts, eight fields and seven values combine to 112 cases, each with a child process of
// its own.
INSTANTIATE_TEST_SUITE_P(EveryLoop, HostileNumbersDeathTest,
                         ::testing::Combine(::testing::ValuesIn(kLayouts),
                                            ::testing::ValuesIn(kHostileFields),
                                            ::testing::ValuesIn(kHostileValues)),
                         [](const auto& info) {
                           // The first part is made a std::string so that + joins text and does
                           // not add pointers. A name reads like SameSpot_EventX_NaN.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name + "_" + std::get<2>(info.param).name;
                         });

}  // namespace
