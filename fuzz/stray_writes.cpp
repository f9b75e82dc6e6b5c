// Stray accesses from every kind of address a script can hold: the plain
// names of the event actor, actor names, collide, a pointer getclone gave
// (kept in a global across the actor's end), the engine's strings, malloc
// blocks (freed or not), an unsafe pointer and a pointer made from a
// number. Each input is a list of steps; a step moves one such address by
// an offset of the input's and reads, writes, fills or copies there, or
// creates, destroys or remembers actors. Then a small game is played on:
// rocks are made, moved and ended, and the title's text is set. An access
// outside script data must end its run with a fault; nothing may crash the
// host or corrupt what the player keeps of its own.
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
constexpr size_t kMaxSteps = 48;
constexpr int kTicks = 3;

// The game's globals: the kept actor pointer, a heap block, an unsafe
// pointer, a long text to copy, and the texts the steps name. The steps run
// as units of their own, which keep the string constants they name, so they
// name none.
constexpr const char* kGlobals =
    "Actor *saved; char *heap; char * unsafe loose; char *made; char big[4096];\n"
    "char rockName[] = \"rock\"; char none[] = \"\"; char format[] = \"%s%d\";\n"
    "char stray[] = \"stray\";\n";

// Rocks made, moved and ended, the title's text set, and the kept pointer
// written through: the game a stray write must not have broken.
constexpr const char* kPlayText =
    "Actor *r; int i;\n"
    "for (i = 0; i < 30; i++) { r = CreateActor(\"rock\", \"\", \"\", \"\", i, i, 1); "
    "if (r) r->x = i * 2; }\n"
    "for (i = 0; i < 10; i++) DestroyActor(\"rock\");\n"
    "strcpy(title.text, \"PLAYED\");\n"
    "if (saved) saved->y = 3;\n"
    "x = x + ActorCount(\"rock\");\n";

std::vector<uint8_t> StrayGame() { return PlayedScriptGame(kVersion, "kept", kGlobals, kPlayText); }

// Every kind of address a script can hold, as a char pointer; the unsafe
// one is cast to unsafe pointers of other types.
struct Base {
  const char* text;
  bool unsafe;
};
constexpr Base kBases[] = {
    {"(char *) &x", false},
    {"(char *) &textNumber", false},
    {"text", false},
    {"(char *) &rock", false},
    {"(char *) &ship", false},
    {"(char *) &collide", false},
    {"title.text", false},
    {"rock.name", false},
    {"(char *) getclone(rockName)", false},
    {"(char *) saved", false},
    {"heap", false},
    {"loose", true},
    {"made", false},
    {"(char *) GetKeyState()", false},
    {"getKeyText(KEY_a)", false},
    {"big", false},
};
constexpr size_t kBaseCount = sizeof kBases / sizeof kBases[0];

uint32_t Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An offset of the step's: near the address, a few blocks away, or anywhere.
long long Offset(uint8_t shape, uint32_t word) {
  switch (shape % 4) {
    case 0: return int8_t(word);
    case 1: return int16_t(word);
    case 2: return (long long)(int8_t(word)) * 496 + int8_t(word >> 8);
    default: return int32_t(word);
  }
}

// The script text of one step.
std::string StepText(const uint8_t* step) {
  const uint8_t kind = step[0];
  const Base& base = kBases[step[1] % kBaseCount];
  const char* safety = base.unsafe ? " unsafe" : "";
  const long long offset = Offset(step[2], Word(step + 3));
  const unsigned value = step[7];
  const unsigned length = (Word(step + 3) >> 16) % 4200;
  char at[160];
  std::snprintf(at, sizeof at, "(%s + (%lld))", base.text, offset);
  char text[512];
  switch (kind % 16) {
    case 0: std::snprintf(text, sizeof text, "%s[0] = %u;", at, value); break;
    case 1:
      std::snprintf(text, sizeof text, "*(int *%s) %s = %u;", safety, at, value * 16843009u);
      break;
    case 2: std::snprintf(text, sizeof text, "*(double *%s) %s = %u.5;", safety, at, value); break;
    case 3: std::snprintf(text, sizeof text, "textNumber = %s[0];", at); break;
    case 4: std::snprintf(text, sizeof text, "memset(%s, %u, %u);", at, value, length); break;
    case 5:
      std::snprintf(text, sizeof text, "memset(big, 'a', 4095); big[%u] = 0; strcpy(%s, big);",
                    length % 4096, at);
      break;
    case 6:
      std::snprintf(text, sizeof text,
                    "memset(big, 'b', 4095); big[%u] = 0; sprintf(%s, format, big, %u);",
                    length % 4096, at, value);
      break;
    case 7:
      std::snprintf(text, sizeof text, "memcpy(%s, %s, %u);", at, kBases[step[7] % kBaseCount].text,
                    length);
      break;
    case 8: std::snprintf(text, sizeof text, "strcat(%s, stray);", at); break;
    case 9: std::snprintf(text, sizeof text, "loose = (char * unsafe) ((int) %s);", at); break;
    case 10:
      std::snprintf(text, sizeof text, "loose = (char * unsafe) %lld;",
                    (long long)int32_t(Word(step + 3)));
      break;
    case 11:
      // The block it replaces goes first: a script that only ever took
      // memory would slow every later input down.
      std::snprintf(text, sizeof text, "free(heap); heap = (char *) malloc(%u);", length);
      break;
    case 12: std::snprintf(text, sizeof text, "free(heap);"); break;
    case 13: std::snprintf(text, sizeof text, "saved = getclone(rockName);"); break;
    case 14: std::snprintf(text, sizeof text, "DestroyActor(rockName);"); break;
    default:
      std::snprintf(text, sizeof text,
                    "made = (char *) CreateActor(rockName, none, none, none, %u, 5, 1);", value);
      break;
  }
  return text;
}

void Tick(Game* game) {
  RealFps().store(30);
  SDL_Event tick{};
  tick.type = kFrameTickEvent;
  game->DispatchEvent(tick);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Game* game = StartScriptedFuzzGame();
  static const std::unordered_set<std::string> baseline = GlobalScriptNames();
  static const std::vector<uint8_t> bytes = StrayGame();
  DropQueuedEvents();
  UseGameVersion(kVersion);
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_ClearError();
  if (game->LoadGame(stream, false, 0)) {
    game->SetEmbeddedGame(true);
    for (const char* name : {"ship.0", "rock.0", "title.0"}) {
      game->GetActor(String(name), false, false, true);
    }
    game->SetGameMode(true, false);
    for (size_t i = 0; i + kStepBytes <= size && i / kStepBytes < kMaxSteps; i += kStepBytes) {
      ClearScriptError();
      runScriptText(StepText(data + i).c_str());
      if (data[i] % 5 == 0) {
        Tick(game);
      }
    }
    ClearScriptError();
    Actor* ship = game->GetActor(String("ship.0"), false, false, true);
    if (ship != nullptr) {
      ship->OnKeyDown(kWrittenAnyKey, 0);
    }
    for (int i = 0; i < kTicks; ++i) {
      Tick(game);
    }
    runScriptText("free(heap);");
    game->SetGameMode(false, false);
  }
  EndFuzzGame(game, stream);
  ForgetScriptNamesSince(baseline);
  return 0;
}
