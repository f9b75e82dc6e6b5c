// Whole written games whose actions run scripts, played through the player:
// each row is a small game on the demo's resources whose records run stored
// scripts (and conditions) when the space key goes down, with what the
// scripts must have changed once the key and a frame have been through.
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/text_display.h"
#include "sprite/canvas_resource.h"
#include "sprite/nodes.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/path_writer.h"
#include "tools/script_writer.h"

namespace {

using rules::kDone;
using rules::kSpace;
using rules::kStart;
using rules::TitleShows;
using rules::TitleText;

ActionRecordSpec OnSpace(ActionRecordSpec record) {
  // Once per press: a held key is repeated every frame.
  return When(OnKeyDown(kSpace, true), std::move(record));
}

struct ScriptedGame {
  ScriptedGame(std::vector<StoredScriptSpec> scripts_, std::vector<ActionRecordSpec> ship_,
               std::vector<ActionRecordSpec> pad_ = {},
               std::vector<GlobalCodeSpec> globalCodes_ = {},
               std::vector<UserVariableSpec> userVariables_ = {})
      : scripts(std::move(scripts_)),
        ship(std::move(ship_)),
        pad(std::move(pad_)),
        globalCodes(std::move(globalCodes_)),
        userVariables(std::move(userVariables_)) {}

  std::vector<StoredScriptSpec> scripts;
  std::vector<ActionRecordSpec> ship;  // filed as they are
  std::vector<ActionRecordSpec> pad;
  std::vector<GlobalCodeSpec> globalCodes;
  std::vector<UserVariableSpec> userVariables;
  std::vector<ActionRecordSpec> title;
  std::vector<TimerRecordSpec> timers;
};

// A game whose scripts run on the title's own records.
ScriptedGame OnTitle(std::vector<StoredScriptSpec> scripts, std::vector<ActionRecordSpec> title) {
  ScriptedGame game(std::move(scripts), {});
  game.title = std::move(title);
  return game;
}

// The rule game with a drawing pad (a 40-pixel canvas) at (20, 150).
GameSpec BuildGame(const ScriptedGame& spec) {
  GameSpec game = rules::RuleGame();
  game.file.globalCodes = spec.globalCodes;
  game.file.userVariables = spec.userVariables;
  game.file.timers = spec.timers;
  game.actors.push_back(CanvasActorRecord("pad", 20, 150, 40));
  game.actors.back().depth = 5;
  rules::AddTable(game, "ship", spec.ship);
  rules::AddTable(game, "pad", spec.pad);
  rules::AddTable(game, "title", spec.title);
  for (const StoredScriptSpec& script : spec.scripts) {
    game.scripts.push_back(StoredScriptRecord(script, demo::kFormatVersion));
  }
  return game;
}

StoredScriptSpec Script(const char* name, const char* text,
                        std::vector<std::string> referencedNames = {}) {
  return {name, text, std::move(referencedNames), 0, std::nullopt};
}

// A path as a script's string literal writes it.
std::string EscapedPath(const std::string& path) {
  std::string out;
  for (char c : path) {
    out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return out;
}

// The white pixels of the title's line on the screen: the letters it shows.
uint32_t TitleInk(const GameHarness& harness) {
  uint32_t ink = 0;
  for (int32_t y = 16; y < 16 + 12; ++y) {
    for (int32_t x = 0; x < harness.Screen()->w; ++x) {
      ink += harness.Pixel(x, y) == 0xFFFF ? 1 : 0;
    }
  }
  return ink;
}

class ScriptPlayTest : public rules::RuleGameTest {
public:
  // The space key and one frame.
  bool PressSpace() {
    return harness_.KeyDown(kSpace) && harness_.Tick() && harness_.KeyUp(kSpace);
  }
  // The title's ink before the key went down.
  uint32_t inkBefore = 0;

protected:
  static void SetUpTestSuite() { InstallScriptBinding(); }

  bool Play(const ScriptedGame& spec) { return RuleGameTest::Play(BuildGame(spec)); }
};

struct ScriptCase {
  const char* name;
  ScriptedGame game;
  // What the scripts changed, after the key and one frame.
  void (*check)(ScriptPlayTest& test, GameHarness& harness, Actor* ship, Actor* rock);
};

// A failing row names its case, not its bytes.
void PrintTo(const ScriptCase& row, std::ostream* out) { *out << row.name; }

class ScriptRuleTest : public ScriptPlayTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptRuleTest, TheSpaceKeyRunsTheScripts) {
  const ScriptCase& row = GetParam();
  ASSERT_TRUE(Play(row.game)) << SDL_GetError();
  EXPECT_EQ(GameHarness::X(ship_), 100) << "before the key";
  inkBefore = TitleInk(harness_);
  ASSERT_TRUE(PressSpace());
  row.check(*this, harness_, ship_, rock_);
}

const ScriptCase kScriptCases[] = {
    {"MovesItsActor",
     {{Script("exMove", "x = x + 7;\ny = y - 4;")}, {OnSpace(ScriptEditorAction("exMove"))}},
     [](ScriptPlayTest&, GameHarness& h, Actor* ship, Actor*) {
       EXPECT_EQ(GameHarness::X(ship), 107);
       EXPECT_EQ(GameHarness::Y(ship), 96);
       // The screen shows it where the script put it.
       EXPECT_NE(h.Pixel(107 + 8, 96 + 8), 0);
     }},
    {"ReadsAndWritesAnotherActorByName",
     {{Script("exReach", "rock.y = rock.y + 20;\nx = rock.x - 1;", {"rock"})},
      {OnSpace(ScriptEditorAction("exReach"))}},
     [](ScriptPlayTest&, GameHarness&, Actor* ship, Actor* rock) {
       EXPECT_EQ(GameHarness::Y(rock), 120);
       EXPECT_EQ(GameHarness::X(rock), 160);
       EXPECT_EQ(GameHarness::X(ship), 159);
     }},
    {"UserVariablesByPlainNameAndThroughAnActorsName",
     {{Script("exCount",
              "lives = 3;\nrock.lives = 4;\nrock.speed = 0.5;\n"
              "strcpy(rock.tag, \"AB\");\ny = y + lives + rock.lives + rock.speed * 2 + "
              "strlen(rock.tag);",
              {"rock"})},
      {OnSpace(ScriptEditorAction("exCount"))},
      {},
      {},
      {{"lives", 0}, {"speed", 1}, {"tag", 2}}},
     [](ScriptPlayTest&, GameHarness&, Actor* ship, Actor*) {
       EXPECT_EQ(GameHarness::Y(ship), 100 + 3 + 4 + 1 + 2);
     }},
    {"WritesItsOwnText",
     OnTitle({Script("exOwn", "strcpy(text, \"GO\");\nx = 5;")},
             {OnSpace(ScriptEditorAction("exOwn"))}),
     [](ScriptPlayTest& test, GameHarness& h, Actor*, Actor*) {
       EXPECT_EQ(GameHarness::X(h.Find("title")), 5);
       EXPECT_EQ(TitleShows(h), "GO");
       EXPECT_GT(TitleInk(h), 0u);
       EXPECT_NE(TitleInk(h), test.inkBefore) << "the screen shows the new text";
     }},
    // The stored list of names leaves the title out: the write still shows.
    {"WritesAnotherActorsTextByAnUnlistedName",
     {{Script("exScore", "sprintf(title.text, \"%d\", 42);\nx = 5;")},
      {OnSpace(ScriptEditorAction("exScore"))}},
     [](ScriptPlayTest& test, GameHarness& h, Actor* ship, Actor*) {
       EXPECT_EQ(GameHarness::X(ship), 5);
       EXPECT_EQ(TitleShows(h), "42");
       EXPECT_GT(TitleInk(h), 0u);
       EXPECT_NE(TitleInk(h), test.inkBefore) << "the screen shows the new text";
     }},
    {"ReadsTheTextItsTitleShows",
     {{Script("exRead",
              "x = x + strlen(title.text);\nif (strcmp(title.text, \"START\") == 0) y = y + 1;")},
      {OnSpace(ScriptEditorAction("exRead"))}},
     [](ScriptPlayTest&, GameHarness&, Actor* ship, Actor*) {
       EXPECT_EQ(GameHarness::X(ship), 105);
       EXPECT_EQ(GameHarness::Y(ship), 101);
     }},
    // The action replaces the display; the script's second write of the same
    // text must still count as a change.
    {"WritesATextBackOverASetTextAction",
     {{Script("exGo", "strcpy(title.text, \"GO\");")},
      {OnSpace(ScriptEditorAction("exGo")), OnSpace(SetTextAction("title", kDone, "text")),
       OnSpace(ScriptEditorAction("exGo"))}},
     [](ScriptPlayTest&, GameHarness& h, Actor*, Actor*) { EXPECT_EQ(TitleShows(h), "GO"); }},
    {"ATextFillingTheWholeFieldStopsAtItsEnd",
     OnTitle({Script("exFill", "memset(text, 'W', MAX_SCRIPTTEXT);")},
             {OnSpace(ScriptEditorAction("exFill"))}),
     [](ScriptPlayTest&, GameHarness& h, Actor*, Actor*) {
       // The name field follows the text: none of it may be shown.
       EXPECT_EQ(TitleShows(h), std::string(256, 'W'));
       EXPECT_STREQ(h.Find("title")->Vars()->name, "title");
     }},
    {"AFalseConditionBlocksItsActions",
     {{Script("exFar", "x > 1000;"), Script("exNear", "x < 1000;"), Script("exRight", "x = x + 7;"),
       Script("exDown", "y = y + 5;")},
      {OnSpace(ConditionalAction("exFar")),
       InConditionalBlock(OnSpace(ScriptEditorAction("exRight"))),
       InConditionalBlock(OnSpace(SetTextAction("title", "BLOCKED", "text"))),
       OnSpace(ConditionalAction("exNear")),
       InConditionalBlock(OnSpace(ScriptEditorAction("exDown")))}},
     [](ScriptPlayTest&, GameHarness& h, Actor* ship, Actor*) {
       EXPECT_EQ(GameHarness::X(ship), 100);
       EXPECT_EQ(TitleText(h), kStart);
       EXPECT_EQ(GameHarness::Y(ship), 105) << "the true condition opens its block";
     }},
    {"AMissingConditionCountsAsFalse",
     {{Script("exNear", "x < 1000;"), Script("exDown", "y = y + 5;")},
      {OnSpace(ConditionalAction("exNear")),
       InConditionalBlock(OnSpace(ScriptEditorAction("exDown"))),
       OnSpace(ConditionalAction("exNowhere")),
       InConditionalBlock(OnSpace(SetTextAction("title", "OPEN", "text")))}},
     [](ScriptPlayTest&, GameHarness& h, Actor* ship, Actor*) {
       EXPECT_EQ(GameHarness::Y(ship), 105);
       EXPECT_EQ(TitleText(h), kStart);
     }},
    {"AFaultAtRunTimeEndsTheRunAndTheGameGoesOn",
     {{Script("exFault", "x = x + 1;\n{ int a[2]; int i; i = 5; a[i] = 1; }\nx = 500;")},
      {OnSpace(ScriptEditorAction("exFault")), OnSpace(SetTextAction("title", kDone, "text"))}},
     [](ScriptPlayTest& test, GameHarness& h, Actor* ship, Actor*) {
       EXPECT_EQ(GameHarness::X(ship), 101) << "what ran before the fault is kept";
       EXPECT_EQ(TitleText(h), kDone) << "the next action still runs";
       ASSERT_TRUE(test.PressSpace());
       EXPECT_EQ(GameHarness::X(ship), 102);
     }},
    {"AScriptThatFailsToCompileDoesNothing",
     {{Script("exBroken", "x = = 3;\ny = 0;")},
      {OnSpace(ScriptEditorAction("exBroken")), OnSpace(SetTextAction("title", kDone, "text"))}},
     [](ScriptPlayTest&, GameHarness& h, Actor* ship, Actor*) {
       EXPECT_EQ(GameHarness::X(ship), 100);
       EXPECT_EQ(GameHarness::Y(ship), 100);
       EXPECT_EQ(TitleText(h), kDone);
     }},
    {"AWarningFailsTheCompileToo",
     {{Script("exWarned", "y = 0;\nreturn;\nx = 3;")}, {OnSpace(ScriptEditorAction("exWarned"))}},
     [](ScriptPlayTest&, GameHarness&, Actor* ship, Actor*) {
       EXPECT_EQ(GameHarness::Y(ship), 100);
     }},
};

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptRuleTest, ::testing::ValuesIn(kScriptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Collision scripts see the other actor as collide: a script moves the rock
// it touches through that name and stops once it no longer overlaps.
TEST_F(ScriptPlayTest, CollideNamesTheOtherActorOfACollision) {
  const ScriptedGame game({Script("exPush", "collide.x = collide.x + 30;", {"collide"})},
                          {When(OnCollision("rock"), ScriptEditorAction("exPush"))});
  ASSERT_TRUE(Play(game)) << SDL_GetError();
  EXPECT_EQ(GameHarness::X(rock_), 160);
  rock_->SetPosition(105, 100, false);
  ASSERT_TRUE(harness_.Tick(3));
  EXPECT_EQ(GameHarness::X(rock_), 135) << "pushed once, then clear of the ship";
}

// The ship starts on the rock: their first collision comes before any frame
// has saved a position, and the built-in then leaves both where they are.
TEST_F(ScriptPlayTest, GoingBackBeforeAnySavedPositionStaysPut) {
  GameSpec game = BuildGame(ScriptedGame(
      {Script("exBack", "ToAnteriorPosition(\"Event Actor\");\nToAnteriorPosition(\"rock\");")},
      {When(OnCollision("rock"), ScriptEditorAction("exBack"))}));
  for (ActorRecordSpec& actor : game.actors) {
    if (actor.name == "rock") {
      actor.x = 100;
      actor.y = 110;
    }
  }
  ASSERT_TRUE(RuleGameTest::Play(game)) << SDL_GetError();
  EXPECT_EQ(GameHarness::X(ship_), 100);
  EXPECT_EQ(GameHarness::Y(ship_), 100);
  EXPECT_EQ(GameHarness::X(rock_), 100);
  EXPECT_EQ(GameHarness::Y(rock_), 110);
}

// A script makes a rock and moves it through the pointer CreateActor gives,
// moves the first rock through its clone name, and destroys the wall by its
// clone name. A copy made in play keeps its template's clone index.
TEST_F(ScriptPlayTest, AScriptCreatesAndDestroysActors) {
  const ScriptedGame game(
      {Script("exMake", R"(Actor *made = CreateActor("rock", "rest", "", "", 40, 60, 1);
made->x = 45;
made->y = 70;
getclone("rock.0")->y = 90;
DestroyActor("wall.0");
y = y + ActorCount("rock") + 10 * made->cloneindex;)")},
      {OnSpace(ScriptEditorAction("exMake"))});
  ASSERT_TRUE(Play(game)) << SDL_GetError();
  const uint16_t rockColour =
      GameHarness::Rgb565(demo::kRockColour.red, demo::kRockColour.green, demo::kRockColour.blue);
  EXPECT_NE(harness_.Pixel(20 + 4, 250 + 4), 0) << "the wall is shown before";
  ASSERT_TRUE(PressSpace());
  EXPECT_EQ(GameHarness::Y(ship_), 100 + 2) << "two rocks, the new one of clone index 0";
  ASSERT_EQ(harness_.CountNamed("rock"), 2u);
  Actor* made = nullptr;
  for (Actor* rock : harness_.ActorsNamed("rock")) {
    made = rock != rock_ ? rock : made;
  }
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsActive());
  EXPECT_EQ(made->GetCloneIndex(), 0);
  EXPECT_EQ(GameHarness::X(made), 45);
  EXPECT_EQ(GameHarness::Y(made), 70);
  EXPECT_EQ(harness_.Pixel(45 + demo::kRockSize / 2, 70 + demo::kRockSize / 2), rockColour);
  EXPECT_EQ(GameHarness::X(rock_), 160);
  EXPECT_EQ(GameHarness::Y(rock_), 90) << "rock.0 names the first rock in play";
  EXPECT_EQ(harness_.CountNamed("wall"), 0u);
  EXPECT_EQ(harness_.Pixel(20 + 4, 250 + 4), 0) << "the wall is gone from the screen";
}

// A script starts the game's timer of count 3; each firing runs a script of
// the ship's, which steps it right, three times and no more.
TEST_F(ScriptPlayTest, AScriptStartsATimerThatReachesTheTableItsCountOfTimes) {
  ScriptedGame game({Script("exStart", R"(y = y + CreateTimer("Event Actor", "tick", 15);)"),
                     Script("exStep", "x = x + 1;")},
                    {OnSpace(ScriptEditorAction("exStart")),
                     When(OnTimer("tick"), ScriptEditorAction("exStep"))});
  game.timers = {TimerRecordSpec{"tick", 15, 5, 3, 2}};
  ASSERT_TRUE(Play(game)) << SDL_GetError();
  ASSERT_TRUE(PressSpace());
  EXPECT_EQ(GameHarness::Y(ship_), 101) << "CreateTimer answered 1";
  ASSERT_EQ(ship_->Timers().Count(), 1u);
  const uint32_t end = SDL_GetTicks() + 3000;
  while (ship_->Timers().Count() > 0 && SDL_GetTicks() < end) {
    harness_.WaitForTimers(10);
    ASSERT_TRUE(harness_.Tick());
  }
  EXPECT_EQ(ship_->Timers().Count(), 0u) << "the timer ran out";
  harness_.WaitForTimers(100);
  ASSERT_TRUE(harness_.Tick());
  EXPECT_EQ(GameHarness::X(ship_), 103);
}

// A script plays the packed sound, and again with a pan beyond the right
// edge; each play answers its script channel (mixer channel + 2). A file
// that is not there plays nothing, answers 0 and the script goes on.
TEST_F(ScriptPlayTest, AScriptPlaysSounds) {
  const std::string text = std::string("y = y + 10 * PlaySound(\"missing.wav\", 1.0, 0);\n") +
                           "x = x + PlaySound(\"" + EscapedPath(demo::kBumpSound) +
                           "\", 0.5, 0);\n" + "x = x + PlaySound2(\"" +
                           EscapedPath(demo::kBumpSound) + "\", 0.25, 0, 1.5);";
  const ScriptedGame game({Script("exSound", text.c_str())},
                          {OnSpace(ScriptEditorAction("exSound"))});
  ASSERT_TRUE(Play(game)) << SDL_GetError();
  ASSERT_TRUE(PressSpace());
  EXPECT_EQ(GameHarness::Y(ship_), 100) << "the missing file played nothing";
  EXPECT_EQ(GameHarness::X(ship_), 100 + 2 + 3) << "mixer channels 0 and 1";
  ASSERT_EQ(harness_.SoundsPlayed().size(), 2u);
  EXPECT_EQ(harness_.CountPlayed("bump"), 2u);
  // The chunk is shared, so it keeps the volume of the last play.
  EXPECT_EQ(harness_.SoundsPlayed().back().volume, 32);
}

// The pad draws on its own canvas: erase to blue, a red line along its top
// row, a point, and a green line that runs off the right edge and one that
// starts above the top; the canvas keeps every pixel inside its bounds and
// the screen shows nothing of the lines beyond them.
TEST_F(ScriptPlayTest, AScriptDrawsOnItsCanvas) {
  ScriptedGame game({Script("exDraw", R"(erase(0, 0, 255, 0.0);
setpen(255, 0, 0, 0.0, 1);
moveto(0, 0);
lineto(39, 0);
putpixel(5, 5);
putpixel(-3, 500);
setpen(0, 255, 0, 0.0, 1);
moveto(30, 20);
lineto(100, 20);
moveto(10, -50);
lineto(10, 10);)")},
                    {});
  game.pad = {OnSpace(ScriptEditorAction("exDraw"))};
  ASSERT_TRUE(Play(game)) << SDL_GetError();
  Actor* pad = harness_.Find("pad");
  ASSERT_NE(pad, nullptr);
  ASSERT_NE(pad->GetCanvasResource(), nullptr);
  ASSERT_TRUE(PressSpace());
  const PixelBuffer& pixels = pad->GetCanvasResource()->GetPixels();
  auto at = [&](int32_t x, int32_t y) {
    const Color c = pixels.PixelAt(x, y);
    return std::vector<int>{c.red, c.green, c.blue, c.alpha};
  };
  const std::vector<int> red{255, 0, 0, 255};
  const std::vector<int> green{0, 255, 0, 255};
  const std::vector<int> blue{0, 0, 255, 255};
  EXPECT_EQ(at(0, 0), red);
  EXPECT_EQ(at(39, 0), red);
  EXPECT_EQ(at(5, 5), red);
  EXPECT_EQ(at(6, 5), blue);
  EXPECT_EQ(at(30, 20), green);
  EXPECT_EQ(at(39, 20), green) << "the line runs to the last column";
  EXPECT_EQ(at(29, 20), blue);
  EXPECT_EQ(at(10, 0), green) << "the line from above comes in at the top row";
  EXPECT_EQ(at(10, 10), green);
  EXPECT_EQ(at(10, 11), blue);
  EXPECT_EQ(at(0, 39), blue);
  // On the screen the pad sits at (20, 150).
  EXPECT_EQ(harness_.Pixel(20 + 39, 150 + 20), GameHarness::Rgb565(0, 255, 0));
  EXPECT_EQ(harness_.Pixel(20 + 40, 150 + 20), 0) << "nothing right of the canvas";
  EXPECT_EQ(harness_.Pixel(20 + 10, 150 - 1), 0) << "nothing above it";
  EXPECT_EQ(harness_.Pixel(20 + 6, 150 + 5), GameHarness::Rgb565(0, 0, 255));
}

// Two ships on the same spot whose Draw Actor script writes a number no
// frame can use into a field, or hands it to a built-in, and whose
// collision runs the physical response: every frame still ends and the game
// plays on. Each case runs in a child process that an alarm ends if it
// hangs.
struct HostileScriptValue {
  const char* name;
  const char* expression;
};

const HostileScriptValue kHostileScriptValues[] = {
    {"PlusInfinity", "(xvelocity + 1.0) * 1e308 * 10.0"},
    {"MinusInfinity", "-(xvelocity + 1.0) * 1e308 * 10.0"},
    {"NaN", "(xvelocity + 1.0) * 1e308 * 10.0 - (xvelocity + 1.0) * 1e308 * 10.0"},
    {"Largest", "1e308"},
    {"MinusLargest", "-1e308"},
    {"IntMax", "2147483647.0"},
    {"IntMin", "-2147483648.0"},
};

struct HostileScriptUse {
  const char* name;
  const char* statement;  // V stands for the value
  bool onPath;            // the ships follow a path from their creation
};

const HostileScriptUse kHostileScriptUses[] = {
    {"XVelocity", "xvelocity = @;", false},
    {"YVelocity", "yvelocity = @;", false},
    {"X", "x = @;", false},
    {"Y", "y = @;", false},
    {"PathX", "pathxpos = @;", true},
    {"PathY", "pathypos = @;", true},
    {"MoveToTarget", "MoveTo(\"Event Actor\", @, @, 2.0);", false},
    {"MoveToSpeed", "MoveTo(\"Event Actor\", 150.0, 130.0, @);", false},
    {"FollowingTheMouse", "FollowMouse(\"Event Actor\", BOTH_AXIS);\nxvelocity = @;", false},
    {"Frame", "animpos = @;", false},
    {"View", "view.x = @;\nview.y = @;", false},
};

std::string WithValue(std::string text, const std::string& value) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, value);
    at += value.size();
  }
  return text;
}

void PrintTo(const HostileScriptUse& row, std::ostream* out) { *out << row.name; }
void PrintTo(const HostileScriptValue& row, std::ostream* out) { *out << row.name; }

class HostileScriptDeathTest
    : public ScriptPlayTest,
      public ::testing::WithParamInterface<std::tuple<HostileScriptUse, HostileScriptValue>> {};

TEST_P(HostileScriptDeathTest, EveryFrameEnds) {
  // The child plays with the audio and timer threads running; a plain fork
  // could copy a lock one of them held and hang on it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& [use, value] = GetParam();
  std::vector<ActionRecordSpec> records = {
      When(OnDrawActor(), ScriptEditorAction("exWild")),
      When(OnCollision("ship"),
           PhysicalResponseAction(kWrittenMoveBoth, kWrittenCalculatedMass, 1, 1, 1, 1))};
  if (use.onPath) {
    records.push_back(When(OnCreate(), ChangePathAction("Event Actor", "orbit", 0)));
  }
  GameSpec game = BuildGame(ScriptedGame(
      {Script("exWild", WithValue(use.statement, value.expression).c_str(), {"view"})}, records));
  game.actors.push_back(SpriteActorRecord("ship", 1, 100, 100, {PlainAnimation("fly")}, "fly"));
  PathRecordSpec orbit;
  orbit.name = "orbit";
  orbit.frameCount = 20;
  orbit.keys.resize(2);
  orbit.keys[1].x = 40;
  orbit.keys[1].y = 10;
  orbit.keys[1].frame = 20;
  game.paths.push_back({"orbit", PathRecordBytes(orbit, demo::kFormatVersion)});
  EXPECT_EXIT(
      {
        alarm(20);
        if (!RuleGameTest::Play(game)) std::_Exit(2);
        if (!harness_.Tick(5)) std::_Exit(3);
        if (harness_.Find("title") == nullptr) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Values, HostileScriptDeathTest,
                         ::testing::Combine(::testing::ValuesIn(kHostileScriptUses),
                                            ::testing::ValuesIn(kHostileScriptValues)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
