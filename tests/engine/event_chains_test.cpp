// Events that raise each other from inside an event: activation events
// answered back and forth or by their own receiver, creations that create
// their own kind, destructions whose Destroy Actor event makes an actor
// destroyed in turn, each started from the events a game raises. A chain
// that would never end stops at its limit, the frame ends and the game
// plays on; a chain of moderate depth runs whole. Each row plays in a
// child process, so a chain that overflows the stack or holds the frame
// shows as a failed row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/executor.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/path_writer.h"

namespace {

using rules::kDone;
using rules::kSpace;
using rules::TitleText;

constexpr int32_t kAfterwards = 'q';
// What the last link of a chain that ran whole writes.
constexpr const char* kWhole = "WHOLE";

struct ChainRow {
  const char* name;
  // Adds the actors and records of the chain to the rule game.
  void (*build)(GameSpec& game);
  // Raises the event the chain starts from, after the first frame.
  void (*start)(GameHarness& harness);
  // The chain is below the limit: its last link must have run.
  bool runsWhole = false;
};

void AddRecords(GameSpec& game, const std::string& actorName,
                std::vector<ActionRecordSpec> records) {
  for (EventTableSpec& table : game.eventTables) {
    if (table.actorName == actorName) {
      for (ActionRecordSpec& record : records) {
        table.records.push_back(std::move(record));
      }
      return;
    }
  }
  rules::AddTable(game, actorName, std::move(records));
}

ActionRecordSpec AnswerItself(const std::string& clone) {
  return When(OnActivationEvent(clone), ActivationEventAction(clone, clone));
}

void AddHunter(GameSpec& game) {
  game.actors.push_back(SpriteActorRecord("hunter", 0, 40, 200, {PlainAnimation("rest")}, "rest"));
}

// Sprite actors that wait in the game data until something puts them in
// play.
void AddWaiting(GameSpec& game, const std::string& name) {
  ActorRecordSpec actor = SpriteActorRecord(name, 0, 200, 200, {PlainAnimation("rest")}, "rest");
  actor.createAtStart = 0;
  game.actors.push_back(actor);
}

std::string Link(int i) { return "link" + std::to_string(i); }

// The links of a relay below the limit: 60 activation events in a row.
constexpr int kActivationLinks = 60;
// 40 creations in a row.
constexpr int kCreationLinks = 40;
// 20 destructions, each making the next actor, which is destroyed in turn.
constexpr int kDestructionLinks = 20;

const ChainRow kChains[] = {
    {"ActivationAnsweredBackAndForth",
     [](GameSpec& g) {
       AddHunter(g);
       AddRecords(
           g, "ship",
           {When(OnKeyDown(kSpace), ActivationEventAction("hunter.0", "ship.0")),
            When(OnActivationEvent("hunter.0"), ActivationEventAction("hunter.0", "ship.0"))});
       AddRecords(g, "hunter",
                  {When(OnActivationEvent("ship.0"), ActivationEventAction("ship.0", "hunter.0"))});
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }},
    {"ActivationAnsweredByItsReceiver",
     [](GameSpec& g) {
       AddRecords(g, "ship",
                  {When(OnKeyDown(kSpace), ActivationEventAction("ship.0", "ship.0")),
                   AnswerItself("ship.0")});
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }},
    // Two answers to each event: a chain cut only at its deepest level
    // would run 2^limit records.
    {"ActivationAnsweredTwice",
     [](GameSpec& g) {
       AddRecords(g, "ship",
                  {When(OnKeyDown(kSpace), ActivationEventAction("ship.0", "ship.0")),
                   AnswerItself("ship.0"), AnswerItself("ship.0")});
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }},
    // The rock's region announces it as the game starts.
    {"CreationMakesItsOwnKind",
     [](GameSpec& g) {
       AddRecords(g, "rock",
                  {When(OnCreate(), CreateActorAction("rock", "rest", "", "", 160, 100, true))});
     },
     [](GameHarness&) {}},
    {"CreationMakesTwoOfItsKind",
     [](GameSpec& g) {
       AddRecords(g, "rock",
                  {When(OnCreate(), CreateActorAction("rock", "rest", "", "", 160, 100, true)),
                   When(OnCreate(), CreateActorAction("rock", "rest", "", "", 160, 140, true))});
     },
     [](GameHarness&) {}},
    {"CreationByAKeyMakesItsOwnKind",
     [](GameSpec& g) {
       AddWaiting(g, "spark");
       AddRecords(
           g, "ship",
           {When(OnKeyDown(kSpace), CreateActorAction("spark", "rest", "", "", 0, 0, true))});
       AddRecords(g, "spark",
                  {When(OnCreate(), CreateActorAction("spark", "rest", "", "", 0, 0, true))});
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }},
    // Destruction goes through the frame's queue of requests, which runs
    // what is queued while it runs.
    {"DestructionMakesOneThatIsDestroyed",
     [](GameSpec& g) {
       AddRecords(g, "rock",
                  {When(OnCreate(), DestroyActorAction("Event Actor")),
                   When(OnDestroy(), CreateActorAction("rock", "rest", "", "", 160, 100, true))});
     },
     [](GameHarness& h) { h.Tick(); }},
    {"ChainInsideACollision",
     [](GameSpec& g) {
       AddRecords(g, "ship",
                  {When(OnCollision("rock"), ActivationEventAction("ship.0", "ship.0")),
                   AnswerItself("ship.0")});
     },
     [](GameHarness& h) { h.Find("rock")->SetPosition(105, 105, false); }},
    {"ChainInsideATimer",
     [](GameSpec& g) {
       AddRecords(g, "ship",
                  {When(OnKeyDown(kSpace), CreateTimerAction("Event Actor", "tick", 10)),
                   When(OnTimer("tick"), ActivationEventAction("ship.0", "ship.0")),
                   AnswerItself("ship.0")});
     },
     [](GameHarness& h) {
       h.KeyDown(kSpace);
       h.WaitForTimers(120);
     }},
    // "fly" has two frames shown at the game's rate: it ends every other
    // frame.
    {"ChainInsideAnAnimationFinish",
     [](GameSpec& g) {
       AddRecords(g, "ship",
                  {When(OnAnimationFinish("fly"), ActivationEventAction("ship.0", "ship.0")),
                   AnswerItself("ship.0")});
     },
     [](GameHarness& h) { h.Tick(2); }},
    // Once per press: the repeat of a held key would start the path again.
    {"ChainInsideAPathFinish",
     [](GameSpec& g) {
       PathRecordSpec hop;
       hop.name = "hop";
       hop.frameCount = 2;
       hop.keys = {{0, 0}, {4, 0}};
       g.paths.push_back({"hop", PathRecordBytes(hop, demo::kFormatVersion)});
       AddRecords(g, "ship",
                  {When(OnKeyDown(kSpace, true), ChangePathAction("Event Actor", "hop")),
                   When(OnPathFinish(), ActivationEventAction("ship.0", "ship.0")),
                   AnswerItself("ship.0")});
     },
     [](GameHarness& h) {
       h.KeyDown(kSpace);
       h.Tick(3);
     }},
    {"ActivationRelayBelowTheLimit",
     [](GameSpec& g) {
       AddRecords(g, "ship",
                  {When(OnKeyDown(kSpace), ActivationEventAction(Link(0) + ".0", "ship.0"))});
       for (int i = 0; i < kActivationLinks; ++i) {
         const std::string self = Link(i) + ".0";
         const std::string sender = i == 0 ? "ship.0" : Link(i - 1) + ".0";
         g.actors.push_back(
             SpriteActorRecord(Link(i), 0, 200, 200, {PlainAnimation("rest")}, "rest"));
         AddRecords(g, Link(i),
                    {When(OnActivationEvent(sender),
                          i + 1 < kActivationLinks ? ActivationEventAction(Link(i + 1) + ".0", self)
                                                   : SetTextAction("title", kWhole, "text"))});
       }
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }, true},
    {"CreationRelayBelowTheLimit",
     [](GameSpec& g) {
       AddRecords(
           g, "ship",
           {When(OnKeyDown(kSpace), CreateActorAction(Link(0), "rest", "", "", 0, 0, true))});
       for (int i = 0; i < kCreationLinks; ++i) {
         AddWaiting(g, Link(i));
         AddRecords(
             g, Link(i),
             {When(OnCreate(), i + 1 < kCreationLinks
                                   ? CreateActorAction(Link(i + 1), "rest", "", "", 0, 0, true)
                                   : SetTextAction("title", kWhole, "text"))});
       }
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }, true},
    {"DestructionRelayBelowTheLimit",
     [](GameSpec& g) {
       g.actors.push_back(
           SpriteActorRecord(Link(0), 0, 200, 200, {PlainAnimation("rest")}, "rest"));
       AddRecords(g, "ship", {When(OnKeyDown(kSpace), DestroyActorAction(Link(0) + ".0"))});
       for (int i = 0; i < kDestructionLinks; ++i) {
         if (i > 0) {
           AddWaiting(g, Link(i));
           AddRecords(g, Link(i), {When(OnCreate(), DestroyActorAction("Event Actor"))});
         }
         AddRecords(
             g, Link(i),
             {When(OnDestroy(), i + 1 < kDestructionLinks
                                    ? CreateActorAction(Link(i + 1), "rest", "", "", 0, 0, true)
                                    : SetTextAction("title", kWhole, "text"))});
       }
     },
     [](GameHarness& h) {
       h.KeyDown(kSpace);
       h.Tick();
     },
     true},
};

// Plays the row; empty when everything held, else what did not.
std::string PlayChain(const ChainRow& row) {
  GameHarness harness;
  if (!harness.StartError().empty()) {
    return "no player: " + harness.StartError();
  }
  GameSpec game = rules::RuleGame();
  row.build(game);
  AddRecords(game, "ship", {When(OnKeyDown(kAfterwards), SetTextAction("title", kDone, "text"))});
  if (!harness.Load(GameProgramBytes(demo::DemoResources(), game))) {
    return std::string("the game does not load: ") + SDL_GetError();
  }
  if (!harness.Tick()) {
    return "the first frame ended the game";
  }
  row.start(harness);
  if (!harness.Tick()) {
    return "the frame of the chain ended the game";
  }
  if (EventChainDepth() != 0 || EventContextDepth() != 0) {
    return "the chain left its levels behind";
  }
  if (row.runsWhole && TitleText(harness) != kWhole) {
    return "the chain did not run whole: the title reads " + TitleText(harness);
  }
  harness.KeyDown(kAfterwards);
  if (!harness.Tick() || TitleText(harness) != kDone) {
    return "the game does not play on: the title reads " + TitleText(harness);
  }
  return "";
}

class EventChainTest : public ::testing::TestWithParam<ChainRow> {};

TEST_P(EventChainTest, EndsAndTheGamePlaysOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A chain that holds the frame ends the child.
        alarm(120);
        const std::string failure = PlayChain(GetParam());
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Chains, EventChainTest, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
