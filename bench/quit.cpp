// Cost of ending a large game, the work a quit request waits for: games of
// 10,000 and 100,000 sprite actors each the parent of the next (a chain as
// deep as the game is large) and of 100,000 actors side by side under the
// axis. Each case loads the game, plays one frame, then times leaving game
// mode and taking the game down, as the player does when it quits. The
// growth from 10,000 to 100,000 chained actors shows whether the clean-up
// stays linear in the number of actors. A chain of 10,000 that the view's
// Draw Actor closes into a ring every frame times two frames and the end.
// A last case plays the demo with a
// Draw Actor script that makes 100,000 rocks in its first frame, all
// touching, with SDL's quit event two seconds into that frame, as a player
// closed while it works: it times that frame (how soon it stops), the next
// one and the end.
//
//   bench_quit            the figures of every case
//   bench_quit chain N    only a chain of N actors (for a profiler)
//   bench_quit flat N     only N actors side by side
//   bench_quit ring N     only a chain of N that Change Parent closes into a
//                         ring every frame
//   bench_quit flood N    only the demo that makes N rocks by script
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "binding/script_binding.h"
#include "tests/engine/game_harness.h"
#include "tools/demo_game.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A rock that meets nothing; in a chain each one is the child of the one
// before, so the chain is as deep as it is long.
ActorRecordSpec Rock(int32_t index, bool chained) {
  ActorRecordSpec rock =
      SpriteActorRecord("rock", index, chained ? 1 : (index * 7) % 220,
                        chained ? 1 : (index / 31 * 3) % 300, {PlainAnimation("rest")}, "rest");
  rock.collisionEnabled = 0;
  if (chained && index > 0) {
    rock.parentName = "rock." + std::to_string(index - 1);
  }
  return rock;
}

// A ring closes the chain every frame: the view's Draw Actor asks that the
// first rock hang under the last.
std::vector<uint8_t> RocksProgram(int32_t rocks, bool chained, bool ring = false) {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.actors.push_back(ViewActorRecord());
  for (int32_t i = 0; i < rocks; ++i) {
    game.actors.push_back(Rock(i, chained));
  }
  if (ring) {
    EventTableSpec view;
    view.actorName = "view";
    view.records = {
        When(OnDrawActor(), ChangeParentAction("rock.0", "rock." + std::to_string(rocks - 1)))};
    game.eventTables.push_back(view);
  }
  return GameProgramBytes(demo::DemoResources(), game);
}

// The demo whose hunter, in its first frame, makes that many rocks at once.
std::vector<uint8_t> FloodProgram(int32_t rocks) {
  GameSpec game = demo::DemoGame();
  game.file.globalCodes.push_back({"flood", "int flooded = 0;\n"});
  for (EventTableSpec& table : game.eventTables) {
    if (table.actorName == "hunter") {
      table.records.push_back(When(OnDrawActor(), ScriptEditorAction("flood")));
    }
  }
  const StoredScriptSpec flood = {
      "flood",
      "int i;\n"
      "if (!flooded)\n"
      "{\n"
      "    flooded = 1;\n"
      "    for (i = 0; i < " +
          std::to_string(rocks) +
          "; i++) CreateActor(\"rock\", \"rest\", \"\", \"\", 20 + i % 190, 20 + i % 270, 1);\n"
          "}\n",
      {"rock"},
      0,
      std::nullopt};
  game.scripts.push_back(StoredScriptRecord(flood, demo::kFormatVersion));
  return GameProgramBytes(demo::DemoResources(), game);
}

struct Figures {
  double load = -1;   // seconds to open the game
  double frame = -1;  // seconds of the first frame
  double next = -1;   // seconds of the second frame, when timed
  double end = -1;    // seconds to leave game mode and take the game down
  size_t count = 0;   // actors of the name in play
};

enum class Layout { kChained, kFlat, kFlood, kRing };

Uint32 AskToQuit(Uint32, void*) {
  SDL_Event event{};
  event.type = SDL_QUIT;
  SDL_PushEvent(&event);
  return 0;
}

Figures Run(int32_t rocks, Layout layout) {
  Figures figures;
  auto harness = std::make_unique<GameHarness>();
  if (!harness->StartError().empty()) {
    return figures;
  }
  const std::vector<uint8_t> program =
      layout == Layout::kFlood
          ? FloodProgram(rocks)
          : RocksProgram(rocks, layout != Layout::kFlat, layout == Layout::kRing);
  Clock::time_point at = Clock::now();
  if (!harness->Load(program)) {
    return figures;
  }
  figures.load = Seconds(Clock::now() - at);
  // The demo's flood plays as in the player until a quit request comes:
  // SDL's quit event two seconds into its first frame.
  SDL_TimerID quit = nullptr;
  if (layout == Layout::kFlood) {
    quit = SDL_AddTimer(2000, AskToQuit, nullptr);
  }
  at = Clock::now();
  harness->Tick();
  figures.frame = Seconds(Clock::now() - at);
  if (quit != nullptr) {
    SDL_RemoveTimer(quit);
  }
  if (layout == Layout::kFlood || layout == Layout::kRing) {
    at = Clock::now();
    harness->Tick();
    figures.next = Seconds(Clock::now() - at);
  }
  figures.count = harness->CountNamed("rock");
  at = Clock::now();
  harness.reset();
  figures.end = Seconds(Clock::now() - at);
  return figures;
}

void Print(const std::string& what, const Figures& f) {
  if (f.end < 0) {
    std::printf("%-30s failed: %s\n", what.c_str(), SDL_GetError());
    return;
  }
  std::printf("%-30s %9.3f s %9.3f s ", what.c_str(), f.load, f.frame);
  if (f.next >= 0) {
    std::printf("%9.3f s ", f.next);
  } else {
    std::printf("%11s ", "-");
  }
  std::printf("%9.3f s %9zu\n", f.end, f.count);
}

}  // namespace

int main(int argc, char** argv) {
  InstallScriptBinding();
  if (argc == 3) {
    const std::string which = argv[1];
    const int32_t count = static_cast<int32_t>(std::atol(argv[2]));
    if (which == "flood") {
      Print("demo making " + std::to_string(count) + " rocks", Run(count, Layout::kFlood));
    } else if (which == "ring") {
      Print(std::to_string(count) + " chained in a ring", Run(count, Layout::kRing));
    } else if (which == "chain") {
      Print(std::to_string(count) + " chained actors", Run(count, Layout::kChained));
    } else {
      Print(std::to_string(count) + " actors", Run(count, Layout::kFlat));
    }
    return 0;
  }
  std::printf("%-30s %11s %11s %11s %11s %9s\n", "case", "load", "first frame", "second", "end",
              "actors");
  Print("10000 chained actors", Run(10000, Layout::kChained));
  Print("100000 chained actors", Run(100000, Layout::kChained));
  Print("100000 actors", Run(100000, Layout::kFlat));
  Print("10000 chained in a ring", Run(10000, Layout::kRing));
  Print("demo making 100000 rocks", Run(100000, Layout::kFlood));
  return 0;
}
