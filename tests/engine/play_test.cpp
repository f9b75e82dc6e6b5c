// Small games on the demo's resources, one rule each: a record filed under
// an event, raised through the player as a person or the game would raise
// it, or an action run by the space key, each with what it must change.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/actor.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"

namespace {

using rules::kDone;
using rules::kSpace;
using rules::kStart;
using rules::TitleText;

// The rule game with the ship's and the rock's records.
GameSpec RuleGame(std::vector<ActionRecordSpec> shipRecords,
                  std::vector<ActionRecordSpec> rockRecords = {}) {
  // The qualified name picks the base game; this function only adds the two tables to it. The rock
  // gets a table even when its list is empty.
  GameSpec game = rules::RuleGame();
  rules::AddTable(game, "ship", std::move(shipRecords));
  rules::AddTable(game, "rock", std::move(rockRecords));
  return game;
}

ActionRecordSpec Mark(const EventPartSpec& event) {
  // The title is the witness for the events: it starts as kStart, and only a record that ran turns
  // it into kDone.
  return When(event, SetTextAction("title", kDone, "text"));
}

// The engine's rules, played without a script side.
class RuleTest : public rules::RuleGameTest {
protected:
  // Scripts are switched off for each test built on this class. The ConditionalBlock and
  // ScriptWithoutBinding rows depend on that.
  RuleTest() : RuleGameTest(HarnessScripts::kOff) {}
};

struct EventCase {
  // This is more than a label: it becomes part of the test's name, and the test compares it to
  // find the rows whose event may come before it is raised. Renaming such a row means changing
  // that comparison too.
  const char* name;
  std::vector<ActionRecordSpec> ship;
  std::vector<ActionRecordSpec> rock;
  // Raises the event; the title then reads kDone.
  void (*raise)(GameHarness& harness, Actor* ship, Actor* rock);
};

class EventRuleTest : public RuleTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventRuleTest, TheRecordRunsWhenTheEventHappens) {
  const EventCase& row = GetParam();
  // Play starts the game and shows its first frame, so by the next line some events have already
  // happened.
  ASSERT_TRUE(Play(RuleGame(row.ship, row.rock))) << SDL_GetError();
  // Draw Actor and an animation's end already came with the first frame.
  const std::string name = row.name;
  // The rock's own Create Actor came as its region created it.
  if (name != "DrawActor" && name.find("AnimationFinish") == std::string::npos &&
      name != "CreateActor") {
    // Without this check, a record that ran too early would leave kDone in the title and the final
    // check would pass without the event.
    EXPECT_EQ(TitleText(harness_), kStart) << "before the event";
  }
  row.raise(harness_, ship_, rock_);
  // Some rows only move an actor. It takes a frame for the game to notice the new place and raise
  // the collision or the out of vision event.
  harness_.Tick();
  EXPECT_EQ(TitleText(harness_), kDone);
}

const EventCase kEventCases[] = {
    {"DrawActor", {Mark(OnDrawActor())}, {}, [](GameHarness&, Actor*, Actor*) {}},
    // "fly" has two frames shown at the game's rate: it ends every other frame.
    {"AnimationFinish",
     {Mark(OnAnimationFinish("fly"))},
     {},
     [](GameHarness& h, Actor*, Actor*) { h.Tick(2); }},
    {"AnyAnimationFinish",
     {Mark(OnAnimationFinish(kWrittenAnyAnimation))},
     {},
     [](GameHarness& h, Actor*, Actor*) { h.Tick(2); }},
    {"CreateActor",
     {When(OnKeyDown(kSpace), CreateActorAction("rock", "rest", "", "", 60, 60, true))},
     {Mark(OnCreate())},
     [](GameHarness& h, Actor*, Actor*) {
       // A failed ASSERT leaves only this lambda; the test still goes on to its own frame and
       // check.
       ASSERT_EQ(TitleText(h), kDone) << "the region announces the rock it creates";
       // The first rock has already set the title to kDone. Putting it back to kStart makes sure
       // that the later kDone can only come from the rock the space key creates.
       h.Find("title")->SetText(String(kStart));
       h.KeyDown(kSpace);
     }},
    {"Collision",
     {Mark(OnCollision("rock"))},
     {},
     [](GameHarness&, Actor*, Actor* rock) { rock->SetPosition(105, 105, false); }},
    {"CollisionWithAnyActor",
     {Mark(OnCollision(kWrittenAnyActor))},
     {},
     [](GameHarness&, Actor*, Actor* rock) { rock->SetPosition(105, 105, false); }},
    {"CollisionFinish",
     {When(OnCollision("rock"), ToAnteriorPositionAction("Collide Actor")),
      Mark(OnCollisionFinish("rock"))},
     {},
     [](GameHarness& h, Actor*, Actor* rock) {
       // The ship stands at (100, 100), so this puts the rock on top of it, 5 to the right and 5
       // down.
       rock->SetPosition(105, 105, false);
       // The frame in between is needed, since a contact has to begin in one frame before a later
       // one can find it ended.
       h.Tick();
       rock->SetPosition(200, 200, false);
     }},
    {"Timer",
     {When(OnKeyDown(kSpace), CreateTimerAction("Event Actor", "tick", 10)), Mark(OnTimer("tick"))},
     {},
     [](GameHarness& h, Actor*, Actor*) {
       // The key press only creates the timer. The wait of 120 is far longer than its period of
       // 10, which leaves room for a slow machine.
       h.KeyDown(kSpace);
       h.WaitForTimers(120);
     }},
    {"KeyDown",
     {Mark(OnKeyDown(kSpace))},
     {},
     [](GameHarness& h, Actor*, Actor*) { h.KeyDown(kSpace); }},
    {"AnyKeyDown",
     {Mark(OnKeyDown(kWrittenAnyKey))},
     {},
     [](GameHarness& h, Actor*, Actor*) { h.KeyDown('q'); }},
    {"KeyUp",
     {Mark(OnKeyUp(kSpace))},
     {},
     [](GameHarness& h, Actor*, Actor*) {
       // A release counts only for a key that is down, so the press comes first. The ship has no
       // record for the press, so the title can change only on the release.
       h.KeyDown(kSpace);
       h.KeyUp(kSpace);
     }},
    {"MouseButtonDown",
     {Mark(OnMouseButtonDown(kWrittenLeftButton))},
     {},
     [](GameHarness& h, Actor*, Actor*) { h.MouseDown(108, 108); }},
    {"MouseButtonUp",
     {Mark(OnMouseButtonUp(kWrittenLeftButton))},
     {},
     [](GameHarness& h, Actor*, Actor*) {
       // The point (108, 108) lies on the ship, which stands at (100, 100). Press and release use
       // the same point, so both belong to the ship.
       h.MouseDown(108, 108);
       h.MouseUp(108, 108);
     }},
    {"DestroyActor",
     {When(OnKeyDown(kSpace), DestroyActorAction("rock"))},
     {Mark(OnDestroy())},
     [](GameHarness& h, Actor*, Actor*) { h.KeyDown(kSpace); }},
    {"OutOfVision",
     {Mark(OnOutOfVision())},
     {},
     [](GameHarness&, Actor* ship, Actor*) { ship->SetPosition(1000, 1000, false); }},
    {"ActivationEvent",
     {When(OnKeyDown(kSpace), ActivationEventAction("rock.0", "ship.0"))},
     {Mark(OnActivationEvent("ship.0"))},
     [](GameHarness& h, Actor*, Actor*) { h.KeyDown(kSpace); }},
};

INSTANTIATE_TEST_SUITE_P(Events, EventRuleTest, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ActionCase {
  const char* name;
  std::vector<ActionRecordSpec> records;  // run by the space key, in order
  // What the action changed, after the key and one frame.
  void (*check)(GameHarness& harness, Actor* ship, Actor* rock);
};

class ActionRuleTest : public RuleTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ActionRuleTest, TheSpaceKeyRunsTheAction) {
  const ActionCase& row = GetParam();
  // Once per press: a held key is repeated every frame.
  std::vector<ActionRecordSpec> records;
  for (const ActionRecordSpec& record : row.records) {
    // Each record gets its own key event, and their order is kept. Rows with two records rely on
    // this: DestroyTimer has to find the timer created just before it, and the conditional block
    // has to follow its condition.
    records.push_back(When(OnKeyDown(kSpace, true), record));
  }
  ASSERT_TRUE(Play(RuleGame(records))) << SDL_GetError();
  ASSERT_TRUE(harness_.KeyDown(kSpace));
  // The action may need a frame to take effect, for example before a hidden ship is gone from the
  // screen or a destroyed rock is no longer counted.
  ASSERT_TRUE(harness_.Tick());
  row.check(harness_, ship_, rock_);
}

const ActionCase kActionCases[] = {
    {"ChangeAnimation",
     {ChangeAnimationAction("wall.0", "down")},
     [](GameHarness& h, Actor*, Actor*) {
       EXPECT_STREQ(h.Find("wall.0")->GetAnimationName().Text(), "down");
     }},
    {"ChangeAnimationDirection",
     {ChangeAnimationDirectionAction("Event Actor", kWrittenBackward)},
     [](GameHarness&, Actor* ship, Actor*) { EXPECT_FALSE(ship->IsAnimationForward()); }},
    {"CollisionState",
     {CollisionStateAction("Event Actor", 0)},
     [](GameHarness&, Actor* ship, Actor*) { EXPECT_FALSE(ship->IsCollisionEnabled()); }},
    {"ChangeTransparency",
     {ChangeTransparencyAction("rock", 0.5)},
     [](GameHarness&, Actor*, Actor* rock) { EXPECT_NEAR(rock->GetTransparency(), 0.5, 0.01); }},
    {"ChangeParent",
     {ChangeParentAction("Event Actor", "rock")},
     [](GameHarness&, Actor* ship, Actor* rock) { EXPECT_EQ(ship->GetParent(), rock); }},
    {"ChangeCursor",
     {ChangeCursorAction("Event Actor", "arrow.bmp", 1, 1, 2, 3)},
     [](GameHarness&, Actor* ship, Actor*) {
       EXPECT_STREQ(ship->GetCursorSpec().spriteName.Text(), "arrow.bmp");
     }},
    {"CreateTimer",
     {CreateTimerAction("Event Actor", "tick", 500)},
     [](GameHarness&, Actor* ship, Actor*) { EXPECT_EQ(ship->Timers().Count(), 1u); }},
    {"DestroyTimer",
     {CreateTimerAction("Event Actor", "tick", 500), DestroyTimerAction("tick")},
     [](GameHarness&, Actor* ship, Actor*) { EXPECT_EQ(ship->Timers().Count(), 0u); }},
    {"DestroyActor",
     {DestroyActorAction("rock")},
     [](GameHarness& h, Actor*, Actor*) { EXPECT_EQ(h.CountNamed("rock"), 0u); }},
    {"CreateActor",
     {CreateActorAction("rock", "rest", "", "", 40, 60, true)},
     [](GameHarness& h, Actor*, Actor*) {
       // This has to be an ASSERT, as the lines below take the first and the last of the list and
       // need both rocks to be there.
       ASSERT_EQ(h.CountNamed("rock"), 2u);
       // The list's order is not relied on: whichever end is not rock.0, the rock the game started
       // with, must be the new one.
       const Actor* made = h.ActorsNamed("rock").back() == h.Find("rock.0")
                               ? h.ActorsNamed("rock").front()
                               : h.ActorsNamed("rock").back();
       EXPECT_EQ(GameHarness::X(made), 40);
       EXPECT_EQ(GameHarness::Y(made), 60);
     }},
    {"PlaySound",
     {PlaySoundAction(demo::kBumpSound, 64)},
     [](GameHarness& h, Actor*, Actor*) { EXPECT_EQ(h.CountPlayed("bump"), 1u); }},
    {"PlayMusic",
     {PlayMusicAction(demo::kBumpSound, 64)},
     [](GameHarness&, Actor*, Actor*) { EXPECT_EQ(Mix_PlayingMusic(), 1); }},
    {"VisibilityState",
     {VisibilityStateAction("Event Actor", kWrittenHidden)},
     [](GameHarness& h, Actor*, Actor*) {
       // The pixel lies inside the ship's place, so a 0 there means that neither the ship nor
       // anything else was drawn.
       EXPECT_EQ(h.Pixel(108, 108), 0) << "the ship is not drawn";
     }},
    {"FollowMouse",
     {FollowMouseAction("Event Actor", kWrittenBothAxes)},
     [](GameHarness&, Actor* ship, Actor*) { EXPECT_EQ(ship->GetFollowMode(), kFollowBoth); }},
    {"SetText",
     {SetTextAction("title", "HELLO", "text")},
     [](GameHarness& h, Actor*, Actor*) { EXPECT_EQ(TitleText(h), "HELLO"); }},
    {"ChangeZDepth",
     {ChangeZDepthAction("rock", 60000)},
     [](GameHarness&, Actor* ship, Actor* rock) {
       // The depth is compared with the ship's and not with 60000, so the test asks only that the
       // rock now has the greater one.
       EXPECT_GT(rock->GetNode()->GetDepth(), ship->GetNode()->GetDepth());
     }},
    {"EventDisable",
     {EventEnableAction("Event Actor", kEventKeyDown, false)},
     [](GameHarness&, Actor* ship, Actor*) {
       // EnabledEvents is a set of bits, so only the key down bit is looked at and the others may
       // have any value.
       EXPECT_EQ(ship->EnabledEvents() & kEventKeyDown, 0u);
     }},
    {"MoveTo",
     {MoveToAction("Event Actor", 200, 100, 5)},
     [](GameHarness& h, Actor* ship, Actor*) {
       // The target (200, 100) is level with the ship, so the whole speed of 5 goes into x.
       EXPECT_EQ(ship->Vars()->xvelocity, 5);
       h.Tick(2);
       // One step of 5 would take the ship from 100 to 105. Being beyond that shows that it keeps
       // moving in the frames after the key press.
       EXPECT_GT(GameHarness::X(ship), 100 + 5);
     }},
    // Without the script binding no condition holds, so its block never runs.
    {"ConditionalBlock",
     {ConditionalAction("ready"),
      [] {
        // The lambda is called on the spot, because the builder gives a plain record and the mark
        // that puts it inside the block has to be set afterwards. If the block ran, the title
        // would read BLOCK.
        ActionRecordSpec record = SetTextAction("title", "BLOCK", "text");
        record.insideConditionalBlock = 1;
        return record;
      }()},
     [](GameHarness& h, Actor*, Actor*) { EXPECT_EQ(TitleText(h), kStart); }},
    {"ScriptWithoutBinding",
     {ScriptEditorAction("move")},
     [](GameHarness& h, Actor* ship, Actor*) {
       // The ship must stay at its starting x of 100 and the title must stay unchanged: with
       // scripts off, the action runs without any effect.
       EXPECT_EQ(GameHarness::X(ship), 100);
       EXPECT_EQ(TitleText(h), kStart);
     }},
};

INSTANTIATE_TEST_SUITE_P(Actions, ActionRuleTest, ::testing::ValuesIn(kActionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The ship starts on the rock, so their first frame's collision pass comes
// before any frame has saved a position: going back to the previous
// position then leaves the actor where it is, not at the origin.
struct FirstFrameCase {
  const char* name;
  ActionRecordSpec shipRecord;
  // Tells which of the two actors the record sends back, and so whose position the test looks at.
  bool shipGoesBack;  // else the rock
};

void PrintTo(const FirstFrameCase& row, std::ostream* out) { *out << row.name; }

class FirstFrameRuleTest : public RuleTest, public ::testing::WithParamInterface<FirstFrameCase> {};

TEST_P(FirstFrameRuleTest, GoingBackBeforeAnySavedPositionStaysPut) {
  const FirstFrameCase& row = GetParam();
  GameSpec game = RuleGame({row.shipRecord});
  for (ActorRecordSpec& actor : game.actors) {
    // The rock is placed in the game's data before Play, not moved afterwards. Only then do the
    // two already overlap in the very first frame.
    if (actor.name == "rock") {
      actor.x = 100;
      actor.y = 100;
    }
  }
  ASSERT_TRUE(Play(game)) << SDL_GetError();
  const Actor* back = row.shipGoesBack ? ship_ : rock_;
  EXPECT_EQ(GameHarness::X(back), 100);
  EXPECT_EQ(GameHarness::Y(back), 100);
  // The node in the scene is checked as well as the actor's own position, because the two are held
  // apart and both must have stayed.
  EXPECT_EQ(back->GetNode()->GetX(0), 100);
  ASSERT_TRUE(harness_.Tick());
  // By now a frame has passed and a position has been saved. The actors still overlap, so a
  // collision record may send the actor back again, and it must land on 100 and not on 0.
  EXPECT_EQ(GameHarness::X(back), 100) << "the saved position is where it stood";
}

// The OnCreate row goes back even earlier than the two collision rows: as the ship is created,
// before any collision has been looked for.
const FirstFrameCase kFirstFrameCases[] = {
    {"EventActor", When(OnCollision("rock"), ToAnteriorPositionAction("Event Actor")), true},
    {"CollideActor", When(OnCollision("rock"), ToAnteriorPositionAction("Collide Actor")), false},
    {"OnCreate", When(OnCreate(), ToAnteriorPositionAction("Event Actor")), true},
};

INSTANTIATE_TEST_SUITE_P(FirstFrame, FirstFrameRuleTest, ::testing::ValuesIn(kFirstFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
