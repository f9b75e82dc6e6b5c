#include "sprite/resources.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sprite/body_reader.h"
#include "sprite/canvas_resource.h"
#include "sprite/data_resources.h"
#include "sprite/font.h"
#include "sprite/sprite_resource.h"
#include "tools/byte_writer.h"
#include "tools/font_writer.h"
#include "tools/packed_blocks.h"
#include "tools/resource_writer.h"
#include "tools/sprite_writer.h"
#include "utils/decoder.h"
#include "utils/game_data.h"
#include "utils/platform/platform.h"

namespace {

// A stream over a copy of the bytes that counts seeks and reads and can tell
// whether the stream lock was held for each of them. The store closes the
// streams it keeps, so the counter lives outside the stream.
struct StreamLog {
  int seeks = 0;
  int reads = 0;
  int unlockedUses = 0;
  bool closed = false;
  const int* lockDepth = nullptr;
};

struct CountingData {
  std::vector<uint8_t> bytes;
  SDL_RWops* inner = nullptr;
  StreamLog* log = nullptr;
};

CountingData* DataOf(SDL_RWops* stream) {
  return static_cast<CountingData*>(stream->hidden.unknown.data1);
}

void NoteUse(CountingData* data) {
  if (data->log->lockDepth != nullptr && *data->log->lockDepth == 0) {
    ++data->log->unlockedUses;
  }
}

int CountingSeek(SDL_RWops* stream, int offset, int whence) {
  CountingData* data = DataOf(stream);
  ++data->log->seeks;
  NoteUse(data);
  return SDL_RWseek(data->inner, offset, whence);
}

int CountingRead(SDL_RWops* stream, void* out, int size, int count) {
  CountingData* data = DataOf(stream);
  ++data->log->reads;
  NoteUse(data);
  return SDL_RWread(data->inner, out, size, count);
}

int CountingWrite(SDL_RWops*, const void*, int, int) { return 0; }

int CountingClose(SDL_RWops* stream) {
  CountingData* data = DataOf(stream);
  data->log->closed = true;
  SDL_RWclose(data->inner);
  delete data;
  SDL_FreeRW(stream);
  return 0;
}

SDL_RWops* OpenCountingStream(const std::vector<uint8_t>& bytes, StreamLog& log) {
  CountingData* data = new CountingData{bytes, nullptr, &log};
  data->inner = SDL_RWFromConstMem(data->bytes.data(), static_cast<int>(data->bytes.size()));
  SDL_RWops* stream = SDL_AllocRW();
  stream->seek = CountingSeek;
  stream->read = CountingRead;
  stream->write = CountingWrite;
  stream->close = CountingClose;
  stream->hidden.unknown.data1 = data;
  return stream;
}

class CountingLock : public StreamLock {
public:
  void Lock() override {
    ++depth;
    ++locks;
  }
  void Unlock() override { --depth; }
  int depth = 0;
  int locks = 0;
};

ResourceEntrySpec TextEntry(const std::string& name, uint32_t id, const std::string& text,
                            GameStringForm form) {
  ResourceEntrySpec entry;
  entry.name = name;
  entry.type = kWrittenTextDataType;
  entry.body = TextDataBody(name, id, text, form);
  return entry;
}

ResourceEntrySpec BinaryEntry(const std::string& name, uint32_t id,
                              const std::vector<uint8_t>& data, GameStringForm form) {
  ResourceEntrySpec entry;
  entry.name = name;
  entry.type = kWrittenBinaryDataType;
  entry.body = BinaryDataBody(name, id, data, form);
  return entry;
}

ResourceEntrySpec FontEntry(const std::string& name, GameStringForm form, uint32_t level) {
  ResourceEntrySpec entry;
  entry.name = name;
  entry.type = kWrittenFontType;
  entry.body = FontPayload(MakeFontSpec(name, 65, 32, {{6, 9, 5, 8}, {7, 9, 6, 8}}), level, form);
  return entry;
}

ResourceEntrySpec SpriteEntry(const std::string& name, GameStringForm form, uint32_t level) {
  SpriteSpec sprite;
  sprite.name = name;
  sprite.id = 12;
  AnimationSpec walk;
  walk.name = "walk";
  walk.id = 3;
  ImageSpec frame;
  frame.width = 4;
  frame.height = 1;
  frame.stepX = 2;
  LineSpec line;
  line.segments.push_back(SolidSegment(1, 2, Pixel565(255, 0, 0)));
  frame.lines.push_back(line);
  walk.frames.push_back(frame);
  sprite.animations.push_back(walk);
  ResourceEntrySpec entry;
  entry.name = name;
  entry.type = kWrittenSpriteType;
  entry.body = SpritePayload(sprite, level, form);
  return entry;
}

// Every test starts from the switches of a fresh process and leaves no
// hooks behind.
class ResourceStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(false);
    SetImageFormatLevel(0);
    SetGameFormatVersion(0);
    SDL_ClearError();
  }
  void TearDown() override {
    SetResourceStreamLock(nullptr);
    SetResourceStreamClosedHook(nullptr);
    SetGameFormatVersion(0);
  }

  // A store that keeps a counting stream over the bytes.
  bool LoadCounting(ResourceStore& store, const std::vector<uint8_t>& bytes) {
    SDL_RWops* stream = OpenCountingStream(bytes, log_);
    const bool loaded = store.LoadIndex(stream);
    if (!store.HasStream()) {
      SDL_RWclose(stream);
    }
    return loaded;
  }

  StreamLog log_;
};

struct VersionRow {
  const char* version;
  bool lengthPrefixed;
  bool scrambled;
  uint32_t imageLevel;
};

class StoreVersionTest : public ResourceStoreTest,
                         public ::testing::WithParamInterface<VersionRow> {};

// Each version selects the form of every string read afterwards, the index
// names included, and the image level; reading ends at the resume position.
TEST_P(StoreVersionTest, HeaderSelectsSwitchesAndIndexReadsInThatForm) {
  const VersionRow row = GetParam();
  ResourceStoreBuilder builder("VYRI", row.version);
  builder.SetBasePadding(7);
  const GameStringForm form = builder.StringForm();
  builder.Add(TextEntry("greeting", 41, "hello there", form));
  builder.Add(BinaryEntry("icon", 42, {1, 2, 3, 250}, form));
  builder.SetTrailer({0xAB, 0xCD});
  const std::vector<uint8_t> bytes = builder.Build();

  SetImageFormatLevel(row.imageLevel == 2 ? 0 : 2);
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_RWseek(stream, 7, RW_SEEK_SET);
  ResourceStore store;
  ASSERT_TRUE(store.LoadIndex(stream));
  EXPECT_TRUE(store.HasStream());
  EXPECT_EQ(store.IndexCount(), 2u);
  EXPECT_EQ(SDL_RWtell(stream), static_cast<int>(builder.ResumePosition()));
  EXPECT_EQ(LengthPrefixedStrings(), row.lengthPrefixed);
  EXPECT_EQ(ScrambledStrings(), row.scrambled);
  EXPECT_EQ(ImageFormatLevel(), row.imageLevel);

  TextDataResource* text = store.Find(kTextDataResourceType, String("greeting"))->AsTextData();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->GetName().Text(), "greeting");
  EXPECT_EQ(text->GetId(), 41u);
  EXPECT_STREQ(text->GetText().Text(), "hello there");
  BinaryDataResource* icon = store.FindBinaryData(String("icon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->GetId(), 42u);
  ASSERT_EQ(icon->Size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(icon->Data(), icon->Data() + 4),
            (std::vector<uint8_t>{1, 2, 3, 250}));
  // The lazy loads put the stream back where they found it.
  EXPECT_EQ(SDL_RWtell(stream), static_cast<int>(builder.ResumePosition()));
}

INSTANTIATE_TEST_SUITE_P(Versions, StoreVersionTest,
                         ::testing::Values(VersionRow{"2.1.2", true, true, 2},
                                           VersionRow{"2.1.1", true, true, 0},
                                           VersionRow{"2.0.4", false, false, 0},
                                           VersionRow{"2.0.2", false, false, 0},
                                           VersionRow{"1.9.9", true, false, 0}),
                         [](const auto& info) {
                           std::string name = info.param.version;
                           for (char& c : name) {
                             c = c == '.' ? '_' : c;
                           }
                           return "v" + name;
                         });

TEST_F(ResourceStoreTest, PlainStoreReadsHeaderButFindsNothing) {
  ResourceStoreBuilder builder("VYRA", "2.1.1");
  builder.SetTrailer({9, 9, 9});
  const std::vector<uint8_t> bytes = builder.Build();
  StreamHandle stream = OpenMemoryStream(bytes);
  ResourceStore store;
  ASSERT_TRUE(store.LoadIndex(stream.get()));
  EXPECT_FALSE(store.HasStream());
  EXPECT_TRUE(ScrambledStrings());
  // Tag, "2.1.1" and its NUL, three reserved words.
  EXPECT_EQ(SDL_RWtell(stream.get()), 4 + 6 + 12);
  EXPECT_EQ(store.FindSprite(String("anything")), nullptr);
  EXPECT_EQ(store.ResourceCount(), 0u);
}

TEST_F(ResourceStoreTest, UnknownTagIsRefused) {
  ByteWriter writer;
  writer.Raw(std::string_view("VYRZ")).Raw(std::string_view("2.1.2")).U8(0).Padding(12);
  StreamHandle stream = writer.OpenStream();
  ResourceStore store;
  EXPECT_FALSE(store.LoadIndex(stream.get()));
  EXPECT_STREQ(SDL_GetError(), "Resource store tag 56 59 52 5a is neither VYRI nor VYRA");
  EXPECT_FALSE(store.HasStream());
  SDL_ClearError();
  EXPECT_FALSE(store.LoadIndex(nullptr));
  EXPECT_STREQ(SDL_GetError(), "Resource store has no stream");
}

struct DamagedIndexRow {
  const char* name;
  int damage;  // which figure of the header is wrong
};

class DamagedIndexTest : public ResourceStoreTest,
                         public ::testing::WithParamInterface<DamagedIndexRow> {};

// Tag, "3.0" and its NUL, three reserved words, resume position and count.
constexpr size_t kIndexStart = 4 + 4 + 12 + 8;

// A damaged header or index fails the load at once and keeps nothing.
TEST_P(DamagedIndexTest, FailsKeepingNoStreamAndNoIndex) {
  ResourceStoreBuilder builder("VYRI", "3.0");
  builder.Add(TextEntry("a", 1, "x", GameStringForm::kLengthPrefixed));
  builder.Add(TextEntry("b", 2, "y", GameStringForm::kLengthPrefixed));
  std::vector<uint8_t> bytes;
  switch (GetParam().damage) {
    case 0:
      builder.SetCountOverride(0x10000000);
      bytes = builder.Build();
      break;
    case 1:
      builder.SetResumeOverride(0x7FFFFFF0);
      bytes = builder.Build();
      break;
    case 2:
      builder.AddIndexOnly("far", 0x00FFFFFF);
      bytes = builder.Build();
      break;
    case 3: {
      // The index ends in the middle of a long second name.
      ResourceStoreBuilder cut("VYRI", "3.0");
      cut.AddIndexOnly("a", 0);
      cut.AddIndexOnly(std::string(40, 'n'), 0);
      cut.SetResumeOverride(0);
      bytes = cut.Build();
      bytes.resize(kIndexStart + 8 + 2 + 10);
      break;
    }
    case 4:
      bytes = builder.Build();
      bytes.resize(4 + 4 + 10);  // inside the reserved words
      break;
    case 5: {
      // The second entry's position is cut after two of its bytes.
      ResourceStoreBuilder cut("VYRI", "3.0");
      cut.AddIndexOnly("a", 0);
      cut.AddIndexOnly("b", 0);
      cut.SetResumeOverride(0);
      bytes = cut.Build();
      bytes.resize(kIndexStart + 8 + 4 + 2);
      break;
    }
  }
  StreamHandle stream = OpenMemoryStream(bytes);
  ResourceStore store;
  EXPECT_FALSE(store.LoadIndex(stream.get()));
  EXPECT_STRNE(SDL_GetError(), "");
  EXPECT_FALSE(store.HasStream());
  EXPECT_EQ(store.IndexCount(), 0u);
  EXPECT_EQ(store.Find(kTextDataResourceType, String("a")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedIndexTest,
                         ::testing::Values(DamagedIndexRow{"CountPastTheData", 0},
                                           DamagedIndexRow{"ResumePastTheData", 1},
                                           DamagedIndexRow{"EntryPositionPastTheData", 2},
                                           DamagedIndexRow{"NameCutShort", 3},
                                           DamagedIndexRow{"ReservedWordsCutShort", 4},
                                           DamagedIndexRow{"PositionCutShort", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourceStoreTest, SecondLookupReturnsTheSameResourceWithoutTouchingTheStream) {
  ResourceStoreBuilder builder("VYRI", "2.1.2");
  builder.Add(SpriteEntry("hero", builder.StringForm(), builder.ImageLevel()));
  CountingLock lock;
  log_.lockDepth = &lock.depth;
  SetResourceStreamLock(&lock);
  ResourceStore store;
  ASSERT_TRUE(LoadCounting(store, builder.Build()));
  EXPECT_EQ(lock.locks, 1);

  SpriteResource* first = store.FindSprite(String("hero"));
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetName().Text(), "hero");
  EXPECT_EQ(first->GetId(), 12u);
  ASSERT_EQ(first->GetAnimationCount(), 1);
  EXPECT_EQ(lock.locks, 2);
  EXPECT_EQ(lock.depth, 0);
  EXPECT_EQ(log_.unlockedUses, 0);

  const int seeks = log_.seeks;
  const int reads = log_.reads;
  EXPECT_EQ(store.FindSprite(String("hero")), first);
  EXPECT_EQ(lock.locks, 2);
  EXPECT_EQ(log_.seeks, seeks);
  EXPECT_EQ(log_.reads, reads);
  EXPECT_EQ(store.ResourceCount(), 1u);
}

// A typed lookup answers only with its own type, and a lookup under another
// type never loads a second copy of the entry.
TEST_F(ResourceStoreTest, FontAskedForAsSpriteIsNullAndLoadedOnce) {
  ResourceStoreBuilder builder("VYRI", "2.1.2");
  builder.Add(FontEntry("big", builder.StringForm(), builder.ImageLevel()));
  ResourceStore store;
  ASSERT_TRUE(LoadCounting(store, builder.Build()));

  EXPECT_EQ(store.FindSprite(String("big")), nullptr);
  EXPECT_EQ(store.ResourceCount(), 1u);
  const int reads = log_.reads;
  for (int tick = 0; tick < 5; ++tick) {
    EXPECT_EQ(store.FindSprite(String("big")), nullptr);
  }
  EXPECT_EQ(store.ResourceCount(), 1u);
  EXPECT_EQ(log_.reads, reads);

  FontResource* font = store.FindFont(String("big"));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font, store.Resources().Head()->item);
  EXPECT_EQ(font->GetFirstGlyphCode(), 65);
  EXPECT_EQ(store.FindCanvas(String("big")), nullptr);
  EXPECT_EQ(store.FindBinaryData(String("big")), nullptr);
}

TEST_F(ResourceStoreTest, RemovedResourceIsLoadedAfreshOnTheNextLookup) {
  ResourceStoreBuilder builder("VYRI", "3.0");
  builder.Add(TextEntry("note", 5, "first", builder.StringForm()));
  ResourceStore store;
  ASSERT_TRUE(LoadCounting(store, builder.Build()));
  Resource* first = store.Find(kTextDataResourceType, String("note"));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(store.Contains(first));
  EXPECT_TRUE(store.RemoveChecked(first));
  EXPECT_EQ(store.ResourceCount(), 0u);

  Resource* second = store.Find(kTextDataResourceType, String("note"));
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->AsTextData()->GetText().Text(), "first");
  EXPECT_EQ(store.ResourceCount(), 1u);
  TextDataResource stray(0, nullptr);
  EXPECT_FALSE(store.RemoveChecked(&stray));
}

// Thousands of names of one pattern, each given twice, as a sprite and as
// a canvas, and a second sprite for some: a typed find answers with the
// first of its type and name in the list, also once that one is gone, and
// the list keeps the order the resources came in.
TEST_F(ResourceStoreTest, FindAnswersWithTheListsFirstOfTypeAndNameAmongMany) {
  constexpr int kNames = 3000;
  ResourceStore store;
  std::vector<Resource*> order;
  std::vector<SpriteResource*> firstSprites;
  std::vector<SpriteResource*> secondSprites;
  std::vector<CanvasResource*> canvases;
  for (int i = 0; i < kNames; ++i) {
    const String name(("r" + std::to_string(i)).c_str());
    canvases.push_back(new CanvasResource(name, 1, 1, true));
    firstSprites.push_back(new SpriteResource(name));
    store.Add(canvases.back());
    store.Add(firstSprites.back());
    order.push_back(canvases.back());
    order.push_back(firstSprites.back());
  }
  for (int i = 0; i < kNames; i += 3) {
    secondSprites.push_back(new SpriteResource(String(("r" + std::to_string(i)).c_str())));
    store.Add(secondSprites.back());
    order.push_back(secondSprites.back());
  }
  for (int i = 0; i < kNames; ++i) {
    const String name(("r" + std::to_string(i)).c_str());
    ASSERT_EQ(store.FindSprite(name), firstSprites[static_cast<size_t>(i)]) << i;
    ASSERT_EQ(store.FindCanvas(name), canvases[static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(store.FindSprite(String("r")), nullptr);
  EXPECT_EQ(store.FindFont(String("r0")), nullptr);

  for (int i = 0; i < kNames; i += 3) {
    ASSERT_TRUE(store.RemoveChecked(firstSprites[static_cast<size_t>(i)]));
    order.erase(std::find(order.begin(), order.end(), firstSprites[static_cast<size_t>(i)]));
    EXPECT_FALSE(store.Contains(firstSprites[static_cast<size_t>(i)]));
  }
  for (int i = 1; i < kNames; i += 3) {
    ASSERT_TRUE(store.RemoveChecked(firstSprites[static_cast<size_t>(i)]));
    order.erase(std::find(order.begin(), order.end(), firstSprites[static_cast<size_t>(i)]));
  }
  for (int i = 0; i < kNames; ++i) {
    const String name(("r" + std::to_string(i)).c_str());
    SpriteResource* expected = i % 3 == 0   ? secondSprites[static_cast<size_t>(i / 3)]
                               : i % 3 == 1 ? nullptr
                                            : firstSprites[static_cast<size_t>(i)];
    ASSERT_EQ(store.FindSprite(name), expected) << i;
    ASSERT_EQ(store.FindCanvas(name), canvases[static_cast<size_t>(i)]) << i;
  }
  std::vector<Resource*> listed;
  ConstLinkedListIterator<Resource*> walk(&store.Resources());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    listed.push_back(*walk.Current());
  }
  EXPECT_EQ(listed, order);
  EXPECT_TRUE(store.Contains(canvases[0]));
  SpriteResource stray(String("r2"));
  EXPECT_FALSE(store.Contains(&stray));
  EXPECT_FALSE(store.RemoveChecked(&stray));
  EXPECT_EQ(store.FindSprite(String("r2")), firstSprites[2]);
}

struct PackedRow {
  const char* name;
  int32_t version;
};

class PackedEntryTest : public ResourceStoreTest,
                        public ::testing::WithParamInterface<PackedRow> {};

// A stored size other than the size marks a packed body, expanded by the
// method of the game's format version.
TEST_P(PackedEntryTest, PackedBodyIsExpandedByTheVersionMethod) {
  SetGameFormatVersion(GetParam().version);
  ResourceStoreBuilder builder("VYRI", "3.0");
  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(i % 7 == 0 ? i : 0x55);
  }
  ResourceEntrySpec entry = BinaryEntry("blob", 77, data, builder.StringForm());
  entry.packVersion = GetParam().version;
  builder.Add(entry);
  const std::vector<uint8_t> bytes = builder.Build();
  ResourceStore store;
  ASSERT_TRUE(LoadCounting(store, bytes));
  BinaryDataResource* blob = store.FindBinaryData(String("blob"));
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->GetId(), 77u);
  ASSERT_EQ(blob->Size(), data.size());
  EXPECT_EQ(std::memcmp(blob->Data(), data.data(), data.size()), 0);
}

// A damaged packed body, or one that expands to less than its size, gives
// nothing and puts the stream back.
TEST_P(PackedEntryTest, DamagedPackedBodyGivesNothing) {
  SetGameFormatVersion(GetParam().version);
  ResourceStoreBuilder builder("VYRI", "3.0");
  std::vector<uint8_t> data(500, 0x21);
  ResourceEntrySpec shortBody = BinaryEntry("short", 1, data, builder.StringForm());
  shortBody.packVersion = GetParam().version;
  shortBody.sizeOverride = static_cast<uint32_t>(shortBody.body.size() + 40);
  builder.Add(shortBody);
  ResourceEntrySpec garbage;
  garbage.name = "garbage";
  garbage.type = kWrittenBinaryDataType;
  garbage.body = std::vector<uint8_t>(64, 0xFF);
  garbage.sizeOverride = 200;
  builder.Add(garbage);
  const std::vector<uint8_t> bytes = builder.Build();
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  ResourceStore store;
  ASSERT_TRUE(store.LoadIndex(stream));
  SDL_RWseek(stream, 3, RW_SEEK_SET);
  EXPECT_EQ(store.FindBinaryData(String("short")), nullptr);
  EXPECT_EQ(store.FindBinaryData(String("garbage")), nullptr);
  EXPECT_EQ(store.ResourceCount(), 0u);
  EXPECT_EQ(SDL_RWtell(stream), 3);
}

INSTANTIATE_TEST_SUITE_P(Methods, PackedEntryTest,
                         ::testing::Values(PackedRow{"Lzo", 19}, PackedRow{"Ucl", 20},
                                           PackedRow{"UclLater", 26}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedEntryRow {
  const char* name;
  int kind;
};

class RefusedEntryTest : public ResourceStoreTest,
                         public ::testing::WithParamInterface<RefusedEntryRow> {};

// Entries that create nothing, or whose figures do not fit the data, give
// null and add nothing.
TEST_P(RefusedEntryTest, GivesNullAndAddsNothing) {
  ResourceStoreBuilder builder("VYRI", "3.0");
  const GameStringForm form = builder.StringForm();
  ResourceEntrySpec entry = TextEntry("x", 1, "text", form);
  switch (GetParam().kind) {
    case 0: entry.type = kWrittenEmptyType; break;
    case 1:
      entry.type = 4;  // canvases are never read from the index
      break;
    case 2: entry.type = 99; break;
    case 3:
      entry = BinaryEntry("x", 1, {1, 2, 3}, form);
      entry.body = BinaryDataBody("x", 1, {1, 2, 3}, form, 4);  // one byte more than is there
      break;
    case 4:
      entry.storedSizeOverride = 5000;  // past the end of the data
      entry.sizeOverride = 5000;
      break;
    case 5: {
      // A body cut short inside its text.
      entry.body.resize(entry.body.size() - 2);
      break;
    }
    case 6:
      entry = SpriteEntry("x", form, 0);
      entry.body.resize(entry.body.size() - 3);
      break;
    case 7:
      entry.sizeOverride = 0x7FFFFFFF;
      entry.storedSizeOverride = static_cast<uint32_t>(entry.body.size());
      break;
  }
  builder.Add(entry);
  const std::vector<uint8_t> bytes = builder.Build();
  ResourceStore store;
  ASSERT_TRUE(LoadCounting(store, bytes));
  EXPECT_EQ(store.LoadFromIndex(String("x")), nullptr);
  EXPECT_EQ(store.ResourceCount(), 0u);
  EXPECT_EQ(store.LoadFromIndex(String("not indexed")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedEntryTest,
    ::testing::Values(RefusedEntryRow{"EmptyType", 0}, RefusedEntryRow{"CanvasType", 1},
                      RefusedEntryRow{"UnknownType", 2}, RefusedEntryRow{"BinaryLengthPastBody", 3},
                      RefusedEntryRow{"StoredSizePastData", 4}, RefusedEntryRow{"TextCutShort", 5},
                      RefusedEntryRow{"SpriteCutShort", 6}, RefusedEntryRow{"HugeSize", 7}),
    [](const auto& info) { return std::string(info.param.name); });

// How an entry's figures claim a body that its bytes cannot back.
enum class HugeClaim {
  kPackedBody,        // a true body, packed, whose size is raised to the limit
  kPackedGarbage,     // bytes no method makes, claiming the limit
  kUnpackedPastData,  // stored size and size at the limit, the data far shorter
};

struct HugeClaimRow {
  const char* name;
  int32_t version;  // selects the method of packed bodies
  HugeClaim claim;
};

void PrintTo(const HugeClaimRow& row, std::ostream* out) { *out << row.name; }

class HugeClaimTest : public ResourceStoreTest, public ::testing::WithParamInterface<HugeClaimRow> {
protected:
  // One entry of every kind the factory makes, each claiming a body at the
  // limit, under the name of its kind.
  std::vector<uint8_t> BuildStore() {
    ResourceStoreBuilder builder("VYRI", "3.0");
    const GameStringForm form = builder.StringForm();
    const ResourceEntrySpec entries[] = {
        SpriteEntry("sprite", form, 0),
        FontEntry("font", form, 0),
        BinaryEntry("blob", 3, std::vector<uint8_t>(40, 0x61), form),
        TextEntry("note", 4, "a text of some length", form),
    };
    for (ResourceEntrySpec entry : entries) {
      switch (GetParam().claim) {
        case HugeClaim::kPackedBody: entry.packVersion = GetParam().version; break;
        case HugeClaim::kPackedGarbage: entry.body.assign(24, 0xA7); break;
        case HugeClaim::kUnpackedPastData: entry.storedSizeOverride = kMaxBodyBytes; break;
      }
      entry.sizeOverride = kMaxBodyBytes;
      builder.Add(entry);
    }
    return builder.Build();
  }

  // Every kind of lookup of every entry, as a game asking for them each
  // frame would; each must fail.
  void LookUpEveryEntry(ResourceStore& store) {
    for (const char* name : kNames) {
      SCOPED_TRACE(name);
      const String key(name);
      EXPECT_EQ(store.FindSprite(key), nullptr);
      EXPECT_EQ(store.FindFont(key), nullptr);
      EXPECT_EQ(store.FindBinaryData(key), nullptr);
      EXPECT_EQ(store.Find(kTextDataResourceType, key), nullptr);
    }
  }

  static constexpr const char* kNames[] = {"sprite", "font", "blob", "note"};
};

// A damaged entry is read once: later lookups of it, of any kind, fail with
// the same error text and never touch the stream again.
TEST_P(HugeClaimTest, EveryLookupFailsAndTheEntryIsReadOnce) {
  SetGameFormatVersion(GetParam().version);
  ResourceStore store;
  ASSERT_TRUE(LoadCounting(store, BuildStore()));
  std::vector<std::string> refusals;
  for (const char* name : kNames) {
    EXPECT_EQ(store.LoadFromIndex(String(name)), nullptr);
    refusals.push_back(SDL_GetError());
    EXPECT_NE(refusals.back(), "") << name;
  }
  const int seeks = log_.seeks;
  const int reads = log_.reads;
  for (int frame = 0; frame < 3; ++frame) {
    LookUpEveryEntry(store);
    for (size_t i = 0; i < refusals.size(); ++i) {
      store.FindSprite(String(kNames[i]));
      EXPECT_EQ(SDL_GetError(), refusals[i]) << kNames[i];
    }
  }
  EXPECT_EQ(log_.seeks, seeks);
  EXPECT_EQ(log_.reads, reads);
  EXPECT_EQ(store.ResourceCount(), 0u);
}

// The kernel's figure of this process's memory, in bytes; -1 when the
// figure cannot be had.
int64_t StatusBytes(const char* field) {
  const int64_t kilobytes = ProcessMemoryKilobytes(0, field);
  return kilobytes < 0 ? -1 : kilobytes * 1024;
}

// Starts the kernel's count of the peak resident set afresh.
bool ResetPeakResidentSet() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) {
    return false;
  }
  const bool written = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && written;
}

// What the lookups cost in memory follows the bytes that are there, not the
// sizes the entries claim: the four claims add up to 256 MiB.
TEST_P(HugeClaimTest, PeakMemoryStaysFarBelowTheClaims) {
  SetGameFormatVersion(GetParam().version);
  const std::vector<uint8_t> bytes = BuildStore();
  const int64_t before = StatusBytes("VmRSS");
  if (before < 0 || !ResetPeakResidentSet()) {
    GTEST_SKIP() << "the kernel does not tell the peak resident set";
  }
  {
    ResourceStore store;
    ASSERT_TRUE(LoadCounting(store, bytes));
    LookUpEveryEntry(store);
  }
  const int64_t peak = StatusBytes("VmHWM");
  ASSERT_GE(peak, 0);
  EXPECT_LT(peak - before, int64_t{16} << 20);
}

std::vector<HugeClaimRow> HugeClaimRows() {
  return {
      {"LzoBody", 19, HugeClaim::kPackedBody},
      {"LzoGarbage", 19, HugeClaim::kPackedGarbage},
      {"UclBody", 20, HugeClaim::kPackedBody},
      {"UclGarbage", 20, HugeClaim::kPackedGarbage},
      {"UclLaterBody", 26, HugeClaim::kPackedBody},
      {"UnpackedPastData", 20, HugeClaim::kUnpackedPastData},
  };
}

INSTANTIATE_TEST_SUITE_P(Claims, HugeClaimTest, ::testing::ValuesIn(HugeClaimRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// A packed body claiming more than its bytes could expand to by the method
// is refused before its packed bytes are read; one claiming just what they
// could give is read and tried.
TEST_F(ResourceStoreTest, LzoClaimPastWhatItsBytesCanGiveIsRefusedUnread) {
  SetGameFormatVersion(19);
  ResourceStoreBuilder builder("VYRI", "3.0");
  const std::optional<std::vector<uint8_t>> packed =
      PackBlock(19, BinaryDataBody("blob", 9, std::vector<uint8_t>(4000, 0), builder.StringForm()));
  ASSERT_TRUE(packed.has_value());
  const uint32_t most = static_cast<uint32_t>(
      PackedBlockDecoder::LargestExpansion(static_cast<uint32_t>(packed->size())));
  for (const auto& [name, size] : {std::pair{"at", most}, std::pair{"beyond", most + 1}}) {
    ResourceEntrySpec entry;
    entry.name = name;
    entry.type = kWrittenBinaryDataType;
    entry.body = *packed;
    entry.sizeOverride = size;
    builder.Add(entry);
  }
  ResourceStore store;
  ASSERT_TRUE(LoadCounting(store, builder.Build()));
  int reads = log_.reads;
  EXPECT_EQ(store.FindBinaryData(String("at")), nullptr);
  const int atReads = log_.reads - reads;
  reads = log_.reads;
  EXPECT_EQ(store.FindBinaryData(String("beyond")), nullptr);
  EXPECT_LT(log_.reads - reads, atReads);
  EXPECT_STRNE(SDL_GetError(), "");
}

// Bodies are read with the switches of the store's version, which the game
// file has replaced by the time of a lazy load; the game's come back after.
TEST_F(ResourceStoreTest, LazyLoadUsesTheStoreSwitchesAndRestoresTheGameOnes) {
  ResourceStoreBuilder builder("VYRI", "2.1.2");
  builder.Add(TextEntry("scrambled", 3, "secret words", builder.StringForm()));
  builder.Add(SpriteEntry("hero", builder.StringForm(), builder.ImageLevel()));
  ResourceStore store;
  ASSERT_TRUE(LoadCounting(store, builder.Build()));
  // The game file's own version selects the NUL-terminated form.
  SetLengthPrefixedStrings(false);
  SetScrambledStrings(false);
  SetImageFormatLevel(0);

  TextDataResource* text = store.Find(kTextDataResourceType, String("scrambled"))->AsTextData();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->GetText().Text(), "secret words");
  SpriteResource* hero = store.FindSprite(String("hero"));
  ASSERT_NE(hero, nullptr);
  // Read at level 2, so the frame has its segment.
  ASSERT_NE(hero->AnimationAt(0)->FrameAt(0)->Lines(), nullptr);
  EXPECT_FALSE(LengthPrefixedStrings());
  EXPECT_FALSE(ScrambledStrings());
  EXPECT_EQ(ImageFormatLevel(), 0u);
}

TEST_F(ResourceStoreTest, ImageLevelFollowsOnlyTheVersionTable) {
  ResourceStoreBuilder first("VYRA", "2.1.2");
  const std::vector<uint8_t> firstBytes = first.Build();
  ResourceStoreBuilder second("VYRA", "2.1.1");
  const std::vector<uint8_t> secondBytes = second.Build();
  {
    ResourceStore store;
    EXPECT_EQ(ImageFormatLevel(), 0u);
    StreamHandle stream = OpenMemoryStream(firstBytes);
    ASSERT_TRUE(store.LoadIndex(stream.get()));
    EXPECT_EQ(ImageFormatLevel(), 2u);
    StreamHandle again = OpenMemoryStream(secondBytes);
    ASSERT_TRUE(store.LoadIndex(again.get()));
    EXPECT_EQ(ImageFormatLevel(), 0u);
    StreamHandle third = OpenMemoryStream(firstBytes);
    ASSERT_TRUE(store.LoadIndex(third.get()));
    EXPECT_EQ(ImageFormatLevel(), 2u);
  }
  ResourceStore renewed;
  EXPECT_EQ(ImageFormatLevel(), 0u);
}

SDL_RWops* closedStream = nullptr;
int closedCount = 0;

void NoteClosed(SDL_RWops* stream) {
  closedStream = stream;
  ++closedCount;
}

// The store is the one owner of the kept stream: it tells the packed-file
// table and closes it exactly once, whether asked to or when destroyed.
TEST_F(ResourceStoreTest, KeptStreamIsClosedOnceWithTheHookCalledFirst) {
  SetResourceStreamClosedHook(NoteClosed);
  closedStream = nullptr;
  closedCount = 0;
  ResourceStoreBuilder builder("VYRI", "3.0");
  builder.Add(TextEntry("a", 1, "x", builder.StringForm()));
  const std::vector<uint8_t> bytes = builder.Build();
  {
    ResourceStore store;
    StreamLog log;
    SDL_RWops* stream = OpenCountingStream(bytes, log);
    ASSERT_TRUE(store.LoadIndex(stream));
    store.CloseStream();
    EXPECT_TRUE(log.closed);
    EXPECT_EQ(closedStream, stream);
    EXPECT_EQ(closedCount, 1);
    EXPECT_FALSE(store.HasStream());
    EXPECT_EQ(store.IndexCount(), 0u);
  }
  EXPECT_EQ(closedCount, 1);
  StreamLog log;
  {
    ResourceStore store;
    ASSERT_TRUE(store.LoadIndex(OpenCountingStream(bytes, log)));
  }
  EXPECT_TRUE(log.closed);
  EXPECT_EQ(closedCount, 2);
}

TEST_F(ResourceStoreTest, ReloadingTheIndexClosesTheEarlierStreamAndKeepsResources) {
  ResourceStoreBuilder builder("VYRI", "3.0");
  builder.Add(TextEntry("a", 1, "one", builder.StringForm()));
  const std::vector<uint8_t> bytes = builder.Build();
  // The logs outlive the store, which closes the stream it still holds when
  // it goes.
  StreamLog firstLog;
  StreamLog secondLog;
  ResourceStore store;
  ASSERT_TRUE(store.LoadIndex(OpenCountingStream(bytes, firstLog)));
  ASSERT_NE(store.Find(kTextDataResourceType, String("a")), nullptr);
  ASSERT_TRUE(store.LoadIndex(OpenCountingStream(bytes, secondLog)));
  EXPECT_TRUE(firstLog.closed);
  EXPECT_FALSE(secondLog.closed);
  EXPECT_EQ(store.ResourceCount(), 1u);
}

TEST_F(ResourceStoreTest, AddedResourcesAreFoundByTypeAndName) {
  ResourceStore store;
  SpriteResource* sprite = new SpriteResource(String("runner"));
  store.Add(sprite);
  EXPECT_EQ(store.FindSprite(String("runner")), sprite);
  EXPECT_EQ(store.FindFont(String("runner")), nullptr);
  EXPECT_EQ(store.FindSprite(String("walker")), nullptr);
  EXPECT_STREQ(sprite->TypeName().Text(), "Sprite");
  EXPECT_EQ(sprite->TypeCode(), 2u);
  store.Remove(sprite);
  EXPECT_EQ(store.ResourceCount(), 0u);
}

}  // namespace
