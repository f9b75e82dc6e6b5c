// Script texts through the whole path of a script action: the text is the
// stored script of a written game, read on demand when the actor's event
// table loads, compiled with the game's global code and user variables in
// place, and run bound to two actors by the events that reach them: as a
// script of Draw Actor, Key Down and Collision, and as the condition of a
// conditional block, with the changes written back and a few frame ticks
// after. Texts that could loop or make pointers of other bytes, name a file
// or leave the game are compiled and not run; the rest run at most a fixed
// number of times per input. Nothing may crash, hang or corrupt the host.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "binding/actor_variables.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/frame_tick.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "fuzz/fuzz_game.h"
#include "fuzz/script_text.h"
#include "script/symbols.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

namespace {

// Records are stored unpacked below 17, which keeps each input cheap to write.
constexpr uint32_t kVersion = 16;
constexpr size_t kMaxInput = 4096;
constexpr int kTicks = 3;
constexpr const char* kScript = "exFuzz";

std::vector<uint8_t> FuzzGame(const std::string& text) {
  GameSpec game;
  game.file.version = kVersion;
  // Declaring user variables rebuilds the actor type at every load and
  // reset, which is most of an input's cost: only texts that name one get
  // them.
  if (ContainsAnyOf(text, {"score", "speed", "label"})) {
    game.file.userVariables = {{"score", 0}, {"speed", 1}, {"label", 2}};
  }
  game.file.globalCodes = {{"lib", "int shared = 1;\nint twice(int a) { return 2 * a; }\n"}};
  EventTableSpec hero;
  hero.actorName = "hero";
  hero.records = {
      When(OnDrawActor(), ScriptEditorAction(kScript)),
      When(OnKeyDown(kWrittenAnyKey), ScriptEditorAction(kScript)),
      When(OnCollision("wall"), ConditionalAction(kScript)),
      InConditionalBlock(When(OnCollision("wall"), ScriptEditorAction(kScript))),
  };
  game.eventTables = {hero};
  game.actors = {CanvasActorRecord("hero", 0, 0, 40), CanvasActorRecord("wall", 20, 20, 40)};
  StoredScriptSpec script;
  script.name = kScript;
  script.text = text;
  script.referencedNames = {"hero", "wall", "collide"};
  game.scripts = {StoredScriptRecord(script, kVersion)};
  return GameBytes(game);
}

void Play(Game* game) {
  game->SetGameMode(true, false);
  Actor* hero = game->GetActor(String("hero.0"), false, false, true);
  Actor* wall = game->GetActor(String("wall.0"), false, false, true);
  const uint32_t heroSerial = hero != nullptr ? hero->Serial() : 0;
  const uint32_t wallSerial = wall != nullptr ? wall->Serial() : 0;
  // Scripts may end either actor, so each step finds them again.
  auto live = [game](uint32_t serial) {
    return serial != 0 ? game->FindLiveActor(serial) : nullptr;
  };
  using Raise = void (*)(Actor * actor, Actor * other);
  static constexpr Raise kEvents[] = {
      [](Actor* a, Actor*) { a->OnDrawActor(); },
      [](Actor* a, Actor*) { a->OnKeyDown(kWrittenAnyKey, 0); },
      [](Actor* a, Actor* o) { a->OnCollision(o); },
  };
  for (Raise raise : kEvents) {
    Actor* actor = live(heroSerial);
    Actor* other = live(wallSerial);
    if (actor == nullptr || other == nullptr) {
      break;
    }
    raise(actor, other);
  }
  for (int i = 0; i < kTicks; ++i) {
    RealFps().store(30);
    SDL_Event tick{};
    tick.type = kFrameTickEvent;
    game->DispatchEvent(tick);
  }
  game->SetGameMode(false, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Game* game = StartScriptedFuzzGame();
  static const std::unordered_set<std::string> baseline = GlobalScriptNames();
  DropQueuedEvents();
  std::string text(reinterpret_cast<const char*>(data), size < kMaxInput ? size : kMaxInput);
  for (char& c : text) {
    if (c == '\0') {
      c = '\n';
    }
  }
  const std::vector<uint8_t> bytes = FuzzGame(text);
  UseGameVersion(kVersion);
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_ClearError();
  if (game->LoadGame(stream, false, 0)) {
    game->SetEmbeddedGame(true);
    // Loading the actors loads their tables, which compiles the script.
    game->GetActor(String("hero.0"), false, false, true);
    game->GetActor(String("wall.0"), false, false, true);
    if (!LibraryTextMustNotRun(text) && !NamesAFileOrLeaves(text)) {
      Play(game);
    }
  }
  EndFuzzGame(game, stream);
  // A text may close the script's body and declare globals of its own;
  // they go, so that every input starts from the same names.
  ForgetScriptNamesSince(baseline);
  return 0;
}
