// Tile sets read from actor records: the tiles' animations, frames and
// places, the counts the reader refuses, the mass, copies and the
// prototypes shown while tiles are painted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/game.h"
#include "engine/tiles.h"
#include "sprite/nodes.h"
#include "tests/engine/actor_fixture.h"
#include "tools/actor_writer.h"
#include "tools/tile_writer.h"
#include "utils/game_data.h"

namespace {

class TileSetTest : public ActorFixture {
protected:
  void SetUp() override {
    // The base setup runs first, because AddSprite relies on what it prepares.
    ActorFixture::SetUp();
    // grass: a 10 x 10 frame (100 pixels) and a 5 x 10 one (50); rock: 3 x 3.
    AddSprite("floor", {AnimationOf("grass", {SolidFrame(10, 10), SolidFrame(5, 10)}),
                        AnimationOf("rock", {SolidFrame(3, 3)})});
  }

  // The set is uneven on purpose: ids out of order, a negative x, and a third tile whose name
  // index 5 has no entry in the list of two names. The layout values 100 to 106 all differ, so a
  // shifted read would show.
  static TileSetSpec ThreeTiles() {
    TileSetSpec tiles;
    tiles.prototypeAnimation = "grass";
    for (int i = 0; i < 7; ++i) {
      tiles.layout[i] = 100 + i;
    }
    tiles.animationNames = {"grass", "rock"};
    tiles.tiles = {{7, 1, 0, 10, 20}, {3, 0, 1, -5, 40}, {9, 5, 1, 0, 0}};
    return tiles;
  }

  // Clone index 4 and sender count 6 are stored after the tile set. They come back right only if
  // the tile reader consumed exactly its own bytes, so tests use them to check the reader's end
  // position.
  static ActorRecordSpec Floor(const std::vector<uint8_t>& tileRecord,
                               WrittenActorKind kind = WrittenActorKind::kSprite) {
    ActorRecordSpec record;
    record.name = "floor";
    record.kind = kind;
    // Only a sprite actor names animations. The plain area is given none and ends up without a
    // sprite node.
    if (kind == WrittenActorKind::kSprite) {
      record.animations = {PlainAnimation("grass"), PlainAnimation("rock")};
      record.currentAnimation = "grass";
    }
    record.tileSetRecord = tileRecord;
    record.cloneIndex = 4;
    record.activationSenderCount = 6;
    return record;
  }

  // Null when the record is refused; checks that a read record was read to
  // its end.
  Actor* Load(const ActorRecordSpec& record, uint32_t version) {
    // The string mode has to fit the version for both the writing and the reading below, and it is
    // put back before returning.
    SetScrambledStrings(version >= kFirstScrambledVersion);
    ByteWriter writer;
    WriteActorRecord(writer, record, version);
    // A marker byte follows the record. If it is the next byte after the load, the reader stopped
    // exactly at the end, neither short of it nor beyond.
    writer.U8(0xEE);
    // The bytes are kept in a member so that their memory outlives the stream opened on it.
    bytes_ = writer.Bytes();
    StreamHandle stream = OpenMemoryStream(bytes_);
    // Old errors are cleared, so the message a test reads after a refusal comes from this load.
    SDL_ClearError();
    Actor* actor = Actor::Load(stream.get(), false, version);
    uint8_t next = 0;
    if (actor != nullptr) {
      SDL_RWread(stream.get(), &next, 1, 1);
      EXPECT_EQ(next, 0xEE) << "the record was read to its end";
    }
    SetScrambledStrings(false);
    return actor;
  }

  Actor* LoadFloor(uint32_t version = 23) {
    return Load(Floor(TileSetRecordBytes(ThreeTiles(), version)), version);
  }

  static const char* AnimationShown(const Tile* tile) {
    return tile->Node()->GetAnimation()->GetName().Text();
  }

  std::vector<uint8_t> bytes_;
};

class TileSetVersionTest : public TileSetTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TileSetVersionTest, ReadsEveryFieldOfTheRecord) {
  const uint32_t v = GetParam();
  Actor* floor = LoadFloor(v);
  ASSERT_NE(floor, nullptr) << SDL_GetError();
  TileSet* tiles = floor->GetTileSet();
  ASSERT_NE(tiles, nullptr);
  EXPECT_TRUE(tiles->Loaded());
  EXPECT_STREQ(tiles->PrototypeAnimation().Text(), "grass");
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(tiles->LayoutValue(i), 100 + i) << i;
  }
  EXPECT_EQ(tiles->NameCount(), 2);
  EXPECT_STREQ(tiles->AnimationName(1).Text(), "rock");
  ASSERT_EQ(tiles->TileCount(), 3u);

  // The rows follow the order of ThreeTiles. The third keeps its frame 1 although its animation
  // index has no name, so the frame is applied to the animation the node already has.
  const struct {
    int32_t id;
    const char* animation;
    int32_t frame;
    int32_t x, y;
  } kExpected[] = {
      {7, "rock", 0, 10, 20},
      {3, "grass", 1, -5, 40},
      // Index 5 has no name: the node keeps the resource's first animation.
      {9, "grass", 1, 0, 0},
  };
  for (const auto& expected : kExpected) {
    const Tile* tile = tiles->FindTile(expected.id);
    ASSERT_NE(tile, nullptr) << expected.id;
    ASSERT_NE(tile->Node(), nullptr) << expected.id;
    EXPECT_STREQ(AnimationShown(tile), expected.animation) << expected.id;
    EXPECT_EQ(tile->Node()->GetFrameIndex(), expected.frame) << expected.id;
    EXPECT_EQ(tile->Node()->GetX(0), expected.x) << expected.id;
    EXPECT_EQ(tile->Node()->GetY(0), expected.y) << expected.id;
    // Each tile hangs under the actor's sprite node and answers to the actor as its owner, so its
    // x and y are the values from the record, relative to the actor.
    EXPECT_EQ(tile->Node()->GetParent(), floor->GetSpriteNode()) << expected.id;
    EXPECT_EQ(tile->Node()->GetOwner(), floor) << expected.id;
    EXPECT_EQ(tile->Node()->GetDepth(), 0) << expected.id;
  }
  EXPECT_EQ(tiles->FindTile(8), nullptr);
  EXPECT_FALSE(tiles->PrototypesBuilt()) << "prototypes wait for painting";
  // The fields after the tile set were read in place.
  EXPECT_EQ(floor->GetCloneIndex(), v >= kFirstCloneIndexVersion ? 4 : 0);
  EXPECT_EQ(floor->GetActivationSenderCount(), v >= kFirstActivationSenderCountVersion ? 6u : 0u);
}

// The highest version is the one LoadFloor uses by default. The test names come out as V5, V13 and
// so on.
INSTANTIATE_TEST_SUITE_P(Versions, TileSetVersionTest, ::testing::Values(5u, 13u, 16u, 23u),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

TEST_F(TileSetTest, CountsBeyondTheDataAreRefused) {
  const struct {
    const char* name;
    // Each case alters an otherwise valid spec through a plain function pointer, which a lambda
    // without captures converts to.
    void (*damage)(TileSetSpec&);
  } kCases[] = {
      {"name count", [](TileSetSpec& t) { t.nameCountOverride = 0x7FFFFFFF; }},
      {"huge tile count", [](TileSetSpec& t) { t.tileCountOverride = 0xFFFFFFFF; }},
      // 15 bytes a tile: 3 tiles and the end byte cannot hold 4 tiles.
      {"one tile too many", [](TileSetSpec& t) { t.tileCountOverride = 4; }},
  };
  for (const auto& c : kCases) {
    TileSetSpec spec = ThreeTiles();
    c.damage(spec);
    const ActorRecordSpec record = Floor(TileSetRecordBytes(spec, 23));
    // A refusal must give null and the exact message, and must also leave no actor behind under
    // the name "floor".
    EXPECT_EQ(Load(record, 23), nullptr) << c.name;
    EXPECT_STREQ(SDL_GetError(), "Tile set record holds more than its data") << c.name;
    EXPECT_EQ(ActorsByName().Find(String("floor")), nullptr) << c.name;
  }
}

TEST_F(TileSetTest, ARecordCutAnywhereInItsTilesFails) {
  const std::vector<uint8_t> tileBytes = TileSetRecordBytes(ThreeTiles(), 23);
  SetScrambledStrings(true);
  const std::vector<uint8_t> whole = ActorRecordBytes(Floor(tileBytes), 23);
  SetScrambledStrings(false);
  // Every proper prefix is tried, from no bytes at all up to one byte short. The complete record
  // is left out, since it would load.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SetScrambledStrings(true);
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    StreamHandle stream = OpenMemoryStream(part);
    // The error is cleared on every round, or the message of the previous cut would satisfy the
    // check for this one.
    SDL_ClearError();
    EXPECT_EQ(Actor::Load(stream.get(), false, 23), nullptr) << cut;
    EXPECT_STRNE(SDL_GetError(), "") << cut;
    SetScrambledStrings(false);
  }
  // After all the failed loads the name must be free, so a half-read actor has to be taken out of
  // the name table wherever the record ends.
  EXPECT_EQ(ActorsByName().Find(String("floor")), nullptr);
}

// Without a sprite node there is nothing to hang tiles under, so none are made. The record still
// has to be read in full: the names are there and the clone index after it is 4. A copy goes the
// same way, and its prototypes have no nodes, so callers must expect null from Node.
TEST_F(TileSetTest, AnOwnerWithoutASpriteNodeReadsTheRecordAndMakesNoTiles) {
  Actor* floor =
      Load(Floor(TileSetRecordBytes(ThreeTiles(), 23), WrittenActorKind::kPlainArea), 23);
  ASSERT_NE(floor, nullptr) << SDL_GetError();
  ASSERT_NE(floor->GetTileSet(), nullptr);
  EXPECT_EQ(floor->GetTileSet()->TileCount(), 0u);
  EXPECT_STREQ(floor->GetTileSet()->AnimationName(1).Text(), "rock");
  EXPECT_EQ(floor->GetCloneIndex(), 4);
  Actor* copy = floor->Clone(false);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetTileSet(), nullptr);
  EXPECT_EQ(copy->GetTileSet()->TileCount(), 0u);
  EXPECT_EQ(copy->GetTileSet()->Prototype(0).Node(), nullptr);
}

// Tile 1 shows the frame of 100 pixels and tile 2 the one of 50. Switching tile 2 to frame 0 would
// make 200 if the mass were worked out again, so the unchanged 150 shows that the first result is
// kept.
TEST_F(TileSetTest, MassIsThePixelCountOfTheTilesComputedOnce) {
  TileSetSpec spec;
  spec.animationNames = {"grass"};
  spec.tiles = {{1, 0, 0, 0, 0}, {2, 0, 1, 20, 0}};
  Actor* floor = Load(Floor(TileSetRecordBytes(spec, 23)), 23);
  ASSERT_NE(floor, nullptr) << SDL_GetError();
  EXPECT_EQ(floor->GetMass(), 150) << "100 + 50, each frame's mask built for its count";
  floor->GetTileSet()->FindTile(2)->Node()->SetFrame(0);
  EXPECT_EQ(floor->GetMass(), 150) << "the sum is kept";
}

// Copying must make new nodes under the copy's own sprite node while keeping place, frame and
// animation. If nodes were shared, deleting the copy would take the source's tiles with it, which
// the end of the test checks.
TEST_F(TileSetTest, ACopyHasItsOwnTilesAtTheSamePlacesAndHiddenPrototypes) {
  Actor* floor = LoadFloor();
  ASSERT_NE(floor, nullptr) << SDL_GetError();
  Actor* copy = floor->Clone(false);
  ASSERT_NE(copy, nullptr);
  TileSet* copied = copy->GetTileSet();
  ASSERT_NE(copied, nullptr);
  ASSERT_NE(copied, floor->GetTileSet());
  ASSERT_EQ(copied->TileCount(), 3u);
  for (int32_t id : {7, 3, 9}) {
    const Tile* source = floor->GetTileSet()->FindTile(id);
    const Tile* tile = copied->FindTile(id);
    ASSERT_NE(tile, nullptr) << id;
    EXPECT_NE(tile->Node(), source->Node()) << id;
    EXPECT_EQ(tile->Node()->GetParent(), copy->GetSpriteNode()) << id;
    EXPECT_EQ(tile->Node()->GetOwner(), copy) << id;
    EXPECT_EQ(tile->Node()->GetX(0), source->Node()->GetX(0)) << id;
    EXPECT_EQ(tile->Node()->GetY(0), source->Node()->GetY(0)) << id;
    EXPECT_EQ(tile->Node()->GetFrameIndex(), source->Node()->GetFrameIndex()) << id;
    EXPECT_STREQ(AnimationShown(tile), AnimationShown(source)) << id;
  }
  EXPECT_STREQ(copied->AnimationName(0).Text(), "grass");
  EXPECT_STREQ(copied->AnimationName(1).Text(), "rock");
  EXPECT_EQ(copied->LayoutValue(6), 106);
  // The source had not built its prototypes, yet the copy has all of them at once. They are hidden
  // at depth 60000, while ordinary tiles have depth 0.
  for (int i = 0; i < TileSet::kPrototypeCount; ++i) {
    SpriteNode* prototype = copied->Prototype(i).Node();
    ASSERT_NE(prototype, nullptr) << i;
    EXPECT_EQ(prototype->GetDepth(), 60000) << i;
    EXPECT_EQ(prototype->GetVisible(0), 0) << i;
  }
  // The two grass tiles show the 50-pixel frame and the rock tile has 3 x 3 = 9 pixels, which
  // makes 109.
  EXPECT_EQ(copy->GetMass(), 50 + 50 + 9);

  delete copy;
  ASSERT_EQ(floor->GetTileSet()->TileCount(), 3u);
  // The tile is fetched after the delete, so both the set's table and the node in the tree are
  // seen to have survived.
  const Tile* kept = floor->GetTileSet()->FindTile(7);
  EXPECT_TRUE(NodeInTree(kept->Node())) << "the source's tiles stay";
  EXPECT_EQ(kept->Node()->GetParent(), floor->GetSpriteNode());
}

TEST_F(TileSetTest, PaintingShowsTheNinePrototypesAndDimsThem) {
  TileSetSpec spec = ThreeTiles();
  // Rock is not the sprite's first animation, so a prototype showing it must have taken the name
  // from the set and not kept the default.
  spec.prototypeAnimation = "rock";
  Actor* floor = Load(Floor(TileSetRecordBytes(spec, 23)), 23);
  ASSERT_NE(floor, nullptr) << SDL_GetError();
  TileSet* tiles = floor->GetTileSet();
  // Making the set active is what builds the prototypes and shows them; until then a loaded set
  // has none.
  game_->SetActiveTileSet(tiles);
  ASSERT_TRUE(tiles->PrototypesBuilt());
  for (int i = 0; i < TileSet::kPrototypeCount; ++i) {
    SpriteNode* prototype = tiles->Prototype(i).Node();
    ASSERT_NE(prototype, nullptr) << i;
    EXPECT_EQ(prototype->GetParent(), floor->GetSpriteNode()) << i;
    EXPECT_STREQ(prototype->GetAnimation()->GetName().Text(), "rock") << i;
    // Each prototype remembers its own number as its frame, 0 to 8, even though rock has only one
    // frame.
    EXPECT_EQ(tiles->Prototype(i).Frame(), i) << i;
    EXPECT_EQ(prototype->GetVisible(0), 1) << i;
  }
  // The brightness goes into the three colour multipliers of the prototypes. Alpha stays at 255,
  // so they darken without turning transparent, and the painted tiles are left alone.
  tiles->SetPrototypeBrightness(200);
  const ColorTransform& dimmed = tiles->Prototype(4).Node()->GetColorTransform(0);
  EXPECT_EQ(dimmed.multiplier.red, 200);
  EXPECT_EQ(dimmed.multiplier.green, 200);
  EXPECT_EQ(dimmed.multiplier.blue, 200);
  EXPECT_EQ(dimmed.GetAlpha(), 255);
  EXPECT_EQ(tiles->FindTile(7)->Node()->GetColorTransform(0).multiplier.red, 255)
      << "tiles keep their colours";

  // Ending the painting only hides the prototypes. Their nodes stay and can be shown again.
  game_->SetActiveTileSet(nullptr);
  EXPECT_EQ(game_->ActiveTileSet(), nullptr);
  EXPECT_FALSE(tiles->PrototypesVisible());
  EXPECT_EQ(tiles->Prototype(0).Node()->GetVisible(0), 0);
  // Deleting the actor while its set is painted clears the game's set.
  game_->SetActiveTileSet(tiles);
  // The game keeps a plain pointer to the active set, which belongs to the actor. The delete has
  // to reset that pointer, and tiles must not be used after it.
  delete floor;
  EXPECT_EQ(game_->ActiveTileSet(), nullptr);
}

}  // namespace
