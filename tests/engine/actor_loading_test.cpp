// Actor records of every format version, written by the game-data writer
// and read back into actors, and the records the loader must refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/actor.h"
#include "engine/game.h"
#include "engine/sequences.h"
#include "engine/text_display.h"
#include "sprite/nodes.h"
#include "tests/engine/actor_fixture.h"
#include "tools/actor_writer.h"
#include "tools/canvas_writer.h"
#include "utils/game_data.h"

namespace {

// Writes actor records to memory with the game-data writer, reads them back through the loader and
// checks the actors that result, or that a bad record leaves none. LoadAll covers records that
// stand one after the other in a stream and are passed straight to Actor::Load. IndexedActorTest
// instead files records in the game's own stream and index, so that Game::GetActor can find a
// parent by name and load it on the way. String form, format version, clone counters and the table
// of live actors are global state, which the helpers and some tests set and reset around their
// loads.
class ActorLoadingTest : public ActorFixture {
protected:
  // Reads the records one after the other from one stream, as the legacy
  // row does; null where a record is refused.
  std::vector<Actor*> LoadAll(const std::vector<ActorRecordSpec>& records, uint32_t version) {
    // The writer and the loader both depend on this global string form, so it must be set before
    // the first record is written and stay until the last is read.
    SetScrambledStrings(version >= kFirstScrambledVersion);
    // Packed pixel blocks expand by the method of the game's format version.
    const int32_t formerVersion = GameFormatVersion();
    SetGameFormatVersion(static_cast<int32_t>(version));
    ByteWriter writer;
    for (const ActorRecordSpec& record : records) {
      WriteActorRecord(writer, record, version);
    }
    writer.U8(0xEE);  // what follows the records
    bytes_ = writer.Bytes();
    StreamHandle stream = OpenMemoryStream(bytes_);
    std::vector<Actor*> actors;
    // Clears any older message, so that an SDL error read after a refusal comes from these loads.
    SDL_ClearError();
    for (size_t i = 0; i < records.size(); ++i) {
      actors.push_back(Actor::Load(stream.get(), false, version));
      // After a refused record the stream's position means nothing, so reading stops. The result
      // can then be shorter than the input, with the null as its last element.
      if (actors.back() == nullptr) {
        break;
      }
    }
    uint8_t next = 0;
    // back() needs at least one element, so LoadAll must be called with one record or more.
    if (actors.back() != nullptr) {
      // A loader that read one byte too few or too many would find something other than the marker
      // here, even if every field it returned looked right.
      SDL_RWread(stream.get(), &next, 1, 1);
      EXPECT_EQ(next, 0xEE) << "the records were read to their ends";
    }
    SetScrambledStrings(false);
    // Puts back the version found on entry, so a test that loads several times at different
    // versions does not carry one over to the next load.
    SetGameFormatVersion(formerVersion);
    return actors;
  }

  // Each call uses a stream of its own, but actors from earlier calls stay live until teardown.
  // Tests that load twice therefore often change the name, to keep the second actor apart from the
  // first.
  Actor* LoadOne(const ActorRecordSpec& record, uint32_t version) {
    return LoadAll({record}, version).back();
  }

  // A record with two plain animations and no kind set, which loads as a sprite actor.
  static ActorRecordSpec Sprite(const std::string& name) {
    ActorRecordSpec record;
    record.name = name;
    record.animations = {PlainAnimation("walk"), PlainAnimation("run")};
    return record;
  }

  std::vector<uint8_t> bytes_;
};

class ActorVersionTest : public ActorLoadingTest, public ::testing::WithParamInterface<uint32_t> {};

// The same record is written for every version. A field that a version does not store must come
// back with its default, and the fields after it must still be read from the right place.
TEST_P(ActorVersionTest, ReadsEveryFieldOfTheVersion) {
  const uint32_t v = GetParam();
  AddSprite("hero",
            {AnimationOf("walk", {SolidFrame(4, 4)}), AnimationOf("run", {SolidFrame(4, 4)})});
  AddFont("letters");
  ActorRecordSpec record = Sprite("hero");
  // The values from here on differ from what an actor would have without them, so a field that is
  // skipped or read out of place shows up in the checks.
  record.currentAnimation = "run";
  record.xPathDirection = kWrittenPathBackward;
  record.x = 30;
  record.y = -12;
  record.collisionEnabled = 0;
  record.animationForward = 0;
  record.createAtStart = 0;
  record.cursor.imageName = "hand.bmp";
  record.cursor.values[0] = 3;
  record.text = ActorTextSpec{"AB", "letters", 7, 8};
  record.depth = 4321;
  record.opacity = 0;
  record.tilingMode = WrittenTilingMode::kVertical;
  record.cloneIndex = 3;
  record.activationSenderCount = 2;
  record.flag = 1;
  Actor* hero = LoadOne(record, v);
  ASSERT_NE(hero, nullptr) << SDL_GetError();
  EXPECT_EQ(hero->GetKind(), kSpriteActor);
  // An actor read from a record is a template, which the game can copy into play.
  EXPECT_TRUE(hero->IsTemplate());
  EXPECT_EQ(hero->GetXPathDirection(), kBackward);
  EXPECT_EQ(hero->GetPathOriginX(), 30);
  EXPECT_EQ(hero->GetNode()->GetX(0), 30);
  EXPECT_EQ(hero->GetNode()->GetY(0), -12);
  EXPECT_FALSE(hero->IsAnimationForward());
  EXPECT_FALSE(hero->CreatesAtStart());
  EXPECT_STREQ(hero->GetCursorSpec().spriteName.Text(), "hand.bmp");
  ASSERT_NE(hero->GetTextDisplay(), nullptr);
  EXPECT_STREQ(hero->GetText().Text(), "AB");
  EXPECT_EQ(hero->GetTextDisplay()->GetFontValue2(), 8);
  EXPECT_EQ(hero->GetNode()->GetDepth(), 4321);
  // Opacity counts the other way from transparency: 0 in the record is fully transparent.
  EXPECT_EQ(hero->GetTransparency(), 1.0) << "opacity 0";
  // The vertical mode reads back as 2. Versions before tiling store nothing, and the actor keeps
  // 0.
  EXPECT_EQ(hero->GetTiling(), v >= kFirstTilingVersion ? 2 : 0);
  EXPECT_EQ(hero->GetCloneIndex(), v >= kFirstCloneIndexVersion ? 3 : 0);
  EXPECT_EQ(hero->GetActivationSenderCount(), v >= kFirstActivationSenderCountVersion ? 2u : 0u);
  // The record's two animations after the built-in "icon" and "text".
  EXPECT_EQ(hero->GetSequences()->ordered.Count(), 4u);
}

// The versions include both sides of several layout changes: 8 and 9 for the legacy layout, 13 and
// 14 for the stored kind, 21 and 22 for canvas pixels.
INSTANTIATE_TEST_SUITE_P(Versions, ActorVersionTest,
                         ::testing::Values(0u, 2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 13u, 14u, 16u, 21u,
                                           22u, 23u),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

TEST_F(ActorLoadingTest, KindAndSizeAreStoredFromVersion14) {
  ActorRecordSpec record;
  record.name = "board";
  record.kind = WrittenActorKind::kCanvas;
  record.width = 12;
  record.height = 7;
  // One version before kinds were stored, the canvas kind and the 12 x 7 size are not written at
  // all, so the actor falls back to a sprite.
  Actor* old = LoadOne(record, kFirstActorKindVersion - 1);
  ASSERT_NE(old, nullptr) << SDL_GetError();
  EXPECT_EQ(old->GetKind(), kSpriteActor) << "no kind before 14: the animation count came next";
  record.name = "board2";
  // Here the kind and size are stored but the pixels are not, so the canvas has to be made from
  // the record's width and height.
  Actor* board = LoadOne(record, kFirstCanvasPixelsVersion - 1);
  ASSERT_NE(board, nullptr) << SDL_GetError();
  EXPECT_EQ(board->GetKind(), kCanvasActor);
  EXPECT_EQ(board->GetCanvasResource()->GetWidth(), 12) << "no pixel block at 21";
}

TEST_F(ActorLoadingTest, CanvasPixelsAreReadFromVersion22) {
  ActorRecordSpec record;
  record.name = "board";
  record.kind = WrittenActorKind::kCanvas;
  // The record says 2 x 1 while the pixel block below says 3 x 2. The width of 3 checked at the
  // end shows that the block's size wins.
  record.width = 2;
  record.height = 1;
  // Three by two pixels, blue, green, red, alpha each, packed as version 22
  // packs them.
  std::vector<uint8_t> pixels(3 * 2 * 4, 0);
  // Bytes 0 and 3 are the blue and alpha of the first pixel. Different values in the two reveal a
  // swapped channel order.
  pixels[0] = 9;
  pixels[3] = 200;
  ByteWriter block;
  WriteCanvasPixels(block, 1, 3, 2, pixels, kFirstCanvasPixelsVersion);
  record.canvasPixels = block.Bytes();
  SetGameFormatVersion(kFirstCanvasPixelsVersion);
  Actor* board = LoadOne(record, kFirstCanvasPixelsVersion);
  ASSERT_NE(board, nullptr) << SDL_GetError();
  const PixelBuffer& buffer = board->GetCanvasResource()->GetPixels();
  EXPECT_EQ(buffer.GetWidth(), 3);
  EXPECT_EQ(buffer.PixelAt(0, 0).blue, 9);
  EXPECT_EQ(buffer.PixelAt(0, 0).alpha, 200);
}

TEST_F(ActorLoadingTest, StackedDepthsOfOldFilesCountUpForTopLevelActors) {
  AddSprite("a", {AnimationOf("walk", {SolidFrame(2, 2)})});
  // The counter is global and outlives a game, so it must start from 0 for the depths below to be
  // exact.
  ActorDepthCounter() = 0;
  std::vector<ActorRecordSpec> records;
  for (const char* name : {"a", "b", "c"}) {
    ActorRecordSpec record = Sprite(name);
    record.depth = 5000;
    records.push_back(record);
  }
  std::vector<Actor*> actors = LoadAll(records, kLastLegacyGameFileVersion);
  ASSERT_EQ(actors.size(), 3u);
  // The counter goes up by two for each top-level actor, giving 5000 + 1, + 3 and + 5, so actors
  // stored at one depth keep their file order.
  EXPECT_EQ(actors[0]->GetNode()->GetDepth(), 5001);
  EXPECT_EQ(actors[1]->GetNode()->GetDepth(), 5003);
  EXPECT_EQ(actors[2]->GetNode()->GetDepth(), 5005);
  records[0].name = "d";
  Actor* newer = LoadOne(records[0], kLastLegacyGameFileVersion + 1);
  EXPECT_EQ(newer->GetNode()->GetDepth(), 5000) << "from version 9 the depth stands";
}

TEST_F(ActorLoadingTest, OpacityGivesTransparency) {
  ActorRecordSpec record;
  record.name = "box";
  record.kind = WrittenActorKind::kPlainArea;
  // The two ends of the scale: 255 gives transparency 0.0 and 0 gives 1.0.
  record.opacity = 255;
  EXPECT_EQ(LoadOne(record, 23)->GetTransparency(), 0.0);
  record.name = "box2";
  record.opacity = 0;
  EXPECT_EQ(LoadOne(record, 23)->GetTransparency(), 1.0);
}

TEST_F(ActorLoadingTest, OldClashingCloneIndexesTakeTheNextCounterValue) {
  ActorRecordSpec first = Sprite("ship");
  first.cloneIndex = 4;
  // The first ship keeps 4 because nobody holds it. The second finds 4 taken and moves to 5, and
  // the counter ends at 5 too, so later clones are numbered after it.
  std::vector<Actor*> actors = LoadAll({first, first}, kLastLegacyGameFileVersion);
  ASSERT_EQ(actors.size(), 2u);
  EXPECT_EQ(actors[0]->GetCloneIndex(), 4);
  EXPECT_EQ(actors[1]->GetCloneIndex(), 5);
  EXPECT_EQ(*CloneCounters().Find(String("ship")), 5);
  // From version 9 the stored index stands as it is.
  std::vector<Actor*> newer =
      LoadAll({Sprite("boat"), Sprite("boat")}, kLastLegacyGameFileVersion + 1);
  // Two boats with the same stored index both keep it: in the newer layout duplicates are not
  // renumbered.
  EXPECT_EQ(newer[0]->GetCloneIndex(), newer[1]->GetCloneIndex());
}

// Which index an older-layout record takes, for live actors of its name
// with the given indexes and, while the game is edited, the name's clone
// counter at the given value.
TEST_F(ActorLoadingTest, OldRecordsTakeTheFirstFreeIndexAfterTheCounterOrTheHighestInPlay) {
  // One situation before a load: the mode, the indexes held by live ships, the name's counter, and
  // the index stored in the record. In game mode the counter is not set up and its value is
  // ignored.
  struct Row {
    const char* name;
    bool gameMode;
    std::vector<int32_t> live;
    int32_t counter;  // while edited
    int32_t stored;
    int32_t expected;
  };
  // In the third row index 0 is held and the counter is 2, so 3 and 4 are tried, found taken, and
  // 5 is used. In the fourth, 7 is held and the counter is 0, so the ship gets 1 although that
  // lies below 7. In the fifth, 3 is held and the highest live index is 7, which gives 8. In the
  // last there is no number above INT32_MAX, so the duplicate stays.
  const Row rows[] = {
      {"an index nobody holds stays", false, {0, 1}, 1, 5, 5},
      {"a held index takes the next counter value", false, {0, 1, 2}, 2, 1, 3},
      {"counter values held by others are passed over", false, {0, 1, 3, 4}, 2, 0, 5},
      {"a counter below the stored index counts on from itself", false, {7}, 0, 7, 1},
      {"in play the highest live index stands in for the counter", true, {0, 7, 3}, 0, 3, 8},
      {"in play an index nobody holds stays", true, {0, 2}, 0, 5, 5},
      {"in play the loaded actor's own index is no clash", true, {}, 0, 0, 0},
      {"no index is handed out past the largest", true, {INT32_MAX}, 0, INT32_MAX, INT32_MAX},
  };
  for (const Row& row : rows) {
    // The mode decides how a clash is resolved, so it is set before any ship exists.
    game_->SetGameMode(row.gameMode, false);
    for (int32_t index : row.live) {
      Make("ship")->SetCloneIndex(index);
    }
    if (!row.gameMode) {
      // Set after the live ships are made, so that the load meets the row's value whatever making
      // them did to the counter.
      CloneCounters().Insert(String("ship"), row.counter);
    }
    ActorRecordSpec record = Sprite("ship");
    record.cloneIndex = row.stored;
    Actor* loaded = LoadOne(record, kLastLegacyGameFileVersion);
    ASSERT_NE(loaded, nullptr) << row.name << ": " << SDL_GetError();
    EXPECT_EQ(loaded->GetCloneIndex(), row.expected) << row.name;
    // Each row needs a clean start: a ship or a counter left from this one would change which
    // indexes the next row finds free.
    game_->SetGameMode(false, false);
    DeleteAllActors();
    CloneCounters().Clear();
  }
}

// A crowd of one name whose older-layout records all carry one clone index
// is renumbered a few steps a record, in edit mode by the counter and in
// play by the highest index held.
TEST_F(ActorLoadingTest, RenumberingACrowdOfOneNameCostsAFewStepsARecord) {
  constexpr int32_t kShips = 3000;
  for (const bool gameMode : {false, true}) {
    game_->SetGameMode(gameMode, false);
    ActorRecordSpec record = Sprite("ship");
    record.cloneIndex = 4;
    // The step count keeps growing across loads, so only the difference belongs to this crowd.
    const uint64_t before = CloneIndexSearchSteps();
    const std::vector<Actor*> ships =
        LoadAll(std::vector<ActorRecordSpec>(kShips, record), kLastLegacyGameFileVersion);
    ASSERT_EQ(ships.size(), static_cast<size_t>(kShips));
    for (int32_t i = 0; i < kShips; ++i) {
      ASSERT_NE(ships[i], nullptr) << i;
      // The first ship keeps 4 and each later one takes the next number, up to 3003 for the last.
      ASSERT_EQ(ships[i]->GetCloneIndex(), 4 + i) << "game mode " << gameMode;
    }
    // The limit is 12000 steps. Trying every index upward from 4 for each record would take about
    // 4.5 million, so a search that grows with the square of the crowd fails here.
    EXPECT_LE(CloneIndexSearchSteps() - before, 4u * kShips) << "game mode " << gameMode;
    game_->SetGameMode(false, false);
    DeleteAllActors();
    CloneCounters().Clear();
  }
}

TEST_F(ActorLoadingTest, AnEmptyCurrentAnimationNamesTheAnimationShown) {
  AddSprite("hero",
            {AnimationOf("walk", {SolidFrame(4, 4)}), AnimationOf("run", {SolidFrame(4, 4)})});
  ActorRecordSpec record = Sprite("hero");
  // With no name stored, the actor must report the animation its node really shows. That is the
  // record's first, "walk", and not one of the built-in sequences that come before it.
  record.currentAnimation = "";
  Actor* hero = LoadOne(record, 23);
  ASSERT_NE(hero, nullptr) << SDL_GetError();
  EXPECT_STREQ(hero->GetAnimationName().Text(), "walk");
  EXPECT_STREQ(hero->GetSpriteNode()->GetAnimation()->GetName().Text(), "walk");
}

TEST_F(ActorLoadingTest, SequencesAreFiledOnceWhateverTheReloads) {
  ActorRecordSpec record;
  record.name = "dancer";
  // Covers the three shapes a sequence can have: a plain animation, a list that plays frames out
  // of order, and a list with no entries.
  record.animations = {PlainAnimation("step"), SequenceAnimation("step", "twirl", {2, 0, 1}),
                       SequenceAnimation("step", "idle", {})};
  Actor* first = LoadOne(record, 23);
  ASSERT_NE(first, nullptr) << SDL_GetError();
  Actor* second = LoadOne(record, 23);
  ASSERT_NE(second, nullptr) << SDL_GetError();
  ActorSequenceSet* set = first->GetSequences();
  // The set belongs to the name and not to the actor, so both dancers share one and a change made
  // through either is seen by both.
  EXPECT_EQ(set, second->GetSequences());
  // "icon", "text" and the record's three.
  EXPECT_EQ(set->ordered.Count(), 5u) << "reloading replaces, never appends";
  AnimationSequence* idle = set->Find(String("idle"));
  ASSERT_NE(idle, nullptr);
  int32_t position = 0;
  // Without the check for an empty list, a step would have no entry to move to.
  EXPECT_FALSE(idle->Step(true, position)) << "a sequence without entries never steps";
  // FrameAt gives the frame stored at a position, 2 for position 0, and not the position itself.
  EXPECT_EQ(set->Find(String("twirl"))->FrameAt(0), 2);
}

TEST_F(ActorLoadingTest, ParentsAreLoadedFirstAndSelfParentsEndAtTheAxis) {
  ActorRecordSpec self;
  self.name = "narcissus";
  self.parentName = "narcissus";
  Actor* actor = LoadOne(self, 23);
  ASSERT_NE(actor, nullptr) << SDL_GetError();
  // The actor is its own parent and is still being loaded when the parent is looked up. The link
  // is dropped and the record still loads.
  EXPECT_EQ(actor->GetParent(), nullptr);
  // A parent loaded on the way keeps the loading flag for the child, which
  // then takes no clone counter value of its own.
  ActorRecordSpec parent;
  parent.name = "base";
  parent.kind = WrittenActorKind::kPlainArea;
  // The base is live before the turret's record is read, so the turret's parent is found by name
  // among the live actors.
  Actor* loaded = LoadOne(parent, 23);
  ASSERT_NE(loaded, nullptr);
  ActorRecordSpec child;
  child.name = "turret";
  child.parentName = "base";
  child.kind = WrittenActorKind::kPlainArea;
  child.cloneIndex = 0;
  Actor* turret = LoadOne(child, 23);
  ASSERT_NE(turret, nullptr) << SDL_GetError();
  EXPECT_EQ(turret->GetParent(), loaded);
  EXPECT_EQ(turret->GetCloneIndex(), 0);
}

// A kind and size for a record that must not load. The kind is a raw 16-bit number, so that values
// outside the writer's own enumeration can be stored.
struct RefusedRow {
  const char* name;
  uint16_t kind;
  int32_t width;
  int32_t height;
};

class ActorRefusalTest : public ActorLoadingTest,
                         public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(ActorRefusalTest, ImpossibleRecordsAreRefusedWithAText) {
  ActorRecordSpec record;
  record.name = "bad";
  // The raw kind goes into the record unchecked, past the writer's list of known kinds.
  record.useRawKind = true;
  record.rawKind = GetParam().kind;
  record.width = GetParam().width;
  record.height = GetParam().height;
  record.canvasPixels = {0, 0, 0, 0};
  // Version 22 stores both the kind and the canvas pixels, so every row reaches the check it is
  // meant for.
  EXPECT_EQ(LoadOne(record, 22), nullptr);
  EXPECT_STRNE(SDL_GetError(), "");
  // An actor is filed under its name once made, so a refusal must take it out again, or later
  // lookups would find half an actor.
  EXPECT_EQ(ActorsByName().Find(String("bad")), nullptr);
}

// 0x10000 x 0x10000 is 2^32 pixels, which wraps to 0 in 32 bits and would pass a check done on the
// wrapped product. The 4 x 4 canvas has a good size, so that row fails on its pixel bytes instead.
INSTANTIATE_TEST_SUITE_P(Records, ActorRefusalTest,
                         ::testing::Values(RefusedRow{"unknownKind", 6, 0, 0},
                                           RefusedRow{"hugeKind", 0xFFFF, 0, 0},
                                           RefusedRow{"negativeCanvas", 1, -4, 4},
                                           RefusedRow{"overflowingCanvas", 1, 0x10000, 0x10000},
                                           RefusedRow{"undecodablePixels", 1, 4, 4}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ActorLoadingTest, ACutTileSetFailsTheRecord) {
  ActorRecordSpec record = Sprite("floor");
  // A failure inside the nested tile set record must fail the whole actor, leaving nothing filed
  // under its name.
  record.tileSetRecord = std::vector<uint8_t>{1, 2, 3};
  EXPECT_EQ(LoadOne(record, 23), nullptr);
  EXPECT_STRNE(SDL_GetError(), "") << "the string reader says how the name ran out";
  EXPECT_EQ(ActorsByName().Find(String("floor")), nullptr);
}

TEST_F(ActorLoadingTest, AViewThatClaimsToBeACanvasSkipsItsPixels) {
  ActorRecordSpec record;
  record.name = "view";
  // The name makes this actor a view whatever kind is stored. The stored kind still tells the
  // loader that a pixel block follows, which it must read past, or x would be taken from the pixel
  // bytes.
  record.kind = WrittenActorKind::kCanvas;
  record.width = 3;
  record.height = 3;
  record.x = 7;
  Actor* view = LoadOne(record, 22);
  ASSERT_NE(view, nullptr) << SDL_GetError();
  EXPECT_TRUE(view->IsView());
  EXPECT_EQ(view->GetKind(), kViewActor);
  EXPECT_EQ(view->GetPathOriginX(), 7) << "the fields after the pixels were read in place";
}

TEST_F(ActorLoadingTest, CutRecordsFailWithoutReadingPastTheirEnd) {
  const std::vector<uint8_t> whole = ActorRecordBytes(Sprite("hero"), 23);
  // Tries every length from 0 up to one byte short of the whole record, so each field is cut at
  // its start and inside it. The full length is left out because it would load.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    StreamHandle stream = OpenMemoryStream(part);
    SDL_ClearError();
    EXPECT_EQ(Actor::Load(stream.get(), false, 23), nullptr) << "cut at " << cut;
  }
  // Checked once after all the cuts: a single failed load that left its actor filed would be found
  // here.
  EXPECT_EQ(ActorsByName().Find(String("hero")), nullptr);
}

// Records filed in a game-data stream that the game keeps, found through
// its actor index as Game::GetActor loads them.
class IndexedActorTest : public ActorLoadingTest {
protected:
  // Lays the records out in one block of data and enters each in the actor index under
  // "name.clone", with the offset where it starts. A version without clone indexes files every
  // record as clone 0, so names must then be unique.
  void File(const std::vector<ActorRecordSpec>& records, uint32_t version = 0) {
    GameTestAccess::SetDataVersion(*game_, version);
    ByteWriter data;
    // One byte before the first record, so that no record has offset 0.
    data.U8(0);
    std::vector<std::pair<std::string, uint32_t>> index;
    for (const ActorRecordSpec& record : records) {
      const int32_t cloneIndex = version >= kFirstCloneIndexVersion ? record.cloneIndex : 0;
      // The offset is taken before the record is written, while the data's size is still the place
      // where it will start.
      index.emplace_back(record.name + "." + std::to_string(cloneIndex),
                         static_cast<uint32_t>(data.Size()));
      WriteActorRecord(data, record, version);
    }
    data_ = data.Bytes();
    stream_ = OpenMemoryStream(data_);
    // The game gets a plain pointer to a stream that the fixture owns, so data_ and stream_ are
    // members and stay alive for as long as the game may read.
    GameTestAccess::SetGameDataStream(*game_, stream_.get());
    for (const auto& [name, offset] : index) {
      ActorOffsetEntry entry;
      entry.offset = offset;
      game_->ActorIndex().Insert(String(name.c_str()), entry);
    }
  }

  void TearDown() override {
    // The game must let go of the stream before the fixture's members are destroyed, and before
    // the base class takes the game down.
    GameTestAccess::SetGameDataStream(*game_, nullptr);
    GameTestAccess::SetDataVersion(*game_, 0);
    ActorLoadingTest::TearDown();
  }

  std::vector<uint8_t> data_;
  StreamHandle stream_;
};

TEST_F(IndexedActorTest, ACycleOfParentsEndsAtTheAxis) {
  ActorRecordSpec first;
  first.name = "ying";
  first.parentName = "yang";
  ActorRecordSpec second;
  second.name = "yang";
  second.parentName = "ying";
  File({first, second});
  // Asking for "ying" loads "yang" first. "yang" names "ying", which is still being loaded, so
  // that link ends at the axis, and "ying" then hangs under "yang".
  Actor* ying = game_->GetActor(String("ying"), false, false, true);
  ASSERT_NE(ying, nullptr) << SDL_GetError();
  Actor* yang = ying->GetParent();
  ASSERT_NE(yang, nullptr) << "the parent was loaded first";
  EXPECT_STREQ(yang->GetName().Text(), "yang");
  EXPECT_EQ(yang->GetParent(), nullptr) << "its parent was being loaded already";
  // A loader that did not remember which records are under way would make "ying" a second time.
  EXPECT_EQ(ActorsByName().Find(String("ying"))->Count(), 1u);
}

TEST_F(IndexedActorTest, ANestedParentLoadLeavesTheChildWithoutACloneCounterValue) {
  ActorRecordSpec base;
  base.name = "base";
  ActorRecordSpec turret;
  turret.name = "turret";
  turret.parentName = "base";
  File({base, turret}, 7);
  // The counter stands at 5, so a turret numbered as a new actor would not keep index 0, and the
  // counter would move on. Both are checked below, after the parent's load has run inside the
  // turret's.
  CloneCounters().Insert(String("turret"), 5);
  Actor* child = game_->GetActor(String("turret"), false, false, true);
  ASSERT_NE(child, nullptr) << SDL_GetError();
  ASSERT_NE(child->GetParent(), nullptr);
  EXPECT_STREQ(child->GetParent()->GetName().Text(), "base");
  EXPECT_EQ(child->GetCloneIndex(), 0);
  EXPECT_EQ(*CloneCounters().Find(String("turret")), 5) << "made as a loaded actor";
}

// A version with kinds and clone indexes and with plain strings.
constexpr uint32_t kCloneIndexedVersion = kFirstScrambledVersion - 1;

// Rocks filed under their clone names, rock.K the child of rock.K - 1.
std::vector<ActorRecordSpec> ChainedRocks(int32_t count) {
  std::vector<ActorRecordSpec> rocks;
  for (int32_t i = 0; i < count; ++i) {
    ActorRecordSpec rock;
    rock.name = "rock";
    rock.cloneIndex = i;
    // Rock 0 names no parent and ends the chain at the axis. The others name their parent by clone
    // name, since the plain name "rock" is shared by all.
    if (i > 0) {
      rock.parentName = "rock." + std::to_string(i - 1);
    }
    rocks.push_back(rock);
  }
  return rocks;
}

// Loads a whole chain by asking for its last rock. The outcome is returned as text because the
// check runs in a child process, which can pass on only its error output and exit code.
class ChainedRecordsTest : public IndexedActorTest, public ::testing::WithParamInterface<int32_t> {
protected:
  // Asks for the last rock, whose ancestors are none of them made yet; ""
  // when every rock was made once, before the rocks under it, and hangs
  // under the one before.
  std::string LoadFromTheBottom(int32_t count) {
    File(ChainedRocks(count), kCloneIndexedVersion);
    const std::string last = "rock." + std::to_string(count - 1);
    Actor* bottom = game_->GetActor(String(last.c_str()), false, false, true);
    if (bottom == nullptr) {
      return std::string("the last rock did not load: ") + SDL_GetError();
    }
    // All rocks share one name, so one list holds them all, and a count above the expected one
    // means that some rock was made twice.
    const LinkedList<Actor*>* rocks = ActorsByName().Find(String("rock"));
    if (rocks == nullptr || rocks->Count() != static_cast<uint32_t>(count)) {
      return "not every rock was made once";
    }
    Actor* actor = bottom;
    for (int32_t i = count - 1; i >= 0; --i) {
      // Walks from the bottom up, where the clone index must fall by one at each parent; a missing
      // link or a wrong one stops the walk with the rock's number.
      if (actor == nullptr || actor->GetCloneIndex() != i) {
        return "rock." + std::to_string(i) + " is not where the chain has it";
      }
      Actor* parent = actor->GetParent();
      if (i == 0) {
        if (parent != nullptr) {
          return "the first rock is not under the axis";
        }
      } else if (parent == nullptr || parent->Serial() >= actor->Serial()) {
        // Serial numbers grow as actors are made, so a parent made first has the smaller one.
        return "rock." + std::to_string(i) + " was made before its parent";
      }
      actor = parent;
    }
    return "";
  }
};

TEST_P(ChainedRecordsTest, LoadFromTheTopDown) {
  // The child process is started afresh instead of forked from this one. A load that ran out of
  // stack at 100000 rocks would then end only the child and count as a failed test, and the alarm
  // ends one that hangs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(120);
        const std::string failure = LoadFromTheBottom(GetParam());
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// From a short chain to one far deeper than a load of each parent within
// its child's own could go.
INSTANTIATE_TEST_SUITE_P(Depths, ChainedRecordsTest, ::testing::Values(2, 3, 100000),
                         [](const auto& info) { return std::to_string(info.param); });

// A set of records whose parents form a loop. They are listed in the order met when walking up
// from "ying", which the test relies on.
struct CycleRow {
  const char* name;
  // Actor name and parent name of each record, filed as clone index 0.
  std::vector<std::pair<std::string, std::string>> records;
};

// Parents that come back to the record asked for, by the plain name or the
// clone name: the record whose parent is already being loaded hangs under
// the axis, and each record is made once.
const CycleRow kCycles[] = {
    {"ItsOwnParent", {{"ying", "ying"}}},
    {"ItsOwnParentByCloneName", {{"ying", "ying.0"}}},
    {"TwoByCloneName", {{"ying", "yang.0"}, {"yang", "ying.0"}}},
    {"ThreeMixed", {{"ying", "yang"}, {"yang", "yong.0"}, {"yong", "ying.0"}}},
};

class ParentCycleTest : public IndexedActorTest, public ::testing::WithParamInterface<CycleRow> {};

TEST_P(ParentCycleTest, EndsAtTheAxis) {
  std::vector<ActorRecordSpec> records;
  for (const auto& [name, parent] : GetParam().records) {
    ActorRecordSpec record;
    record.name = name;
    record.parentName = parent;
    records.push_back(record);
  }
  // This version stores clone indexes, so the records are filed as "ying.0" and so on, and both
  // forms of a parent's name have to lead to the same record.
  File(records, kCloneIndexedVersion);
  Actor* first = game_->GetActor(String("ying"), false, false, true);
  ASSERT_NE(first, nullptr) << SDL_GetError();
  // Up from the actor asked for: every other record of the cycle, in turn,
  // then the axis.
  Actor* actor = first;
  // For ThreeMixed the walk goes from "ying" to "yang" to "yong" and then to null, because "yong"
  // names "ying", whose load began first. A cycle of one ends after a single step.
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_NE(actor, nullptr) << i;
    EXPECT_STREQ(actor->GetName().Text(), records[i].name.c_str());
    const LinkedList<Actor*>* named = ActorsByName().Find(actor->GetName());
    ASSERT_NE(named, nullptr);
    // A parent given by clone name must be recognised as the record already being loaded, or a
    // second actor of that name would appear here.
    EXPECT_EQ(named->Count(), 1u) << records[i].name;
    actor = actor->GetParent();
  }
  EXPECT_EQ(actor, nullptr) << "the last of the cycle hangs under the axis";
}

INSTANTIATE_TEST_SUITE_P(Cycles, ParentCycleTest, ::testing::ValuesIn(kCycles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
