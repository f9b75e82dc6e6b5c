// Script code that runs inside the host's own calls. An appended game keeps
// three actors out of play (late, far, and kid under one of them), loaded
// only when something asks for them; loading one compiles its scripts, and
// the first script that needs the global code compiles that too, running
// its initialisers. The ship's key script widens pointers to texts near the
// end of the script part, names them and the actors in CreateActor and the
// other engine calls, and calls global functions that create actors and
// then switch and call the library. The loaded scripts and the global code
// write chosen words anywhere in the script part (the caller's texts, the
// host-bound names), close the function they are compiled in to define
// again at their unit's top level the functions that are running (or take
// their name, which removes them), and call back into the engine. Each
// input is a header that shapes the game and a list of steps, each adding
// one statement to one of the game's texts; the game is then played for a
// few frames. Whatever the texts do, nothing may crash the host: what a
// host call checked before script code ran inside it holds no longer, and
// nothing a running function uses may be gone when it returns.
//
// The header may also damage the game's event-table index, so that an
// actor's entry names a table that another actor's entry names too, and
// loading the one inside the other's load reads that table again; and it
// may give the game packed files, with music streaming from them from the
// start of the ship's script and calls that play sounds and music of every
// priority, set volumes and stop them inside loads. The audio thread (and
// a stand-in that takes its two locks far more often) reads the packed
// files as those calls wait for SDL's audio lock, so a lock that a load
// holds while script code runs shows as a main thread that waits for good:
// a watch stops such an input and the fuzzer reports it.
#include <SDL.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "binding/actor_variables.h"
#include "binding/engine_api.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/frame_tick.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "engine/program_file.h"
#include "fuzz/fuzz_game.h"
#include "fuzz/script_text.h"
#include "script/address_space.h"
#include "script/driver.h"
#include "script/machine.h"
#include "tools/actor_writer.h"
#include "tools/demo_game.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"
#include "tools/path_writer.h"
#include "tools/region_writer.h"
#include "tools/script_writer.h"

namespace {

constexpr uint32_t kVersion = 16;
constexpr size_t kHeaderBytes = 8;
constexpr size_t kStepBytes = 4;
constexpr size_t kMaxSteps = 64;
constexpr size_t kMaxStatements = 10;  // in each text
constexpr int kTicks = 2;

// The texts the steps add to.
enum Text { kShip, kLateFirst, kLateSecond, kFar, kKid, kGlobals, kTextCount };

// The header's bytes: the names and events of late's scripts (0, 1, 3),
// which loaded scripts run at their unit's top level (2), whether late is
// made at the start and whose child kid is (4), and the engine calls of
// the functions the ship calls (5, 6).
bool AtTopLevel(const uint8_t* header, Text text) { return ((header[2] >> text) & 1) != 0; }

// The script part's first address past its end, as a script's int, and
// where the ship leaves the addresses of its two texts for the others.
struct Ends {
  std::string end;
  std::string mail;
};

const Ends& ScriptPartEnds() {
  static const Ends ends = [] {
    const AddressSpace& space = scriptAddressSpace();
    const uint32_t end =
        scriptAddress(space.ScriptPartStart()) + static_cast<uint32_t>(space.ScriptPartSize());
    auto number = [](uint32_t word) {
      return "(" + std::to_string(static_cast<long long>(static_cast<int32_t>(word))) + ")";
    };
    return Ends{number(end), number(end - 64)};
  }();
  return ends;
}

std::string End() { return ScriptPartEnds().end; }
std::string Mail() { return ScriptPartEnds().mail; }

// How far before the end a place lies: most often the last word, which
// holds the NUL of a text that ends at the last byte.
constexpr int kEndBack[] = {4, 4, 4, 8, 16, 1, 2, 3, 5, 6, 12, 24};
constexpr size_t kEndBackCount = sizeof kEndBack / sizeof kEndBack[0];

// Where a write lands, as a script's int: near the end of the script part,
// at or around the ship's texts, or in a host-bound name.
std::string Place(uint8_t which, uint8_t offset) {
  const std::string near = " + (" + std::to_string(offset % 8 - 2) + ")";
  switch (which % 6) {
    case 0: return "(" + End() + " - " + std::to_string(kEndBack[offset % kEndBackCount]) + ")";
    case 1: return "(*(int * unsafe)" + Mail() + near + ")";
    case 2: return "(*(int * unsafe)(" + Mail() + " + 4)" + near + ")";
    case 3: return "((int)ship.name" + near + ")";
    case 4: return "((int)title.text" + near + ")";
    default: return "((int)ship.clonename" + near + ")";
  }
}

// What a write puts there: a NUL taken away or put in, a name, all ones.
constexpr const char* kWords[] = {"0x41414141", "0",          "0x00414141", "-1",
                                  "0x2e2e2e2e", "0x6574616c", "0x61",       "0x7261660a"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Calls back into the engine, each of which may load an actor, raise an
// event or end one.
constexpr const char* kCallbacks[] = {
    "CreateActor(\"late\", \"rest\", \"(none)\", \"(none)\", 0, 0, 1)",
    "CreateActor(\"kid\", \"rest\", \"(none)\", \"zig\", 0, 0, 1)",
    "CreateActor(\"late\", \"rest\", \"far\", \"zig\", 0, 0, 1)",
    "CreateActor(\"ship\", \"rest\", \"late\", \"(none)\", 5, 5, 1)",
    "CreateActor(\"far\", \"rest\", \"kid\", \"zig\", 0, 0, 0)",
    "DestroyActor(\"late\")",
    "DestroyActor(\"ship\")",
    "ChangeParent(\"ship\", \"far\")",
    "ChangeParent(\"late\", \"kid\")",
    "SendActivationEvent(\"late.0\")",
    "SendActivationEvent(\"kid.0\")",
    "ChangePath(\"late\", \"zig\", 0)",
    "ChangePath(\"kid\", \"zig\", 1)",
    "ActorCount(\"kid\")",
    "CollisionFree(\"far\", 1, 1)",
    "ChangeAnimation(\"late\", \"rest\", 0)",
};

// Sounds and music of every priority, the volumes and the stops, played
// from the game's packed files; each takes SDL's audio lock, and music of
// medium and low priority starts a loader thread.
constexpr const char* kSoundCalls[] = {
    "PlaySound(\"sounds\\\\bump.wav\", 1.0, 1)",
    "PlaySound2(\"sounds\\\\bump.wav\", 0.5, 3, -0.5)",
    "PlayMusic(\"sounds\\\\bump.wav\", 1.0, 100)",
    "PlayMusic2(\"sounds\\\\bump.wav\", 1.0, 100, HIGH_PRIORITY_MUSIC)",
    "PlayMusic2(\"sounds\\\\bump.wav\", 1.0, 100, MEDIUM_PRIORITY_MUSIC)",
    "PlayMusic2(\"sounds\\\\bump.wav\", 1.0, 100, LOW_PRIORITY_MUSIC)",
    "(setVolume(1, 0.5), 1)",
    "(setVolume(2, 0.25), 1)",
    "(stopSound(1), 1)",
    "(stopSound(2), 1)",
    "(musicvol = 0.25) > 0",
};

// Creates of the actor whose index entry may name another actor's table.
constexpr const char* kTwinCalls[] = {
    "CreateActor(\"lateB\", \"rest\", \"(none)\", \"(none)\", 0, 0, 1)",
    "CreateActor(\"lateB\", \"rest\", \"late\", \"zig\", 0, 0, 1)",
};

// The header's last byte: whether actor lateB, out of play, has an event
// table index entry that holds the offset of another actor's table
// (bits 1-2: none, late's, far's, kid's), the music that the ship's script
// starts before its steps (bits 3-4: none, or at high, medium or low
// priority), and whether the calls include the sound calls (bit 6).
struct Extras {
  int twinOf = 0;  // 0 none, else the index of the table in InnerGame's list
  int music = 0;   // 0 none, else the priority + 1
  bool sounds = false;
  // The game carries packed files, and music may stream from them.
  bool Packed() const { return music != 0 || sounds; }
};

Extras ExtrasOf(const uint8_t* header) {
  Extras extras;
  extras.twinOf = (header[7] >> 1) & 3;
  extras.music = (header[7] >> 3) & 3;
  extras.sounds = (header[7] & 0x40) != 0;
  return extras;
}

// The calls of this input: always the first ones, then those its extras
// bring.
std::vector<const char*>& Calls() {
  static std::vector<const char*> calls;
  return calls;
}

void ChooseCalls(const Extras& extras) {
  std::vector<const char*>& calls = Calls();
  calls.assign(std::begin(kCallbacks), std::end(kCallbacks));
  if (extras.sounds) {
    calls.insert(calls.end(), std::begin(kSoundCalls), std::end(kSoundCalls));
  }
  if (extras.twinOf != 0) {
    calls.insert(calls.end(), std::begin(kTwinCalls), std::end(kTwinCalls));
  }
}

std::string Callback(uint8_t which) { return Calls()[which % Calls().size()]; }

// A function of many switches, whose tables may take the place of freed
// ones.
std::string Filler(uint8_t serial, uint8_t count) {
  std::string text = "int fill" + std::to_string(serial) + "(int k) { int r; r = 0;\n";
  for (int i = 0; i < 8 + count % 32; ++i) {
    text += "switch (k) { case 1: r = r + 1; break; case 2: r = r + 2; break; case 3: r = 3; }\n";
  }
  return text + "return r; }";
}

// A statement of a text compiled inside a host call: a loaded actor's
// script, or the global code. Definitions are left out where the text is
// a function's body.
std::string InnerStatement(const uint8_t* step, bool atTopLevel, size_t serial) {
  const uint8_t kind = step[0] / kTextCount;
  const std::string place = Place(step[1], step[2]);
  const std::string word = kWords[step[3] % kWordCount];
  switch (kind % 10) {
    case 0:
    case 9: return "{ int * unsafe U; U = (int * unsafe)" + place + "; *U = " + word + "; }";
    case 1: return "poke(" + place + ", " + word + ");";
    case 2: return atTopLevel ? "int run(int k) { return 1000 + k; }" : "";
    case 3: return atTopLevel ? "void exPlay() { x = x + 1; }" : "";
    case 4: return atTopLevel ? "int run2(int k) { return 2000 + k; }" : "";
    case 5: return atTopLevel ? Filler(static_cast<uint8_t>(serial), step[3]) : "";
    case 6:
    case 7: return Callback(step[1]) + ";";
    default: return "{ char * unsafe C; C = (char * unsafe)" + place + "; strcpy(C, \"far\"); }";
  }
}

// The global code's statements: initialisers, which run as it compiles
// (global code names no actor, so its places are the end and the ship's
// texts), or definitions again of the functions that may be running.
std::string GlobalStatement(const uint8_t* step, size_t serial) {
  const std::string name = "g" + std::to_string(serial);
  const uint8_t kind = step[0] / kTextCount;
  switch (kind % 4) {
    case 0:
      return "int " + name + " = poke(" + Place(step[1] % 3, step[2]) + ", " +
             kWords[step[3] % kWordCount] + ");";
    case 1: return "int " + name + " = " + Callback(step[1]) + " != 0;";
    case 2: return "int " + name + " = run(" + std::to_string(step[3] % 10) + ");";
    default: {
      const uint8_t definition[] = {static_cast<uint8_t>((2 + step[3] % 4) * kTextCount), step[1],
                                    step[2], step[3]};
      return InnerStatement(definition, true, serial);
    }
  }
}

// The texts the ship names: its two widened pointers, names of actors in
// and out of play, a path, and a host-bound name.
constexpr const char* kShipTexts[] = {"P",        "Q",          "\"late\"", "\"far\"",   "\"kid\"",
                                      "\"rest\"", "\"(none)\"", "\"zig\"",  "ship.name", "buf"};
constexpr size_t kShipTextCount = sizeof kShipTexts / sizeof kShipTexts[0];
std::string ShipText(uint8_t which) { return kShipTexts[which % kShipTextCount]; }

// What a widened pointer is set to.
constexpr const char* kNames[] = {"abc", "late", "far", "kid", "rest", "(none)", "zig", "ship"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// A pointer whose area the ship makes the whole 32-bit range by writing its
// own cell, set to an address near the end of the script part (just room
// for the name, or a little more) and filled with a name; its address goes
// to the mail.
std::string Widen(const char* pointer, int mailSlot, const uint8_t* step) {
  const std::string name = kNames[step[1] % kNameCount];
  const int extra[] = {0, 0, 0, 1, 4, 12, 40, 2};
  const int back = static_cast<int>(name.size()) + 1 + extra[step[2] % 8];
  return std::string("W = (int * unsafe)(int)&") + pointer + "; W[0] = " + End() + " - " +
         std::to_string(back) + "; W[1] = 0; W[2] = -1; strcpy(" + pointer + ", \"" + name +
         "\"); W = (int * unsafe)" + Mail() + "; W[" + std::to_string(mailSlot) + "] = (int)" +
         pointer + ";";
}

std::string ShipStatement(const uint8_t* step, size_t serial) {
  const uint8_t kind = step[0] / kTextCount;
  const std::string a = ShipText(step[1]);
  const std::string b = ShipText(step[2]);
  switch (kind % 10) {
    case 0: return Widen("P", 0, step);
    case 1: return Widen("Q", 1, step);
    case 2:
    case 7:
      return "CreateActor(" + ShipText(step[1]) + ", " + ShipText(step[2] >> 4) + ", " +
             ShipText(step[2]) + ", " + ShipText(step[3]) + ", 0, 0, 1);";
    case 3: return "textNumber = run(" + std::to_string(step[1] % 10) + ") == 55 ? 2 : 3;";
    case 4: return "n = n + run2(" + std::to_string(step[1] % 10) + ");";
    case 5: {
      switch (step[3] % 10) {
        case 0: return "ChangeParent(" + a + ", " + b + ");";
        case 1: return "ChangePath(" + a + ", " + b + ", 0);";
        case 2: return "SendActivationEvent(" + a + ");";
        case 3: return "DestroyActor(" + a + ");";
        case 4: return "n = n + ActorCount(" + a + ");";
        case 5: return "n = n + (getclone(" + a + ") != 0);";
        case 6: return "ChangeAnimation(" + a + ", " + b + ", 0);";
        case 7: return "n = n + CollisionFree(" + a + ", 1, 1);";
        case 8: return "EventDisable(" + a + ", 16);";
        default: return "ChangeZDepth(" + a + ", 0.5);";
      }
    }
    case 6: {
      switch (step[3] % 4) {
        case 0: return "n = n + strlen(" + a + ");";
        case 1: return "strcpy(buf, " + a + ");";
        case 2: return "sprintf(buf, \"%s%d\", " + a + ", n);";
        default: return "n = n + strcmp(" + a + ", " + b + ");";
      }
    }
    case 8: return Callback(step[1]) + ";";
    default: return InnerStatement(step, false, serial);
  }
}

// The ship's key script: its texts, which end at the script part's last
// byte and just before, and the mail first, the steps, then a switch and
// library calls that return into it.
std::string ShipScript(const std::string& steps, int music) {
  const uint8_t late[] = {0, 1, 0, 0};
  const uint8_t none[] = {0, 5, 5, 0};
  // Music that goes on streaming while the steps load actors.
  constexpr const char* kPriorities[] = {"", "HIGH_PRIORITY_MUSIC", "MEDIUM_PRIORITY_MUSIC",
                                         "LOW_PRIORITY_MUSIC"};
  const std::string start = music == 0
                                ? ""
                                : std::string("PlayMusic2(\"sounds\\\\bump.wav\", 1.0, 1000, ") +
                                      kPriorities[music] + ");\n";
  return "char *P; char *Q; int * unsafe W; int n; char buf[64];\n"
         "n = 0; buf[0] = 0;\n" +
         start + Widen("P", 0, late) + "\n" + Widen("Q", 1, none) + "\n" + steps +
         "switch (n & 3) { case 0: n = n + 1; break; case 1: n = n + 2; break; case 2: n = 5; }\n"
         "n = n + strlen(buf) + strlen(\"tail\");\n"
         "textNumber = n;\n";
}

// The global code: peek and poke, and the functions the ship calls, which
// call the engine first and then switch and call the library. The steps'
// statements are a code of their own, so that one that fails leaves these.
std::string GlobalCode(const uint8_t* header) {
  return "int poke(int a, int v) { int * unsafe U; U = (int * unsafe)a; *U = v; return 1; }\n"
         "int peek(int a) { int * unsafe U; U = (int * unsafe)a; return *U; }\n"
         "char gtext[16] = \"late\";\n"
         "int run(int k) { int r; " +
         Callback(header[5]) +
         ";\n"
         "  switch (k) { case 1: r = 11; break; case 5: r = 55; break; case 9: r = 99; break; "
         "default: r = 7; }\n"
         "  return r + strlen(gtext) - 4; }\n"
         "int run2(int k) { " +
         Callback(header[6]) + "; return k + strlen(gtext); }\n";
}

// A loaded actor's script: the steps as the function's body, or after a
// brace that closes it, at its unit's top level, with a function opened at
// the end for the closing brace the compile adds.
std::string InnerScript(bool atTopLevel, const std::string& tail, const std::string& steps) {
  if (!atTopLevel) {
    return steps;
  }
  return "}\n" + steps + "void " + tail + "() {";
}

// The names the loaded scripts take: their own, or that of a function that
// may be running, which compiling them removes.
constexpr const char* kScriptNames[] = {"exLate", "exLate", "run", "run2"};

EventPartSpec InnerEvent(uint8_t which) {
  switch (which % 4) {
    case 0: return OnCreate();
    case 1: return OnDrawActor();
    case 2: return OnActivationEvent("ship");
    default: return OnDestroy();
  }
}

StoredScriptSpec Stored(const std::string& name, const std::string& text) {
  StoredScriptSpec script;
  script.name = name;
  script.text = text;
  script.referencedNames = {"ship", "title", "collide"};
  return script;
}

ActorRecordSpec OutOfPlay(const std::string& name, const std::string& parent) {
  ActorRecordSpec actor = CanvasActorRecord(name, 200, 200, 20);
  actor.createAtStart = 0;
  actor.parentName = parent;
  return actor;
}

std::vector<uint8_t> InnerGame(const uint8_t* header, const Extras& extras,
                               const std::vector<std::string>& steps) {
  GameSpec game;
  game.file.version = kVersion;
  game.file.globalCodes = {{"inner", GlobalCode(header)}, {"steps", steps[kGlobals]}};
  // A region far off: nothing comes into play but what is asked for.
  game.file.regions = {RegionRecord(100000, 100000, 10, 10, {})};

  std::string lateFirst = kScriptNames[header[0] % 4];
  std::string lateSecond = kScriptNames[(header[1] >> 2) % 4];
  if (lateFirst == "exLate") {
    lateFirst = "exLate1";
  }
  if (lateSecond == "exLate" || lateSecond == lateFirst) {
    lateSecond = "exLate2";
  }
  auto topLevel = [&](Text text) { return AtTopLevel(header, text); };
  game.scripts = {
      StoredScriptRecord(Stored("exPlay", ShipScript(steps[kShip], extras.music)), kVersion),
      StoredScriptRecord(
          Stored(lateFirst, InnerScript(topLevel(kLateFirst), "tailLate1", steps[kLateFirst])),
          kVersion),
      StoredScriptRecord(
          Stored(lateSecond, InnerScript(topLevel(kLateSecond), "tailLate2", steps[kLateSecond])),
          kVersion),
      StoredScriptRecord(Stored("exFar", InnerScript(topLevel(kFar), "tailFar", steps[kFar])),
                         kVersion),
      StoredScriptRecord(Stored("exKid", InnerScript(topLevel(kKid), "tailKid", steps[kKid])),
                         kVersion),
  };

  EventTableSpec ship;
  ship.actorName = "ship";
  ship.records = {When(OnKeyDown(kWrittenAnyKey), ScriptEditorAction("exPlay"))};
  EventTableSpec late;
  late.actorName = "late";
  late.records = {When(InnerEvent(header[1]), ScriptEditorAction(lateFirst)),
                  When(InnerEvent(header[3]), ScriptEditorAction(lateSecond))};
  EventTableSpec far;
  far.actorName = "far";
  far.records = {When(InnerEvent(header[3] >> 2), ScriptEditorAction("exFar"))};
  EventTableSpec kid;
  kid.actorName = "kid";
  kid.records = {When(InnerEvent(header[3] >> 4), ScriptEditorAction("exKid"))};
  game.eventTables = {ship, late, far, kid};

  ActorRecordSpec lateActor = OutOfPlay("late", "");
  lateActor.createAtStart = (header[4] & 1) != 0 ? 1 : 0;
  game.actors = {CanvasActorRecord("ship", 0, 0, 40), CanvasActorRecord("title", 100, 10, 20),
                 lateActor, OutOfPlay("far", ""),
                 OutOfPlay("kid", (header[4] & 2) != 0 ? "far" : "late")};
  if (extras.twinOf != 0) {
    // A damaged index: lateB's entry holds the offset of a table that is
    // filed under another name, so loading lateB loads that table again.
    game.actors.push_back(OutOfPlay("lateB", ""));
    game.file.eventTables.push_back({"lateB", 0});
  }

  PathRecordSpec zig;
  zig.name = "zig";
  zig.frameCount = 4;
  PathKeySpec first;
  PathKeySpec second;
  second.x = 8;
  second.frame = 4;
  zig.keys = {first, second};
  game.paths = {{"zig", PathRecordBytes(zig, kVersion)}};
  if (extras.twinOf == 0) {
    return GameBytes(game);
  }
  // The offsets do not change the index's size: the second writing only
  // puts the twin's offset in.
  GameLayout layout;
  GameBytes(game, layout);
  game.file.eventTables.back().offset = layout.eventTables[static_cast<size_t>(extras.twinOf)];
  return GameBytes(game);
}

// Actors whose Draw Actor scripts each create a chain of more multiply
// every frame: once there are this many, the input plays no more frames,
// as what each frame then costs is what the game asked for.
constexpr uint32_t kMaxPlayedActors = 2000;

void Tick(Game* game) {
  if (game->LiveActorCount() > kMaxPlayedActors) {
    return;
  }
  RealFps().store(30);
  SDL_Event tick{};
  tick.type = kFrameTickEvent;
  game->DispatchEvent(tick);
}

void PressOnShip(Game* game) {
  ClearScriptError();
  if (Actor* ship = game->GetActor(String("ship.0"), false, false, true)) {
    ship->OnKeyDown(kWrittenAnyKey, 0);
  }
}

// SDL_mixer's audio thread reads music streamed from a packed file with
// SDL's audio lock taken, then the stream lock. It reads only when the
// mixer wants more samples; this stand-in takes the two locks in the same
// order a few hundred times a second while an input's packed files are
// served, so that a call that takes them the other way round (a sound
// call made while the stream lock is held) meets it at once.
class AudioReader {
public:
  static AudioReader& Instance() {
    static AudioReader* const reader = new AudioReader();
    return *reader;
  }
  void Start() { on_.store(true); }
  // Returns once no round of the reader is under way.
  void Stop() {
    on_.store(false);
    std::lock_guard<std::mutex> wait(round_);
  }

private:
  AudioReader() {
    std::thread([this] { Run(); }).detach();
  }
  void Run() {
    for (;;) {
      if (on_.load()) {
        std::lock_guard<std::mutex> round(round_);
        if (on_.load()) {
          SDL_LockAudio();
          { ProgramStreamScope read; }
          SDL_UnlockAudio();
        }
      }
      SDL_Delay(2);
    }
  }
  std::atomic<bool> on_{false};
  std::mutex round_;
};

// A main thread that waits for a lock held by a thread that waits for one
// the main thread holds uses no processor time, and no signal ends it.
// Once an input has gone on for kStuckWindowMs with the process using next
// to no processor time, the main thread is sent SIGABRT where it waits, so
// the fuzzer reports the input with that thread's stack.
constexpr int64_t kStuckWindowMs = 5000;
constexpr double kStuckShare = 0.05;

class StuckWatch {
public:
  static StuckWatch& Instance() {
    static StuckWatch* const watch = new StuckWatch();
    return *watch;
  }
  void InputBegins() { serial_.fetch_add(1); }
  void InputEnds() { serial_.fetch_add(1); }

private:
  StuckWatch() : main_(pthread_self()) {
    std::thread([this] { Run(); }).detach();
  }
  void Run() {
    uint64_t watched = 0;
    uint32_t since = 0;
    std::clock_t spentSince = 0;
    for (;;) {
      SDL_Delay(250);
      const uint64_t serial = serial_.load();
      const uint32_t now = SDL_GetTicks();
      const std::clock_t spent = std::clock();
      // An even serial: between inputs.
      if (serial != watched || serial % 2 == 0) {
        watched = serial;
        since = now;
        spentSince = spent;
        continue;
      }
      if (static_cast<int64_t>(now - since) < kStuckWindowMs) {
        continue;
      }
      const double share = static_cast<double>(spent - spentSince) / CLOCKS_PER_SEC /
                           (static_cast<double>(now - since) / 1000.0);
      if (share < kStuckShare) {
        std::fprintf(stderr,
                     "inner_runs: the input has gone on for %u ms with %.1f%% of a processor: "
                     "the main thread waits for a lock that is not let go\n",
                     static_cast<unsigned>(now - since), share * 100.0);
        pthread_kill(main_, SIGABRT);
        SDL_Delay(5000);
        std::abort();
      }
      since = now;
      spentSince = spent;
    }
  }
  const pthread_t main_;
  std::atomic<uint64_t> serial_{0};
};

// The packed files of an input's game, after its game file in the same
// stream: the music and sounds its scripts play.
struct PackedFiles {
  uint32_t base = 0;
  uint32_t size = 0;
};

PackedFiles AppendPackedFiles(std::vector<uint8_t>& bytes) {
  static const std::vector<uint8_t> wav = demo::BumpWav();
  PackedFiles files;
  files.base = static_cast<uint32_t>(bytes.size());
  files.size = static_cast<uint32_t>(wav.size());
  bytes.insert(bytes.end(), wav.begin(), wav.end());
  return files;
}

void ServePackedFiles(SDL_RWops* stream, const PackedFiles& files) {
  LinkedList<PackedFileEntry> list;
  list.PushBack({String(demo::kBumpSound), 0, files.size});
  PackedFileTable::Instance().Register(stream, files.base, list);
}

void StopServingPackedFiles() {
  PackedFileTable::Instance().Deactivate();
  PackedFileTable::Instance().Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) {
    return 0;
  }
  Game* game = StartScriptedFuzzGame();
  // The stream lock and the packed-file opener, as the player has them
  // once it has found its game.
  InstallProgramFileServices();
  StuckWatch& watch = StuckWatch::Instance();
  watch.InputBegins();
  const Extras extras = ExtrasOf(data);
  ChooseCalls(extras);
  // A run that loops is ended after half a second rather than the player's
  // five, so that such an input costs the fuzzer little time.
  setRunTimeLimit(500);
  static const std::unordered_set<std::string> baseline = GlobalScriptNames();
  std::vector<std::string> steps(kTextCount);
  size_t counts[kTextCount] = {};
  for (size_t i = kHeaderBytes;
       i + kStepBytes <= size && (i - kHeaderBytes) / kStepBytes < kMaxSteps; i += kStepBytes) {
    const uint8_t* step = data + i;
    const Text text = static_cast<Text>(step[0] % kTextCount);
    if (counts[text] == kMaxStatements) {
      continue;
    }
    const size_t serial = i / kStepBytes;
    std::string statement;
    switch (text) {
      case kShip: statement = ShipStatement(step, serial); break;
      case kGlobals: statement = GlobalStatement(step, serial); break;
      default: statement = InnerStatement(step, AtTopLevel(data, text), serial); break;
    }
    if (!statement.empty()) {
      steps[text] += statement + "\n";
      ++counts[text];
    }
  }
  std::vector<uint8_t> bytes = InnerGame(data, extras, steps);
  const PackedFiles packed = extras.Packed() ? AppendPackedFiles(bytes) : PackedFiles();

  DropQueuedEvents();
  UseGameVersion(kVersion);
  // An appended game: actors load when asked for, the global code waits.
  game->SetEmbeddedGame(true);
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_ClearError();
  if (game->LoadGame(stream, false, 0)) {
    if (extras.Packed()) {
      ServePackedFiles(stream, packed);
      AudioReader::Instance().Start();
    }
    game->SetGameMode(true, false);
    for (const char* name : {"ship.0", "title.0"}) {
      game->GetActor(String(name), false, false, true);
    }
    PressOnShip(game);
    for (int i = 0; i < kTicks; ++i) {
      Tick(game);
    }
    PressOnShip(game);
    Tick(game);
    // Leaving game mode waits for the music loaders and frees the music,
    // so nothing reads the packed files after this.
    game->SetGameMode(false, false);
    if (extras.Packed()) {
      AudioReader::Instance().Stop();
      StopServingPackedFiles();
    }
  }
  EndFuzzGame(game, stream);
  ForgetScriptNamesSince(baseline);
  ClearScriptError();
  watch.InputEnds();
  return 0;
}
