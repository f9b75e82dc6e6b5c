// The demo of the README played through the player, frame by frame: the
// arrows steer the ship, knocked rocks score through the game's global code,
// the hunter's script closes in on the ship, and the last life ends the game.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "binding/script_binding.h"
#include "engine/actor.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"

namespace {

constexpr int32_t kUp = 273;
constexpr int32_t kRight = 275;
constexpr int32_t kLeft = 276;

class DemoPlayTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { InstallScriptBinding(); }

  void SetUp() override {
    ASSERT_EQ(harness_.StartError(), "");
    ASSERT_TRUE(harness_.Load(demo::DemoProgram({}))) << SDL_GetError();
    harness_.KnowSound("bump", demo::BumpWav());
    ship_ = harness_.Find("ship");
    hunter_ = harness_.Find("hunter");
    ASSERT_NE(ship_, nullptr);
    ASSERT_NE(hunter_, nullptr);
    ASSERT_TRUE(ship_->IsActive());
  }

  static uint16_t Colour(demo::Colour colour) {
    return GameHarness::Rgb565(colour.red, colour.green, colour.blue);
  }
  // The screen pixel at the middle of the ship.
  uint16_t ShipMiddle() const {
    return harness_.Pixel(static_cast<int32_t>(GameHarness::X(ship_)) + demo::kShipSize / 2,
                          static_cast<int32_t>(GameHarness::Y(ship_)) + demo::kShipSize / 2);
  }
  // What the title shows.
  std::string TitleText() const { return rules::TitleShows(harness_); }
  // Ticks until the hunter has caught the ship once more (it goes home), or
  // the frames run out; false then.
  bool TickUntilCaught(int frames) {
    for (int i = 0; i < frames; ++i) {
      const double homeDistance = std::abs(GameHarness::X(hunter_) - demo::kHunterHomeX) +
                                  std::abs(GameHarness::Y(hunter_) - demo::kHunterHomeY);
      if (!harness_.Tick()) {
        return false;
      }
      if (homeDistance > 4 && GameHarness::X(hunter_) == demo::kHunterHomeX &&
          GameHarness::Y(hunter_) == demo::kHunterHomeY) {
        return true;
      }
    }
    return false;
  }

  GameHarness harness_;
  Actor* ship_ = nullptr;
  Actor* hunter_ = nullptr;
};

TEST_F(DemoPlayTest, FirstFrameShowsTheArenaTheShipTheRocksTheHunterAndTheScore) {
  ASSERT_TRUE(harness_.Tick());
  EXPECT_EQ(harness_.CountNamed("rock"), std::size(demo::kRocks));
  EXPECT_EQ(harness_.CountNamed("wall"), 4u);
  // The walls run along the edges.
  EXPECT_EQ(harness_.Pixel(0, 100), Colour(demo::kWallColour));
  EXPECT_EQ(harness_.Pixel(120, demo::kScreenHeight - 1), Colour(demo::kWallColour));
  EXPECT_EQ(harness_.Pixel(demo::kScreenWidth - 1, 5), Colour(demo::kWallColour));
  EXPECT_EQ(harness_.Pixel(60, 200), 0) << "the floor is black";
  EXPECT_TRUE(ShipMiddle() == Colour(demo::kShipColours[0]) ||
              ShipMiddle() == Colour(demo::kShipColours[1]));
  const demo::RockPlace rock = demo::kRocks[1];
  EXPECT_EQ(harness_.Pixel(rock.x + demo::kRockSize / 2, rock.y + demo::kRockSize / 2),
            Colour(demo::kRockColour));
  EXPECT_EQ(harness_.Pixel(static_cast<int32_t>(GameHarness::X(hunter_)) + demo::kHunterSize / 2,
                           static_cast<int32_t>(GameHarness::Y(hunter_)) + demo::kHunterSize / 2),
            Colour(demo::kHunterColour));
  // The title's letters are white.
  EXPECT_GT(harness_.CountPixels(0xFFFF), 100u);
  EXPECT_EQ(TitleText(), demo::kTitleText);
  EXPECT_EQ(TitleText(), demo::ScoreText(0, demo::kLives));
  EXPECT_TRUE(harness_.SoundsPlayed().empty());
}

TEST_F(DemoPlayTest, TheShipFlickersBetweenItsTwoFrames) {
  bool seen[2] = {false, false};
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(harness_.Tick());
    seen[0] = seen[0] || ShipMiddle() == Colour(demo::kShipColours[0]);
    seen[1] = seen[1] || ShipMiddle() == Colour(demo::kShipColours[1]);
  }
  EXPECT_TRUE(seen[0]);
  EXPECT_TRUE(seen[1]);
}

TEST_F(DemoPlayTest, ArrowsSteerTheShipAndLettingGoStopsIt) {
  ASSERT_TRUE(harness_.Tick());
  const double x0 = GameHarness::X(ship_);
  const double y0 = GameHarness::Y(ship_);
  ASSERT_TRUE(harness_.KeyDown(kRight));
  ASSERT_TRUE(harness_.Tick(10));
  const double moved = GameHarness::X(ship_) - x0;
  EXPECT_NEAR(moved, 10 * demo::kShipSpeed, demo::kShipSpeed);
  ASSERT_TRUE(harness_.KeyUp(kRight));
  const double stopped = GameHarness::X(ship_);
  ASSERT_TRUE(harness_.Tick(10));
  EXPECT_EQ(GameHarness::X(ship_), stopped);
  // The ship went sideways only; the screen shows it where it went.
  EXPECT_NEAR(GameHarness::Y(ship_), y0, 1.0);
  EXPECT_NE(ShipMiddle(), 0);
}

TEST_F(DemoPlayTest, KnockingARockScoresWithASound) {
  const demo::RockPlace place = demo::kRocks[0];
  Actor* rock = harness_.Find("rock.0");
  ASSERT_NE(rock, nullptr);
  ASSERT_TRUE(harness_.KeyDown(kUp));
  bool knocked = false;
  for (int i = 0; i < 60 && !knocked; ++i) {
    ASSERT_TRUE(harness_.Tick());
    knocked = GameHarness::Y(rock) < place.y;
  }
  ASSERT_TRUE(knocked) << "the rock never moved";
  EXPECT_GE(harness_.CountPlayed("bump"), 1u);
  // One knock, however many frames the two touch.
  ASSERT_TRUE(harness_.KeyUp(kUp));
  ASSERT_TRUE(harness_.Tick(3));
  EXPECT_EQ(TitleText(), demo::ScoreText(demo::kPointsPerKnock, demo::kLives));
  // The rock keeps going up on its own, while the ship has been stopped.
  const double rockY = GameHarness::Y(rock);
  ASSERT_TRUE(harness_.Tick(3));
  EXPECT_LT(GameHarness::Y(rock), rockY);
}

TEST_F(DemoPlayTest, TheHunterClosesInOnTheShipAPixelAFrame) {
  ASSERT_TRUE(harness_.Tick());
  const double x0 = GameHarness::X(hunter_);
  const double y0 = GameHarness::Y(hunter_);
  ASSERT_TRUE(harness_.Tick(10));
  // The ship is up and to the right of the hunter's corner.
  EXPECT_EQ(GameHarness::X(hunter_), x0 + 10);
  EXPECT_EQ(GameHarness::Y(hunter_), y0 - 10);
}

TEST_F(DemoPlayTest, EachCatchCostsALifeAndTheLastEndsTheGame) {
  for (int32_t lives = demo::kLives - 1; lives > 0; --lives) {
    ASSERT_TRUE(TickUntilCaught(400)) << "with " << lives + 1 << " lives";
    EXPECT_EQ(TitleText(), demo::ScoreText(0, lives));
    EXPECT_TRUE(ship_->IsActive());
  }
  ASSERT_TRUE(TickUntilCaught(400));
  EXPECT_EQ(TitleText(), demo::kGameOverText);
  ASSERT_TRUE(harness_.Tick());
  EXPECT_EQ(harness_.CountNamed("ship"), 0u);
  // Once the game is over the hunter stays where it is.
  const double x = GameHarness::X(hunter_);
  const double y = GameHarness::Y(hunter_);
  ASSERT_TRUE(harness_.Tick(10));
  EXPECT_EQ(GameHarness::X(hunter_), x);
  EXPECT_EQ(GameHarness::Y(hunter_), y);
}

// The hunter moves by its script, the ship by Move To and by going back to
// its previous place at the walls, the rocks by physical responses and the
// title's text changes: after every frame the screen is what painting the
// whole scene afresh gives.
TEST_F(DemoPlayTest, EveryFrameLeavesNoStalePixels) {
  constexpr int32_t kDown = 274;
  const int32_t steering[] = {kUp, kRight, kDown, kLeft, kUp, kLeft, kDown, kRight};
  int frame = 0;
  for (int32_t key : steering) {
    ASSERT_TRUE(harness_.KeyDown(key));
    for (int i = 0; i < 40; ++i, ++frame) {
      ASSERT_TRUE(harness_.Tick());
      ASSERT_EQ(harness_.StalePixels(), 0u) << "after frame " << frame;
    }
    ASSERT_TRUE(harness_.KeyUp(key));
  }
  for (int i = 0; i < 400; ++i, ++frame) {
    ASSERT_TRUE(harness_.Tick());
    ASSERT_EQ(harness_.StalePixels(), 0u) << "after frame " << frame;
  }
  EXPECT_EQ(TitleText(), demo::kGameOverText) << "the hunter caught the ship three times";
}

TEST_F(DemoPlayTest, WallsHoldTheShipBack) {
  ASSERT_TRUE(harness_.KeyDown(kLeft));
  ASSERT_TRUE(harness_.Tick(90));
  EXPECT_GE(GameHarness::X(ship_), demo::kWallThickness);
  ASSERT_TRUE(harness_.KeyUp(kLeft));
  EXPECT_LT(GameHarness::X(ship_), demo::kShipX);
}

}  // namespace
