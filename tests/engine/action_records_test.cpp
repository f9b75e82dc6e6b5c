// Action records: the fields of the 664-byte image, the event part each event
// kind files by, the display names, and the stored record of every format
// version (the first s bytes below 17, packed from 17 on).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/action_records.h"
#include "tools/byte_writer.h"
#include "tools/event_table_writer.h"
#include "tools/packed_blocks.h"
#include "utils/game_data.h"

namespace {

// Copies the written image byte for byte into a new record, so the tests read the accessors
// against stored bytes and not against setters. The caller owns the result; the tests here put it
// in a unique_ptr at once.
ActionRecord* RecordOf(const ActionRecordSpec& spec) {
  ActionRecord* record = new ActionRecord();
  const ActionRecordImage image = ActionRecordBytes(spec);
  std::memcpy(record->Image(), image.data(), image.size());
  return record;
}

// Sets the global format version for one scope and puts the former one back in the destructor,
// which also runs when a failed ASSERT returns early. Otherwise later tests would run under the
// version of a failed one.
class VersionScope {
public:
  explicit VersionScope(int32_t version) : saved_(GameFormatVersion()) {
    SetGameFormatVersion(version);
  }
  ~VersionScope() { SetGameFormatVersion(saved_); }

private:
  int32_t saved_;
};

TEST(ActionRecordTest, FieldsReadTheValuesTheRecordStores) {
  ActionRecordSpec spec = CreateActorAction("ship", "fly", "Event Actor", "loop", -40, 7, true);
  spec.target = "unused";
  spec.insideConditionalBlock = 1;
  spec.executionMode = 1;
  spec.clearQueue = 1;
  spec.waitAnimation = "fly";
  // 65535 is the largest value 16 bits hold; it must come back as it is and not as -1.
  spec.waitFrames = {3, 5, 65535};
  spec.event = OnKeyDown(273, true);
  std::unique_ptr<ActionRecord> record(RecordOf(spec));
  EXPECT_EQ(record->Kind(), kActionCreateActor);
  EXPECT_STREQ(record->Target().Text(), "unused");
  EXPECT_TRUE(record->InsideBlock());
  EXPECT_TRUE(record->WaitsForFrames());
  EXPECT_TRUE(record->ClearsQueue());
  EXPECT_STREQ(record->WaitAnimation().Text(), "fly");
  ASSERT_EQ(record->FrameCount(), 3u);
  EXPECT_EQ(record->FrameAt(0), 3);
  EXPECT_EQ(record->FrameAt(2), 65535);
  EXPECT_EQ(record->FrameAt(10), 0) << "beyond the ten frames";
  EXPECT_EQ(record->U8(record_field::kAbsoluteOrDrag), 1);
  // The action's four names lie in 32-byte fields one after the other, at 72, 104, 136 and 168.
  EXPECT_STREQ(record->Text(72, 32).Text(), "ship");
  EXPECT_STREQ(record->Text(104, 32).Text(), "fly");
  EXPECT_STREQ(record->Text(136, 32).Text(), "Event Actor");
  EXPECT_STREQ(record->Text(168, 32).Text(), "loop");
  // A negative coordinate shows that the field is read as signed.
  EXPECT_EQ(record->I32(record_field::kCreateX), -40);
  EXPECT_EQ(record->I32(record_field::kCreateY), 7);
  EXPECT_EQ(record->EventKindOf(), kEventKindKeyDown);
  const EventPart part = record->GetEventPart();
  EXPECT_EQ(part.Key(), 273);
  EXPECT_EQ(part.SkipOnRepeat(), 1);

  // The same parameter area, from byte 72, holds three doubles 8 bytes apart for this action. What
  // the bytes mean depends on the kind, so a reader has to know the kind before choosing offsets.
  std::unique_ptr<ActionRecord> move(RecordOf(MoveToAction("hero", -1.5, 2.25, 1e300)));
  EXPECT_EQ(move->Double(72), -1.5);
  EXPECT_EQ(move->Double(80), 2.25);
  EXPECT_EQ(move->Double(88), 1e300);
  // Reads that would leave the record give nothing.
  EXPECT_EQ(move->U32(662), 0u);
  // The limit applies to the end of the value and not only its start: a double at 660 would need
  // bytes 660 to 667, while the last byte of the record is 663.
  EXPECT_EQ(move->Double(660), 0.0);
  EXPECT_EQ(move->U8(664), 0);
}

TEST(ActionRecordTest, TextsEndAtTheirFieldsWithoutANul) {
  ActionRecord record;
  // With every byte an 'x' there is no NUL in the record, so a text can end only where its field
  // or the record does.
  std::memset(record.Image(), 'x', kActionRecordSize);
  struct Row {
    const char* what;
    size_t offset;
    size_t size;
    int32_t length;
  };
  // The last row asks for 32 bytes from 650, but only 664 - 650 = 14 are left.
  const Row rows[] = {
      {"target", record_field::kTarget, record_field::kTargetSize, 32},
      {"script name", record_field::kParameters, record_field::kParametersSize, 520},
      {"sender and wait animation", record_field::kWaitAnimation, 32, 32},
      // A field said to reach past the record stops at its end.
      {"beyond the record", 650, 32, 14},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(record.Text(row.offset, row.size).Length(), row.length) << row.what;
  }
  EXPECT_EQ(record.Target().Length(), 32);
  EXPECT_EQ(record.ScriptName().Length(), 520);
  EXPECT_EQ(record.WaitAnimation().Length(), 32);
  EXPECT_EQ(record.FrameCount(), 10u) << "a count above ten reads as ten";
  // The Collision event's name leaves its last byte to the no-repeat flag.
  record.Image()[record_field::kEventPart] = kEventKindCollision;
  // The bytes beside the kind still hold 'x' from the fill and are cleared so that they do not
  // disturb the kind. The name's bytes stay 'x', which is why its length shows the limit of the
  // field: 31 here and 32 for the timer below.
  std::memset(record.Image() + record_field::kEventPart + 1, 0, 3);
  EXPECT_EQ(record.GetEventPart().Name().Length(), 31);
  record.Image()[record_field::kEventPart] = kEventKindTimer;
  EXPECT_EQ(record.GetEventPart().Name().Length(), 32);
}

// Each row lists bytes that must arrive, compared with the whole event part of the same record.
// That nothing more is copied is checked at the end, with an event that has no fields.
TEST(ActionRecordTest, EventPartCopiesOnlyTheFieldsOfItsKind) {
  struct Row {
    const char* what;
    EventPartSpec event;
    std::vector<size_t> copied;  // data bytes that must arrive
  };
  EventPartSpec noisy;
  // Key 300 is 0x012C, so its bytes 0 and 1 are both nonzero, 0x2C and 0x01, and a copy of one
  // byte alone would show; byte 4 is the skip flag. For the collision, byte 3 is the last letter
  // of "wall" and byte 31 the no-repeat flag.
  const Row rows[] = {
      {"timer name", OnTimer("tick"), {0, 1, 2, 3}},
      {"collision name and no-repeat", OnCollision("wall", true), {0, 3, 31}},
      {"key and skip", OnKeyDown(300, true), {0, 1, 4}},
      {"button and drag", OnMouseButtonDown(3, true), {8, 9}},
  };
  for (const Row& row : rows) {
    ActionRecordSpec spec = When(row.event, ToAnteriorPositionAction("Event Actor"));
    std::unique_ptr<ActionRecord> record(RecordOf(spec));
    EventPart part;
    // The filler makes a byte that was not copied stand out; over zeros, a missed byte whose value
    // is zero would pass.
    std::memset(part.data, 0xEE, sizeof part.data);
    CopyEventPart(part, *record);
    EXPECT_EQ(part.kind, row.event.kind) << row.what;
    const EventPart whole = record->GetEventPart();
    for (size_t i : row.copied) {
      EXPECT_EQ(part.data[i], whole.data[i]) << row.what << " byte " << i;
    }
  }
  // A plain list event copies nothing past its kind.
  ActionRecordSpec plain = When(OnDrawActor(), ToAnteriorPositionAction("Event Actor"));
  std::unique_ptr<ActionRecord> record(RecordOf(plain));
  // Plants a byte where an event's name would start. The 0 expected in the fresh part below then
  // shows that it was not copied.
  record->Image()[record_field::kEventName] = 'z';
  EventPart part;
  CopyEventPart(part, *record);
  EXPECT_EQ(part.kind, kEventKindDrawActor);
  EXPECT_EQ(part.data[0], 0);
}

TEST(ActionRecordTest, DisplayNamesOfActionsAndEvents) {
  struct Row {
    ActionRecordSpec record;
    const char* name;
  };
  // Event Enable appears twice because one action kind has two names, chosen by the flag in the
  // record.
  const Row rows[] = {
      {PlaySoundAction("boom.wav"), "Play Sound"},
      {PlayMusicAction("song.mod"), "Play Music"},
      {EventEnableAction("Event Actor", 8, true), "Event Enable"},
      {EventEnableAction("Event Actor", 8, false), "Event Disable"},
      {ScriptEditorAction("s"), "Script Editor"},
      {ConditionalAction("c"), "Conditional Action"},
      {PhysicalResponseAction(0, 3, 1, 1, 1, 1), "Physical Response"},
      {ToAnteriorPositionAction("Event Actor"), "To Anterior Position"},
  };
  for (const Row& row : rows) {
    std::unique_ptr<ActionRecord> record(RecordOf(row.record));
    EXPECT_STREQ(ActionName(*record).Text(), row.name);
  }
  ActionRecord unknown;
  // Byte 0 of the image is the action kind. A kind without a name must give an empty text and not
  // null, since EXPECT_STREQ tells the two apart.
  unknown.Image()[0] = 18;
  EXPECT_STREQ(ActionName(unknown).Text(), "") << "kinds that perform nothing";
  unknown.Image()[0] = 200;
  EXPECT_STREQ(ActionName(unknown).Text(), "");
  EXPECT_STREQ(EventKindName(kEventKindDrawActor), "Draw actor");
  EXPECT_STREQ(EventKindName(kEventKindCollisionFinish), "Collision Finish");
  EXPECT_STREQ(EventKindName(13), "");
}

// ---------------------------------------------------------------------------
// Stored records

std::vector<uint8_t> RecordBytesOf(const ActionRecordSpec& spec) {
  // A vector rather than the fixed image, so that the tests below can cut it short and hand it to
  // PackBlock.
  const ActionRecordImage image = ActionRecordBytes(spec);
  return std::vector<uint8_t>(image.begin(), image.end());
}

// Each size is stored twice in a row, because an error in how far the first read advances the
// stream shows only at the second record.
TEST(ActionRecordTest, UnpackedRecordsKeepTheirFirstBytes) {
  const std::vector<uint8_t> whole = RecordBytesOf(MoveToAction("hero", 1, 2, 3));
  struct Row {
    const char* what;
    uint16_t size;
  };
  const Row rows[] = {{"shorter, the rest zero", 100}, {"exact", 664}, {"longer", 700}};
  for (const Row& row : rows) {
    ByteWriter writer;
    for (int copy = 0; copy < 2; ++copy) {
      // The minimum keeps the range inside the 664 bytes there are. For size 700 the resize below
      // adds 36 bytes of 0xAB, which the reader must pass over without storing them.
      std::vector<uint8_t> stored(whole.begin(), whole.begin() + std::min<size_t>(row.size, 664));
      stored.resize(row.size, 0xAB);
      writer.Raw(stored);
    }
    StreamHandle stream = writer.OpenStream();
    // Left uninitialised and used for both reads, so zeros after a short record must come from
    // ReadActionRecord itself: for size 100 it has to clear bytes 100 to 663.
    uint8_t image[kActionRecordSize];
    for (int copy = 0; copy < 2; ++copy) {
      ASSERT_TRUE(ReadActionRecord(stream.get(), row.size, 16, image)) << row.what;
      const size_t kept = std::min<size_t>(row.size, kActionRecordSize);
      EXPECT_EQ(std::memcmp(image, whole.data(), kept), 0) << row.what;
      for (size_t i = kept; i < kActionRecordSize; ++i) {
        ASSERT_EQ(image[i], 0) << row.what << " byte " << i;
      }
    }
    // For size 700 the position must be 1400, so the surplus bytes are consumed too, although they
    // are not kept.
    EXPECT_EQ(SDL_RWtell(stream.get()), 2 * row.size) << row.what << ": the next record lines up";
  }
}

TEST(ActionRecordTest, PackedRecordsExpandByTheVersionsMethod) {
  const std::vector<uint8_t> whole = RecordBytesOf(SetTextAction("Event Actor", "hi", "font"));
  for (int32_t version : {19, 20, 23}) {
    // The global version is made to match the one passed to PackBlock and ReadActionRecord, and
    // goes back after each pass.
    VersionScope scope(version);
    const std::optional<std::vector<uint8_t>> packed = PackBlock(version, whole);
    ASSERT_TRUE(packed.has_value());
    ByteWriter writer;
    // A packed record is a 16-bit length followed by that many packed bytes. The 664 given to the
    // reader below is the expanded size and not this length.
    writer.U16(static_cast<uint16_t>(packed->size())).Raw(*packed);
    StreamHandle stream = writer.OpenStream();
    uint8_t image[kActionRecordSize];
    ASSERT_TRUE(ReadActionRecord(stream.get(), 664, version, image)) << version;
    EXPECT_EQ(std::memcmp(image, whole.data(), kActionRecordSize), 0) << version;
  }
}

TEST(ActionRecordTest, DamagedStoredRecordsFailWithATextAndReadNoFurther) {
  const std::vector<uint8_t> whole = RecordBytesOf(MoveToAction("hero", 1, 2, 3));
  const std::optional<std::vector<uint8_t>> packed = PackBlock(20, whole);
  ASSERT_TRUE(packed.has_value());
  struct Row {
    const char* what;
    int32_t version;
    std::vector<uint8_t> bytes;
    uint16_t size;
  };
  ByteWriter cut;
  // The length promises ten bytes more than follow, so the stream ends inside the record.
  cut.U16(static_cast<uint16_t>(packed->size() + 10)).Raw(*packed);
  ByteWriter garbage;
  // Here the length is right, 8 for two 32-bit numbers, so the bytes can all be read and the
  // failure has to come from expanding them.
  garbage.U16(8).U32(0xDEADBEEF).U32(0x01020304);
  ByteWriter arithmetic;
  arithmetic.U16(3).U8(1).U8(2).U8(3);
  ByteWriter halfPacked;
  // The length agrees with the bytes present, unlike in the cut record, so only the expansion can
  // find that half the data is absent.
  halfPacked.U16(static_cast<uint16_t>(packed->size() / 2)).Raw(packed->data(), packed->size() / 2);
  // The first row is unpacked, with 300 of its 664 bytes. The "no length" row holds one byte where
  // the 16-bit length needs two.
  const Row rows[] = {
      {"unpacked record cut short", 16, std::vector<uint8_t>(whole.begin(), whole.begin() + 300),
       664},
      {"no length", 20, {7}, 664},
      {"packed length beyond the data", 20, cut.Bytes(), 664},
      {"packed bytes that are not a record", 20, garbage.Bytes(), 664},
      {"half a packed record", 20, halfPacked.Bytes(), 664},
      {"arithmetic bytes that do not make a record", 17, arithmetic.Bytes(), 664},
  };
  for (const Row& row : rows) {
    VersionScope scope(row.version);
    // SDL keeps its error text until it is cleared or replaced, so without this the text of an
    // earlier row would satisfy the check below.
    SDL_ClearError();
    StreamHandle stream = OpenMemoryStream(row.bytes);
    uint8_t image[kActionRecordSize];
    EXPECT_FALSE(ReadActionRecord(stream.get(), row.size, row.version, image)) << row.what;
    EXPECT_STRNE(SDL_GetError(), "") << row.what;
  }
}

}  // namespace
