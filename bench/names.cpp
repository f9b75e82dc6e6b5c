// Cost of the names a game gives its scripts: games of N pieces of global
// code (`int gK = 1;`, compiled at load because the view's script needs the
// first), of N pieces that each define a function, of N user variables with
// 50 rocks, and of N actor variables, at
// N = 10,000, 20,000 and 40,000. Each game plays in a process of its own, as
// the player plays it: load is the time to open the game and play its first
// frame, quit the time from the end of that frame to the end of the process
// (leaving game mode, taking the game down and the process's own exit). The
// last column is the growth of each figure from the size before; a cost
// that stays about N log N grows by little more than 2 a doubling.
//
//   bench_names             the figures of every case
//   bench_names KIND N      only that game (codes, functions, user, actor),
//                           for a profiler
#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr int32_t kRocks = 50;

ActorRecordSpec Rock(int32_t index) {
  ActorRecordSpec rock = SpriteActorRecord("rock", index, (index * 7) % 220, (index / 31 * 3) % 300,
                                           {PlainAnimation("rest")}, "rest");
  rock.collisionEnabled = 0;
  return rock;
}

// The view's Draw Actor script reads the first name of the kind, so its
// compile needs what the game declares.
std::vector<uint8_t> Program(const std::string& kind, int32_t count) {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.actors.push_back(ViewActorRecord());
  std::string used;
  if (kind == "codes") {
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = "g" + std::to_string(i);
      game.file.globalCodes.push_back({"code" + std::to_string(i), "int " + name + " = 1;\n"});
    }
    used = "g0";
  } else if (kind == "functions") {
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i);
      game.file.globalCodes.push_back(
          {"code" + std::to_string(i),
           "int " + name + "() { return " + std::to_string(i) + "; }\n"});
    }
    used = "f0()";
  } else if (kind == "user") {
    for (int32_t i = 0; i < count; ++i) {
      game.file.userVariables.push_back({"u" + std::to_string(i), 0});
    }
    for (int32_t i = 0; i < kRocks; ++i) {
      game.actors.push_back(Rock(i));
    }
    used = "u0";
  } else {
    for (int32_t i = 0; i < count; ++i) {
      game.file.actorVariables.push_back({"v" + std::to_string(i), 0});
    }
    used = "v0";
  }
  EventTableSpec view;
  view.actorName = "view";
  view.records = {When(OnDrawActor(), ScriptEditorAction("exUse"))};
  game.eventTables.push_back(view);
  const StoredScriptSpec use = {"exUse", "x = x + " + used + " * 0;\n", {}, 0, std::nullopt};
  game.scripts.push_back(StoredScriptRecord(use, demo::kFormatVersion));
  return GameProgramBytes(demo::DemoResources(), game);
}

// In the child: loads and plays the first frame, writes the load time to
// the pipe, then quits as the player does and ends the process.
[[noreturn]] void Play(const std::vector<uint8_t>& program, int to) {
  auto harness = std::make_unique<GameHarness>();
  double load = -1;
  const Clock::time_point at = Clock::now();
  if (harness->StartError().empty() && harness->Load(program) && harness->Tick()) {
    load = Seconds(Clock::now() - at);
  }
  const std::string line = std::to_string(load) + "\n";
  if (write(to, line.data(), line.size()) < 0) {
    std::_Exit(2);
  }
  harness.reset();
  std::exit(0);
}

struct Figures {
  double load = -1;
  double quit = -1;
};

Figures Run(const std::string& kind, int32_t count) {
  const std::vector<uint8_t> program = Program(kind, count);
  std::fflush(stdout);
  int pipe[2];
  if (::pipe(pipe) != 0) {
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe[0]);
    Play(program, pipe[1]);
  }
  close(pipe[1]);
  Figures figures;
  char text[64] = {};
  size_t got = 0;
  ssize_t n = 0;
  while (got + 1 < sizeof text && (n = read(pipe[0], text + got, sizeof text - 1 - got)) > 0) {
    got += static_cast<size_t>(n);
    if (text[got - 1] == '\n') {
      break;
    }
  }
  const Clock::time_point at = Clock::now();
  int status = 0;
  waitpid(child, &status, 0);
  close(pipe[0]);
  if (got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    figures.load = std::atof(text);
    figures.quit = Seconds(Clock::now() - at);
  }
  return figures;
}

const char* Describe(const std::string& kind) {
  if (kind == "codes") return "global codes";
  if (kind == "functions") return "global functions";
  if (kind == "user") return "user variables, 50 rocks";
  return "actor variables";
}

}  // namespace

int main(int argc, char** argv) {
  InstallScriptBinding();
  if (argc == 3) {
    const Figures f = Run(argv[1], static_cast<int32_t>(std::atol(argv[2])));
    std::printf("%s %s: load %.3f s, quit %.3f s\n", argv[2], Describe(argv[1]), f.load, f.quit);
    return f.load < 0 ? 1 : 0;
  }
  std::printf("%-34s %10s %10s %8s %8s\n", "game", "load", "quit", "x load", "x quit");
  for (const char* kind : {"codes", "functions", "user", "actor"}) {
    Figures before;
    for (int32_t count : {10000, 20000, 40000}) {
      const Figures f = Run(kind, count);
      const std::string what = std::to_string(count) + " " + Describe(kind);
      if (f.load < 0) {
        std::printf("%-34s failed\n", what.c_str());
        before = Figures();
        continue;
      }
      std::printf("%-34s %8.3f s %8.3f s", what.c_str(), f.load, f.quit);
      if (before.load > 0) {
        std::printf(" %8.2f %8.2f", f.load / before.load, f.quit / before.quit);
      }
      std::printf("\n");
      before = f;
    }
  }
  return 0;
}
