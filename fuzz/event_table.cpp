// Hostile event-table streams of every format version: the actor name, the
// record count and size, stored records below 17 and packed ones from 17
// (the arithmetic coder's 17 and 18, LZO1X at 19, UCL NRV2B from 20), the
// filing of each record by its event part and the end byte; and the legacy
// row of tables; from streams that can tell their size and from streams
// that cannot. Each input is a stream as it is or changes to a table the
// writer built; loading may fail, nothing may crash, loop without end or
// allocate without bound.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/events.h"
#include "engine/game.h"
#include "fuzz/fuzz_game.h"
#include "tools/byte_writer.h"
#include "tools/event_table_writer.h"

namespace {

constexpr uint32_t kNewestVersion = 23;

// A record under each event kind that files records.
EventTableSpec BuiltTable(uint8_t choice) {
  EventTableSpec table;
  table.actorName = "hero";
  table.records = {
      When(OnDrawActor(), MoveToAction("Event Actor", 10, 20, 3)),
      When(OnAnimationFinish("walk"), ChangeAnimationAction("Event Actor", "jump")),
      When(OnPathFinish(), ChangePathAction("Event Actor", "orbit")),
      When(OnCreate(), CreateTimerAction("Event Actor", "tick", 100)),
      When(OnCollision("wall", true), PhysicalResponseAction(1, 1, 1, 1, 1, 1)),
      When(OnCollisionFinish(kWrittenAnyActor), CollisionStateAction("Event Actor", 1)),
      When(OnTimer("tick"), DestroyTimerAction("tick")),
      When(OnKeyDown(kWrittenAnyKey, true), ChangeZDepthAction("Event Actor", 30000)),
      When(OnKeyUp(273), VisibilityStateAction("Event Actor", 0)),
      When(OnMouseButtonDown(kWrittenLeftButton, true), FollowMouseAction("Event Actor", 2)),
      When(OnMouseButtonUp(kWrittenRightButton), ConditionalAction("cond")),
      When(OnDestroy(), PlaySoundAction("beep.wav")),
      When(OnOutOfVision(), DestroyActorAction("Event Actor")),
      When(OnActivationEvent(kWrittenAllActors), ActivationEventAction("wall.0", "hero.0")),
  };
  table.records[10].insideConditionalBlock = 1;
  table.records[choice % table.records.size()].executionMode = 1;
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  Game* game = StartFuzzGame();
  // The first byte picks the version, the second whether the rest is a
  // stream or changes to a built table, and whether it is one table or the
  // legacy row of them.
  const uint32_t version = data[0] % (kNewestVersion + 1);
  const uint8_t mode = data[1];
  UseGameVersion(version);
  std::vector<uint8_t> bytes;
  if ((mode & 1) != 0 && RecordsPackableInVersion(version)) {
    // Packing is slow next to loading, so each built table is packed once.
    static std::map<std::pair<uint32_t, uint8_t>, std::vector<uint8_t>> built;
    const uint8_t choice = static_cast<uint8_t>(mode >> 2);
    std::vector<uint8_t>& table = built[{version, choice}];
    if (table.empty()) {
      table = EventTableBytes(BuiltTable(choice), version);
    }
    bytes = ChangedRecord(table, data + 2, size - 2);
  } else {
    bytes.assign(data + 2, data + size);
  }
  const bool row = (mode & 2) != 0;
  if (row) {
    ByteWriter head;
    head.U16(2);
    bytes.insert(bytes.begin(), head.Bytes().begin(), head.Bytes().end());
  }
  // The high bit of the mode reads the table from a stream that cannot
  // seek, which only a short read can stop.
  StreamHandle stream = (mode & 0x80) != 0 ? OpenUnseekableStream(bytes) : OpenMemoryStream(bytes);
  SDL_ClearError();
  if (row) {
    LoadEventTables(stream.get());
  } else {
    EventTable* table = new EventTable();
    LoadEventTable(table, stream.get());
    table->Unregister();
  }
  SDL_ClearError();
  // The tables of the row that no actor took up go with the game.
  game->ClearGame();
  return 0;
}
