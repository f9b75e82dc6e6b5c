// What a game's size costs the player: games of growing size appended to
// the player and played headless, one child process at a time, each pinned
// to one core. For every kind of large game it prints the load (from the
// process's start to the end of its first frame), the quit after SIGTERM in
// play, and the quit after SIGTERM halfway through the load, at 10,000,
// 20,000, 40,000 and 80,000 (65,000 where the game file counts the things in
// 16 bits; from 5,000 to 40,000 for the games of tables and scripts), with
// the growth per doubling of the size since the size before. A growth above
// 2.3 (worse than about N log N) or a quit slower than a second is marked
// FAIL, and so is a game of N actors with a script each whose load at 40,000
// takes more than 5 times that of the same game with a plain action in place
// of each script. The quit during the load is judged by the second
// alone: the signal lands at another point of each load, and where the load
// cannot stop the player ends it after a fixed delay, so its growth says
// nothing of the game's size. Then it plays games that keep the player busy in
// one long phase (a script's loop of slow engine or library calls, one long
// engine call, a fan-out of activation events, a large compile at load, the
// end of many timers, the player shown in edit mode) and prints how long
// each takes from SIGTERM to its exit.
//
// The games tell the end of their first frame themselves: the view's Draw
// Actor script writes a line on the player's standard output (a pipe to
// this program) in the second frame, which at the games' 100 frames a second
// starts at most a timer tick after the first ends; in the busy games the
// line comes just before the phase begins. Every child is killed after a
// limit, and the figure then reads "killed after" that limit; a kind whose
// load was killed is not tried at the sizes above.
//
//   bench_sizes [options]             every kind and every phase
//   bench_sizes [options] KIND N      one kind at one size, e.g. names 40000
//   bench_sizes [options] KIND...     those kinds at every size, e.g.
//                                     tables scripts viewscripts
//   bench_sizes [options] phase NAME  one busy phase, e.g. phase moveto
//   bench_sizes write KIND N FILE     writes that game (to run it under a
//                                     profiler); "write phase NAME FILE" too
//   bench_sizes list                  the kinds and the phases
//
// Options: --limit S   the hard kill of a load or a phase, in seconds (20)
//          --cpu K     the core the child runs on (default: the last one
//                      this program may use); --cpu none leaves it free
//          --repeats R plays each case R times and gives the medians (3;
//                      a run of more than 3 s is not repeated)
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/child_process.h"
#include "tools/demo_game.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"
#include "tools/program_writer.h"
#include "tools/region_writer.h"
#include "tools/script_writer.h"
#include "tools/sprite_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr int32_t kSizes[] = {10000, 20000, 40000, 80000};
// The worst growth a doubling may show, about that of N log N.
constexpr double kWorstGrowth = 2.3;
// The longest a quit may take.
constexpr double kQuitPromise = 1.0;
// Below this a figure is mostly the process's start or the scheduler's
// noise, and its growth is shown but not judged.
constexpr double kNoiseFloor = 0.1;
// How long a game plays after its first frame before SIGTERM.
constexpr auto kPlayBeforeQuit = std::chrono::milliseconds(200);
// How long a quit may take before the child is killed.
constexpr double kQuitLimit = 10.0;
constexpr int32_t kFrameRate = 100;

struct Options {
  double limit = 20.0;
  int cpu = -2;  // -2: the last allowed core, -1: none
  int repeats = 3;
};
Options options;

// ---------------------------------------------------------------------------
// The games

// The line the game writes on its standard output, through the script
// library, when the measured part begins or the load has ended.
constexpr const char* kMarkLine = "bench mark";

GlobalCodeSpec MarkCode() {
  return {"benchMark",
          "int benchFrames = 0;\n"
          "void BenchMark(void)\n"
          "{\n"
          "    FILE *out = fopen(\"/dev/stdout\", \"w\");\n"
          "    if (out) { fputs(\"" +
              std::string(kMarkLine) +
              "\\n\", out); fclose(out); }\n"
              "}\n"};
}

// A game whose view says so in its Draw Actor of the given frame and then
// runs the phase (declarations first, as C wants them).
GameSpec MarkedGame(int markFrame = 2, const std::string& declarations = "",
                    const std::string& phase = "") {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = kFrameRate;
  game.file.caption = "Sizes";
  game.file.globalCodes.push_back(MarkCode());
  game.actors.push_back(ViewActorRecord());
  const std::string text = declarations +
                           "benchFrames++;\nif (benchFrames == " + std::to_string(markFrame) +
                           ")\n{\n    BenchMark();\n" + phase + "}\n";
  game.scripts.push_back(
      StoredScriptRecord({"exBenchMark", text, {}, 0, std::nullopt}, demo::kFormatVersion));
  EventTableSpec view;
  view.actorName = "view";
  view.records = {When(OnDrawActor(), ScriptEditorAction("exBenchMark"))};
  game.eventTables.push_back(view);
  return game;
}

// A still sprite that meets nothing, spread over the screen.
ActorRecordSpec Sprite(const std::string& name, int32_t clone, int32_t index) {
  ActorRecordSpec actor = SpriteActorRecord(name, clone, (index * 7) % 220, (index / 31 * 3) % 300,
                                            {PlainAnimation("rest")}, "rest");
  actor.collisionEnabled = 0;
  return actor;
}

void AddRocks(GameSpec& game, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    game.actors.push_back(Sprite("rock", i, i));
  }
}

// A small sprite resource that no actor shows.
ResourceEntrySpec UnusedSprite(const std::string& name, int32_t id,
                               const ResourceStoreBuilder& store) {
  ImageSpec image;
  image.width = 2;
  image.height = 1;
  LineSpec line;
  line.segments.push_back(SolidSegment(0, 1, Pixel565(200, 100, 50)));
  image.lines.push_back(line);
  AnimationSpec animation;
  animation.name = "rest";
  animation.id = 1;
  animation.frames.push_back(image);
  SpriteSpec sprite;
  sprite.name = name;
  sprite.id = id;
  sprite.animations.push_back(animation);
  ResourceEntrySpec entry;
  entry.name = name;
  entry.type = kWrittenSpriteType;
  entry.body = SpritePayload(sprite, store.ImageLevel(), store.StringForm());
  return entry;
}

struct Kind {
  const char* name;
  const char* what;
  // Adds the game's N things; may add resources to the store.
  void (*build)(GameSpec& game, ResourceStoreBuilder& store, int32_t n);
  // The game file counts some things in 16 bits: the largest size tried
  // instead of 80,000.
  int32_t largest = 0;
  // Games whose things are heavy start at half the usual size, so that
  // they end at 40,000.
  bool fromHalf = false;
};

constexpr int32_t kSixteenBitLargest = 65000;

// The script each scripted thing runs: it reads an engine variable and
// would write an actor variable, so that a run binds the event actor.
constexpr const char* kThingScript = "if (frame < 0) x = x + 1;";

// N sprites of distinct names, each with an event table of its own whose
// Draw Actor does what the record the caller makes for the index says.
void AddActorsWithTables(GameSpec& game, int32_t n, const std::string& prefix,
                         const std::function<ActionRecordSpec(int32_t)>& record) {
  for (int32_t i = 0; i < n; ++i) {
    const std::string name = prefix + std::to_string(i);
    game.actors.push_back(Sprite(name, 0, i));
    EventTableSpec table;
    table.actorName = name;
    table.records = {When(OnDrawActor(), record(i))};
    game.eventTables.push_back(table);
  }
}

// A stored script of its own for the thing of that index.
ActionRecordSpec ScriptOfItsOwn(GameSpec& game, int32_t index) {
  const std::string name = "exThing" + std::to_string(index);
  game.scripts.push_back(
      StoredScriptRecord({name, kThingScript, {}, 0, std::nullopt}, demo::kFormatVersion));
  return ScriptEditorAction(name);
}

const Kind kKinds[] = {
    {"names", "sprite actors of distinct names",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) {
       for (int32_t i = 0; i < n; ++i) {
         game.actors.push_back(Sprite("r" + std::to_string(i), 0, i));
       }
     }},
    {"copies", "copies of one sprite actor",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) { AddRocks(game, n); }},
    {"animations", "animations of one actor",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) {
       std::vector<ActorAnimationSpec> animations;
       for (int32_t i = 0; i < n; ++i) {
         animations.push_back(PlainAnimation("a" + std::to_string(i)));
       }
       ActorRecordSpec ship = SpriteActorRecord("ship", 0, 100, 100, std::move(animations), "a0");
       ship.collisionEnabled = 0;
       game.actors.push_back(ship);
     },
     kSixteenBitLargest},
    {"codes", "global codes",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) {
       for (int32_t i = 0; i < n; ++i) {
         const std::string name = "g" + std::to_string(i);
         game.file.globalCodes.push_back({name, "int " + name + " = 1;\n"});
       }
     },
     kSixteenBitLargest},
    {"uservars", "user variables, 50 rocks",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) {
       for (int32_t i = 0; i < n; ++i) {
         game.file.userVariables.push_back({"u" + std::to_string(i), 0});
       }
       AddRocks(game, 50);
     },
     kSixteenBitLargest},
    {"actorvars", "actor variables",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) {
       for (int32_t i = 0; i < n; ++i) {
         game.file.actorVariables.push_back({"v" + std::to_string(i), 0});
       }
     },
     kSixteenBitLargest},
    {"resources", "unused sprite resources",
     [](GameSpec&, ResourceStoreBuilder& store, int32_t n) {
       for (int32_t i = 0; i < n; ++i) {
         store.Add(UnusedSprite("s" + std::to_string(i), 100 + i, store));
       }
     }},
    // Plain areas, so that the chain's own cost shows apart from that of
    // the sprites of distinct names above.
    {"chain", "deep chain of names, the view alone in play",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) {
       for (int32_t i = 0; i < n; ++i) {
         ActorRecordSpec link;
         link.name = "c" + std::to_string(i);
         link.kind = WrittenActorKind::kPlainArea;
         link.collisionEnabled = 0;
         link.createAtStart = 0;
         if (i > 0) {
           link.parentName = "c" + std::to_string(i - 1) + ".0";
         }
         game.actors.push_back(link);
       }
     }},
    // The three below tell what scripts cost beside the tables that hold
    // them: the same actors and tables with a plain action in each, with a
    // script of its own in each, and the scripts without the actors.
    {"tables", "actors of distinct names, a table each, one action",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) {
       AddActorsWithTables(game, n, "t",
                           [](int32_t) { return ToAnteriorPositionAction(kWrittenEventActor); });
     },
     0, true},
    {"scripts", "actors of distinct names, a table and script each",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) {
       AddActorsWithTables(game, n, "s", [&game](int32_t i) { return ScriptOfItsOwn(game, i); });
     },
     0, true},
    {"viewscripts", "scripts of their own in the view's table",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) {
       EventTableSpec& view = game.eventTables.front();
       for (int32_t i = 0; i < n; ++i) {
         view.records.push_back(When(OnDrawActor(), ScriptOfItsOwn(game, i)));
       }
     },
     0, true},
    {"regions", "activation regions, one rock each",
     [](GameSpec& game, ResourceStoreBuilder&, int32_t n) {
       constexpr int32_t kSide = 20;
       for (int32_t i = 0; i < n; ++i) {
         ActorRecordSpec rock =
             SpriteActorRecord("rock", i, i * kSide + 2, 2, {PlainAnimation("rest")}, "rest");
         rock.collisionEnabled = 0;
         game.actors.push_back(rock);
         game.file.regions.push_back(
             RegionRecord(i * kSide, 0, kSide, kSide, {"rock." + std::to_string(i)}));
       }
     }},
};

const Kind* FindKind(const std::string& name) {
  for (const Kind& kind : kKinds) {
    if (name == kind.name) {
      return &kind;
    }
  }
  return nullptr;
}

std::vector<uint8_t> KindProgram(const Kind& kind, int32_t n, const std::vector<uint8_t>& player) {
  GameSpec game = MarkedGame();
  ResourceStoreBuilder store = demo::DemoResources();
  kind.build(game, store, n);
  return GameProgramBytes(store, game, {}, player);
}

// The busy phases. Each is a game whose phase starts right after the view
// says so, or, for the load phases, a game whose load is the phase.
enum class PhaseStart { kInPlay, kDuringLoad, kEditMode };

struct Phase {
  const char* name;
  const char* what;
  PhaseStart start;
  std::function<GameSpec()> game;
};

// The phase runs in the second frame: in the view's first Draw Actor the
// rocks are not in play yet.
GameSpec PhaseWithRocks(const std::string& declarations, const std::string& phase, int32_t rocks) {
  GameSpec game = MarkedGame(2, declarations, phase);
  AddRocks(game, rocks);
  return game;
}

// Activation events eight levels deep, each level sending eight to the
// next: actions alone raise some 16.7 million events in the first frame.
GameSpec FanOutGame() {
  constexpr int kLevels = 8;
  constexpr int kWidth = 8;
  // The mark comes in the first frame, just before the view's next record
  // starts the fan-out (the events reach the actors already then).
  GameSpec game = MarkedGame(1);
  game.eventTables.front().records.push_back(
      When(OnDrawActor(), ActivationEventAction("l0.0", "view.0")));
  for (int level = 0; level <= kLevels; ++level) {
    ActorRecordSpec actor;
    actor.name = "l" + std::to_string(level);
    actor.kind = WrittenActorKind::kPlainArea;
    actor.collisionEnabled = 0;
    game.actors.push_back(actor);
    if (level == kLevels) {
      break;
    }
    EventTableSpec table;
    table.actorName = actor.name;
    const std::string sender = level == 0 ? "view.0" : "l" + std::to_string(level - 1) + ".0";
    for (int i = 0; i < kWidth; ++i) {
      table.records.push_back(
          When(OnActivationEvent(sender),
               ActivationEventAction("l" + std::to_string(level + 1) + ".0", actor.name + ".0")));
    }
    game.eventTables.push_back(table);
  }
  return game;
}

// A global code of a million statements that macros make, in ten
// functions.
GameSpec LargeCompileGame() {
  GameSpec game = MarkedGame();
  std::string text = "#define S1 x;\n";
  std::string previous = "S1";
  for (int power = 10; power <= 100000; power *= 10) {
    const std::string name = "S" + std::to_string(power);
    text += "#define " + name;
    for (int i = 0; i < 10; ++i) {
      text += " " + previous;
    }
    text += "\n";
    previous = name;
  }
  for (int i = 0; i < 10; ++i) {
    text += "void BenchMany" + std::to_string(i) + "(void)\n{\n    int x = 0;\n    " + previous +
            "\n}\n";
  }
  game.file.globalCodes.push_back({"many", text});
  return game;
}

GameSpec TimersGame() {
  GameSpec game = MarkedGame();
  AddRocks(game, 20000);
  EventTableSpec rock;
  rock.actorName = "rock";
  rock.records = {When(OnCreate(), CreateTimerAction(kWrittenEventActor, "tick", 10))};
  game.eventTables.push_back(rock);
  return game;
}

GameSpec NamesGame(int32_t n) {
  GameSpec game = MarkedGame();
  ResourceStoreBuilder unused;
  FindKind("names")->build(game, unused, n);
  return game;
}

const std::vector<Phase>& Phases() {
  static const std::vector<Phase> phases = {
      {"moveto", "MoveTo(\"rock\") in a loop, 50,000 rocks", PhaseStart::kInPlay,
       [] { return PhaseWithRocks("", "    while (1) MoveTo(\"rock\", 10, 10, 1);\n", 50000); }},
      {"actorcount", "ActorCount(\"rock\") in a loop, 100,000 rocks", PhaseStart::kInPlay,
       [] {
         return PhaseWithRocks("int n = 0;\n", "    while (1) n += ActorCount(\"rock\");\n",
                               100000);
       }},
      {"strlen", "strlen of 100 MB in a loop", PhaseStart::kInPlay,
       [] {
         return PhaseWithRocks("int n = 0;\nchar *p;\n",
                               "    p = (char *)malloc(100000000);\n"
                               "    if (p) { memset(p, 97, 99999999); p[99999999] = 0; "
                               "while (1) n += strlen(p); }\n",
                               0);
       }},
      {"memset", "memset of 100 MB in a loop", PhaseStart::kInPlay,
       [] {
         return PhaseWithRocks("char *p;\n",
                               "    p = (char *)malloc(100000000);\n"
                               "    if (p) while (1) memset(p, 1, 100000000);\n",
                               0);
       }},
      {"changeparent", "ChangeParent(\"rock\", \"view\") once, 10,000 rocks", PhaseStart::kInPlay,
       [] { return PhaseWithRocks("", "    ChangeParent(\"rock\", \"view\");\n", 10000); }},
      {"fanout", "activation events, 8 more each, 8 levels deep", PhaseStart::kInPlay, FanOutGame},
      {"compile", "a global code of 10^6 statements by macros, in its load",
       PhaseStart::kDuringLoad, LargeCompileGame},
      {"names", "40,000 distinct actor names, in their load", PhaseStart::kDuringLoad,
       [] { return NamesGame(40000); }},
      {"timers", "20,000 actors with a 10 ms timer each, in play", PhaseStart::kInPlay, TimersGame},
      {"edit", "the player shown in edit mode", PhaseStart::kEditMode, [] { return GameSpec(); }},
  };
  return phases;
}

const Phase* FindPhase(const std::string& name) {
  for (const Phase& phase : Phases()) {
    if (name == phase.name) {
      return &phase;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Playing a game as a child process

struct Outcome {
  double mark = -1;        // seconds from the start to the mark, if it came
  double signalAt = -1;    // seconds from the start to SIGTERM, if sent
  double quit = -1;        // seconds from SIGTERM to the exit
  bool killed = false;     // the child was killed at a limit
  double killedAfter = 0;  // the seconds it had been given
  bool markBeforeSignal = false;
  int status = -1;  // the exit code, or -signal
  std::string errors;
};

int ChosenCpu() {
  if (options.cpu != -2) {
    return options.cpu;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return -1;
  }
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      return cpu;
    }
  }
  return -1;
}

// When the quit is asked.
enum class Signal { kNone, kAfterMark, kAtTime, kAfterStart };

class Child {
public:
  Child(const std::string& program, const std::vector<std::string>& argv,
        const std::string& errorFile) {
    int ends[2];
    if (pipe(ends) != 0) {
      return;
    }
    const int cpu = ChosenCpu();
    start_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ends[1], STDOUT_FILENO);
      const int errors = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (errors >= 0) {
        dup2(errors, STDERR_FILENO);
        close(errors);
      }
      const int null = open("/dev/null", O_RDONLY);
      if (null >= 0) {
        dup2(null, STDIN_FILENO);
        close(null);
      }
      close(ends[0]);
      close(ends[1]);
      if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
      }
      RunInChild(program, argv, {});
    }
    close(ends[1]);
    output_ = ends[0];
    if (pid_ < 0) {
      close(output_);
      output_ = -1;
    }
  }
  ~Child() {
    if (output_ >= 0) {
      close(output_);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  double Elapsed() const { return Seconds(Clock::now() - start_); }
  bool Marked() const { return marked_ >= 0; }
  double MarkedAt() const { return marked_; }

  // Waits up to the deadline (seconds from the start) for the child to end,
  // reading its output meanwhile; true when it has ended.
  bool WaitUntil(double deadline, bool stopAtMark) {
    for (;;) {
      if (Ended()) {
        return true;
      }
      if (stopAtMark && Marked()) {
        return false;
      }
      const double left = deadline - Elapsed();
      if (left <= 0) {
        return false;
      }
      ReadOutput(std::min(left, 0.001));
    }
  }

  bool Ended() {
    if (ended_) {
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      endedAt_ = Elapsed();
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      ReadOutput(0);
    }
    return ended_;
  }
  double EndedAt() const { return endedAt_; }
  int Status() const { return status_; }

  void Kill() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      ended_ = true;
      endedAt_ = Elapsed();
      status_ = -SIGKILL;
    }
  }

private:
  void ReadOutput(double wait) {
    if (output_ < 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      return;
    }
    pollfd look{output_, POLLIN, 0};
    if (poll(&look, 1, static_cast<int>(std::ceil(wait * 1000))) <= 0) {
      return;
    }
    char buffer[256];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) {
      close(output_);
      output_ = -1;
      return;
    }
    text_.append(buffer, static_cast<size_t>(got));
    if (marked_ < 0 && text_.find(kMarkLine) != std::string::npos) {
      marked_ = Elapsed();
    }
  }

  pid_t pid_ = -1;
  int output_ = -1;
  Clock::time_point start_;
  std::string text_;
  double marked_ = -1;
  bool ended_ = false;
  double endedAt_ = -1;
  int status_ = -1;
};

std::filesystem::path folder;

std::string FirstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Plays the program; signal tells when SIGTERM comes: never (the child is
// killed once it has marked), after the mark and a little play, at a time
// from the start (but not before the player catches it), or a while after
// the player can catch it.
Outcome Play(const std::string& program, const std::vector<std::string>& argv, Signal signal,
             double at = 0) {
  Outcome outcome;
  const std::string errorFile = (folder / "errors.txt").string();
  Child child(program, argv, errorFile);
  if (!child.Started()) {
    outcome.errors = "could not start";
    return outcome;
  }
  const double limit = options.limit;
  bool ended = false;
  if (signal == Signal::kNone || signal == Signal::kAfterMark) {
    ended = child.WaitUntil(limit, true);
    if (!ended && !child.Marked()) {
      // The load did not end within the limit.
      child.Kill();
      outcome.killed = true;
      outcome.killedAfter = limit;
      return outcome;
    }
    if (!ended && signal == Signal::kAfterMark) {
      ended = child.WaitUntil(child.Elapsed() + Seconds(kPlayBeforeQuit), false);
    }
  } else {
    while (!(ended = child.Ended()) && !CatchesSignal(child.Pid(), SIGTERM) &&
           child.Elapsed() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      const double when = signal == Signal::kAtTime ? at : child.Elapsed() + at;
      ended = child.WaitUntil(std::min(when, limit), false);
    }
  }
  outcome.mark = child.MarkedAt();
  if (ended) {
    // It ended by itself, before any quit was asked.
    outcome.status = child.Status();
    outcome.errors = FirstLine(errorFile);
    if (outcome.errors.empty()) {
      outcome.errors = "ended by itself with status " + std::to_string(outcome.status);
    }
    return outcome;
  }
  if (signal == Signal::kNone) {
    child.Kill();
    return outcome;
  }
  outcome.markBeforeSignal = child.Marked();
  outcome.signalAt = child.Elapsed();
  kill(child.Pid(), SIGTERM);
  if (!child.WaitUntil(outcome.signalAt + kQuitLimit, false)) {
    child.Kill();
    outcome.killed = true;
    outcome.killedAfter = kQuitLimit;
    return outcome;
  }
  outcome.quit = child.EndedAt() - outcome.signalAt;
  outcome.status = child.Status();
  if (outcome.status != 0) {
    outcome.errors = FirstLine(errorFile);
  }
  return outcome;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A run that takes longer than this is not repeated: the noise that the
// median takes out is small beside it.
constexpr double kLongRun = 3.0;

// Plays the program repeats times: the first outcome with the median mark
// and the median quit, or the first that was killed or failed.
Outcome PlayRepeated(const std::string& program, const std::vector<std::string>& argv,
                     Signal signal, double at = 0) {
  std::vector<double> marks;
  std::vector<double> quits;
  Outcome first;
  for (int i = 0; i < options.repeats; ++i) {
    const Outcome outcome = Play(program, argv, signal, at);
    if (outcome.killed || !outcome.errors.empty()) {
      return outcome;
    }
    if (i == 0) {
      first = outcome;
    }
    marks.push_back(outcome.mark);
    quits.push_back(outcome.quit);
    first.markBeforeSignal = first.markBeforeSignal || outcome.markBeforeSignal;
    if (std::max(outcome.mark, 0.0) + std::max(outcome.quit, 0.0) > kLongRun) {
      break;
    }
  }
  first.mark = Median(marks);
  first.quit = Median(quits);
  return first;
}

// ---------------------------------------------------------------------------
// Printing

int failures = 0;

// A figure in seconds with its growth per doubling of the size since the
// size before, judged.
std::string Figure(double seconds, double before, double doublings, bool isQuit) {
  char text[64];
  std::snprintf(text, sizeof text, "%8.3f s", seconds);
  std::string out = text;
  bool fail = isQuit && seconds > kQuitPromise;
  if (before > 0 && seconds > 0 && doublings > 0) {
    const double growth = std::pow(seconds / before, 1.0 / doublings);
    std::snprintf(text, sizeof text, " x%-5.2f", growth);
    out += text;
    fail = fail || (growth > kWorstGrowth && seconds >= kNoiseFloor);
  } else {
    out += "       ";
  }
  out += fail ? " FAIL" : "     ";
  failures += fail ? 1 : 0;
  return out;
}

std::string Killed(double after) {
  ++failures;
  char text[64];
  std::snprintf(text, sizeof text, "killed after %.0f s    FAIL", after);
  return text;
}

std::string Quit(const Outcome& outcome, double before, double doublings) {
  if (outcome.killed) {
    return Killed(outcome.killedAfter);
  }
  if (outcome.quit < 0) {
    ++failures;
    return outcome.errors.empty() ? "no quit             FAIL" : "failed: " + outcome.errors;
  }
  std::string text = Figure(outcome.quit, before, doublings, true);
  if (outcome.status != 0) {
    ++failures;
    text += " status " + std::to_string(outcome.status) + " FAIL";
  }
  return text;
}

std::string Column(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

struct SizeFigures {
  int32_t n = 0;
  double load = -1;
  double quitInPlay = -1;
  double quitInLoad = -1;
  bool loadKilled = false;
};

std::map<std::pair<std::string, int32_t>, Outcome> duringLoadRuns;

std::string WriteKindGame(const Kind& kind, int32_t n, const std::vector<uint8_t>& player) {
  const std::string path = (folder / "game").string();
  WriteWholeFile(path, KindProgram(kind, n, player), true);
  return path;
}

// One kind at one size: the load and the quit in play, then the quit
// halfway through the load.
SizeFigures MeasureSize(const Kind& kind, int32_t n, const SizeFigures& before,
                        const std::vector<uint8_t>& player) {
  SizeFigures figures;
  figures.n = n;
  const double doublings = before.n > 0 ? std::log2(double(n) / before.n) : 0;
  const std::string path = WriteKindGame(kind, n, player);
  const Outcome inPlay = PlayRepeated(path, {path}, Signal::kAfterMark);
  std::string load;
  if (inPlay.killed && inPlay.mark < 0) {
    load = Killed(inPlay.killedAfter);
    figures.loadKilled = true;
  } else if (inPlay.mark < 0) {
    ++failures;
    load = "no first frame: " + inPlay.errors;
  } else {
    figures.load = inPlay.mark;
    load = Figure(inPlay.mark, before.load, doublings, false);
  }
  std::string quitInPlay = "-";
  if (!figures.loadKilled) {
    quitInPlay = Quit(inPlay, before.quitInPlay, doublings);
    figures.quitInPlay = inPlay.quit;
  }
  // Halfway through the load, or through the limit when the load did not
  // end within it.
  const double half = (figures.load > 0 ? figures.load : options.limit) / 2;
  const Outcome inLoad = PlayRepeated(path, {path}, Signal::kAtTime, half);
  duringLoadRuns[{kind.name, n}] = inLoad;
  figures.quitInLoad = inLoad.quit;
  std::string quitInLoad = Quit(inLoad, -1, 0);
  if (inLoad.markBeforeSignal) {
    quitInLoad += " (load over)";
  }
  std::printf("%-11s %6d  %s %s %s\n", kind.name, n, Column(load, 24).c_str(),
              Column(quitInPlay, 24).c_str(), quitInLoad.c_str());
  std::fflush(stdout);
  return figures;
}

void PrintKindHeader() {
  std::printf("%-11s %6s  %-24s %-24s %s\n", "kind", "N", "load, growth", "quit in play",
              "quit halfway through the load");
}

std::vector<int32_t> Sizes(const Kind& kind) {
  std::vector<int32_t> sizes;
  for (int32_t n : kSizes) {
    n = kind.fromHalf ? n / 2 : n;
    sizes.push_back(kind.largest > 0 ? std::min(n, kind.largest) : n);
  }
  return sizes;
}

// The loads measured, by kind and size (killed loads are absent).
std::map<std::pair<std::string, int32_t>, double> loads;

void MeasureKind(const Kind& kind, const std::vector<uint8_t>& player) {
  const std::vector<int32_t> sizes = Sizes(kind);
  SizeFigures before;
  for (int32_t n : sizes) {
    before = MeasureSize(kind, n, before, player);
    if (before.load > 0) {
      loads[{kind.name, n}] = before.load;
    }
    if (before.loadKilled) {
      for (int32_t larger : sizes) {
        if (larger > n) {
          std::printf("%-11s %6d  not tried: the smaller game's load was killed\n", kind.name,
                      larger);
        }
      }
      break;
    }
  }
}

// A game of scripts may load at most this many times as long as the same
// game with a plain action in place of each script.
constexpr double kWorstScriptShare = 5.0;
constexpr int32_t kScriptShareJudgedAt = 40000;

// The scripted game's load beside the table-only game's, at every size both
// loaded at; judged at the largest.
void PrintScriptShare() {
  std::printf("\n%-11s %6s  %s\n", "kind", "N", "load against that of the tables");
  for (int32_t n : Sizes(*FindKind("scripts"))) {
    const auto scripts = loads.find({"scripts", n});
    const auto tables = loads.find({"tables", n});
    std::string figure;
    if (scripts == loads.end() || tables == loads.end()) {
      figure = "not measured (a load was killed)";
      if (n == kScriptShareJudgedAt) {
        figure += " FAIL";
        ++failures;
      }
    } else {
      const double share = scripts->second / tables->second;
      char text[64];
      std::snprintf(text, sizeof text, "x%.2f", share);
      figure = text;
      if (n == kScriptShareJudgedAt && share > kWorstScriptShare) {
        figure += " FAIL";
        ++failures;
      }
    }
    std::printf("%-11s %6d  %s\n", "scripts", n, figure.c_str());
  }
  std::fflush(stdout);
}

std::vector<uint8_t> PhaseProgram(const Phase& phase, const std::vector<uint8_t>& player) {
  return GameProgramBytes(demo::DemoResources(), phase.game(), {}, player);
}

void MeasurePhase(const Phase& phase, const std::vector<uint8_t>& player) {
  std::string figure;
  std::string note;
  Outcome outcome;
  if (phase.start == PhaseStart::kEditMode) {
    // A game file named on the command line of a player that finds no game
    // of its own opens in edit mode.
    const std::string gameFile = (folder / "game.dat").string();
    GameFileSpec file;
    file.version = demo::kFormatVersion;
    file.caption = "Edit";
    WriteWholeFile(gameFile, GameFileBytes(file));
    outcome =
        PlayRepeated(LUDORA_BINARY, {"/nonexistent/ludora", gameFile}, Signal::kAfterStart, 1.0);
  } else if (phase.start == PhaseStart::kDuringLoad) {
    const std::string path = (folder / "game").string();
    if (std::string(phase.name) == "names" && duringLoadRuns.count({"names", 40000}) != 0) {
      outcome = duringLoadRuns[{"names", 40000}];
      note = " (as in the table above)";
    } else {
      WriteWholeFile(path, PhaseProgram(phase, player), true);
      const Outcome load = Play(path, {path}, Signal::kNone);
      const double half = (load.mark > 0 ? load.mark : options.limit) / 2;
      outcome = PlayRepeated(path, {path}, Signal::kAtTime, half);
      char text[64];
      if (load.mark > 0) {
        std::snprintf(text, sizeof text, " (load %.3f s)", load.mark);
      } else {
        std::snprintf(text, sizeof text, " (load killed after %.0f s)", options.limit);
      }
      note = text;
    }
    if (outcome.markBeforeSignal) {
      note += " (load over before the signal)";
    }
  } else {
    const std::string path = (folder / "game").string();
    WriteWholeFile(path, PhaseProgram(phase, player), true);
    outcome = PlayRepeated(path, {path}, Signal::kAfterMark);
    if (outcome.mark < 0 && !outcome.killed) {
      note = " (the phase never began)";
      ++failures;
    }
  }
  if (outcome.killed && outcome.mark < 0 && phase.start == PhaseStart::kInPlay) {
    figure = Killed(outcome.killedAfter) + " before the phase began";
  } else {
    figure = Quit(outcome, -1, 0);
  }
  std::printf("%-13s %-58s %s%s\n", phase.name, phase.what, figure.c_str(), note.c_str());
  std::fflush(stdout);
}

void PrintPhaseHeader() {
  std::printf("%-13s %-58s %s\n", "phase", "what the game does", "SIGTERM to exit");
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_sizes [--limit S] [--cpu K|none] [--repeats R] [KIND N | KIND... | "
               "phase NAME]\n"
               "       bench_sizes write KIND N FILE | write phase NAME FILE\n"
               "       bench_sizes list\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--limit" || arg == "--cpu" || arg == "--repeats") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--limit") {
        options.limit = std::max(0.1, std::atof(value.c_str()));
      } else if (arg == "--cpu") {
        options.cpu = value == "none" ? -1 : std::atoi(value.c_str());
      } else {
        options.repeats = std::max(1, std::atoi(value.c_str()));
      }
    } else {
      args.push_back(arg);
    }
  }
  if (!args.empty() && args[0] == "list") {
    for (const Kind& kind : kKinds) {
      std::printf("%-13s N %s\n", kind.name, kind.what);
    }
    for (const Phase& phase : Phases()) {
      std::printf("phase %-7s %s\n", phase.name, phase.what);
    }
    return 0;
  }
  folder = std::filesystem::temp_directory_path() / ("bench_sizes_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  int code = 0;
  try {
    const std::vector<uint8_t> player = ReadWholeFile(LUDORA_BINARY);
    if (!args.empty() && args[0] == "write") {
      if (args.size() != 4) {
        code = Usage();
      } else if (args[1] == "phase" && FindPhase(args[2]) != nullptr) {
        WriteWholeFile(args[3], PhaseProgram(*FindPhase(args[2]), player), true);
      } else if (const Kind* kind = FindKind(args[1])) {
        WriteWholeFile(args[3], KindProgram(*kind, std::atoi(args[2].c_str()), player), true);
      } else {
        code = Usage();
      }
    } else if (args.size() == 2 && args[0] == "phase") {
      if (const Phase* phase = FindPhase(args[1])) {
        PrintPhaseHeader();
        MeasurePhase(*phase, player);
      } else {
        code = Usage();
      }
    } else if (args.size() == 2 && FindKind(args[0]) != nullptr && FindKind(args[1]) == nullptr) {
      PrintKindHeader();
      MeasureSize(*FindKind(args[0]), std::atoi(args[1].c_str()), SizeFigures(), player);
    } else if (!args.empty() && std::all_of(args.begin(), args.end(), [](const std::string& arg) {
                 return FindKind(arg) != nullptr;
               })) {
      PrintKindHeader();
      for (const std::string& arg : args) {
        MeasureKind(*FindKind(arg), player);
      }
      if (std::count(args.begin(), args.end(), "scripts") != 0 &&
          std::count(args.begin(), args.end(), "tables") != 0) {
        PrintScriptShare();
      }
      std::printf("\n%d FAIL\n", failures);
    } else if (args.empty()) {
      std::printf(
          "Each child on core %d, killed after %.0f s of load or %.0f s of quit; growth "
          "above %.1f marked FAIL from %.1f s on, a quit above %.0f s always.\n",
          ChosenCpu(), options.limit, kQuitLimit, kWorstGrowth, kNoiseFloor, kQuitPromise);
      PrintKindHeader();
      for (const Kind& kind : kKinds) {
        MeasureKind(kind, player);
      }
      PrintScriptShare();
      std::printf("\n");
      PrintPhaseHeader();
      for (const Phase& phase : Phases()) {
        MeasurePhase(phase, player);
      }
      std::printf("\n%d FAIL\n", failures);
    } else {
      code = Usage();
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_sizes: %s\n", failure.what());
    code = 1;
  }
  std::filesystem::remove_all(folder);
  return code;
}
