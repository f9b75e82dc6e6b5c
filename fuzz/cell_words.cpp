// Words of the script part that the host might trust, written by a script:
// any byte of a global's, a function's, a prototype's, an array's, a
// struct's, a union's or a static's cell, of a local frame (the cells of a
// host call's arguments while they are pushed, a callee's own frame), of
// the engine's variables, of actor blocks and of host-bound names. Each
// input is a list of steps; a step writes a word there (a number, a word
// read from another cell, or an address), on its own or from inside the
// first argument of a host call whose later arguments are already pushed,
// and other steps use what was written every way the host can: host calls
// taking strings, pointers, ints and doubles, sprintf and sscanf with %s and
// %n, calls, definitions again, ":rm", declarations again with
// initialisers, frees, a frame of play and a Load Game that forgets the
// global code. Whatever a script writes changes script data only: nothing
// may crash the host or make it follow, run, free or write through a word
// the script chose.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "binding/actor_variables.h"
#include "binding/engine_api.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/frame_tick.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "fuzz/fuzz_game.h"
#include "fuzz/played_game.h"
#include "fuzz/script_text.h"
#include "script/driver.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

namespace {

constexpr uint32_t kVersion = 16;
constexpr size_t kStepBytes = 8;
constexpr size_t kMaxSteps = 40;
constexpr int kMaxReloads = 2;

// The game's global code: peek and poke through unsafe pointers, the
// address of a fresh frame's first local, and one cell of every kind in a
// row after `before`, so that a step reaches each by its distance from
// `before`. The texts the steps name are globals: a step's unit keeps the
// string constants it names.
constexpr const char* kGlobals =
    "#pragma push_unsafeptr\n"
    "int peek(int at) { int *U = (int*)at; return *U; }\n"
    "void poke(int at, int v) { int *U = (int*)at; *U = v; }\n"
    "#pragma pop_ptr\n"
    "int cellAt(void) { int m; return (int)&m; }\n"
    "int before = 1;\n"
    "int victim(void) { return 7; }\n"
    "int arr[4];\n"
    "struct S { int a; int b; } s;\n"
    "union U { int i; char c[8]; } u;\n"
    "int counted(void) { static int st[2] = { 3, 0 }; st[0] = st[0] + 1; return st[0]; }\n"
    "int proto(int a);\n"
    "char buf[64];\n"
    "char *p; int n; double d;\n"
    "int *fake; char *heap;\n"
    "char shipName[] = \"ship\"; char rockName[] = \"rock\"; char none[] = \"\";\n"
    "char fmtS[] = \"%s\"; char fmtN[] = \"AAAA%n\"; char fmtCN[] = \"%c%c%n\";\n"
    "char fmtMix[] = \"%d %f %s%n\"; char fmtScan[] = \"%d %s%n\"; char numbers[] = \"12 abc\";\n"
    "int callee(int at, int v, char *a, int k, double f) {\n"
    "  poke(cellAt() + at, v);\n"
    "  return strlen(a) + k + sprintf(buf, fmtMix, k, f, a, &n);\n"
    "}\n"
    "{ fake = (int*)calloc(16, 4); fake[0] = 4; fake[1] = 5; fake[2] = 0x41414140; "
    "fake[3] = 0x4141; }\n";

// A frame of play after the steps: rocks made and ended, the global
// functions called and the globals used.
constexpr const char* kPlayText =
    "Actor *r; int i;\n"
    "for (i = 0; i < 10; i++) { r = CreateActor(\"rock\", \"\", \"\", \"\", i, i, 1); "
    "if (r) r->x = i * 2; }\n"
    "for (i = 0; i < 5; i++) DestroyActor(\"rock\");\n"
    "strcpy(title.text, \"PLAYED\");\n"
    "x = x + ActorCount(\"rock\") + victim() + counted() + arr[1] + s.b + u.i + strlen(buf);\n";

std::vector<uint8_t> CellGame() { return PlayedScriptGame(kVersion, "cells", kGlobals, kPlayText); }

// Where a step's word goes, or is read from: an address a script can name.
constexpr const char* kBases[] = {
    "(int)&before",
    "cellAt()",
    "(int)arr",
    "(int)&s",
    "(int)&u",
    "(int)fake",
    "(int)heap",
    "(int)&x",
    "(int)&textNumber",
    "(int)getclone(shipName)",
    "(int)&ship",
    "(int)&collide",
    "(int)buf",
    "(int)p",
    "peek((int)&before + 24)",
    "peek((int)&before + 16)",
    "(int)&d",
    "(int)title.text",
};
constexpr size_t kBaseCount = sizeof kBases / sizeof kBases[0];

constexpr int32_t kConstants[] = {0,          1,         -1,     4,      5,     16, 24, 48,
                                  0x41414140, 0x4141,    100000, 0x1234, 8,     2,  12, 64,
                                  0x7fffffff, INT32_MIN, -24,    -8,     65536, 3,  20, 40};
constexpr size_t kConstantCount = sizeof kConstants / sizeof kConstants[0];

// Byte offsets: a cell of the row (24 bytes each) and a byte within it.
int CellOffset(uint8_t cell, uint8_t byte) { return (cell % 64 - 16) * 24 + byte % 24; }
// Word offsets, for the address a word is read from or made of.
int WordOffset(uint8_t word) { return (word % 64 - 16) * 4; }

struct Step {
  uint8_t kind, base, cell, byte, source, from, fromWord, use;
};

std::string Address(uint8_t base, int offset) {
  return "(" + std::string(kBases[base % kBaseCount]) + " + (" + std::to_string(offset) + "))";
}

// The word written: a number, the word at another address, or that address.
std::string Word(const Step& step) {
  const std::string from = Address(step.from, WordOffset(step.fromWord));
  switch (step.source % 3) {
    case 0: return std::to_string(kConstants[step.from % kConstantCount]);
    case 1: return "peek(" + from + ")";
    default: return from;
  }
}

// The write as an expression: the word, then, when chosen, the word after
// it (0, all ones, or the word after the one read), for an 8-byte host
// address.
std::string Forge(const Step& step) {
  const std::string at = Address(step.base, CellOffset(step.cell, step.byte));
  std::string text = "poke(" + at + ", " + Word(step) + ")";
  const std::string next = Address(step.from, WordOffset(step.fromWord) + 4);
  switch ((step.source / 3) % 4) {
    case 1: text += ", poke(" + at + " + 4, 0)"; break;
    case 2: text += ", poke(" + at + " + 4, -1)"; break;
    case 3: text += ", poke(" + at + " + 4, peek(" + next + "))"; break;
    default: break;
  }
  return "(" + text + ")";
}

// Host calls whose first argument writes, after the later arguments were
// pushed: into their cells, the cells of format arguments, or what they
// point to.
std::string ForgedCall(const Step& step) {
  const std::string f = Forge(step);
  const int at = CellOffset(step.cell, step.byte);
  switch (step.use % 24) {
    case 0: return "n = strcmp((" + f + ", shipName), rockName);";
    case 1: return "n = strncmp((" + f + ", buf), shipName, 4);";
    case 2: return "sprintf((" + f + ", buf), fmtS, shipName);";
    case 3: return "sprintf((" + f + ", p), fmtN, &n);";
    case 4: return "sprintf((" + f + ", p), fmtCN, 65, 66, &n);";
    case 5: return "sprintf(buf, (" + f + ", fmtMix), 7, 2.5, shipName, &n);";
    case 6: return "sprintf(buf, fmtMix, (" + f + ", 7), 2.5, shipName, &n);";
    case 7: return "n = sscanf((" + f + ", numbers), fmtScan, &n, buf, &n);";
    case 8: return "n = sscanf(numbers, fmtScan, (" + f + ", &n), buf, &n);";
    case 9: return "memcpy((" + f + ", buf), shipName, 4);";
    case 10: return "strcpy((" + f + ", buf), shipName);";
    case 11: return "n = ActorCount((" + f + ", rockName));";
    case 12: return "d = min((" + f + ", 1.5), 2.5);";
    case 13: return "ChangeZDepth((" + f + ", shipName), 0.5);";
    case 14: return "n = CollisionFree((" + f + ", shipName), 3, 4);";
    case 15: return "d = distance((" + f + ", 1.0), 2.0, 3.0, 4.0);";
    case 16: return "n = proto((" + f + ", 1));";
    case 17: return "vectoradd((" + f + ", &d), &d, 1.0, 2.0);";
    case 18: return "free((" + f + ", heap)); heap = 0;";
    case 19: return "p = (char *) getclone((" + f + ", shipName));";
    case 20: return "CreateActor((" + f + ", rockName), none, none, none, 5, 5, 1);";
    case 21: return "n = strlen((" + f + ", buf)) + atoi(numbers);";
    case 22:
      return "n = callee(" + std::to_string(at) + ", " + Word(step) + ", (" + f +
             ", buf), 3, 2.5);";
    default: return "n = callee(" + std::to_string(at) + ", " + Word(step) + ", buf, 3, 2.5);";
  }
}

// Uses of the cells with no write of their own: calls, definitions again,
// ":rm", declarations again with initialisers, frees.
std::string Use(const Step& step) {
  const std::string number = std::to_string(kConstants[step.from % kConstantCount]);
  switch (step.use % 26) {
    case 0: return "n = victim();";
    case 1: return "n = counted();";
    case 2: return "int victim(void) { return 8; }";
    case 3:
      return "int counted(void) { static int st[2] = { 9, 0 }; st[0] = st[0] + 1; return st[0]; }";
    case 4: return ":rm arr";
    case 5: return ":rm victim";
    case 6: return ":rm s";
    case 7: return "int arr[4] = { " + number + " };";
    case 8: return "struct S s = { 1, " + number + " };";
    case 9: return "union U u = { " + number + " };";
    case 10: return "char buf[64] = \"abc\";";
    case 11: return "int proto(int a) { return a + 1; }";
    case 12: return "n = proto(3);";
    case 13: return "free(heap); heap = (char *) malloc(" + std::to_string(step.byte % 200) + ");";
    case 14: return "free(heap); heap = 0;";
    case 15: return "n = arr[1] + s.b + u.i + strlen(buf);";
    case 16: return "arr[2] = 5; s.a = 3; u.i = 4; d = 1.5;";
    case 17: return ":rm counted";
    case 18: return ":rm buf";
    case 19: return "int before = " + number + ";";
    case 20: return "double d = 2.5;";
    case 21: return "int arr[8];";
    case 22: return "struct S { int a; int b; } s;";
    case 23: return ":rm proto";
    case 24: return "int proto(int a);";
    default:
      return "free((char *) peek(" + Address(step.base, CellOffset(step.cell, step.byte)) + "));";
  }
}

void Tick(Game* game) {
  RealFps().store(30);
  SDL_Event tick{};
  tick.type = kFrameTickEvent;
  game->DispatchEvent(tick);
}

// Loads the game, which compiles its global code, and puts its actors in
// play. False when it would not load.
bool Load(Game* game, SDL_RWops* stream) {
  DropQueuedEvents();
  UseGameVersion(kVersion);
  SDL_ClearError();
  if (!game->LoadGame(stream, false, 0)) {
    return false;
  }
  game->SetEmbeddedGame(true);
  for (const char* name : {"ship.0", "rock.0", "title.0"}) {
    game->GetActor(String(name), false, false, true);
  }
  game->SetGameMode(true, false);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Game* game = StartScriptedFuzzGame();
  static const std::unordered_set<std::string> baseline = GlobalScriptNames();
  static const std::vector<uint8_t> bytes = CellGame();
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  int reloads = 0;
  bool loaded = Load(game, stream);
  for (size_t i = 0; loaded && i + kStepBytes <= size && i / kStepBytes < kMaxSteps;
       i += kStepBytes) {
    const uint8_t* b = data + i;
    const Step step{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]};
    ClearScriptError();
    switch (step.kind % 10) {
      case 0:
      case 1:
      case 2: runScriptText((Forge(step) + ";").c_str()); break;
      case 3:
      case 4:
      case 5: runScriptText(ForgedCall(step).c_str()); break;
      case 6:
      case 7: runScriptText(Use(step).c_str()); break;
      case 8: Tick(game); break;
      default:
        // A Load Game: the global code is forgotten, what it made freed,
        // and the code compiled again.
        if (reloads++ < kMaxReloads) {
          game->SetGameMode(false, false);
          EndFuzzGame(game, stream);
          stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
          loaded = Load(game, stream);
        }
        break;
    }
  }
  if (loaded) {
    ClearScriptError();
    Actor* ship = game->GetActor(String("ship.0"), false, false, true);
    if (ship != nullptr) {
      ship->OnKeyDown(kWrittenAnyKey, 0);
    }
    Tick(game);
    for (const char* text : {"free(heap);", "n = victim();", "n = counted();", "n = proto(1);"}) {
      runScriptText(text);
    }
    game->SetGameMode(false, false);
  }
  EndFuzzGame(game, stream);
  ForgetScriptNamesSince(baseline);
  ClearScriptError();
  return 0;
}
