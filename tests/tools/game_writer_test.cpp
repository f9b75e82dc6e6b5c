// The writer of actor records, action records, event tables and whole
// games: the fields each version stores, the stored and packed forms of
// records, and index offsets that lead to the records the game file carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/game.h"
#include "tests/engine/game_fixture.h"
#include "tools/actor_writer.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"
#include "utils/decoder.h"
#include "utils/game_data.h"

namespace {

// Little-endian read with no bounds check: the caller must know that offset + 1 lies inside the
// buffer.
uint16_t At16(const uint8_t* bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The high half is widened to uint32_t before the shift. A uint16_t would be promoted to int, and
// a value such as 0xDEAD shifted by 16 does not fit a signed 32-bit int.
uint32_t At32(const uint8_t* bytes, size_t offset) {
  return At16(bytes, offset) | (static_cast<uint32_t>(At16(bytes, offset + 2)) << 16);
}

// Rebuilds the bit pattern from byte 7 down to byte 0, so the most significant byte is shifted in
// first whatever the byte order of the host. The bits are then copied, not cast, into the double,
// which keeps clear of aliasing and alignment trouble.
double AtDouble(const uint8_t* bytes, size_t offset) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) {
    bits = (bits << 8) | bytes[offset + i];
  }
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A canvas actor with one plain animation, one sequence and a text: every
// optional part of the record present.
ActorRecordSpec FullActor() {
  ActorRecordSpec actor;
  actor.name = "hero";
  actor.kind = WrittenActorKind::kCanvas;
  actor.width = 2;
  actor.height = 2;
  actor.animations = {PlainAnimation("walk", 12)};
  actor.currentAnimation = "walk";
  actor.text = ActorTextSpec{"hi", "font", 1, 2};
  actor.cloneIndex = 3;
  return actor;
}

// The record's size in each version, from the version before it: the
// field that version adds accounts for the difference.
struct VersionStep {
  // Printed when the sizes do not match, since the version number alone says little about the
  // field.
  const char* change;
  uint32_t version;
  // Signed, so that a record that shrank shows as a negative difference and not as a huge unsigned
  // one.
  int32_t addedBytes;
};

class ActorRecordWriterVersionTest : public ::testing::TestWithParam<VersionStep> {};

// Writes the same actor in two neighbouring versions and compares only the sizes. Where a field
// lies is not tested here, so a field of the right width in the wrong place would pass.
TEST_P(ActorRecordWriterVersionTest, AddsTheFieldOfTheVersion) {
  const VersionStep step = GetParam();
  ActorRecordSpec actor = FullActor();
  // The frame rate step counts on the sequence being there: its 4 bytes are made up of the rate in
  // the attribute record and the rate in the sequence.
  if (step.version >= kFirstTaggedAnimationVersion && step.version <= kFirstFrameRateVersion) {
    actor.animations.push_back(SequenceAnimation("walk", "hop", {0, 1}));
  }
  // The record is also written in the version before the step. For the tag byte step that version
  // refuses sequences with an exception, so only the plain animation may remain.
  if (step.version <= kFirstTaggedAnimationVersion) {
    actor.animations.resize(1);
  }
  const int32_t before = static_cast<int32_t>(ActorRecordBytes(actor, step.version - 1).size());
  const int32_t after = static_cast<int32_t>(ActorRecordBytes(actor, step.version).size());
  EXPECT_EQ(after - before, step.addedBytes) << step.change;
}

// Test names are built from the version alone, and gtest needs them to be distinct within a suite,
// so no two rows may share a version.
INSTANTIATE_TEST_SUITE_P(
    Steps, ActorRecordWriterVersionTest,
    ::testing::Values(VersionStep{"entry tag byte", kFirstTaggedAnimationVersion, 1},
                      VersionStep{"tiling mode", kFirstTilingVersion, 1},
                      VersionStep{"clone index", kFirstCloneIndexVersion, 4},
                      // frame rates of the attribute record and the sequence
                      VersionStep{"frame rates", kFirstFrameRateVersion, 4},
                      VersionStep{"activation sender count", kFirstActivationSenderCountVersion, 4},
                      VersionStep{"kind and canvas size", kFirstActorKindVersion, 2 + 8},
                      // 16 scrambles the strings, which keeps their sizes
                      VersionStep{"scrambled strings", kFirstScrambledVersion, 0},
                      VersionStep{"flag byte", kFirstActorFlagVersion, 1}),
    [](const auto& info) { return "V" + std::to_string(info.param.version); });

// Finds the pixel block by adding up the fields before it, then ties the growth of the record to
// the packed length that the block itself states.
TEST(ActorRecordWriterTest, StoresCanvasPixelsFrom22) {
  const ActorRecordSpec actor = FullActor();
  const std::vector<uint8_t> v21 = ActorRecordBytes(actor, kFirstCanvasPixelsVersion - 1);
  const std::vector<uint8_t> v22 = ActorRecordBytes(actor, kFirstCanvasPixelsVersion);
  // Name "hero" (2 + 5 bytes), empty parent (2 + 1), kind (2), size (8):
  // the block follows, flags 1 (alpha), width 2, height 2, a packed length.
  const size_t block = 2 + 5 + 3 + 2 + 8;
  // Stops the test before the reads below could run off a record that lacks the block. The strict
  // comparison also demands at least one packed byte behind the 16 bytes of block header.
  ASSERT_GT(v22.size(), v21.size() + 16);
  EXPECT_EQ(At32(v22.data(), block), 1u);
  EXPECT_EQ(At32(v22.data(), block + 4), 2u);
  EXPECT_EQ(At32(v22.data(), block + 8), 2u);
  // Flags, width, height and packed length take 4 bytes each, so the growth must be those 16 bytes
  // plus the packed pixels and nothing else.
  EXPECT_EQ(v22.size() - v21.size(), 16 + At32(v22.data(), block + 12));
  // Version 21 goes straight on with the animation count.
  EXPECT_EQ(At16(v21.data(), block), 1u);
}

// Works with size differences only: first the bare record, then a current animation without
// entries, then an entry with and without a false count. The name of the current animation may
// appear only when the stored count is not 0.
TEST(ActorRecordWriterTest, StoresTheCurrentAnimationOnlyAfterAStoredCount) {
  ActorRecordSpec actor;
  actor.name = "a";
  const size_t plain = ActorRecordBytes(actor, 23).size();
  actor.currentAnimation = "walk";
  EXPECT_EQ(ActorRecordBytes(actor, 23).size(), plain);
  // A damaged count of 0 before an entry: the reader takes neither.
  actor.animations = {PlainAnimation("walk")};
  actor.animationCountOverride = 0;
  // The entry is written although the stored count says 0. Only the current animation's name is
  // left out, so this difference is the size of the entry alone.
  const size_t entry = ActorRecordBytes(actor, 23).size() - plain;
  actor.animationCountOverride.reset();
  // With the true count back, "walk" adds its 2-byte length and 5 bytes of text with the
  // terminator.
  EXPECT_EQ(ActorRecordBytes(actor, 23).size(), plain + entry + 2 + 5);
}

TEST(ActorRecordWriterTest, RefusesSequencesBeforeVersion3) {
  ActorRecordSpec actor = FullActor();
  actor.animations.push_back(SequenceAnimation("walk", "hop", {0}));
  EXPECT_THROW(ActorRecordBytes(actor, kFirstTaggedAnimationVersion - 1), std::invalid_argument);
}

// Gives nearly every field a value of its own, so that two swapped fields cannot pass unnoticed,
// and reads each one back at a fixed offset of the record image.
TEST(ActionRecordWriterTest, PlacesEveryFieldAtItsOffset) {
  ActionRecordSpec record =
      When(OnCollision("wall", true), PhysicalResponseAction(1, 2, 3.0, 4.0, 0.5, 0.25));
  record.insideConditionalBlock = 1;
  record.executionMode = 1;
  record.clearQueue = 1;
  record.waitAnimation = "walk";
  record.waitFrames = {3, 7};
  // Four different bytes with the top bit set: a wrong byte order and a sign error would both show
  // at offset 592.
  record.next = 0xDEADBEEF;
  const ActionRecordImage image = ActionRecordBytes(record);
  EXPECT_EQ(At16(image.data(), 0), 44u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&image[2]), "Event Actor");
  EXPECT_EQ(image[35], 1);
  // The number of the event kind is stored at 36: 7 for this collision, 9 for the key press in the
  // next test. The fields from 40 up to the action parameters at 72 depend on that kind.
  EXPECT_EQ(At32(image.data(), 36), 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&image[40]), "wall");
  EXPECT_EQ(image[71], 1);
  EXPECT_EQ(At32(image.data(), 72), 1u);
  EXPECT_EQ(At32(image.data(), 76), 2u);
  EXPECT_EQ(AtDouble(image.data(), 80), 3.0);
  EXPECT_EQ(AtDouble(image.data(), 88), 4.0);
  // The collide actor's multiplier comes first, the event actor's second.
  EXPECT_EQ(AtDouble(image.data(), 96), 0.25);
  EXPECT_EQ(AtDouble(image.data(), 104), 0.5);
  EXPECT_EQ(At32(image.data(), 592), 0xDEADBEEFu);
  EXPECT_EQ(image[604], 1);
  EXPECT_EQ(image[605], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&image[606]), "walk");
  // The number of wait frames is a single byte, and the 16-bit frames follow from 640 on, two
  // bytes apart.
  EXPECT_EQ(image[638], 2);
  EXPECT_EQ(At16(image.data(), 640), 3u);
  EXPECT_EQ(At16(image.data(), 642), 7u);
}

// The event part shares its bytes between the kinds: offset 40 holds a key number for a key press
// but a name for a timer, and the flag passed as true sits at 44 for a key and at 49 for a mouse
// button.
TEST(ActionRecordWriterTest, EventPartsStoreTheirKindsFields) {
  const ActionRecordImage key = ActionRecordBytes(When(OnKeyDown(273, true), ActionRecordSpec()));
  EXPECT_EQ(At32(key.data(), 36), 9u);
  EXPECT_EQ(At32(key.data(), 40), 273u);
  EXPECT_EQ(key[44], 1);
  const ActionRecordImage mouse =
      ActionRecordBytes(When(OnMouseButtonDown(kWrittenRightButton, true), ActionRecordSpec()));
  EXPECT_EQ(mouse[48], 3);
  EXPECT_EQ(mouse[49], 1);
  const ActionRecordImage timer = ActionRecordBytes(When(OnTimer("tick"), ActionRecordSpec()));
  EXPECT_STREQ(reinterpret_cast<const char*>(&timer[40]), "tick");
}

TEST(ActionRecordWriterTest, AFullTextFieldHasNoTerminatorAndALongerOneIsRefused) {
  const std::string full(32, 'n');
  const ActionRecordImage image = ActionRecordBytes(DestroyActorAction(full));
  // The length is given explicitly because a full field has no NUL at which a C string read would
  // stop.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[72]), 32), full);
  // Offset 104 is the first byte after the field at 72 + 32. A zero there shows that no terminator
  // or extra letter spilled into the next field.
  EXPECT_EQ(image[104], 0);
  // The refusal comes while the specification is being built, before any record bytes are asked
  // for.
  EXPECT_THROW(DestroyActorAction(full + "x"), std::length_error);
  EXPECT_THROW(ActionParameters().U32(590, 1), std::out_of_range);
}

class EventTableWriterVersionTest : public ::testing::TestWithParam<uint32_t> {
protected:
  // The format version is shared by the whole process. TearDown also runs after a failed ASSERT
  // has left the test early, so later tests start from 0 in either case.
  void TearDown() override { SetGameFormatVersion(0); }
};

// Records of 19 and later expand, by the method of their version, to the
// 664-byte image the record describes.
TEST_P(EventTableWriterVersionTest, PackedRecordsExpandToTheirImages) {
  const uint32_t v = GetParam();
  EventTableSpec table;
  table.actorName = "ab";
  table.records = {When(OnKeyDown(32), MoveToAction("Event Actor", 1.5, -2.0, 3.0)),
                   When(OnCreate(), PlaySoundAction("beep.wav", 64, 2, -100))};
  const std::vector<uint8_t> bytes = EventTableBytes(table, v);
  // Name "ab" as a scrambled game string: length 3, three bytes.
  size_t at = 2 + 3;
  // The record count comes right after the name at offset 5 and the record size at 7, so the first
  // packed record starts at 9.
  EXPECT_EQ(At16(bytes.data(), at), 2u);
  EXPECT_EQ(At16(bytes.data(), at + 2), 664u);
  at += 4;
  // The decoder picks its method from the shared format version, not from an argument, so the
  // version must be set before the first Decode.
  SetGameFormatVersion(static_cast<int32_t>(v));
  for (const ActionRecordSpec& record : table.records) {
    const uint16_t packed = At16(bytes.data(), at);
    ActionRecordImage image{};
    PackedBlockDecoder decoder;
    // Each record is a 16-bit packed length followed by that many bytes. A failure has to end the
    // test here, because the position of the next record depends on this length.
    ASSERT_TRUE(decoder.Decode(&bytes[at + 2], packed, image.data(), 664)) << v;
    EXPECT_EQ(image, ActionRecordBytes(record)) << v;
    at += 2 + packed;
  }
  // After the last record exactly one byte is left, the end byte of the table.
  EXPECT_EQ(bytes.size(), at + 1);
}

// 19 expands with LZO, 20 and 23 with UCL, so both packing methods are covered.
INSTANTIATE_TEST_SUITE_P(Versions, EventTableWriterVersionTest, ::testing::Values(19u, 20u, 23u),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

// Sizes below, equal to and above the 664-byte image are tried. With 700 the table still holds 700
// bytes for the record, 5 + 4 + 700 + 1 = 710 in all.
TEST(EventTableWriterTest, StoresTheFirstRecordSizeBytesBelow17) {
  EventTableSpec table;
  table.actorName = "ab";
  table.records = {DestroyActorAction("x")};
  for (const uint16_t size : {uint16_t{100}, uint16_t{664}, uint16_t{700}}) {
    table.recordSize = size;
    const std::vector<uint8_t> bytes = EventTableBytes(table, 16);
    // The name, count, size, the stored bytes and the end byte.
    EXPECT_EQ(bytes.size(), 5u + 4u + size + 1u) << size;
    // The record starts at 9, and its first action parameter, here the actor's name, at 72 within
    // it.
    EXPECT_EQ(bytes[9 + 72], 'x') << size;
  }
  // Below 15 the name ends with a NUL.
  EXPECT_EQ(EventTableBytes(table, 14)[2], 0);
}

// These versions use the arithmetic method, for which there is no packer. A described record is
// therefore refused, while bytes supplied ready-made are accepted.
TEST(EventTableWriterTest, Versions17And18TakeOnlyStoredRecords) {
  EventTableSpec table;
  table.actorName = "a";
  table.records = {DestroyActorAction("x")};
  EXPECT_THROW(EventTableBytes(table, 17), std::invalid_argument);
  EXPECT_THROW(EventTableBytes(table, 18), std::invalid_argument);
  table.records.clear();
  // The stated packed length, 900, is written as given although only three bytes follow, which
  // lets a test build a record with a false length.
  table.storedRecords = {{{1, 2, 3}, uint16_t{900}}};
  const std::vector<uint8_t> bytes = EventTableBytes(table, 18);
  // The name "a" takes 4 bytes, the count and record size another 4, so the packed length is at 8.
  EXPECT_EQ(At16(bytes.data(), 4 + 4), 900u);
  EXPECT_EQ(bytes.size(), 4u + 4u + 2u + 3u + 1u);
}

// The game's indexes lead the loader to the records written after the
// game file, in every indexed version.
class GameWriterTest : public GameFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
  // Besides the format version, the two string switches are shared by the whole process. They must
  // go back to length-prefixed and plain, or later tests would read strings in the form of the
  // last version loaded.
  void TearDown() override {
    GameFixture::TearDown();
    SetGameFormatVersion(0);
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(false);
  }
};

// Builds a game, loads it through the engine and compares the offsets the engine finds with those
// the writer reports in the layout. Then it compares the bytes at these offsets with records
// written on their own.
TEST_P(GameWriterTest, IndexesPointAtTheRecords) {
  const uint32_t v = GetParam();
  GameSpec game;
  game.file.version = v;
  EventTableSpec table;
  table.actorName = "hero";
  // Version 18 has no packer for records, so its table stays empty there. The index entry and the
  // table's position are still tested.
  if (RecordsPackableInVersion(v)) {
    table.records = {When(OnCreate(), DestroyActorAction("hero"))};
  }
  game.eventTables = {table};
  game.paths = {{"orbit", {9, 9, 9}}};
  ActorRecordSpec hero;
  hero.name = "hero";
  hero.cloneIndex = 4;
  ActorRecordSpec ship;
  ship.name = "ship";
  game.actors = {hero, ship};
  // An entry placed directly in the game file keeps the offset it was given, 5, although no record
  // is written for it.
  game.file.actors = {{"ghost.0", 5}};

  GameLayout layout;
  std::vector<uint8_t> bytes = GameBytes(game, layout);
  StreamHandle stream = OpenMemoryStream(bytes);
  // Clears any older message, so that the text printed on failure belongs to this load.
  SDL_ClearError();
  ASSERT_TRUE(game_->LoadGame(stream.get(), false, 0)) << SDL_GetError();
  // Comes only after the load succeeded: a failed ASSERT leaves the test earlier, and the handle
  // then still owns the stream and closes it.
  stream.release();  // the game keeps it

  EXPECT_EQ(game_->FindEventTableOffset(String("hero")), layout.eventTables.at(0));
  EXPECT_EQ(*game_->PathIndex().Find(String("orbit")), layout.paths.at(0));
  // Actors are indexed by name, a dot and the clone index, so clone 4 of "hero" is "hero.4" and a
  // ship with the default index is "ship.0".
  EXPECT_EQ(game_->FindActorOffset(String("hero.4"), true), layout.actors.at(0));
  EXPECT_EQ(game_->FindActorOffset(String("ship.0"), true), layout.actors.at(1));
  EXPECT_EQ(game_->FindActorOffset(String("ghost.0"), true), 5u);
  const std::vector<uint8_t> tableBytes = EventTableBytes(table, v);
  EXPECT_TRUE(
      std::equal(tableBytes.begin(), tableBytes.end(), bytes.begin() + layout.eventTables.at(0)));
  const std::vector<uint8_t> shipBytes = ActorRecordBytes(ship, v);
  // The last actor's record must end exactly at the end of the file, so nothing may be written
  // behind it.
  EXPECT_EQ(layout.actors.at(1) + shipBytes.size(), bytes.size());
  EXPECT_TRUE(std::equal(shipBytes.begin(), shipBytes.end(), bytes.begin() + layout.actors.at(1)));
}

// 9 comes right after the legacy layout tested below. 14, 15 and 16 bring names that end at a NUL,
// names with a length, and scrambled names.
INSTANTIATE_TEST_SUITE_P(Versions, GameWriterTest,
                         ::testing::Values(9u, 14u, 15u, 16u, 18u, 20u, 23u),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

TEST(LegacyGameWriterTest, PutsTheRecordsInTheRows) {
  GameSpec game;
  game.file.version = 8;
  EventTableSpec table;
  table.actorName = "hero";
  table.records = {When(OnCreate(), DestroyActorAction("hero"))};
  game.eventTables = {table};
  ActorRecordSpec hero;
  hero.name = "hero";
  game.actors = {hero};
  const std::vector<uint8_t> bytes = GameBytes(game);
  // Version, no paths, no scripts, no actor variables, then the row.
  EXPECT_EQ(At32(bytes.data(), 0), 8u);
  // The version takes 4 bytes and the three empty counts 2 each, so the row's own count is at 10
  // and its first table at 12.
  EXPECT_EQ(At16(bytes.data(), 10), 1u);
  const std::vector<uint8_t> tableBytes = EventTableBytes(table, 8);
  EXPECT_TRUE(std::equal(tableBytes.begin(), tableBytes.end(), bytes.begin() + 12));
  // The row's end byte, no timers, then the actors' row.
  const size_t actors = 12 + tableBytes.size() + 1 + 2;
  EXPECT_EQ(At16(bytes.data(), actors), 1u);
  const std::vector<uint8_t> heroBytes = ActorRecordBytes(hero, 8);
  EXPECT_TRUE(std::equal(heroBytes.begin(), heroBytes.end(), bytes.begin() + actors + 2));
}

}  // namespace
