// Events that raise each other from inside an event: activation events
// answered back and forth or by their own receiver, creations that create
// their own kind, destructions whose Destroy Actor event makes an actor
// destroyed in turn, each started from the events a game raises. A chain
// that would never end stops at its limit, the frame ends and the game
// plays on, its later scripts too; a chain of moderate depth runs whole;
// what a run or a record does after a chain it raised was stopped still
// happens; a chain that fans out ends when its time is up, saying so once
// on the standard error; and a game that raises thousands of events at once
// runs every one of them. Each row plays in a child process, so a chain
// that overflows the stack or holds the frame shows as a failed row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "binding/compiled_script.h"
#include "binding/engine_api.h"
#include "engine/actor.h"
#include "engine/executor.h"
#include "script/driver.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/path_writer.h"
#include "tools/script_writer.h"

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
  // What else must hold once the chain's frame is over: empty when it
  // does, else what does not.
  std::string (*check)(GameHarness& harness) = nullptr;
  // The chain runs until its time is up: the event and the actor that the
  // line on the standard error names, once for each chain it begins. Null:
  // no chain's time is up.
  const char* stopped = nullptr;
  int chains = 1;
};

// The chains of the rows have a fraction of the player's time, so that
// the chains that run until it is up end soon; the chains that end do so
// well within it.
constexpr uint32_t kRowTimeLimit = 500;

// What a played game writes to the standard error, caught in a file.
class StandardErrorCatch {
public:
  StandardErrorCatch() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    file_ = std::tmpfile();
    if (file_ != nullptr) {
      dup2(fileno(file_), STDERR_FILENO);
    }
  }
  ~StandardErrorCatch() { Release(); }
  StandardErrorCatch(const StandardErrorCatch&) = delete;
  StandardErrorCatch& operator=(const StandardErrorCatch&) = delete;

  // The standard error back, and the lines written until then.
  std::vector<std::string> Release() {
    std::vector<std::string> lines;
    if (file_ == nullptr) {
      return lines;
    }
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::rewind(file_);
    char line[4096];
    while (std::fgets(line, sizeof line, file_) != nullptr) {
      lines.emplace_back(line);
    }
    std::fclose(file_);
    file_ = nullptr;
    return lines;
  }

private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// Empty when the lines hold one for each of that many chains, saying that
// the chain begun by that event was stopped (none when stopped is null),
// else what they hold.
std::string OneStopLineEach(const std::vector<std::string>& lines, const char* stopped,
                            int chains) {
  std::string said;
  for (const std::string& line : lines) {
    if (line.rfind("Time limit:", 0) == 0) {
      said += line;
    }
  }
  std::string expected;
  for (int i = 0; stopped != nullptr && i < chains; ++i) {
    expected += "Time limit: the chain of events from " + std::string(stopped) +
                " went on too long; the rest of it does not run\n";
  }
  return said == expected ? ""
                          : "the standard error says \"" + said + "\", not \"" + expected + "\"";
}

// The globals the scripts of the rows count in: the events of a chain,
// what a run does after its chain was stopped, and the script played
// after the chain's frame.
const char kCounters[] = "int links; int lateRan; int wallRan; int afterwards;";

// Each event of a scripted chain counts itself.
constexpr const char* kCount = "links = links + 1; ";

void AddScript(GameSpec& game, const std::string& name, const std::string& text) {
  game.scripts.push_back(
      StoredScriptRecord({name, text, {}, 0, std::nullopt}, demo::kFormatVersion));
}

int32_t IntOf(const std::string& expression) {
  ClearScriptError();
  if (runScriptText(("conditionalResult = " + expression + ";").c_str()) != UnitStatus::kRan) {
    return -1;
  }
  return ScriptEngineVariables()->conditionalResult;
}

std::string Expect(const std::string& expression, int32_t expected) {
  const int32_t value = IntOf(expression);
  if (value == expected) {
    return "";
  }
  return expression + " is " + std::to_string(value) + ", not " + std::to_string(expected);
}

// A chain of one event per level, each a script: it reaches the depth
// exactly.
std::string RanToTheDepth(GameHarness&) {
  return Expect("links", static_cast<int32_t>(kMaxEventChainDepth));
}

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

std::string Fan(int level) { return "fan" + std::to_string(level); }

// The fan-out: the ship's key sends fan0 an activation event, and each fan
// actor answers one from the level above with eight events for the level
// below, and, when counted, first a script that counts.
constexpr int kFanLevels = 8;
constexpr int kFanWidth = 8;

void AddFanOut(GameSpec& g, bool counted) {
  AddScript(g, "exCount", kCount);
  AddRecords(g, "ship",
             {When(OnKeyDown(kSpace, true), ActivationEventAction(Fan(0) + ".0", "ship.0"))});
  for (int level = 0; level <= kFanLevels; ++level) {
    const std::string self = Fan(level) + ".0";
    const std::string sender = level == 0 ? "ship.0" : Fan(level - 1) + ".0";
    g.actors.push_back(
        SpriteActorRecord(Fan(level), 0, 200, 200, {PlainAnimation("rest")}, "rest"));
    std::vector<ActionRecordSpec> records;
    if (counted) {
      records.push_back(When(OnActivationEvent(sender), ScriptEditorAction("exCount")));
    }
    for (int i = 0; level < kFanLevels && i < kFanWidth; ++i) {
      records.push_back(
          When(OnActivationEvent(sender), ActivationEventAction(Fan(level + 1) + ".0", self)));
    }
    AddRecords(g, Fan(level), std::move(records));
  }
}

// A chain that fans out runs many of its events, far more than one branch
// of it holds, before its time is up.
std::string RanManyOfTheChainsEvents(GameHarness&) {
  const int32_t links = IntOf("links");
  if (links > static_cast<int32_t>(kMaxEventChainDepth)) {
    return "";
  }
  return "the chain ran " + std::to_string(links) + " counting events";
}

// What began the chains that run until their time is up.
constexpr const char* kShipsKey = "\"Key Down (space)\" of ship.0";
constexpr const char* kRocksCreation = "\"Create Actor\" of rock.0";

// A waiting spark, a script that counts and makes a spark, and the ship's
// key that runs it.
void AddSparkMaker(GameSpec& g) {
  AddWaiting(g, "spark");
  AddScript(
      g, "exSpark",
      std::string(kCount) + "CreateActor(\"spark\", \"rest\", \"(none)\", \"(none)\", 0, 0, 1);");
  AddRecords(g, "ship", {When(OnKeyDown(kSpace, true), ScriptEditorAction("exSpark"))});
}

// After the chain that was stopped, late's Create Actor script and the
// wall's activation script ran, once each.
std::string LateAndWallRan(GameHarness&) {
  const std::string failure = Expect("lateRan", 1);
  return failure.empty() ? Expect("wallRan", 1) : failure;
}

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
    // would run 2^limit records. The press begins it, and so does the
    // repeat of the held key at each of the two frames that follow.
    {"ActivationAnsweredTwice",
     [](GameSpec& g) {
       AddRecords(g, "ship",
                  {When(OnKeyDown(kSpace), ActivationEventAction("ship.0", "ship.0")),
                   AnswerItself("ship.0"), AnswerItself("ship.0")});
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }, false, nullptr, kShipsKey, 3},
    // The rock's region announces it as the game starts.
    {"CreationMakesItsOwnKind",
     [](GameSpec& g) {
       AddRecords(g, "rock",
                  {When(OnCreate(), CreateActorAction("rock", "rest", "", "", 160, 100, true))});
     },
     [](GameHarness&) {}},
    // Each of the rock's two records begins a chain.
    {"CreationMakesTwoOfItsKind",
     [](GameSpec& g) {
       AddRecords(g, "rock",
                  {When(OnCreate(), CreateActorAction("rock", "rest", "", "", 160, 100, true)),
                   When(OnCreate(), CreateActorAction("rock", "rest", "", "", 160, 140, true))});
     },
     [](GameHarness&) {}, false, nullptr, kRocksCreation, 2},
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
    // Each event a script, two actors' scripts answering each other.
    {"ScriptsAnswerEachOther",
     [](GameSpec& g) {
       AddScript(g, "exToRock", std::string(kCount) + "SendActivationEvent(\"rock.0\");");
       AddScript(g, "exToShip", std::string(kCount) + "SendActivationEvent(\"ship.0\");");
       AddRecords(g, "ship",
                  {When(OnKeyDown(kSpace, true), ScriptEditorAction("exToRock")),
                   When(OnActivationEvent("rock.0"), ScriptEditorAction("exToRock"))});
       AddRecords(g, "rock", {When(OnActivationEvent("ship.0"), ScriptEditorAction("exToShip"))});
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }, false, RanToTheDepth},
    // The same through conditions whose blocks count and answer: a block
    // runs at its condition's level.
    {"ConditionsAnswerEachOther",
     [](GameSpec& g) {
       AddScript(g, "exToRock", std::string(kCount) + "SendActivationEvent(\"rock.0\");");
       AddScript(g, "exAlways", "x < 100000;");
       AddScript(g, "exCount", kCount);
       // Self answers the other's event with one back.
       auto answer = [](const std::string& other, const std::string& self) {
         return std::vector<ActionRecordSpec>{
             When(OnActivationEvent(other), ConditionalAction("exAlways")),
             InConditionalBlock(When(OnActivationEvent(other), ScriptEditorAction("exCount"))),
             InConditionalBlock(
                 When(OnActivationEvent(other), ActivationEventAction(other, self)))};
       };
       AddRecords(g, "ship", {When(OnKeyDown(kSpace, true), ScriptEditorAction("exToRock"))});
       AddRecords(g, "ship", answer("rock.0", "ship.0"));
       AddRecords(g, "rock", answer("ship.0", "rock.0"));
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }, false, RanToTheDepth},
    {"CreateScriptMakesItsOwnKind",
     [](GameSpec& g) {
       AddSparkMaker(g);
       AddRecords(g, "spark", {When(OnCreate(), ScriptEditorAction("exSpark"))});
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }, false, RanToTheDepth},
    // The spark's creation destroys it, and its destruction creates the
    // next spark, through the frame's queue of requests.
    {"DestroyScriptMakesOneThatIsDestroyed",
     [](GameSpec& g) {
       AddSparkMaker(g);
       AddScript(g, "exEnd", std::string(kCount) + "DestroyActor(\"Event Actor\");");
       AddRecords(g, "spark",
                  {When(OnCreate(), ScriptEditorAction("exEnd")),
                   When(OnDestroy(), ScriptEditorAction("exSpark"))});
     },
     [](GameHarness& h) {
       h.KeyDown(kSpace);
       h.Tick();
     },
     false, RanToTheDepth},
    // The ship's run raises a chain that is stopped, then creates an actor
    // that the call loads, whose Create Actor script must run, then sends
    // the wall an activation event, whose script must run.
    {"ARunGoesOnAfterItsChainStopped",
     [](GameSpec& g) {
       AddWaiting(g, "late");
       AddScript(g, "exLater",
                 "SendActivationEvent(\"rock.0\");\n"
                 "CreateActor(\"late\", \"rest\", \"(none)\", \"(none)\", 0, 0, 1);\n"
                 "SendActivationEvent(\"wall.0\");");
       AddScript(g, "exToRock", "SendActivationEvent(\"rock.0\");");
       AddScript(g, "exToShip", "SendActivationEvent(\"ship.0\");");
       AddScript(g, "exLate", "lateRan = lateRan + 1;");
       AddScript(g, "exWall", "wallRan = wallRan + 1;");
       AddRecords(g, "ship",
                  {When(OnKeyDown(kSpace, true), ScriptEditorAction("exLater")),
                   When(OnActivationEvent("rock.0"), ScriptEditorAction("exToRock"))});
       AddRecords(g, "rock", {When(OnActivationEvent("ship.0"), ScriptEditorAction("exToShip"))});
       AddRecords(g, "late", {When(OnCreate(), ScriptEditorAction("exLate"))});
       AddRecords(g, "wall", {When(OnActivationEvent("ship.0"), ScriptEditorAction("exWall"))});
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }, false, LateAndWallRan},
    // The same inside an event: the hunter's records after the one whose
    // chain was stopped.
    {"RecordsGoOnAfterTheirChainStopped",
     [](GameSpec& g) {
       AddHunter(g);
       AddWaiting(g, "late");
       AddScript(g, "exLate", "lateRan = lateRan + 1;");
       AddScript(g, "exWall", "wallRan = wallRan + 1;");
       AddRecords(g, "ship",
                  {When(OnKeyDown(kSpace, true), ActivationEventAction("hunter.0", "ship.0"))});
       AddRecords(g, "hunter",
                  {When(OnActivationEvent("ship.0"), ActivationEventAction("rock.0", "hunter.0")),
                   When(OnActivationEvent("ship.0"),
                        CreateActorAction("late", "rest", "", "", 0, 0, true)),
                   When(OnActivationEvent("ship.0"), ActivationEventAction("wall.0", "hunter.0")),
                   When(OnActivationEvent("rock.0"), ActivationEventAction("rock.0", "hunter.0"))});
       AddRecords(
           g, "rock",
           {When(OnActivationEvent("hunter.0"), ActivationEventAction("hunter.0", "rock.0"))});
       AddRecords(g, "late", {When(OnCreate(), ScriptEditorAction("exLate"))});
       AddRecords(g, "wall", {When(OnActivationEvent("hunter.0"), ScriptEditorAction("exWall"))});
     },
     [](GameHarness& h) { h.KeyDown(kSpace); }, false, LateAndWallRan},
    // Eight activation events sent by each, eight levels deep: far below
    // the depth, and millions of events.
    {"ActivationsFanOut", [](GameSpec& g) { AddFanOut(g, false); },
     [](GameHarness& h) { h.KeyDown(kSpace); }, false, nullptr, kShipsKey},
    {"CountedActivationsFanOut", [](GameSpec& g) { AddFanOut(g, true); },
     [](GameHarness& h) { h.KeyDown(kSpace); }, false, RanManyOfTheChainsEvents, kShipsKey},
    // Each Destroy Actor event makes two actors that are destroyed in turn:
    // the chain goes through the frame's queue of requests.
    {"DestructionsFanOut",
     [](GameSpec& g) {
       AddScript(g, "exCount", kCount);
       AddRecords(g, "rock",
                  {When(OnCreate(), DestroyActorAction("Event Actor")),
                   When(OnDestroy(), ScriptEditorAction("exCount")),
                   When(OnDestroy(), CreateActorAction("rock", "rest", "", "", 160, 100, true)),
                   When(OnDestroy(), CreateActorAction("rock", "rest", "", "", 160, 140, true))});
     },
     [](GameHarness& h) { h.Tick(); }, false, RanManyOfTheChainsEvents, kRocksCreation},
};

// ---------------------------------------------------------------------------
// Games that raise many events at once, each of which ends: a script that
// makes, destroys or signals thousands of actors, or one record that
// destroys them all. However many events one run or record raises, every
// one of them runs, as when the same work is spread over frames or a
// region brings the actors in, where each event starts a chain of its own.

// What the crowds count: the events that ran, and whether the ship's
// script already made its crowd.
const char kCrowdCounters[] = "int ran; int made; int afterwards;";

// The ship's Draw Actor script, which does its work once (or, for the rows
// that spread it, once a frame for that many frames).
void AddShipScript(GameSpec& g, const std::string& work, int frames = 1) {
  AddScript(g, "exCrowd",
            "int i; if (made < " + std::to_string(frames) + ") { made = made + 1; " + work + " }");
  AddRecords(g, "ship", {When(OnDrawActor(), ScriptEditorAction("exCrowd"))});
}

std::string MakeLate(int count) {
  return "for (i = 0; i < " + std::to_string(count) +
         "; i++) CreateActor(\"late\", \"rest\", \"(none)\", \"(none)\", 0, 0, 1);";
}

// late's script for the event that each of the crowd gets: it counts, and
// may do more.
void AddLateScript(GameSpec& g, ActionRecordSpec (*when)(ActionRecordSpec),
                   const std::string& more = "") {
  AddWaiting(g, "late");
  AddScript(g, "exLateRan", "ran = ran + 1; " + more);
  AddRecords(g, "late", {when(ScriptEditorAction("exLateRan"))});
}

ActionRecordSpec OnLateCreated(ActionRecordSpec action) { return When(OnCreate(), action); }
ActionRecordSpec OnLateDestroyed(ActionRecordSpec action) { return When(OnDestroy(), action); }

size_t InPlay(GameHarness& harness, const std::string& name) {
  size_t count = 0;
  for (Actor* actor : harness.ActorsNamed(name)) {
    count += actor->IsActive() ? 1 : 0;
  }
  return count;
}

// The events that ran, and how many of the two names are in play.
struct CrowdCount {
  int32_t ran;
  const char* name;
  size_t inPlay;
  const char* otherName = nullptr;
  size_t otherInPlay = 0;
};

std::string CountsHold(GameHarness& harness, const CrowdCount& expected) {
  if (std::string failure = Expect("ran", expected.ran); !failure.empty()) {
    return failure;
  }
  for (const auto& [name, count] : {std::pair{expected.name, expected.inPlay},
                                    std::pair{expected.otherName, expected.otherInPlay}}) {
    if (name != nullptr && InPlay(harness, name) != count) {
      return std::to_string(InPlay(harness, name)) + " " + name + " in play, not " +
             std::to_string(count);
    }
  }
  return "";
}

struct CrowdRow {
  const char* name;
  void (*build)(GameSpec& game);
  void (*start)(GameHarness& harness);
  CrowdCount expected;
};

constexpr int kLateCrowd = 12000;

// The region that covers the world when the game has none brings in that
// many of late as the game starts, beside the one that waits.
void AddLateInTheGameData(GameSpec& g, int count) {
  for (int i = 1; i <= count; ++i) {
    g.actors.push_back(
        SpriteActorRecord("late", i, i % 200, (i / 200) % 300, {PlainAnimation("rest")}, "rest"));
  }
}

const CrowdRow kCrowds[] = {
    {"CreationsInOneRun",
     [](GameSpec& g) {
       AddLateScript(g, OnLateCreated);
       AddShipScript(g, MakeLate(15000));
     },
     [](GameHarness&) {},
     {15000, "late", 15000}},
    // Each creation raises one more: a rock, which has no script.
    {"CreationsThatEachMakeOneInOneRun",
     [](GameSpec& g) {
       AddLateScript(g, OnLateCreated,
                     "CreateActor(\"rock\", \"rest\", \"(none)\", \"(none)\", 0, 0, 1);");
       AddShipScript(g, MakeLate(11000));
     },
     [](GameHarness&) {},
     {11000, "late", 11000, "rock", 11001}},
    // The destructions run at the next frame, from the queue of requests.
    {"DestructionsAfterOneRun",
     [](GameSpec& g) {
       AddLateScript(g, OnLateDestroyed);
       AddShipScript(g, MakeLate(kLateCrowd) + " DestroyActor(\"late\");");
     },
     [](GameHarness&) {},
     {kLateCrowd, "late", 0}},
    {"ActivationsInOneRun",
     [](GameSpec& g) {
       AddScript(g, "exRockRan", "ran = ran + 1;");
       AddRecords(g, "rock", {When(OnActivationEvent("ship.0"), ScriptEditorAction("exRockRan"))});
       AddShipScript(g, "for (i = 0; i < 15000; i++) SendActivationEvent(\"rock.0\");");
     },
     [](GameHarness&) {},
     {15000, "rock", 1}},
    // One Destroy Actor record of the ship's key destroys the whole crowd.
    {"DestructionsByOneRecord",
     [](GameSpec& g) {
       AddLateScript(g, OnLateDestroyed);
       AddLateInTheGameData(g, kLateCrowd);
       AddRecords(g, "ship", {When(OnKeyDown(kSpace, true), DestroyActorAction("late"))});
     },
     [](GameHarness& h) {
       h.KeyDown(kSpace);
       h.Tick();
     },
     {kLateCrowd, "late", 0}},
    // The same work spread over two frames, and brought in by the region.
    {"CreationsOverTwoFrames",
     [](GameSpec& g) {
       AddLateScript(g, OnLateCreated);
       AddShipScript(g, MakeLate(kLateCrowd / 2), 2);
     },
     [](GameHarness&) {},
     {kLateCrowd, "late", kLateCrowd}},
    {"CreationsByTheRegion",
     [](GameSpec& g) {
       AddLateScript(g, OnLateCreated);
       AddLateInTheGameData(g, kLateCrowd);
     },
     [](GameHarness&) {},
     {kLateCrowd, "late", kLateCrowd}},
};

// Plays the row; empty when everything held, else what did not.
std::string PlayGame(const ChainRow& row, const char* counters) {
  GameHarness harness;
  if (!harness.StartError().empty()) {
    return "no player: " + harness.StartError();
  }
  GameSpec game = rules::RuleGame();
  game.file.globalCodes = {{"counters", counters}};
  row.build(game);
  AddScript(game, "exAfterwards", "afterwards = afterwards + 1;");
  AddRecords(game, "ship",
             {When(OnKeyDown(kAfterwards), SetTextAction("title", kDone, "text")),
              When(OnKeyDown(kAfterwards, true), ScriptEditorAction("exAfterwards"))});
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
  if (row.check != nullptr) {
    const std::string failure = row.check(harness);
    if (!failure.empty()) {
      return failure;
    }
  }
  harness.KeyDown(kAfterwards);
  if (!harness.Tick() || TitleText(harness) != kDone) {
    return "the game does not play on: the title reads " + TitleText(harness);
  }
  if (const std::string failure = Expect("afterwards", 1); !failure.empty()) {
    return "the script played after the chain did not run: " + failure + " " +
           GetScriptError().Text();
  }
  return "";
}

// Plays the row in the child process with the chains' time limit; empty
// when everything held, else what did not.
std::string PlayChain(const ChainRow& row, const char* counters = kCounters,
                      uint32_t limit = kRowTimeLimit) {
  // A chain that holds the frame ends the child.
  alarm(120);
  SetEventChainTimeLimit(limit);
  StandardErrorCatch errors;
  std::string failure = PlayGame(row, counters);
  const std::vector<std::string> lines = errors.Release();
  if (failure.empty()) {
    failure = OneStopLineEach(lines, row.stopped, row.chains);
  }
  return failure;
}

// Each game plays in a child process, which ends saying what did not hold.
[[noreturn]] void EndTheChild(const std::string& failure) {
  std::fprintf(stderr, "%s\n", failure.c_str());
  std::exit(failure.empty() ? 0 : 1);
}

void PrintTo(const ChainRow& row, std::ostream* out) { *out << row.name; }
void PrintTo(const CrowdRow& row, std::ostream* out) { *out << row.name; }

class EventChainTest : public ::testing::TestWithParam<ChainRow> {};

TEST_P(EventChainTest, EndsAndTheGamePlaysOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndTheChild(PlayChain(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Chains, EventChainTest, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

// The ship answers itself twice, once a press, until the chain's time is up.
const ChainRow kAnsweredTwiceOnce = {
    "AnsweredTwiceOnce",
    [](GameSpec& g) {
      AddRecords(g, "ship",
                 {When(OnKeyDown(kSpace, true), ActivationEventAction("ship.0", "ship.0")),
                  AnswerItself("ship.0"), AnswerItself("ship.0")});
    },
    [](GameHarness& h) { h.KeyDown(kSpace); },
    false,
    nullptr,
    kShipsKey};

// Plays that chain with the limit a game has when nothing changes it; empty
// when it was that of a script run and the chain was stopped no sooner.
std::string PlayUnderThePlayersLimit() {
  if (EventChainTimeLimit() != kDefaultRunTimeLimit) {
    return "the limit is " + std::to_string(EventChainTimeLimit()) + " ms";
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string failure = PlayChain(kAnsweredTwiceOnce, kCounters, EventChainTimeLimit());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (failure.empty() && took.count() < kDefaultRunTimeLimit) {
    return "the chain was stopped after " + std::to_string(took.count()) + " ms";
  }
  return failure;
}

// The player gives a chain the time it gives a script run, 5 seconds: a
// chain that would run for ever is stopped no sooner.
TEST(EventChainTimeLimitTest, IsTheTimeOfAScriptRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(kDefaultEventChainTimeLimit, 5000u);
  EXPECT_EXIT(EndTheChild(PlayUnderThePlayersLimit()), ::testing::ExitedWithCode(0), "");
}

// A chain cut at its depth says so once, naming the event that began it;
// one that stays above the depth says nothing of it.
struct DepthRow {
  const char* chain;  // the row of kChains
  const char* said;   // the chain's start named in the line, or null
  int chains;         // how many chains begin there
};

// The held key begins a chain at the press and again at each of the two
// frames that follow it.
const DepthRow kDepthRows[] = {
    {"ActivationAnsweredByItsReceiver", kShipsKey, 3},
    {"ActivationAnsweredBackAndForth", kShipsKey, 3},
    {"ActivationRelayBelowTheLimit", nullptr, 0},
};

std::string PlayForTheDepthLine(const DepthRow& depth) {
  const ChainRow* row = nullptr;
  for (const ChainRow& chain : kChains) {
    if (std::string(chain.name) == depth.chain) {
      row = &chain;
    }
  }
  if (row == nullptr) {
    return std::string("no chain ") + depth.chain;
  }
  alarm(120);
  SetEventChainTimeLimit(kRowTimeLimit);
  StandardErrorCatch errors;
  std::string failure = PlayGame(*row, kCounters);
  std::string said;
  for (const std::string& line : errors.Release()) {
    if (line.rfind("Depth limit:", 0) == 0) {
      said += line;
    }
  }
  std::string expected;
  for (int i = 0; depth.said != nullptr && i < depth.chains; ++i) {
    expected += "Depth limit: the chain of events from " + std::string(depth.said) +
                " nested deeper than 100 events; the deeper ones do not run\n";
  }
  if (failure.empty() && said != expected) {
    failure = "the standard error says \"" + said + "\", not \"" + expected + "\"";
  }
  return failure;
}

class EventChainDepthTest : public ::testing::TestWithParam<DepthRow> {};

TEST_P(EventChainDepthTest, SaysOnceThatItWentTooDeep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndTheChild(PlayForTheDepthLine(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Chains, EventChainDepthTest, ::testing::ValuesIn(kDepthRows),
                         [](const auto& info) { return std::string(info.param.chain); });

// The crowd row being played, for its check.
const CrowdRow* playedCrowd = nullptr;

// The crowds' chains and the ship's script have many times the player's 5
// seconds, which they take a fraction of, so that however slow a build is,
// no time runs out: what they show is that no count cuts them.
constexpr uint32_t kCrowdTimeLimit = 60000;

std::string PlayCrowd(const CrowdRow& crowd) {
  playedCrowd = &crowd;
  const ChainRow row{crowd.name, crowd.build, crowd.start, false,
                     [](GameHarness& h) { return CountsHold(h, playedCrowd->expected); }};
  setRunTimeLimit(kCrowdTimeLimit);
  return PlayChain(row, kCrowdCounters, kCrowdTimeLimit);
}

class CrowdTest : public ::testing::TestWithParam<CrowdRow> {};

TEST_P(CrowdTest, EveryEventRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndTheChild(PlayCrowd(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(ManyAtOnce, CrowdTest, ::testing::ValuesIn(kCrowds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
