// An actor's first frame, played through the player: before any frame has
// ended the actor has no earlier place than where it stands, so xprevious
// and yprevious read its position and going back to them, by script or by
// the action, leaves it there. Each row brings the ship into play in its own
// way, on a rock it touches at once; its Collision goes back and counts the
// hit, and its Draw Actor notes what it first read as its previous place.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "binding/engine_api.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "script/driver.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/region_writer.h"
#include "tools/script_writer.h"

namespace {

using rules::kSpace;

// How the ship comes into play.
enum class Arrival {
  kFromTheStart,         // a record of the game that starts in play
  kByRegion,             // a region the view scrolls into
  kByCreateActorAction,  // the rock's key runs Create Actor
  kByCreateActorScript,  // the rock's key runs a script's CreateActor
};

// How the ship's Collision goes back.
enum class GoingBack { kScript, kAction };

// Where the region game's second region lies, and the view that sees it.
constexpr int32_t kFar = 2000;

// Where the ship stands in its first frame: the rock lies 5 pixels to its
// right, so the two overlap.
int32_t ShipX(Arrival arrival) { return arrival == Arrival::kByRegion ? kFar + 100 : 100; }
constexpr int32_t kShipY = 100;

bool Created(Arrival arrival) {
  return arrival == Arrival::kByCreateActorAction || arrival == Arrival::kByCreateActorScript;
}

StoredScriptSpec Script(const char* name, const char* text) {
  return {name, text, {}, 0, std::nullopt};
}

GameSpec FirstFrameGame(Arrival arrival, GoingBack back) {
  GameSpec game = rules::RuleGame();
  game.file.globalCodes = {{"watch",
                            "int hits = 0; int seen = 0; double seenx = -1; "
                            "double seeny = -1;"}};
  for (ActorRecordSpec& actor : game.actors) {
    if (actor.name == "rock") {
      actor.x = 105;
    }
    if (actor.name == "ship" && Created(arrival)) {
      // A template elsewhere: the creation puts it on the rock.
      actor.createAtStart = 0;
      actor.x = 300;
      actor.y = 300;
    }
    if (actor.name == "ship" && arrival == Arrival::kByRegion) {
      actor.x = ShipX(arrival);
    }
  }
  if (arrival == Arrival::kByRegion) {
    ActorRecordSpec farRock =
        SpriteActorRecord("rock", 1, kFar + 105, kShipY, {PlainAnimation("rest")}, "rest");
    game.actors.push_back(farRock);
    game.file.regions = {RegionRecord(0, 0, 600, 600, {"rock.0", "wall.0", "title.0"}),
                         RegionRecord(kFar, 0, 600, 600, {"ship.0", "rock.1"})};
  }
  rules::AddTable(game, "ship",
                  {When(OnCollision("rock"), back == GoingBack::kScript
                                                 ? ScriptEditorAction("exBack")
                                                 : ToAnteriorPositionAction(kWrittenEventActor)),
                   When(OnCollision("rock"), ScriptEditorAction("exHit")),
                   When(OnDrawActor(), ScriptEditorAction("exWatch"))});
  if (arrival == Arrival::kByCreateActorAction) {
    rules::AddTable(game, "rock",
                    {When(OnKeyDown(kSpace, true),
                          CreateActorAction("ship", "fly", "", "", 100, kShipY, true))});
  } else if (arrival == Arrival::kByCreateActorScript) {
    rules::AddTable(game, "rock", {When(OnKeyDown(kSpace, true), ScriptEditorAction("exMake"))});
  }
  for (const StoredScriptSpec& script :
       {Script("exBack", "x = xprevious;\ny = yprevious;"), Script("exHit", "hits = hits + 1;"),
        Script("exWatch", "if (!seen) {\nseen = 1;\nseenx = xprevious;\nseeny = yprevious;\n}"),
        Script("exMake", "CreateActor(\"ship\", \"fly\", \"\", \"\", 100, 100, 1);")}) {
    game.scripts.push_back(StoredScriptRecord(script, demo::kFormatVersion));
  }
  return game;
}

// The int a script expression gives.
int32_t IntOf(const std::string& expression) {
  ClearScriptError();
  runScriptText(("conditionalResult = " + expression + ";").c_str());
  EXPECT_EQ(GetScriptError().Length(), 0) << expression << ": " << GetScriptError().Text();
  return ScriptEngineVariables()->conditionalResult;
}

const char* const kArrivalNames[] = {"FromTheStart", "ByRegion", "ByCreateActorAction",
                                     "ByCreateActorScript"};

// A failing row names its case, not its bytes.
void PrintTo(Arrival arrival, std::ostream* out) {
  *out << kArrivalNames[static_cast<int>(arrival)];
}
void PrintTo(GoingBack back, std::ostream* out) {
  *out << (back == GoingBack::kScript ? "Script" : "Action");
}

using FirstFrameRow = std::tuple<Arrival, GoingBack>;

class FirstFrameTest : public ::testing::TestWithParam<FirstFrameRow> {
protected:
  Actor* ShipInPlay() const {
    for (Actor* ship : harness_.ActorsNamed("ship")) {
      if (ship->IsActive()) {
        return ship;
      }
    }
    return nullptr;
  }

  // Plays until the ship is in play and has not yet seen a frame.
  bool BringTheShip(Arrival arrival) {
    switch (arrival) {
      case Arrival::kFromTheStart: return true;
      case Arrival::kByRegion: {
        if (!harness_.Tick() || ShipInPlay() != nullptr) {
          return false;
        }
        Actor* view = harness_.Find("view");
        if (view == nullptr) {
          return false;
        }
        view->SetPosition(kFar, 0, false);
        // The regions the view meets bring their actors in as the frame ends.
        return harness_.Tick();
      }
      case Arrival::kByCreateActorAction:
      case Arrival::kByCreateActorScript:
        return harness_.Tick() && ShipInPlay() == nullptr && harness_.KeyDown(kSpace) &&
               harness_.KeyUp(kSpace);
    }
    return false;
  }

  GameHarness harness_;
};

TEST_P(FirstFrameTest, GoingBackInTheFirstFrameLeavesTheActorWhereItIs) {
  const auto [arrival, back] = GetParam();
  ASSERT_EQ(harness_.StartError(), "");
  ASSERT_TRUE(harness_.Load(
      GameProgramBytes(demo::DemoResources(), FirstFrameGame(arrival, back),
                       {{demo::kBumpSound, demo::BumpWav(), std::nullopt, std::nullopt}})))
      << SDL_GetError();
  ASSERT_TRUE(BringTheShip(arrival));
  Actor* ship = ShipInPlay();
  ASSERT_NE(ship, nullptr);
  ASSERT_FALSE(ship->HasSavedPosition()) << "no frame has ended for the ship yet";
  ASSERT_EQ(IntOf("hits"), 0);

  ASSERT_TRUE(harness_.Tick());
  ASSERT_GE(IntOf("hits"), 1) << "the ship touched the rock in its first frame";
  EXPECT_EQ(GameHarness::X(ship), ShipX(arrival));
  EXPECT_EQ(GameHarness::Y(ship), kShipY);
  EXPECT_EQ(ship->GetNode()->GetX(0), ShipX(arrival)) << "the node stays with the block";
  EXPECT_EQ(ship->GetNode()->GetY(0), kShipY);
  EXPECT_EQ(IntOf("seen"), 1);
  EXPECT_EQ(IntOf("seenx"), ShipX(arrival)) << "Draw Actor's first xprevious";
  EXPECT_EQ(IntOf("seeny"), kShipY) << "Draw Actor's first yprevious";

  // Still on the rock, it keeps going back to where it stands.
  ASSERT_TRUE(harness_.Tick(2));
  EXPECT_GE(IntOf("hits"), 3);
  EXPECT_EQ(GameHarness::X(ship), ShipX(arrival));
  EXPECT_EQ(GameHarness::Y(ship), kShipY);
}

std::string RowName(const ::testing::TestParamInfo<FirstFrameRow>& info) {
  const auto [arrival, back] = info.param;
  return std::string(kArrivalNames[static_cast<int>(arrival)]) +
         (back == GoingBack::kScript ? "_Script" : "_Action");
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, FirstFrameTest,
    ::testing::Combine(::testing::Values(Arrival::kFromTheStart, Arrival::kByRegion,
                                         Arrival::kByCreateActorAction,
                                         Arrival::kByCreateActorScript),
                       ::testing::Values(GoingBack::kScript, GoingBack::kAction)),
    RowName);

}  // namespace
