// The game singleton and its main loop: key maps, the frame timer, the
// dispatcher's delivery of keys, stylus and timer events, the frame tick,
// modes, settings, video, sound and music.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/events.h"
#include "engine/frame_tick.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "engine/regions.h"
#include "engine/timers.h"
#include "event_fixture.h"
#include "game_fixture.h"
#include "script/address_space.h"
#include "sprite/resources.h"
#include "sprite/sprite_resource.h"
#include "tools/byte_writer.h"
#include "tools/game_file_writer.h"
#include "tools/game_strings.h"
#include "tools/program_writer.h"
#include "tools/wave_writer.h"
#include "utils/platform/platform.h"
#include "utils/string.h"

#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// Keys

struct KeyMappingRow {
  // Becomes the suffix of the generated test's name, so it has to be unique among the rows and
  // made of letters, digits or underscores.
  const char* name;
  bool gameMode;
  // Given to RemapKey and looked up before the game's own map: with a to b here and b to c in
  // gameRemaps, a press of 'a' arrives as 'c'.
  std::vector<std::pair<int32_t, int32_t>> runtimeRemaps;
  // Given to SetGameKey, where a pair replaces the default target of its key, as the row that
  // sends kKeyPocketUp to the space bar shows.
  std::vector<std::pair<int32_t, int32_t>> gameRemaps;
  int32_t pressed;
  // The code expected both as the last key and in the set of held keys, so the dispatcher has to
  // record a press after mapping it.
  int32_t delivered;
};

// GameFixture is a plain fixture without a parameter; the second base adds GetParam, so the rows
// can run on the same game setup as the other tests.
class KeyMappingTest : public GameFixture, public ::testing::WithParamInterface<KeyMappingRow> {};

TEST_P(KeyMappingTest, KeyDownIsRemappedAndRecorded) {
  const KeyMappingRow& row = GetParam();
  // The mode is set before the remaps because entering game mode from edit mode forgets the
  // runtime ones.
  if (row.gameMode) {
    game_->SetGameMode(true, false);
  }
  for (const auto& [from, to] : row.gameRemaps) {
    game_->SetGameKey(from, to);
  }
  for (const auto& [from, to] : row.runtimeRemaps) {
    game_->RemapKey(from, to);
  }
  FakeActor* listener = MakeActor("listener");
  EXPECT_TRUE(Dispatch(KeyEvent(true, row.pressed)));
  EXPECT_EQ(game_->LastKey(), row.delivered);
  EXPECT_TRUE(game_->IsKeyHeld(row.delivered));
  // In game mode a key goes to the actors named in the key-down registry. This listener is not put
  // there, so its log says something about delivery in edit mode alone.
  if (!row.gameMode) {
    // Edit mode reaches every actor.
    EXPECT_EQ(log_, Lines("listener:OnKeyDown " + std::to_string(row.delivered) + " 0"));
  }
  (void)listener;
}

// A target of 0 means "no remap" in both maps: with a to 0 at run time and a to z in the game's
// map, 'a' passes the first lookup unchanged and leaves the second as 'z'.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeyMappingTest,
    ::testing::Values(
        KeyMappingRow{"HandheldDownInGameMode", true, {}, {}, kKeyPocketDown, SDLK_DOWN},
        KeyMappingRow{"HandheldDownInEditMode", false, {}, {}, kKeyPocketDown, kKeyPocketDown},
        KeyMappingRow{"HandheldLeftIsArrowLeft", true, {}, {}, kKeyPocketLeft, SDLK_LEFT},
        KeyMappingRow{"DefaultTargetZeroKeepsKey", true, {}, {}, kKeyPocketA, kKeyPocketA},
        KeyMappingRow{"RemappedTwice", true, {{'a', 'b'}}, {{'b', 'c'}}, 'a', 'c'},
        KeyMappingRow{"RuntimeTargetZeroKeepsKey", true, {{'a', 0}}, {{'a', 'z'}}, 'a', 'z'},
        KeyMappingRow{
            "GameFileRemapReplacesDefault", true, {}, {{kKeyPocketUp, ' '}}, kKeyPocketUp, ' '},
        KeyMappingRow{"RemapsIgnoredInEditMode", false, {{'a', 'b'}}, {{'a', 'c'}}, 'a', 'a'},
        // Remap targets can be any int; they have no key-state entry and
        // only the name "unknown key".
        KeyMappingRow{"TargetBeyondKeyCodes", true, {{'q', 0x10001}}, {}, 'q', 0x10001},
        KeyMappingRow{"NegativeTarget", true, {{'q', -5}}, {}, 'q', -5}),
    [](const ::testing::TestParamInfo<KeyMappingRow>& info) { return info.param.name; });

TEST_F(GameFixture, KeyCodesOutsideTheStateTableHaveNoState) {
  // The valid codes run from 0 up to but not including kKeyCodeCount, and kKeyAnyKey lies inside
  // that range.
  EXPECT_TRUE(IsKeyCodeInRange(0));
  EXPECT_TRUE(IsKeyCodeInRange(kKeyAnyKey));
  EXPECT_FALSE(IsKeyCodeInRange(kKeyCodeCount));
  EXPECT_FALSE(IsKeyCodeInRange(-1));
  game_->SetGameMode(true, false);
  game_->RemapKey(kKeyPocketB, 0x10001);
  EXPECT_TRUE(Dispatch(KeyEvent(true, kKeyPocketB)));
  // The state table is filed under the key that was physically pressed, not under its target, so a
  // target outside the table costs the pressed key nothing.
  EXPECT_EQ(KeyState(kKeyPocketB), 1);
  EXPECT_EQ(KeyState(0x10001), 0);
  EXPECT_STREQ(KeyName(0x10001), "unknown key");
  EXPECT_TRUE(Dispatch(KeyEvent(false, kKeyPocketB)));
  EXPECT_EQ(KeyState(kKeyPocketB), 0);
  // The release goes through the same remap as the press; otherwise 0x10001 would stay in the held
  // keys after the real key went up.
  EXPECT_FALSE(game_->IsKeyHeld(0x10001));
}

TEST_F(GameFixture, RuntimeRemapsAreForgottenWhenGameModeIsEnteredAgain) {
  game_->SetGameMode(true, false);
  game_->RemapKey('a', 'b');
  EXPECT_EQ(game_->MapRuntimeKey('a'), 'b');
  // Entering game mode again while in it changes nothing.
  game_->SetGameMode(true, false);
  EXPECT_EQ(game_->MapRuntimeKey('a'), 'b');
  // Only a real change from edit mode to game mode resets the runtime map, hence the step out
  // before the step in.
  game_->SetGameMode(false, false);
  game_->SetGameMode(true, false);
  EXPECT_EQ(game_->MapRuntimeKey('a'), 'a');
}

TEST_F(GameFixture, GameModeKeysReachTheActorsOfTheKeyTablesOnly) {
  // Only the names in the key-down registry are reached.
  EventTable table;
  // The registry keeps a pointer to a table on this test's stack, so the entry has to be removed
  // again before the test returns.
  GetKeyDownRegistry().Insert(String("hero"), &table);
  MakeActor("hero");
  MakeActor("villain");
  MakeActor("hero", 1);
  game_->SetGameMode(true, false);
  Dispatch(KeyEvent(true, 'x'));
  Dispatch(KeyEvent(false, 'x'));
  GetKeyDownRegistry().Remove(String("hero"));
  // One line for each of the two actors named "hero", clone 0 and clone 1, with 120 being the code
  // of 'x'. The release leaves no line, since only the key-down registry was filled.
  EXPECT_EQ(log_, Lines("hero:OnKeyDown 120 0", "hero:OnKeyDown 120 0"));
}

TEST_F(GameFixture, ActorsCreatedByAKeyAreReachedOnlyByTheNextKey) {
  FakeActor* spawner = MakeActor("spawner");
  // The new actor is made while the key is being delivered, so the dispatcher's walk over the
  // actors has to cope with the set growing under it.
  spawner->onOperation = [this](FakeActor&, const std::string& operation) {
    // The operation text goes on with the key code and the repeat flag, so it is matched by its
    // beginning.
    if (operation.rfind("OnKeyDown", 0) == 0) {
      MakeActor("spawned");
    }
  };
  Dispatch(KeyEvent(true, 'k'));
  EXPECT_EQ(log_, Lines("spawner:OnKeyDown 107 0"));
  // Two live actors prove that the spawn did happen, so the missing "spawned" line means the key
  // was not delivered to it.
  EXPECT_EQ(game_->LiveActorCount(), 2u);
}

// ---------------------------------------------------------------------------
// Frame timer

TEST_F(GameFixture, AtMostOneFrameTickWaitsInTheQueue) {
  // A tick left over from the fixture's setup would be counted together with the ones pushed here.
  DrainEvents();
  // A value of 1 lets one tick into the queue, and the push that uses it sets the value to 0. The
  // second push finds 0 and adds nothing, so a slow frame cannot pile up ticks.
  TickPending().store(1);
  Game::PushFrameTick(33, nullptr);
  Game::PushFrameTick(33, nullptr);
  SDL_Event events[4];
  // Peeking leaves the event in the queue; four slots are offered so that a second tick would show
  // in the count.
  EXPECT_EQ(SDL_PeepEvents(events, 4, SDL_PEEKEVENT, SDL_EVENTMASK(kFrameTickEvent)), 1);
  EXPECT_EQ(TickPending().load(), 0);
  // The tick handler allows the next one.
  EXPECT_TRUE(Dispatch(UserEvent(kFrameTickEvent)));
  EXPECT_EQ(TickPending().load(), 1);
}

// The interval is 1000 divided by the rate in whole milliseconds: 1000 / 30 gives 33, 1000 / 25
// gives 40 and 1000 / 2000 gives 0. A requested rate of 0 or less falls back to the game's own.
TEST_F(GameFixture, FrameRateSetsTheTimerInterval) {
  struct Row {
    int32_t fps;
    uint16_t gameRate;
    uint32_t interval;
  };
  const Row rows[] = {
      {0, 30, 33},   // the game's rate
      {0, 0, 33},    // a stored rate of 0 counts as the default 30
      {25, 30, 40},  // an explicit rate
      {-3, 50, 20},  // a negative rate is no rate
      {2000, 30, 0}  // above 1000 the interval is 0
  };
  for (const Row& row : rows) {
    // The game's rate has to be stored first, because SetFrameRate consults it when the requested
    // rate is not positive.
    game_->ApplySettings(240, 320, row.gameRate, GameSettings());
    game_->SetFrameRate(row.fps);
    EXPECT_EQ(game_->FrameInterval(), row.interval) << "fps " << row.fps;
    // The timer callback runs on SDL's timer thread, so the interval is also kept in a shared
    // atomic, which must agree with the game's own value.
    EXPECT_EQ(SharedFrameInterval().load(), row.interval) << "fps " << row.fps;
    // SDL takes a timer callback's result as the delay to the next call, so handing the interval
    // back keeps the timer going at the same pace.
    EXPECT_EQ(Game::PushFrameTick(row.interval, nullptr), row.interval);
  }
  DrainEvents();
}

TEST_F(GameFixture, SamplerMeasuresFramesPerSecond) {
  // The rate is the number of frames since the last sample: 100 - 75 = 25. The sample then moves
  // up to 100 for the next second.
  FrameCounter().store(100);
  SampledFrameCount().store(75);
  EXPECT_EQ(Game::SampleFrameRate(1000, nullptr), 1000u);
  EXPECT_EQ(RealFps().load(), 25);
  EXPECT_EQ(SampledFrameCount().load(), 100u);
  // A reset counter leaves the last rate for that second.
  FrameCounter().store(0);
  // The counter, now 0, is below the sample of 100, and an unsigned difference would wrap to a
  // huge rate. The old 25 is kept and the sample starts again from 0, so the next count of 12
  // reads as 12.
  Game::SampleFrameRate(1000, nullptr);
  EXPECT_EQ(RealFps().load(), 25);
  EXPECT_EQ(SampledFrameCount().load(), 0u);
  FrameCounter().store(12);
  Game::SampleFrameRate(1000, nullptr);
  EXPECT_EQ(RealFps().load(), 12);
}

TEST_F(GameFixture, FrameTimerPushesTicksWhileTheGameRuns) {
  DrainEvents();
  TickPending().store(1);
  // 100 frames per second gives an interval of 10 ms, so three ticks need far less than the
  // two-second limit below.
  game_->SetFrameRate(100);
  SDL_Event event;
  int ticks = 0;
  const Uint32 start = SDL_GetTicks();
  // The time limit turns a timer that never fires into a failed count instead of a test that
  // hangs.
  while (ticks < 3 && SDL_GetTicks() - start < 2000) {
    if (SDL_PollEvent(&event) != 0 && event.type == kFrameTickEvent) {
      ++ticks;
      // Handling the tick is what allows the next one into the queue; without this call the loop
      // would see one tick and then run into the time limit.
      Dispatch(event);
    } else {
      SDL_Delay(1);
    }
  }
  EXPECT_EQ(ticks, 3);
}

// ---------------------------------------------------------------------------
// Frame tick

// What each step did shows at the actor's Draw Actor event and after the
// tick: held keys repeat first; the velocity moves it on both axes and the
// stylus is followed before the event; the view check and the end of a move
// come after it, in that order; the previous positions are saved once every
// actor has stepped.
TEST_F(EventFixture, FrameTickRunsEachActorsStepsInOrder) {
  // What an actor looked like at its Draw Actor event. Comparing it with the state after the tick
  // shows which steps ran before the event and which after.
  struct Seen {
    double x = 0;
    double y = 0;
    bool inView = false;
    bool saved = false;
  };
  std::map<std::string, Seen> atDraw;
  auto look = [&](FakeActor& self, const std::string& operation) {
    if (operation == "OnDrawActor") {
      // Copied rather than read later, because the steps that follow the event change these same
      // values.
      atDraw[self.GetName().Text()] = {self.Vars()->x, self.Vars()->y, self.IsInView(),
                                       self.HasSavedPosition()};
    }
  };
  MakeViewActor("view");
  FakeActor* runner = MakeActor("runner");
  runner->onOperation = look;
  // In game mode a key needs a key table to reach an actor, so the runner gets one for 'w'. The
  // follower has none and logs no key line.
  runner->AttachEventTable(LoadTable("runner", {Runs(OnKeyDown('w'), "key")}));
  runner->GiveArea(-300, 0, 10, 10);
  // Into the view, past the target, which it then jumps back to, outside.
  runner->MoveTo(-200, 0, 350);
  runner->Vars()->yvelocity = 4;
  runner->Activate();
  FakeActor* follower = MakeActor("follower");
  follower->onOperation = look;
  follower->SetFollowMode(kFollowX);
  // On its own this velocity would put the follower at x 5. It is seen at 0 because following the
  // stylus comes after the velocity step and overwrites x.
  follower->Vars()->xvelocity = 5;
  follower->Activate();
  // This actor and the next are never activated; they are here to show that the tick passes over
  // them.
  MakeEditorOnlyActor("point");
  MakeActor("idle");
  UpdateScene();
  game_->SetGameMode(true, false);
  // The press comes before the log is cleared, so the key is already held when the tick runs and
  // the line seen is the repeat, marked by a final 1 instead of 0.
  Dispatch(KeyEvent(true, 'w'));
  log_.clear();
  Dispatch(UserEvent(kFrameTickEvent));
  // The order in which the tick visits different actors is not part of the contract. The runner's
  // own lines are therefore compared in sequence, and the full log only after sorting.
  std::vector<std::string> runnerLines;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(runnerLines),
               [](const std::string& line) { return line.rfind("runner:", 0) == 0; });
  EXPECT_EQ(runnerLines, Lines("runner:OnKeyDown 119 1", "runner:OnDrawActor"));
  std::vector<std::string> lines = log_;
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, Lines("follower:OnDrawActor", "runner:OnDrawActor", "runner:OnKeyDown 119 1"))
      << "only actors in play step";
  // The step of 350 from -300 ends at 50, well past the target of -200. The event sees this
  // overshoot because the move is ended after it.
  EXPECT_EQ(atDraw["runner"].x, 50);
  EXPECT_EQ(atDraw["runner"].y, 4);
  // Although x 50 is inside the view, the flag is still false, since the view check has not run
  // yet at this point of the tick.
  EXPECT_FALSE(atDraw["runner"].inView);
  EXPECT_FALSE(atDraw["runner"].saved);
  // SDL's stylus stays at (0, 0) under the dummy driver.
  EXPECT_EQ(atDraw["follower"].x, 0);
  EXPECT_TRUE(runner->IsInView()) << "checked before the move ended outside the view";
  EXPECT_EQ(runner->Vars()->x, -200);
  EXPECT_EQ(runner->Vars()->y, 0);
  EXPECT_TRUE(runner->HasSavedPosition());
  // The saved position is the corrected -200 and not the 50 seen at the event, so saving comes
  // after the end of the move.
  EXPECT_EQ(runner->GetSavedX(), -200);
  // The finished Move To must also take its request away, or it would go on steering the runner in
  // later ticks.
  EXPECT_EQ(game_->PendingRequestCount(), 0u);
}

TEST_F(GameFixture, EditModeTickDrawsOnlyPathPoints) {
  MakeEditorOnlyActor("point");
  MakeActor("idle");
  // The game is still in edit mode, where the tick sends Draw Actor to the editor-only actor and
  // passes over the ordinary one.
  Dispatch(UserEvent(kFrameTickEvent));
  EXPECT_EQ(log_, Lines("point:OnDrawActor"));
}

// The steps after the event would reach the freed actor, which the
// sanitizer build reports.
TEST_F(GameFixture, ActorEndedByAStepGetsNoFurtherSteps) {
  FakeActor* doomed = MakeActor("doomed");
  doomed->Activate();
  // The actor deletes itself in the middle of its own step, so the tick has to find out that it is
  // gone before it goes on with the velocity, view and saving steps.
  doomed->onOperation = [](FakeActor& self, const std::string& operation) {
    if (operation == "OnDrawActor") {
      delete &self;
    }
  };
  game_->SetGameMode(true, false);
  // Lines logged while game mode was entered are dropped, so the comparison covers this one tick.
  log_.clear();
  Dispatch(UserEvent(kFrameTickEvent));
  EXPECT_EQ(log_, Lines("doomed:OnDrawActor", "doomed:Destroyed"));
}

TEST_F(GameFixture, FrameTickCountsFramesAndKeepsTheMousePosition) {
  FrameCounter().store(0);
  // A position unlike SDL's own, so that the zeros below can come only from the tick storing SDL's
  // stylus, which rests at (0, 0) under the dummy driver.
  game_->SetMousePosition(50, 60);
  Dispatch(UserEvent(kFrameTickEvent));
  Dispatch(UserEvent(kFrameTickEvent));
  EXPECT_EQ(FrameCounter().load(), 2u);
  EXPECT_EQ(game_->MouseX(), 0);
  EXPECT_EQ(game_->MouseY(), 0);
}

// ---------------------------------------------------------------------------
// Quit and reload

TEST_F(GameFixture, QuitEndsOnlyAnAppendedGame) {
  // Dispatch answers whether the main loop should go on. Without an appended game the quit event
  // is left without effect here and the loop continues.
  EXPECT_TRUE(Dispatch(UserEvent(SDL_QUIT)));
  game_->SetEmbeddedGame(true);
  EXPECT_FALSE(Dispatch(UserEvent(SDL_QUIT)));
}

TEST_F(GameFixture, RequestLoadPushesTheReloadEvent) {
  // The queue is emptied first, so the event taken out below is the one this request pushed.
  DrainEvents();
  game_->RequestLoad(String("next.dat"));
  SDL_Event event;
  ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(kReloadEvent)), 1);
  EXPECT_EQ(event.type, kReloadEvent);
  // The path is kept by the game and read from there when the reload is handled; the test finds it
  // in the game, not in the event.
  EXPECT_STREQ(game_->ReloadPath().Text(), "next.dat");
}

TEST_F(GameFixture, ReloadOfAnAppendedGameFromAMissingFileEndsTheLoop) {
  game_->SetEmbeddedGame(true);
  game_->SetGameMode(true, false);
  game_->RequestLoad(String("/nonexistent/folder/game.dat"));
  // The request queued a reload event of its own. It is thrown away so that the one dispatched by
  // hand is the only reload that runs.
  DrainEvents();
  EXPECT_FALSE(Dispatch(UserEvent(kReloadEvent)));
  // The running game is left before the new file is opened, so a failed load does not bring the
  // old game back.
  EXPECT_FALSE(game_->IsGameMode());
}

TEST_F(GameFixture, ReloadOfAnAppendedGameOpensTheNewGame) {
  GameFileSpec spec;
  spec.caption = "Second";
  spec.frameRate = 40;
  // The builder gets 64 filler bytes as the program and puts the game file behind them, so the
  // reload has to find a game that does not start at the beginning of the file.
  ProgramFileBuilder builder(std::vector<uint8_t>(64, 0x90));
  builder.SetGameFile(GameFileBytes(spec));
  // A writable array, because mkstemp replaces the X characters in place with the name it picked.
  char name[] = "/tmp/ludora-reload-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // Only the name is needed; the file stays on disk and is filled by name below.
  close(fd);
  WriteWholeFile(name, builder.Build());
  game_->SetEmbeddedGame(true);
  game_->SetGameMode(true, false);
  game_->RequestLoad(String(name));
  DrainEvents();
  EXPECT_TRUE(Dispatch(UserEvent(kReloadEvent)));
  EXPECT_TRUE(game_->IsGameMode());
  EXPECT_STREQ(game_->Caption().Text(), "Second");
  // 1000 / 40 = 25, so the frame rate of the newly read game already drives the timer.
  EXPECT_EQ(game_->FrameInterval(), 25u);
  std::remove(name);
}

TEST_F(GameFixture, ReloadEmptiesTheHeldKeys) {
  game_->RequestLoad(String("/nonexistent/game.dat"));
  DrainEvents();
  Dispatch(KeyEvent(true, 'h'));
  // Checked first, since a count of 0 after the reload would prove nothing if the key had never
  // been held.
  ASSERT_EQ(game_->HeldKeyCount(), 1u);
  // The file is missing here too, but without an appended game a failed load does not end the
  // loop.
  EXPECT_TRUE(Dispatch(UserEvent(kReloadEvent)));
  EXPECT_EQ(game_->HeldKeyCount(), 0u);
  EXPECT_TRUE(game_->IsGameMode()) << "a game-file reload ends in game mode";
}

// ---------------------------------------------------------------------------
// Stylus

TEST_F(GameFixture, ButtonUpWithoutPressOrDragGoesToTheActorUnderTheStylus) {
  MakeActor("under")->GiveArea(10, 10, 20, 20);
  MakeActor("elsewhere")->GiveArea(100, 100, 20, 20);
  UpdateScene();
  // Nothing was pressed or dragged before, so the receiver is found by position: (15, 15) lies in
  // the area from 10 to 30 on both axes, and the other actor starts at 100.
  Dispatch(ButtonEvent(false, 15, 15, 3));
  EXPECT_EQ(log_, Lines("under:OnMouseButtonUp 15,15 3"));
}

TEST_F(GameFixture, LeftControlClicksWalkDownStackedActorsInEditMode) {
  FakeActor* bottom = MakeActor("bottom");
  // A greater depth lies nearer to the front, so the actor with depth 2 covers this one.
  bottom->GiveArea(0, 0, 50, 50)->SetDepth(1);
  FakeActor* top = MakeActor("top");
  top->GiveArea(0, 0, 50, 50)->SetDepth(2);
  UpdateScene();
  SDL_SetModState(KMOD_LCTRL);
  // The index moves before the actor is picked, and 0 stands for the front one. The three clicks
  // take it from 0 to 1 (bottom), wrap it to 0 (top) and bring it to 1 again (bottom).
  for (int i = 0; i < 3; ++i) {
    Dispatch(ButtonEvent(true, 5, 5));
  }
  EXPECT_EQ(game_->ClickCycleIndex(), 1);
  // A key-up starts the walk again from the top.
  Dispatch(KeyEvent(false, 'x'));
  EXPECT_EQ(game_->ClickCycleIndex(), 0);
  // The walk was reset to 0, so this click steps to 1 and lands on the bottom actor once more,
  // giving two "bottom" entries in a row.
  Dispatch(ButtonEvent(true, 5, 5));
  // The modifier state belongs to SDL and outlives the fixture's objects, so it is put back before
  // later clicks are affected by it.
  SDL_SetModState(KMOD_NONE);
  std::vector<std::string> presses;
  for (const std::string& line : log_) {
    if (line.find("OnMouseButtonDown") != std::string::npos) {
      // Keeps the actor's name, which stands before the colon; the coordinates and the button are
      // the same for all clicks.
      presses.push_back(line.substr(0, line.find(':')));
    }
  }
  EXPECT_EQ(presses, Lines("bottom", "top", "bottom", "bottom"));
}

TEST_F(GameFixture, GameModePressSkipsActorsWithoutTheButtonEvent) {
  FakeActor* bottom = MakeActor("bottom");
  bottom->GiveArea(0, 0, 50, 50)->SetDepth(1);
  FakeActor* top = MakeActor("top");
  top->GiveArea(0, 0, 50, 50)->SetDepth(2);
  // The front actor has this one event turned off, so the press has to fall through to the next
  // actor under the same point.
  top->SetEventsEnabled(kEventMouseButtonDown, false);
  UpdateScene();
  game_->SetGameMode(true, false);
  log_.clear();
  Dispatch(ButtonEvent(true, 5, 5));
  EXPECT_EQ(log_, Lines("bottom:OnMouseButtonDown 5,5 1"));
  EXPECT_EQ(game_->PressedActor(), bottom);
  // The release goes to the actor that took the press. The front actor also covers (7, 7) and has
  // only its button-down event off, so a search by position could have picked it instead.
  Dispatch(ButtonEvent(false, 7, 7));
  EXPECT_EQ(log_, Lines("bottom:OnMouseButtonDown 5,5 1", "bottom:OnMouseButtonUp 7,7 1"));
  EXPECT_EQ(game_->PressedActor(), nullptr);
}

TEST_F(GameFixture, DraggedActorFollowsTheStylusByItsGrabOffset) {
  FakeActor* box = MakeActor("box");
  box->GiveArea(20, 30, 40, 40);
  // Makes the fake actor start a drag when it is pressed, which is what turns the later motion
  // into movement.
  box->startsDrag = true;
  UpdateScene();
  Dispatch(ButtonEvent(true, 25, 37));
  ASSERT_EQ(game_->DraggedActor(), box);
  Dispatch(MotionEvent(60, 80));
  Dispatch(ButtonEvent(false, 60, 80));
  EXPECT_EQ(log_, Lines("box:OnMouseButtonDown 25,37 1", "box:OnMouseMove 60,80",
                        "box:OnMouseButtonUp 60,80 1"));
  // The grab offset is (25 - 20, 37 - 30) = (5, 7), so the stylus at (60, 80) leaves the box at
  // (55, 73). Without the offset its corner would jump to the stylus.
  EXPECT_EQ(box->Vars()->x, 55);
  EXPECT_EQ(box->Vars()->y, 73);
  EXPECT_EQ(game_->DraggedActor(), nullptr);
}

TEST_F(GameFixture, MotionTracksTheActorUnderTheStylus) {
  MakeActor("left")->GiveArea(0, 0, 50, 50);
  MakeActor("right")->GiveArea(100, 0, 50, 50);
  UpdateScene();
  Dispatch(MotionEvent(10, 10));
  // Moving straight from one actor to the other has to send the leave before the enter, and both
  // carry the new position.
  Dispatch(MotionEvent(110, 10));
  Dispatch(MotionEvent(200, 200));
  EXPECT_EQ(log_, Lines("left:OnMouseEnter 10,10", "left:OnMouseMove 10,10",
                        "left:OnMouseLeave 110,10", "right:OnMouseEnter 110,10",
                        "right:OnMouseMove 110,10", "right:OnMouseLeave 200,200"));
  // After a motion over empty space no actor may stay remembered, or the next motion would send a
  // second leave.
  EXPECT_EQ(game_->MouseOverActor(), nullptr);
}

TEST_F(GameFixture, StylusReferencesEndWithTheirActors) {
  FakeActor* grip = MakeActor("grip");
  FakeActor* hovered = MakeActor("hovered");
  hovered->GiveArea(0, 0, 20, 20);
  FakeActor* dragged = MakeActor("dragged");
  dragged->GiveArea(100, 100, 20, 20);
  dragged->startsDrag = true;
  UpdateScene();
  // Sets up the three stylus references the game holds at once: the resize target here, the
  // hovered actor by the motion and the dragged one by the press.
  game_->SetResizeTarget(grip);
  Dispatch(MotionEvent(5, 5));
  // A press does not change which actor counts as hovered, so "hovered" stays remembered while
  // "dragged" is taken at another place.
  Dispatch(ButtonEvent(true, 105, 105));
  ASSERT_EQ(game_->MouseOverActor(), hovered);
  ASSERT_EQ(game_->DraggedActor(), dragged);
  delete grip;
  delete hovered;
  delete dragged;
  // The references are raw pointers, so the end of an actor has to clear each one that names it;
  // otherwise the next stylus event would call into freed memory.
  EXPECT_EQ(game_->ResizeTarget(), nullptr);
  EXPECT_EQ(game_->DraggedActor(), nullptr);
  EXPECT_EQ(game_->MouseOverActor(), nullptr);
  // Removes the lines of the set-up events and of the deletions, so anything logged after this
  // would come from a stale reference.
  log_.clear();
  // Nothing is called through the dead actors.
  Dispatch(MotionEvent(5, 5));
  Dispatch(ButtonEvent(false, 5, 5));
  EXPECT_TRUE(log_.empty());
}

TEST_F(GameFixture, ResizeGripHolderIsReleasedFirstOnButtonUp) {
  FakeActor* grip = MakeActor("grip");
  FakeActor* box = MakeActor("box");
  box->GiveArea(0, 0, 30, 30);
  UpdateScene();
  game_->SetResizeTarget(grip);
  Dispatch(ButtonEvent(false, 5, 5));
  // The grip holder gets a release with zeros for position and button, whatever the real event
  // says. The event then takes its usual way to the actor under the stylus, with its true values.
  EXPECT_EQ(log_, Lines("grip:OnMouseButtonUp 0,0 0", "box:OnMouseButtonUp 5,5 1"));
  EXPECT_EQ(game_->ResizeTarget(), nullptr);
}

// ---------------------------------------------------------------------------
// Actor timers

// Timer events name the timer record and its actor by serial; the record
// is a live timer of the actor's.
class ActorTimerEventTest : public GameFixture {
protected:
  SDL_Event TimerEvent(uint32_t timer, uint32_t actor) {
    SDL_Event event = UserEvent(kActorTimerEvent);
    // The serials travel as plain integers in the event's pointer fields. An event can outlive its
    // timer or actor in the queue, and a serial can be looked up and found missing, while a stored
    // pointer would dangle.
    event.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(timer));
    event.user.data2 = reinterpret_cast<void*>(static_cast<uintptr_t>(actor));
    return event;
  }
  // A record of the actor's that no SDL timer drives.
  ActorTimer* TimerOf(Actor* actor) {
    // The record lives until the dispatcher stops the timer or RemoveActorTimers is called, so a
    // test that keeps it running has to call the latter itself.
    ActorTimer* timer = new ActorTimer(actor, 1000, kTimerRepeatForever, 2, 0);
    timer->sdlStopped = true;
    actor->Timers().Insert(timer, 1);
    return timer;
  }
};

TEST_F(ActorTimerEventTest, TimerThatIsNotKeptIsStopped) {
  FakeActor* clock = MakeActor("clock");
  ActorTimer* timer = TimerOf(clock);
  // Counted after the record was made, so it includes this timer, and one less is expected once
  // the event has been handled.
  const uint32_t before = LiveTimerCount();
  Dispatch(TimerEvent(timer->serial, clock->Serial()));
  EXPECT_EQ(log_, Lines("clock:OnTimer"));
  EXPECT_EQ(clock->Timers().Count(), 0u);
  EXPECT_EQ(LiveTimerCount(), before - 1) << "the record is gone";
}

TEST_F(ActorTimerEventTest, TimerThatIsKeptRuns) {
  FakeActor* clock = MakeActor("clock");
  ActorTimer* timer = TimerOf(clock);
  // The fake actor now answers its timer event with "keep", so the dispatcher leaves the record in
  // place and a second event with the same serial still finds it.
  clock->keepTimers = true;
  Dispatch(TimerEvent(timer->serial, clock->Serial()));
  Dispatch(TimerEvent(timer->serial, clock->Serial()));
  EXPECT_EQ(log_, Lines("clock:OnTimer", "clock:OnTimer"));
  RemoveActorTimers(clock);
}

TEST_F(ActorTimerEventTest, EventsOfGoneTimersOrActorsAreDropped) {
  FakeActor* clock = MakeActor("clock");
  const uint32_t serial = clock->Serial();
  FakeActor* other = MakeActor("other");
  ActorTimer* foreign = TimerOf(other);
  Dispatch(TimerEvent(foreign->serial, serial));  // not one of its timers
  ActorTimer* timer = TimerOf(clock);
  // Copied while the record still exists, because the next call frees it and the serial is needed
  // afterwards.
  const uint32_t timerSerial = timer->serial;
  RemoveActorTimers(clock);
  delete clock;
  log_.clear();
  // Has the name of the deleted actor but a new serial, so an event meant for the old one must not
  // reach it.
  FakeActor* successor = MakeActor("clock");
  TimerOf(successor);
  Dispatch(TimerEvent(timerSerial, serial));  // the actor and its timer are gone
  // Here the actor is alive but the timer's serial is not among its timers, so both serials have
  // to match before anything is called.
  Dispatch(TimerEvent(timerSerial, successor->Serial()));
  EXPECT_TRUE(log_.empty());
  RemoveActorTimers(successor);
  RemoveActorTimers(other);
}

// ---------------------------------------------------------------------------
// Modes

TEST_F(GameFixture, GameModeSwitchesKeyRepeatAndFrameRate) {
  game_->ApplySettings(240, 320, 50, GameSettings());
  int delay = -1;
  int interval = -1;
  game_->SetGameMode(true, false);
  SDL_GetKeyRepeat(&delay, &interval);
  // In SDL a delay of 0 turns key repeat off. In game mode the frame tick repeats the held keys
  // itself, and SDL's repeats would come on top of that.
  EXPECT_EQ(delay, 0);
  // 1000 / 50 = 20 in game mode. Back in edit mode the interval is 33, the default of 30 frames
  // per second, whatever the game asked for.
  EXPECT_EQ(game_->FrameInterval(), 20u);
  game_->SetGameMode(false, false);
  SDL_GetKeyRepeat(&delay, &interval);
  EXPECT_EQ(delay, 500);
  EXPECT_EQ(interval, 30);
  EXPECT_EQ(game_->FrameInterval(), 33u);
}

TEST_F(GameFixture, LeavingGameModeDeletesTheActorsInPlay) {
  FakeActor* running = MakeActor("running");
  running->Activate();
  // A reference can still be asked about after the actor is deleted, whereas the pointer must not
  // be used once game mode has been left.
  const ActorRef runningRef = RefTo(running);
  FakeActor* waiting = MakeActor("template");
  // Templates are what the next start is built from, so they have to survive leaving game mode,
  // while the running actor does not.
  waiting->SetTemplate(true);
  game_->SetGameMode(true, false);
  game_->SetGameMode(false, false);
  EXPECT_FALSE(game_->IsLive(runningRef));
  EXPECT_EQ(game_->LiveActorCount(), 1u);
  EXPECT_TRUE(game_->IsLive(RefTo(waiting)));
  game_->ClearGame();
  EXPECT_EQ(game_->LiveActorCount(), 0u) << "clearing the game deletes the templates";
}

TEST_F(GameFixture, DesignActorsShowOnlyInEditMode) {
  FakeActor* point = MakeEditorOnlyActor("point");
  SceneNode* pointNode = point->GiveArea(0, 0, 10, 10);
  FakeActor* plain = MakeActor("plain");
  SceneNode* plainNode = plain->GiveArea(0, 0, 10, 10);
  game_->SetGameMode(true, false);
  // Hiding works on the scene node alone; the actor stays alive, so it can be shown again when
  // edit mode returns.
  EXPECT_EQ(pointNode->GetVisible(0), 0);
  EXPECT_NE(plainNode->GetVisible(0), 0);
  game_->SetGameMode(false, false);
  EXPECT_NE(pointNode->GetVisible(0), 0);
}

TEST_F(GameFixture, GameWithoutRegionsGetsTheWholeWorldRegion) {
  // A game file's own game: the region takes the templates inside it.
  FakeActor* rock = MakeActor("rock");
  rock->SetTemplate(true);
  rock->GiveArea(10, 10, 5, 5);
  UpdateScene();
  game_->SetGameMode(true, false);
  ASSERT_NE(DefaultRegion(), nullptr);
  EXPECT_EQ(RegionCount(), 1u);
  EXPECT_EQ(DefaultRegion()->ActorNames().Count(), 1u);
  // Regions list actors as name, dot and clone index, so the first actor named "rock" is filed as
  // "rock.0".
  EXPECT_NE(DefaultRegion()->ActorNames().Find(String("rock.0")), nullptr);
  game_->SetGameMode(false, false);
  EXPECT_EQ(DefaultRegion(), nullptr) << "leaving game mode deletes the whole-world region";
  EXPECT_EQ(RegionCount(), 0u);
  // An appended game's region names every indexed actor.
  game_->ActorIndex().Clear();
  // An index entry is enough here: no actor called "ship" is made, so the region must take its
  // names from the index and not from live actors.
  game_->ActorIndex().Insert(String("ship.0"), ActorOffsetEntry());
  game_->SetEmbeddedGame(true);
  game_->SetGameMode(true, false);
  ASSERT_NE(DefaultRegion(), nullptr);
  EXPECT_EQ(DefaultRegion()->ActorNames().Count(), 1u);
  EXPECT_NE(DefaultRegion()->ActorNames().Find(String("ship.0")), nullptr);
}

TEST_F(GameFixture, GameWithRegionsGetsNoWholeWorldRegion) {
  // The region registers itself when it is constructed, which is why the count is 1 without any
  // further call, and clearing the game is what removes it.
  ActivationRegion* own = new ActivationRegion();
  own->SetRectangle(0, 0, 50, 50);
  game_->SetGameMode(true, false);
  EXPECT_EQ(DefaultRegion(), nullptr);
  EXPECT_EQ(RegionCount(), 1u);
  game_->SetGameMode(false, false);
  EXPECT_EQ(RegionCount(), 1u) << "the game's own regions outlive game mode";
  game_->ClearGame();
  EXPECT_EQ(RegionCount(), 0u) << "clearing the game removes them";
}

TEST_F(GameFixture, EnteringGameModeCopiesTheViewTemplate) {
  FakeActor* view = MakeViewActor("view");
  view->SetTemplate(true);
  game_->SetGameMode(true, false);
  Actor* copy = Adopt(game_->GetViewActor());
  ASSERT_NE(copy, nullptr);
  // The template itself must stay out of play, so that what happens to the running view does not
  // change the start of the next run.
  EXPECT_NE(copy, view);
  EXPECT_TRUE(copy->IsView());
  EXPECT_TRUE(copy->IsActive());
  EXPECT_EQ(game_->FindActorOffset(String("view.0"), false), 1u)
      << "the templates are filed as the running game's actors";
}

// ---------------------------------------------------------------------------
// Construction and settings

TEST_F(GameFixture, ConstructionSetsTheHandheldDefaults) {
  EXPECT_EQ(game_->ScreenWidthSetting(), 240);
  EXPECT_EQ(game_->ScreenHeightSetting(), 320);
  EXPECT_EQ(game_->FrameRate(), 30);
  EXPECT_EQ(game_->AudioFrequency(), 44100);
  EXPECT_EQ(game_->Stereo(), 1);
  EXPECT_EQ(game_->Channels(), 8);
  EXPECT_TRUE(game_->ShowMouse());
  EXPECT_FALSE(game_->IsGameMode());
  int frequency = 0;
  Uint16 format = 0;
  int channels = 0;
  ASSERT_NE(Mix_QuerySpec(&frequency, &format, &channels), 0);
  EXPECT_EQ(frequency, 44100);
  EXPECT_EQ(format, 0x8010);
  EXPECT_EQ(channels, 2);
  // With -1 the mixer only reports how many channels it has and changes nothing.
  EXPECT_EQ(Mix_AllocateChannels(-1), 8);
}

TEST_F(GameFixture, DefaultKeyMapSendsTheDirectionKeysToTheArrows) {
  game_->SetGameMode(true, false);
  const std::pair<int32_t, int32_t> expected[] = {{kKeyPocketUp, SDLK_UP},
                                                  {kKeyPocketDown, SDLK_DOWN},
                                                  {kKeyPocketLeft, SDLK_LEFT},
                                                  {kKeyPocketRight, SDLK_RIGHT},
                                                  {kKeyPocketStart, kKeyPocketStart},
                                                  {kKeyPocketAux8, kKeyPocketAux8},
                                                  {kKeyAnyKey, kKeyAnyKey}};
  // The direction keys have arrow targets by default. The other keys listed have no target, so the
  // lookup gives them back unchanged.
  for (const auto& [from, to] : expected) {
    EXPECT_EQ(game_->MapGameKey(from), to) << from;
  }
}

TEST_F(GameFixture, OnlyAChangedFrequencyOrStereoReopensTheAudioDevice) {
  GameSettings settings;
  settings.channels = 16;
  game_->ApplySettings(240, 320, 30, settings);
  EXPECT_EQ(Mix_AllocateChannels(-1), 8) << "the channel count alone reallocates nothing";
  // The new count is stored but not applied. It takes effect when the device is next opened, which
  // is why the mixer has 16 channels only after the frequency changes below.
  EXPECT_EQ(game_->Channels(), 16);
  settings.audioFrequency = 22050;
  game_->ApplySettings(240, 320, 30, settings);
  int frequency = 0;
  Uint16 format = 0;
  int channels = 0;
  ASSERT_NE(Mix_QuerySpec(&frequency, &format, &channels), 0);
  EXPECT_EQ(frequency, 22050);
  EXPECT_EQ(Mix_AllocateChannels(-1), 16);
  EXPECT_EQ(game_->AudioFrequency(), 22050);
}

// A game may store any 16-bit frequency; the device runs at one SDL serves
// well, while the settings keep what the game stored.
TEST_F(GameFixture, AudioDeviceFrequencyStaysWithinTheServedRange) {
  struct Row {
    const char* name;
    uint16_t stored;
    int device;
  };
  const Row rows[] = {
      {"one hertz", 1, 8000},
      {"just below the range", 7999, 8000},
      {"lowest served", 8000, 8000},
      {"common rate", 22050, 22050},
      {"highest a game can store", 65535, 65535},
  };
  for (const Row& row : rows) {
    // Each row starts from fresh settings that differ in nothing but the frequency.
    GameSettings settings;
    settings.audioFrequency = row.stored;
    game_->ApplySettings(240, 320, 30, settings);
    int frequency = 0;
    Uint16 format = 0;
    int channels = 0;
    ASSERT_NE(Mix_QuerySpec(&frequency, &format, &channels), 0) << row.name;
    // The lower end is raised to 8000, so 1 and 7999 both open at 8000. The upper end needs no cut
    // here, since 65535, the largest 16-bit value, is served as it is.
    EXPECT_EQ(frequency, row.device) << row.name;
    EXPECT_EQ(game_->AudioFrequency(), row.stored) << row.name;
  }
}

TEST_F(GameFixture, AudioReopeningKeepsAnEarlierErrorText) {
  GameSettings settings;
  // Differs from the 44100 the game was built with, so the device really is reopened while the
  // error text is waiting.
  settings.audioFrequency = 11025;
  SDL_SetError("a short read before the settings");
  game_->ApplySettings(240, 320, 30, settings);
  EXPECT_STREQ(SDL_GetError(), "a short read before the settings");
  SDL_ClearError();
  // A changed stereo setting forces a second reopening, this time with no error waiting, and it
  // must not leave a text of its own behind.
  settings.stereo = 0;
  game_->ApplySettings(240, 320, 30, settings);
  EXPECT_STREQ(SDL_GetError(), "");
}

TEST_F(GameFixture, ViewActorFollowsTheSettingsScreenSize) {
  // A real view actor and not the fixture's fake one, so the area node that the settings resize is
  // the engine's own. The test deletes it at the end.
  Actor* view = new Actor(String("view"), nullptr, kViewActor, 0, 0, false, nullptr);
  view->SetPosition(5, 6, false);
  GameSettings settings;
  settings.viewFlag = 0;
  game_->ApplySettings(200, 300, 30, settings);
  ASSERT_NE(view->GetAreaNode(), nullptr);
  EXPECT_EQ(view->GetAreaNode()->GetWidth(), 200);
  EXPECT_EQ(view->GetAreaNode()->GetHeight(), 300);
  EXPECT_EQ(view->GetAreaNode()->GetX(0), 5) << "a view flag of 0 keeps the place";
  settings.viewFlag = 1;
  game_->ApplySettings(241, 321, 30, settings);
  // A view flag of 1 centers the view on the origin. Halving drops the remainder: 241 / 2 gives
  // 120 and 321 / 2 gives 160, and both are then negated.
  EXPECT_EQ(view->GetAreaNode()->GetX(0), -120);
  EXPECT_EQ(view->GetAreaNode()->GetY(0), -160);
  delete view;
}

TEST_F(GameFixture, VideoModeIsSixteenBitsAndKeptWhenUnchanged) {
  SDL_Surface* before = SDL_GetVideoSurface();
  // The size asked for is the current one, so the same surface has to come back; a new one would
  // leave earlier pointers to it stale.
  EXPECT_TRUE(game_->SetVideoMode(before, 240, 320));
  EXPECT_EQ(SDL_GetVideoSurface(), before);
  ASSERT_TRUE(game_->SetVideoMode(before, 320, 240));
  // Fetched again because setting another mode may replace the surface, after which the old
  // pointer must not be read.
  SDL_Surface* after = SDL_GetVideoSurface();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->format->BitsPerPixel, 16);
  EXPECT_EQ(after->w, 320);
  // The engine keeps its own screen size and surface pointer, so these have to be updated together
  // with SDL's mode.
  EXPECT_EQ(engine_->ScreenWidth(), 320);
  EXPECT_EQ(engine_->GetScreen(), after);
  EXPECT_FALSE(game_->VideoFailed());
}

TEST_F(GameFixture, ResizeEventSetsTheVideoModeOnlyWithoutAnAppendedGame) {
  SDL_Event event = UserEvent(SDL_VIDEORESIZE);
  event.resize.w = 200;
  event.resize.h = 160;
  game_->SetEmbeddedGame(true);
  EXPECT_TRUE(Dispatch(event));
  // With an appended game the event is accepted but ignored, and the width stays at the 240 the
  // fixture started with.
  EXPECT_EQ(SDL_GetVideoSurface()->w, 240);
  game_->SetEmbeddedGame(false);
  EXPECT_TRUE(Dispatch(event));
  EXPECT_EQ(SDL_GetVideoSurface()->w, 200);
  EXPECT_EQ(SDL_GetVideoSurface()->h, 160);
}

TEST_F(GameFixture, ClearGameForgetsTheGamesRegistries) {
  ASSERT_TRUE(game_->AddTimer(String("tick"), 100, -10, 2, 0));
  game_->UserVariableTypes().Insert(String("score"), 0);
  game_->SetGameKey(kKeyPocketUp, 'u');
  game_->ClearGame();
  EXPECT_EQ(game_->FindTimerSpec(String("tick")), nullptr);
  EXPECT_EQ(game_->UserVariableTypes().Count(), 0u);
  game_->SetGameMode(true, false);
  // The game's 'u' is gone and the default target is back, so clearing restores the default key
  // map instead of leaving the map empty.
  EXPECT_EQ(game_->MapGameKey(kKeyPocketUp), SDLK_UP);
}

// ---------------------------------------------------------------------------
// Sound and music

// A mono 16-bit WAV file of the given number of frames of silence.
std::vector<uint8_t> WavBytes(uint32_t frames, uint32_t rate = 22050) {
  // A mono frame of 16 bits takes two bytes, so 44100 frames make 88200 bytes, which is two
  // seconds at the default rate of 22050.
  const uint32_t dataBytes = frames * 2;
  ByteWriter writer;
  WriteWaveHeader(writer, WaveFormat{1, rate, 16}, dataBytes);
  writer.Padding(dataBytes);
  return writer.Bytes();
}

// Gives each test a real sound file on disk, since the game loads sounds and music by path.
class SoundTest : public GameFixture {
protected:
  void SetUp() override {
    GameFixture::SetUp();
    char name[] = "/tmp/ludora-sound-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
    // Two seconds of silence, long enough for the sound to be still playing when a test asks the
    // mixer about it.
    const std::vector<uint8_t> bytes = WavBytes(44100);
    FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  void TearDown() override {
    // The fixture ends first and the file goes last, so the file is still there for as long as the
    // game may be reading it.
    GameFixture::TearDown();
    std::remove(path_.c_str());
  }
  String Path() const { return String(path_.c_str()); }

  std::string path_;
};

TEST_F(SoundTest, SoundPlaysOnAChannelAndIsCached) {
  EXPECT_EQ(game_->PlaySound(false, Path(), 64, 0, 0, 0), 2) << "channel 0 gives 2";
  EXPECT_EQ(Mix_Playing(0), 1);
  // The first sound still holds channel 0, so this one gets channel 1 and the result is 1 + 2 = 3.
  // The offset of 2 keeps sounds apart from 0, a failure, and 1, started music.
  EXPECT_EQ(game_->PlaySound(false, Path(), 64, 3, 0, 100), 3);
  // Both plays name the same file, so the second one reuses the loaded sound although its other
  // arguments differ.
  EXPECT_EQ(game_->CachedSoundCount(), 1u);
}

TEST_F(SoundTest, MissingSoundIsTriedOnce) {
  const String missing("/nonexistent/boom.wav");
  EXPECT_EQ(game_->PlaySound(false, missing, 128, 1, 0, 0), 0);
  // With the error text emptied, a second attempt to load the file would show up as a new text.
  SDL_ClearError();
  EXPECT_EQ(game_->PlaySound(false, missing, 128, 1, 0, 0), 0);
  EXPECT_STREQ(SDL_GetError(), "") << "the cached failure is not loaded again";
  // A failed load is kept as an entry of its own, which is how the second call knows not to go
  // back to the disk.
  EXPECT_EQ(game_->CachedSoundCount(), 1u);
}

TEST(SoundPanningTest, PanSplitsIntoChannelVolumes) {
  struct Row {
    int16_t pan;
    uint8_t left;
    uint8_t right;
  };
  // A positive pan lowers the left side and a negative one the right, by its size: 255 - 100 =
  // 155. For 300 the size wraps to 300 - 256 = 44, which gives 255 - 44 = 211.
  const Row rows[] = {{100, 155, 255},
                      {-100, 255, 155},
                      {0, 255, 255},
                      {300, 211, 255},  // taken modulo 256
                      {-300, 255, 211}};
  for (const Row& row : rows) {
    uint8_t left = 0;
    uint8_t right = 0;
    SoundPanning(row.pan, left, right);
    EXPECT_EQ(left, row.left) << row.pan;
    EXPECT_EQ(right, row.right) << row.pan;
  }
}

TEST(SoundLoopsTest, PlayCountIsOneLessThanTheLoops) {
  // The mixer counts the repeats after the first play, so three loops become 2. Zero and negative
  // counts give 0 and not -1, which the mixer would take as playing without end.
  EXPECT_EQ(MixerPlayCount(0), 0);
  EXPECT_EQ(MixerPlayCount(1), 0);
  EXPECT_EQ(MixerPlayCount(3), 2);
  EXPECT_EQ(MixerPlayCount(-4), 0);
}

TEST_F(SoundTest, HighPriorityMusicPlaysAtOnce) {
  EXPECT_EQ(game_->PlaySound(true, Path(), 100, 1, kHighPriorityMusic, 0), 1);
  // Music of this priority is loaded inside the call, so it can be checked at once, without
  // waiting for a thread.
  EXPECT_NE(GameTestAccess::CurrentMusic(*game_), nullptr);
  EXPECT_EQ(Mix_PlayingMusic(), 1);
  EXPECT_EQ(Mix_VolumeMusic(-1), 100);
  EXPECT_EQ(game_->PlaySound(true, String("/nonexistent/song.wav"), 100, 1, 0, 0), 0);
}

TEST_F(SoundTest, LowerPriorityMusicLoadsOnAThread) {
  // The result 1 comes back while the load may still be going on, so it says that the music was
  // accepted, not that it is playing.
  EXPECT_EQ(game_->PlaySound(true, Path(), 90, 2, kLowPriorityMusic, 0), 1);
  EXPECT_EQ(game_->PlaySound(true, Path(), 80, 2, kMediumPriorityMusic, 0), 1);
  // The loads have to be finished before the next checks; until then the current music may be
  // unset or about to change.
  game_->WaitForMusicThreads();
  EXPECT_EQ(GameTestAccess::MusicThreadCount(*game_), 0u);
  EXPECT_NE(GameTestAccess::CurrentMusic(*game_), nullptr);
  EXPECT_EQ(Mix_PlayingMusic(), 1);
}

TEST_F(SoundTest, GameGoesOnlyAfterItsMusicThreads) {
  // Several loads are started without waiting, so that leaving game mode is likely to meet threads
  // still at work.
  for (int i = 0; i < 4; ++i) {
    game_->PlaySound(true, Path(), 90, 1, kLowPriorityMusic, 0);
  }
  game_->SetGameMode(true, false);
  game_->SetGameMode(false, false);
  EXPECT_EQ(GameTestAccess::MusicThreadCount(*game_), 0u);
  // Leaving game mode has to wait for the loads before it frees the music; a thread finishing
  // later would set it again.
  EXPECT_EQ(GameTestAccess::CurrentMusic(*game_), nullptr);
  game_->PlaySound(true, Path(), 90, 1, kMediumPriorityMusic, 0);
  // The destructor waits for the thread before it frees the music.
}

TEST_F(SoundTest, LeavingGameModeRestoresVolumeAndPanning) {
  game_->SetGameMode(true, false);
  for (int channel = 0; channel < 8; ++channel) {
    // Every channel is made quiet, including those that play nothing, because the restore has to
    // cover them all.
    Mix_Volume(channel, 10);
  }
  Mix_VolumeMusic(5);
  game_->PlaySound(false, Path(), 64, 1, 0, 0);
  game_->SetGameMode(false, false);
  for (int channel = 0; channel < 8; ++channel) {
    // 128 is the mixer's full volume, and passing -1 asks for the volume without changing it.
    EXPECT_EQ(Mix_Volume(channel, -1), 128) << channel;
  }
  EXPECT_EQ(Mix_VolumeMusic(-1), 128);
  EXPECT_EQ(game_->CachedSoundCount(), 0u);
}

TEST_F(SoundTest, LeavingGameModeWithTheDeviceClosedTouchesNoChannel) {
  game_->SetGameMode(true, false);
  // Closes the device behind the game's back, so leaving game mode has to notice that no channels
  // exist before it resets their volume.
  Mix_CloseAudio();
  game_->SetGameMode(false, false);
  // Opening again for the fixture's closing call.
  EXPECT_EQ(Mix_OpenAudio(22050, 0x8010, 2, 512), 0);
}

// ---------------------------------------------------------------------------
// Cursor

TEST_F(GameFixture, CursorSpriteReplacesTheSystemCursor) {
  engine_->GetResourceStore()->Add(new SpriteResource(String("hand")));
  CursorSpec cursor;
  cursor.spriteName = String("hand");
  DrawCursor(engine_, &cursor, 30, 40, false);
  // The cursor's scene node carries the name of its sprite, so it can be found in the tree after
  // the first draw.
  SceneNode* node = engine_->GetSceneTree()->FindByName(String("hand"));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetX(0), 30);
  EXPECT_EQ(node->GetY(0), 40);
  // In this scene a greater depth is nearer to the front, so this large value puts the cursor over
  // the actors.
  EXPECT_EQ(node->GetDepth(), 0xffff);
  // The cursor sits right under the stylus, so if it could be hit it would take the clicks meant
  // for the actors below it.
  EXPECT_FALSE(node->IsHitTestable());
  EXPECT_NE(node->GetVisible(0), 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  // A null cursor hides the sprite and gives the system cursor back. The node stays in the tree,
  // which is why it can still be read on the next line.
  DrawCursor(engine_, nullptr, 0, 0, false);
  EXPECT_EQ(node->GetVisible(0), 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  CursorSpec unknown;
  unknown.spriteName = String("no such sprite");
  // A name with no sprite in the store falls back to the system cursor, so the player is not left
  // without one.
  DrawCursor(engine_, &unknown, 0, 0, false);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  // The nodes show the store's sprites, so they go before a new store.
  RemoveCursorNodes(engine_);
  EXPECT_EQ(engine_->GetSceneTree()->FindByName(String("hand")), nullptr);
}

TEST(CursorSpecTest, ReadsNameValuesAndAnimateFlag) {
  // This setting is shared by the whole process, so it is set here to have the name read as the
  // plain text written below.
  SetScrambledStrings(false);
  ByteWriter writer;
  WriteLengthPrefixedString(writer, "hand");
  // Four 16-bit values and two single bytes. The values are read as signed, so 0xFFFF comes back
  // as -1.
  writer.U16(1).U16(0xFFFF).U16(7).U16(0).U8(1).U8(9);
  StreamHandle stream = writer.OpenStream();
  CursorSpec cursor;
  ASSERT_TRUE(cursor.Read(stream.get()));
  EXPECT_STREQ(cursor.spriteName.Text(), "hand");
  EXPECT_EQ(cursor.values[0], 1);
  EXPECT_EQ(cursor.values[1], -1);
  EXPECT_EQ(cursor.values[2], 7);
  EXPECT_EQ(cursor.animate, 1);
  // The reader has to consume the whole record, including the last byte, which no check reads by
  // value; otherwise whatever follows in a game file would be read from the wrong place.
  EXPECT_EQ(SDL_RWtell(stream.get()), static_cast<int>(writer.Size()));

  ByteWriter shortRecord;
  WriteLengthPrefixedString(shortRecord, "hand");
  // One of the four values is present, so the stream ends in the middle of the record.
  shortRecord.U16(1);
  StreamHandle truncated = shortRecord.OpenStream();
  // Cleared so that the text checked below must come from the failed read.
  SDL_ClearError();
  EXPECT_FALSE(cursor.Read(truncated.get()));
  EXPECT_STRNE(SDL_GetError(), "");
}

}  // namespace
