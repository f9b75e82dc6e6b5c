// Hostile action records run through the action executor: every action kind
// with damaged parameters, targets and texts, conditional blocks and wait
// mode, under every event kind. Each input gives the records of one actor's
// event table (as they are, or as changes to records the writer built); the
// game is put in play with that actor and another, every event is raised on
// it and a few frame ticks run. Nothing may crash, loop without end or
// allocate without bound.
#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/actor.h"
#include "engine/frame_tick.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "fuzz/fuzz_game.h"
#include "tools/byte_writer.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"

namespace {

// Records are stored as they are, so changes land on their fields.
constexpr uint32_t kVersion = 16;
constexpr size_t kMostRecords = 6;

std::vector<ActionRecordSpec> BuiltRecords(uint8_t choice) {
  std::vector<ActionRecordSpec> records = {
      When(OnCollision("wall"), PhysicalResponseAction(1, 1, 2, 1, 1, 0.5)),
      When(OnCollision(kWrittenAnyActor), ToAnteriorPositionAction("Event Actor")),
      When(OnKeyDown(kWrittenAnyKey), MoveToAction("Event Actor", 5, 5, 2)),
      When(OnKeyDown(kWrittenAnyKey), CreateActorAction("wall", "", "hero", "", 3, 4, false)),
      When(OnKeyUp(273), SetTextAction("Event Actor", "text", "font")),
      When(OnMouseButtonDown(1), ChangeParentAction("Event Actor", "wall")),
      When(OnMouseButtonUp(1), ChangeTransparencyAction("wall", 0.5)),
      When(OnDrawActor(), EventEnableAction("Event Actor", 0x1000, false)),
      When(OnAnimationFinish(kWrittenAnyAnimation), ChangeAnimationDirectionAction("hero.0", 5)),
      When(OnPathFinish(), ChangeCursorAction("Event Actor", "arrow.bmp", 1, 1, 0, 0)),
      When(OnActivationEvent(kWrittenAnyActor), ActivationEventAction("wall.0", "hero.0")),
      When(OnCollisionFinish("wall"), DestroyActorAction("wall")),
      When(OnCreate(), CreateTimerAction("Event Actor", "tick", 5)),
      When(OnTimer("tick"), DestroyTimerAction("tick")),
      When(OnDrawActor(), ChangeZDepthAction("Collide Actor", 70000)),
      When(OnDrawActor(), PlayMusicAction("song.ogg", 64, 1, 1)),
      When(OnDestroy(), FollowMouseAction("Event Actor", 0)),
  };
  // A few records from the list, one of them waiting for frames and one in
  // a conditional block.
  std::vector<ActionRecordSpec> chosen;
  for (size_t i = 0; i < kMostRecords - 1; ++i) {
    chosen.push_back(records[(choice + 5 * i) % records.size()]);
  }
  chosen[choice % chosen.size()].executionMode = 1;
  chosen[choice % chosen.size()].waitFrames = {0, 1};
  chosen.insert(chosen.begin() + 1, ConditionalAction("missing"));
  chosen[2].insideConditionalBlock = 1;
  return chosen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  Game* game = StartFuzzGame();
  DropQueuedEvents();
  const uint8_t mode = data[0];
  EventTableSpec table;
  table.actorName = "hero";
  if ((mode & 1) != 0) {
    table.records = BuiltRecords(mode >> 1);
  } else {
    for (size_t at = 1; at < size && table.storedRecords.size() < kMostRecords;
         at += kWrittenActionRecordSize) {
      StoredRecordSpec record;
      record.bytes.assign(data + at, data + std::min(size, at + kWrittenActionRecordSize));
      record.bytes.resize(kWrittenActionRecordSize);
      table.storedRecords.push_back(record);
    }
  }
  GameSpec spec;
  spec.file.version = kVersion;
  spec.eventTables = {table};
  spec.actors = {CanvasActorRecord("hero", 0, 0, 40), CanvasActorRecord("wall", 20, 20, 40)};
  GameLayout layout;
  std::vector<uint8_t> bytes = GameBytes(spec, layout);
  if ((mode & 1) != 0) {
    // The changes fall on the table alone, which keeps its length so that
    // the actor records after it stay where the index says.
    const size_t begin = layout.eventTables.at(0);
    const size_t end = layout.actors.at(0);
    std::vector<uint8_t> changed =
        ChangedRecord(std::vector<uint8_t>(bytes.begin() + static_cast<long>(begin),
                                           bytes.begin() + static_cast<long>(end)),
                      data + 1, size - 1);
    changed.resize(end - begin);
    std::copy(changed.begin(), changed.end(), bytes.begin() + static_cast<long>(begin));
  }

  UseGameVersion(kVersion);
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_ClearError();
  if (game->LoadGame(stream, false, 0)) {
    game->SetEmbeddedGame(true);
    game->SetGameMode(true, false);
    Actor* hero = game->GetActor(String("hero.0"), false, false, true);
    Actor* wall = game->GetActor(String("wall.0"), false, false, true);
    const uint32_t heroSerial = hero != nullptr ? hero->Serial() : 0;
    const uint32_t wallSerial = wall != nullptr ? wall->Serial() : 0;
    // Actions may end either actor, so each step finds them again.
    auto live = [game](uint32_t serial) {
      return serial != 0 ? game->FindLiveActor(serial) : nullptr;
    };
    using Raise = void (*)(Actor * actor, Actor * other);
    static constexpr Raise kEvents[] = {
        [](Actor* a, Actor* o) { a->OnCollision(o); },
        [](Actor* a, Actor* o) { a->OnCollision(o); },
        [](Actor* a, Actor* o) { a->OnCollisionFinish(o); },
        [](Actor* a, Actor* o) { a->OnActivationEvent(o); },
        [](Actor* a, Actor*) { a->OnKeyDown(kWrittenAnyKey, 0); },
        [](Actor* a, Actor*) { a->OnKeyDown(273, 1); },
        [](Actor* a, Actor*) { a->OnKeyUp(273); },
        [](Actor* a, Actor*) { a->OnMouseButtonDown(5, 5, 1); },
        [](Actor* a, Actor*) { a->OnMouseButtonUp(5, 5, 1); },
        [](Actor* a, Actor*) { a->OnDrawActor(); },
        [](Actor* a, Actor*) { a->OnAnimationFinish(); },
        [](Actor* a, Actor*) { a->OnPathFinish(); },
    };
    for (Raise raise : kEvents) {
      Actor* actor = live(heroSerial);
      Actor* other = live(wallSerial);
      if (actor == nullptr || other == nullptr) {
        break;
      }
      raise(actor, other);
    }
    for (int i = 0; i < 3; ++i) {
      RealFps().store(30);
      SDL_Event tick{};
      tick.type = kFrameTickEvent;
      game->DispatchEvent(tick);
    }
    game->SetGameMode(false, false);
  }
  EndFuzzGame(game, stream);
  return 0;
}
