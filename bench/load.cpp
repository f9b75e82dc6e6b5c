// Cost of bringing many actors, or a long text, into a game: loading games
// of 1,000, 10,000 and 100,000 sprite actors that take no part in
// collisions (the player opening the game and creating every actor of the
// region that covers the world), one script run that creates 100,000
// actors, and loading a text actor of 65,000 characters (one scene node a
// character). Each case also times the frame that follows, which draws what
// was brought in. The games are written with the game-data writer on the
// demo's resources and played headless.
//
//   bench_load            the figures of every case
//   bench_load load N     only the loading of N actors (for a profiler)
//   bench_load create N   only the script run creating N actors
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "binding/script_binding.h"
#include "engine/actor.h"
#include "tests/engine/game_harness.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kSpace = 32;
constexpr int32_t kScriptCreated = 100000;
constexpr int32_t kTextLength = 65000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A rock that meets nothing, somewhere on the screen.
ActorRecordSpec Rock(int32_t index) {
  ActorRecordSpec rock = SpriteActorRecord("rock", index, (index * 7) % 220, (index / 31 * 3) % 300,
                                           {PlainAnimation("rest")}, "rest");
  rock.collisionEnabled = 0;
  rock.depth = static_cast<uint32_t>(index % 4);
  return rock;
}

GameSpec BaseGame() {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.actors.push_back(ViewActorRecord());
  return game;
}

std::vector<uint8_t> RocksProgram(int32_t rocks) {
  GameSpec game = BaseGame();
  for (int32_t i = 0; i < rocks; ++i) {
    game.actors.push_back(Rock(i));
  }
  return GameProgramBytes(demo::DemoResources(), game);
}

// One rock, and a ship whose space key runs a script that creates the
// rocks.
std::vector<uint8_t> MakerProgram(int32_t rocks) {
  GameSpec game = BaseGame();
  game.actors.push_back(Rock(0));
  game.actors.push_back(SpriteActorRecord("ship", 0, 100, 100, {PlainAnimation("fly")}, "fly"));
  EventTableSpec table;
  table.actorName = "ship";
  table.records = {When(OnKeyDown(kSpace, true), ScriptEditorAction("exMake"))};
  game.eventTables = {table};
  StoredScriptSpec make;
  make.name = "exMake";
  make.text = "int i;\nfor (i = 0; i < " + std::to_string(rocks) +
              "; i++) CreateActor(\"rock\", \"rest\", \"(none)\", \"(none)\", (i * 7) % 220, "
              "(i / 31 * 3) % 300, true);";
  game.scripts = {StoredScriptRecord(make, demo::kFormatVersion)};
  return GameProgramBytes(demo::DemoResources(), game);
}

std::vector<uint8_t> TextProgram(int32_t length) {
  GameSpec game = BaseGame();
  std::string text;
  for (int32_t i = 0; i < length; ++i) {
    text += static_cast<char>('A' + i % 26);
  }
  game.actors.push_back(TextActorRecord("title", 16, 16, text, "text"));
  return GameProgramBytes(demo::DemoResources(), game);
}

struct Figures {
  double bring = -1;  // seconds to load, or to run the creating script
  double frame = -1;  // seconds of the frame after
  size_t count = 0;   // actors of the name afterwards
};

void Print(const char* what, const Figures& f) {
  if (f.bring < 0) {
    std::printf("%-34s failed: %s\n", what, SDL_GetError());
    return;
  }
  std::printf("%-34s %9.3f s %9.3f s %9zu\n", what, f.bring, f.frame, f.count);
}

Figures Load(const std::vector<uint8_t>& program, const char* counted) {
  Figures figures;
  GameHarness harness;
  if (!harness.StartError().empty()) {
    return figures;
  }
  Clock::time_point at = Clock::now();
  if (!harness.Load(program)) {
    return figures;
  }
  figures.bring = Seconds(Clock::now() - at);
  at = Clock::now();
  harness.Tick();
  figures.frame = Seconds(Clock::now() - at);
  figures.count = harness.CountNamed(counted);
  return figures;
}

Figures Create(int32_t rocks) {
  Figures figures;
  GameHarness harness;
  if (!harness.StartError().empty() || !harness.Load(MakerProgram(rocks))) {
    return figures;
  }
  harness.Tick();
  Clock::time_point at = Clock::now();
  harness.KeyDown(kSpace);
  figures.bring = Seconds(Clock::now() - at);
  at = Clock::now();
  harness.Tick();
  figures.frame = Seconds(Clock::now() - at);
  figures.count = harness.CountNamed("rock");
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  InstallScriptBinding();
  if (argc == 3) {
    const std::string which = argv[1];
    const int32_t count = static_cast<int32_t>(std::atol(argv[2]));
    if (which == "load") {
      Print("actors loaded", Load(RocksProgram(count), "rock"));
    } else if (which == "create") {
      Print("actors created by a script", Create(count));
    }
    return 0;
  }
  std::printf("%-34s %11s %11s %9s\n", "case", "bring in", "next frame", "actors");
  for (int32_t rocks : {1000, 10000, 100000}) {
    const std::string what = std::to_string(rocks) + " actors loaded";
    Print(what.c_str(), Load(RocksProgram(rocks), "rock"));
  }
  Print("100000 actors created by a script", Create(kScriptCreated));
  Print("a text of 65000 characters loaded", Load(TextProgram(kTextLength), "title"));
  return 0;
}
