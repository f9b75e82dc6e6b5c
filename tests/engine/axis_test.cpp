// The axis: the grid it snaps points to, what it and its canvas are made
// as, and that nothing a game does deletes either of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/activation_canvas.h"
#include "engine/actor.h"
#include "engine/axis.h"
#include "engine/deferred_requests.h"
#include "engine/game.h"
#include "sprite/nodes.h"
#include "sprite/sprite_engine.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/world_game.h"

namespace {

// Checks the snapping arithmetic on its own, then the axis as the harness makes it, and last how
// actors that are not yet in play treat keys. The fixture starts a harness without scripts and
// takes the axis from its game. Some tests set the grid, zoom and position of the axis directly,
// while others load a small game and drive it with key presses and ticks, reading the results from
// live actors and screen pixels.
constexpr int32_t kSpace = 32;

TEST(SnapToGridTest, PointsGoToTheNearestLineThroughTheOffset) {
  const struct {
    const char* name;
    // Lines lie at the offset plus whole multiples of the spacing. With spacing 20 and offset 15
    // there are lines at -5 and 15; the point 3 is 8 away from the first and 12 from the second,
    // so it goes to -5.
    int32_t value, spacing, offset, expected;
  } kRows[] = {
      {"lower half", 47, 20, 0, 40},
      {"upper half", 51, 20, 0, 60},
      {"half way goes up", 50, 20, 0, 60},
      {"on a line", 40, 20, 0, 40},
      {"negative", -55, 20, 0, -60},
      {"negative upper half", -45, 20, 0, -40},
      {"offset above the point", 3, 20, 15, -5},
      {"offset below the point", 18, 20, 15, 15},
      {"negative offset", 3, 20, -15, 5},
      {"negative point and offset", -33, 20, -15, -35},
      {"spacing 1", -7, 1, 0, -7},
      {"far end keeps the line below", INT32_MAX, 20, 0, INT32_MAX - 7},
      {"near end takes the line above", INT32_MIN, 20, 0, INT32_MIN + 8},
  };
  // The last two rows stand at the ends of the range. INT32_MAX is 7 above a line and the next
  // line would not fit in 32 bits, and neither would adding half the spacing before rounding down.
  // INT32_MIN is 8 below a line, and the one under it does not fit either.
  for (const auto& row : kRows) {
    EXPECT_EQ(SnapToGrid(row.value, row.spacing, row.offset), row.expected) << row.name;
  }
}

class AxisTest : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running, so the tests can use axis_ without
  // checking it for null.
  void SetUp() override {
    ASSERT_EQ(harness_.StartError(), "");
    axis_ = harness_.GetGame()->GetAxis();
    ASSERT_NE(axis_, nullptr);
  }

  // A game with a red hero whose space key runs the given actions.
  bool LoadHeroGame(std::vector<ActionRecordSpec> onSpace) {
    ResourceStoreBuilder store;
    world::AddSolidSprite(store, "hero", "stand", 10, world::kRed);
    GameSpec game = world::EmptyGame();
    game.actors.push_back(world::SpriteActor("hero", 0, 50, 60, "stand"));
    EventTableSpec table;
    table.actorName = "hero";
    // Each action gets a record of its own with the same trigger, so a single press of the space
    // key runs them all.
    for (ActionRecordSpec& action : onSpace) {
      table.records.push_back(When(OnKeyDown(kSpace), action));
    }
    game.eventTables = {table};
    return harness_.Load(world::Program(store, game));
  }

  // Pixels are read back as 16-bit colours, so the red of the sprite is converted in the same way
  // before comparing.
  uint16_t Red() const {
    return GameHarness::Rgb565(world::kRed.red, world::kRed.green, world::kRed.blue);
  }

  GameHarness harness_{HarnessScripts::kOff};
  // Belongs to the harness's game and is looked up again for each test; nothing here deletes it.
  AxisActor* axis_ = nullptr;
};

TEST_F(AxisTest, TheAxisIsTheWorldOriginAndOwnsTheCanvas) {
  const int32_t width = Game::ScreenWidth();
  const int32_t height = Game::ScreenHeight();
  EXPECT_STREQ(axis_->GetName().Text(), "Axis");
  EXPECT_EQ(axis_->GetKind(), kAreaActor);
  EXPECT_EQ(axis_->GetParent(), nullptr);
  EXPECT_EQ(axis_->GetNode()->GetX(0), width / 2);
  EXPECT_EQ(axis_->GetNode()->GetY(0), height / 2);
  EXPECT_EQ(axis_->GetNode()->GetDepth(), 0);
  EXPECT_EQ(axis_->GameWidth(), width) << "the game is as big as the screen";
  EXPECT_EQ(axis_->GameHeight(), height);
  EXPECT_EQ(axis_->Zoom(), 1.0);
  // The grid starts off while snapping starts on. Both have to be on before a point moves, so a
  // new axis leaves points alone.
  EXPECT_FALSE(axis_->GridOn());
  EXPECT_TRUE(axis_->SnapOn());
  EXPECT_EQ(axis_->GridWidth(), 20);

  ActivationCanvas* canvas = axis_->Canvas();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas, TheActivationCanvas());
  EXPECT_STREQ(canvas->GetName().Text(), "vyrActivationEventsCanvas");
  EXPECT_NE(canvas->GetNode()->GetParent(), axis_->GetNode()) << "not a child of the axis";
  // The canvas is a sibling of the axis, so moving the axis node does not carry the canvas along.
  EXPECT_EQ(canvas->GetNode()->GetParent(), axis_->GetNode()->GetParent());
  EXPECT_EQ(canvas->GetNode()->GetDepth(), 60500);
  EXPECT_TRUE(canvas->GetNode()->IsHitTestable());
  // The node takes part in hit tests, yet a point in the middle of the screen does not count as a
  // hit.
  EXPECT_FALSE(canvas->HitTest(width / 2, height / 2));
  EXPECT_EQ(canvas->OnMouseButtonDown(1, 1, 1), 0);
  EXPECT_EQ(canvas->GetTooltip(), nullptr);
  ASSERT_NE(canvas->GetCursor(), nullptr) << "edit mode";
  EXPECT_STREQ(canvas->GetCursor()->spriteName.Text(), "quorcursorMao.bmp");
  EXPECT_EQ(canvas->GetCursor()->values[2], 7);
  // The axis cannot be found by its name, not even with all three flags set.
  EXPECT_EQ(harness_.GetGame()->GetActor(String("Axis"), true, true, true), nullptr);

  // One call has to reach both areas, so the width is checked on the axis and the height on the
  // canvas.
  axis_->SetScreenSize(320, 240);
  EXPECT_EQ(axis_->GetAreaNode()->GetScreenWidth(), 320);
  EXPECT_EQ(canvas->GetAreaNode()->GetScreenHeight(), 240);
}

TEST_F(AxisTest, SnapFollowsTheGridThroughTheAxisPosition) {
  const struct {
    const char* name;
    uint8_t gridOn, snapOn;
    int32_t grid;
    // The zoom scales the spacing: 20 * 0.5 gives lines every 10 pixels, so 47 goes to 50 and 43
    // to 40. At 0.01 the spacing would be 0.2 of a pixel, which is no usable grid, and the point
    // stays as it is.
    double zoom;
    // Lines run through the axis, wherever it is. At 135 with spacing 20 they also pass through 15
    // and -5, so an x of 3 goes to -5.
    int32_t axisX, axisY;
    int32_t x, y, expectedX, expectedY;
  } kRows[] = {
      {"grid off", 0, 1, 20, 1.0, 120, 160, 47, 51, 47, 51},
      {"snap off", 1, 0, 20, 1.0, 120, 160, 47, 51, 47, 51},
      {"axis on a line", 1, 1, 20, 1.0, 120, 160, 47, 51, 40, 60},
      {"negative point", 1, 1, 20, 1.0, 120, 160, -55, -41, -60, -40},
      {"axis off the lines", 1, 1, 20, 1.0, 135, 167, 3, 3, -5, 7},
      {"axis left of the origin", 1, 1, 20, 1.0, -15, -7, 3, 2, 5, -7},
      {"zoomed out", 1, 1, 20, 0.5, 120, 160, 47, 43, 50, 40},
      {"grid under one pixel", 1, 1, 20, 0.01, 120, 160, 47, 43, 47, 43},
  };
  for (const auto& row : kRows) {
    // SetGrid takes the snap flag before the grid flag, the reverse of their order in the rows.
    axis_->SetGrid(row.snapOn, row.gridOn, row.grid, row.grid);
    axis_->SetZoom(row.zoom);
    axis_->GetNode()->SetPosition(row.axisX, row.axisY, kAllWindows);
    int32_t x = row.x;
    int32_t y = row.y;
    // Snap changes its arguments in place, so it is given copies and the row stays as it was.
    axis_->Snap(x, y);
    EXPECT_EQ(x, row.expectedX) << row.name;
    EXPECT_EQ(y, row.expectedY) << row.name;
  }
}

TEST_F(AxisTest, NothingAGameDoesDeletesTheAxisOrItsCanvas) {
  // Each of the two is named once with its clone index and once without, so both ways of naming a
  // target are tried.
  ASSERT_TRUE(
      LoadHeroGame({DestroyActorAction("Axis.0"), DestroyActorAction("vyrActivationEventsCanvas.0"),
                    DestroyActorAction("Axis"), DestroyActorAction("vyrActivationEventsCanvas")}))
      << SDL_GetError();
  Game* game = harness_.GetGame();
  ActivationCanvas* canvas = axis_->Canvas();
  // The serials are kept so that the later lookups show these same two actors are still live, and
  // not others made in their place.
  const uint32_t axisSerial = axis_->Serial();
  const uint32_t canvasSerial = canvas->Serial();
  ASSERT_TRUE(harness_.Tick());
  // Shows that the hero is drawn before anything tries to delete the axis. It stands at (50, 60)
  // and is 10 pixels in size, so (55, 65) lies in its middle.
  ASSERT_EQ(harness_.Pixel(55, 65), Red());

  ASSERT_TRUE(harness_.KeyDown(kSpace));
  // Requests to delete them, as an actor leaving the view would queue.
  game->QueueRequest(axis_, axis_, kRequestDelete, kRequestDelete);
  game->QueueRequest(canvas, canvas, kRequestDelete, kRequestDelete);
  // Several ticks, so that both the key's actions and the queued requests have had their turn
  // before the checks.
  ASSERT_TRUE(harness_.Tick(3));
  EXPECT_EQ(game->FindLiveActor(axisSerial), axis_);
  EXPECT_EQ(game->FindLiveActor(canvasSerial), canvas);
  EXPECT_EQ(axis_->Canvas(), canvas);
  EXPECT_TRUE(axis_->GetNode()->IsVisibleInTree(0));
  EXPECT_TRUE(canvas->GetNode()->IsVisibleInTree(0));
  EXPECT_EQ(harness_.Pixel(55, 65), Red()) << "the world still shows";
  ASSERT_NE(harness_.Find("hero"), nullptr);

  // Leaving game mode is one more occasion on which actors could be cleared away, and both have to
  // outlast it.
  game->SetGameMode(false, false);
  EXPECT_EQ(game->FindLiveActor(axisSerial), axis_);
  EXPECT_EQ(game->FindLiveActor(canvasSerial), canvas);
}

TEST(IconTextActorTest, TemplatesTakeKeysOnlyWhileInPlay) {
  const struct {
    const char* name;
    uint8_t createAtStart;
    bool heroRemains;
  } kRows[] = {
      {"in play", 1, false},
      {"waiting to be made", 0, true},
  };
  for (const auto& row : kRows) {
    // A new harness for each row, since the first row ends with the hero deleted.
    GameHarness harness{HarnessScripts::kOff};
    ResourceStoreBuilder store;
    world::AddSolidSprite(store, "hero", "stand", 10, world::kRed);
    world::AddSolidSprite(store, "ghost", "float", 10, world::kBlue);
    GameSpec game = world::EmptyGame();
    game.actors.push_back(world::SpriteActor("hero", 0, 50, 60, "stand"));
    game.actors.push_back(world::SpriteActor("ghost", 0, 100, 60, "float"));
    // The last actor added is the ghost, so the flag goes to the one that owns the key event. The
    // hero it would destroy is in play in both rows.
    game.actors.back().createAtStart = row.createAtStart;
    EventTableSpec table;
    table.actorName = "ghost";
    table.records = {When(OnKeyDown(kSpace), DestroyActorAction("hero"))};
    game.eventTables = {table};
    ASSERT_TRUE(harness.Load(world::Program(store, game))) << SDL_GetError();
    // The ghost is found even when it is not made at the start. A hero that remains is therefore
    // not explained by a missing ghost, but by a waiting one that does not answer the key.
    ASSERT_NE(harness.Find("ghost"), nullptr) << row.name;
    ASSERT_TRUE(harness.KeyDown(kSpace));
    ASSERT_TRUE(harness.Tick(2));
    EXPECT_EQ(harness.CountNamed("hero") == 1, row.heroRemains) << row.name;
  }
}

}  // namespace
