// Every reader of the engine's game records stops at the end of its data,
// whether or not the stream can tell how much is left: a record cut
// anywhere is refused with SDL's error text, and a count that says more
// than the data holds ends at the first short read.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/path.h"
#include "engine/regions.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/reader_table.h"
#include "tools/actor_writer.h"
#include "tools/byte_writer.h"
#include "tools/canvas_writer.h"
#include "tools/event_table_writer.h"
#include "tools/game_file_writer.h"
#include "tools/path_writer.h"
#include "tools/region_writer.h"
#include "tools/tile_writer.h"

namespace {

// ---- Activation regions

std::vector<RegionSpec> Regions(std::optional<uint32_t> nameCount = std::nullopt) {
  std::vector<RegionSpec> regions = {RegionRecord(1, 2, 30, 40, {"rock.0"}),
                                     RegionRecord(9, 9, 30, 40, {"ship.0", "a.1"}, 1)};
  regions.back().nameCountOverride = nameCount;
  return regions;
}

bool ReadRegions(SDL_RWops* stream, uint32_t) {
  const bool read = LoadRegions(stream);
  RemoveAllRegions();
  return read;
}

// ---- Event tables

EventTableSpec Table(uint16_t recordSize = kWrittenActionRecordSize) {
  EventTableSpec table;
  table.actorName = "hero";
  table.records = {When(OnKeyDown(32), SetTextAction("title", "GO", "text")),
                   When(OnCollision("rock"), DestroyActorAction("Collide Actor"))};
  table.recordSize = recordSize;
  return table;
}

EventTableSpec LyingTable() {
  EventTableSpec table = Table();
  table.recordCountOverride = 60000;
  return table;
}

bool ReadTable(SDL_RWops* stream, uint32_t) {
  EventTable* table = new EventTable();
  const bool read = LoadEventTable(table, stream);
  table->Unregister();
  return read;
}

// The older layout's row of tables.
std::vector<uint8_t> TableRow(const std::vector<EventTableSpec>& tables, uint32_t version,
                              std::optional<uint16_t> count = std::nullopt) {
  ByteWriter writer;
  writer.U16(count.value_or(static_cast<uint16_t>(tables.size())));
  for (const EventTableSpec& table : tables) {
    WriteEventTable(writer, table, version);
  }
  writer.U8(0);
  return writer.Bytes();
}

bool ReadTableRow(SDL_RWops* stream, uint32_t) {
  const bool read = LoadEventTables(stream);
  DeleteUnusedEventTables();
  return read;
}

// ---- Paths

PathRecordSpec PathRecord(std::optional<uint16_t> keyCount = std::nullopt) {
  PathRecordSpec path;
  path.name = "orbit";
  path.frameCount = 20;
  path.keys = {{0, 0}, {50, 10}, {100, 0}};
  path.keyCountOverride = keyCount;
  return path;
}

bool ReadPathRecord(SDL_RWops* stream, uint32_t) {
  Path path{String()};
  return path.Read(stream);
}

// ---- Actors

ActorRecordSpec SpriteActor(std::optional<uint16_t> animationCount = std::nullopt) {
  ActorRecordSpec actor = SpriteActorRecord(
      "hero", 0, 10, 20, {PlainAnimation("walk"), SequenceAnimation("walk", "back", {1, 0})},
      "walk");
  actor.text = ActorTextSpec{"hello", "font", 1, 2};
  actor.animationCountOverride = animationCount;
  return actor;
}

ActorRecordSpec TiledActor(std::optional<uint32_t> tileCount = std::nullopt) {
  ActorRecordSpec actor = SpriteActorRecord("floor", 0, 0, 0, {PlainAnimation("stone")}, "stone");
  TileSetSpec tiles;
  tiles.prototypeAnimation = "stone";
  tiles.animationNames = {"stone"};
  tiles.tiles = {TileSpec{}, TileSpec{}};
  tiles.tileCountOverride = tileCount;
  actor.tileSetRecord = TileSetRecordBytes(tiles, 23);
  return actor;
}

ActorRecordSpec Canvas(std::optional<uint32_t> packedLength = std::nullopt) {
  ActorRecordSpec actor = CanvasActorRecord("board", 0, 0, 4);
  if (packedLength) {
    ByteWriter pixels;
    WriteRawCanvasPixels(pixels, 0, 4, 4, {1, 2, 3}, packedLength);
    actor.canvasPixels = pixels.Bytes();
  }
  return actor;
}

bool ReadActor(SDL_RWops* stream, uint32_t version) {
  Actor* actor = Actor::Load(stream, false, version);
  delete actor;
  return actor != nullptr;
}

class RecordReaderTest : public ::testing::TestWithParam<ReaderRow> {
protected:
  GameHarness harness_;
};

TEST_P(RecordReaderTest, StopsAtTheEndOfItsData) {
  ASSERT_EQ(harness_.StartError(), "");
  // Each row in a child started afresh: a reader that loops on ends the
  // child, not the run, and no thread of the parent's SDL is missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(reader_table::CheckRow(GetParam())), ::testing::ExitedWithCode(0), "");
}

const ReaderRow kRows[] = {
    {"RegionsNulNames", 10,
     [](uint32_t v) { return RegionsBytes(Regions(), NameFormForGameVersion(v)); },
     [](uint32_t v) { return RegionsBytes(Regions(0x7FFFFFFFu), NameFormForGameVersion(v)); },
     &ReadRegions},
    {"RegionsScrambledNames", 23,
     [](uint32_t v) { return RegionsBytes(Regions(), NameFormForGameVersion(v)); },
     [](uint32_t v) { return RegionsBytes(Regions(0x7FFFFFFFu), NameFormForGameVersion(v)); },
     &ReadRegions},
    {"EventTablePlainRecords", 12, [](uint32_t v) { return EventTableBytes(Table(), v); },
     [](uint32_t v) { return EventTableBytes(LyingTable(), v); }, &ReadTable},
    {"EventTableShortRecords", 12, [](uint32_t v) { return EventTableBytes(Table(40), v); },
     [](uint32_t v) { return EventTableBytes(LyingTable(), v); }, &ReadTable},
    {"EventTablePackedRecords", 20, [](uint32_t v) { return EventTableBytes(Table(), v); },
     [](uint32_t v) { return EventTableBytes(LyingTable(), v); }, &ReadTable},
    {"EventTableRow", 8,
     [](uint32_t v) {
       return TableRow({Table(), Table()}, v);
     },
     [](uint32_t v) { return TableRow({Table()}, v, 0xFFFF); }, &ReadTableRow},
    {"Path", 23, [](uint32_t v) { return PathRecordBytes(PathRecord(), v); },
     [](uint32_t v) { return PathRecordBytes(PathRecord(0xFFFF), v); }, &ReadPathRecord, false},
    {"ActorNulNames", 10, [](uint32_t v) { return ActorRecordBytes(SpriteActor(), v); },
     [](uint32_t v) { return ActorRecordBytes(SpriteActor(0xFFFF), v); }, &ReadActor, false},
    {"ActorScrambledNames", 23, [](uint32_t v) { return ActorRecordBytes(SpriteActor(), v); },
     [](uint32_t v) { return ActorRecordBytes(SpriteActor(0xFFFF), v); }, &ReadActor, false},
    {"ActorWithTiles", 23, [](uint32_t v) { return ActorRecordBytes(TiledActor(), v); },
     [](uint32_t v) { return ActorRecordBytes(TiledActor(0x7FFFFFFFu), v); }, &ReadActor, false},
    {"CanvasActor", 23, [](uint32_t v) { return ActorRecordBytes(Canvas(), v); },
     [](uint32_t v) { return ActorRecordBytes(Canvas(0xFFFFFFF0u), v); }, &ReadActor},
};

INSTANTIATE_TEST_SUITE_P(Readers, RecordReaderTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A game file of version 10 from a stream that cannot seek, whose region
// block counts billions of names and then ends.
TEST(HostileGameFile, AnUnseekableRegionBlockEndsAtTheEndOfItsData) {
  GameHarness harness;
  ASSERT_EQ(harness.StartError(), "");
  // The version and build, then four empty indexes and a region block
  // that counts 0x55000000 regions, the first of them 0x95000000 names,
  // and holds one empty name.
  ByteWriter file;
  file.U32(10).U32(0x100000);
  file.Raw(std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55, 0x55, 0x55,
                                0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
                                0x55, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x95, 0x00});
  const std::vector<uint8_t> input = file.Bytes();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Stopping at the end of the data takes no time; reading names that
        // are not there takes long.
        alarm(10);
        StreamHandle stream = OpenUnseekableStream(input);
        SDL_ClearError();
        Game* game = harness.GetGame();
        const bool loaded = game->LoadGame(stream.get(), false, 0);
        if (game->GameDataStream() == stream.get()) {
          game->ForgetGameDataStream();
          stream.release();
        }
        std::exit(!loaded && HasRegions() == false && SDL_GetError()[0] != '\0' ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
