/*
 * Loads and copies pictures made of tiles, with a sprite node for each tile under the owner's
 * sprite node. Read decodes a record through TileRecordReader, whose failure flag sticks, so
 * several fields can be read before one check. Read and CopyFrom both make a Tile, give it a node,
 * show its frame and file it by id. The set owns the Tile objects while the scene tree holds their
 * nodes, so a tile looks its node up by id before deleting it.
 */
#include "engine/tiles.h"

#include "engine/actor.h"
#include "engine/game.h"
#include "sprite/nodes.h"
#include "sprite/rle_image.h"
#include "sprite/sprite_engine.h"
#include "sprite/sprite_resource.h"
#include "utils/sized_stream.h"

namespace {

constexpr int32_t kPrototypeDepth = 60000;
constexpr int32_t kTileDepth = 0;
// A stored tile: id, animation index, frame, x and y.
constexpr int64_t kStoredTileBytes = 15;
// Every stored name takes at least its length field.
constexpr int64_t kSmallestStoredName = 2;

SceneTree* Tree() {
  SpriteEngine* engine = GetSpriteEngine();
  return engine != nullptr ? engine->GetSceneTree() : nullptr;
}

// Reads the fields of the record in order; the first short read sets SDL's
// error text, and every read after it fails too.
class TileRecordReader {
public:
  explicit TileRecordReader(SDL_RWops* stream) : stream_(stream) {}

  bool Failed() const { return failed_; }
  // Keeps the first message and returns false, so a caller can return the result directly.
  bool Fail(const char* message) {
    if (!failed_) {
      SDL_SetError("%s", message);
      failed_ = true;
    }
    return false;
  }
  // Reads up to 4 bytes, the size of b, stored low byte first. The loop starts at the last byte:
  // 0x2C 0x01 gives 0x01, then 0x012C, which is 300.
  uint32_t Bytes(int count) {
    uint8_t b[4] = {};
    if (failed_ || SDL_RWread(stream_, b, 1, count) != count) {
      Fail("Tile set record cut short");
      return 0;
    }
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
      value = (value << 8) | b[i];
    }
    return value;
  }
  int32_t I32() { return static_cast<int32_t>(Bytes(4)); }
  uint16_t U16() { return static_cast<uint16_t>(Bytes(2)); }
  uint8_t U8() { return static_cast<uint8_t>(Bytes(1)); }
  String Text() {
    String text;
    if (!failed_ && !text.Read(stream_)) {
      failed_ = true;
      if (SDL_GetError()[0] == '\0') {
        SDL_SetError("Tile set record cut short");
      }
      text.Clear();
    }
    return text;
  }
  // A count that the bytes left cannot hold at that many bytes an item.
  bool CountFits(uint32_t count, int64_t bytesEach) {
    if (failed_) {
      return false;
    }
    // A negative length means no check is made here; the loops in Read then stop at the first
    // failed field. Ten tiles need 150 bytes.
    const int64_t left = StreamBytesLeft(stream_);
    if (left >= 0 && int64_t{count} * bytesEach > left) {
      return Fail("Tile set record holds more than its data");
    }
    return true;
  }

private:
  SDL_RWops* stream_;
  bool failed_ = false;
};

}  // namespace

int32_t FramePixelCount(const SpriteNode* node) {
  SpriteAnimation* animation = node != nullptr ? node->GetAnimation() : nullptr;
  if (animation == nullptr) {
    return 0;
  }
  const int32_t frame = node->GetFrameIndex();
  if (frame < 0 || frame >= animation->GetFrameCount()) {
    return 0;
  }
  RunLengthImage* image = animation->FrameAt(frame);
  if (image->GetCollisionMask() == nullptr) {
    image->BuildCollisionMask(kFixedOne, kFixedOne);
  }
  return image->GetOpaquePixelCount();
}

// ---------------------------------------------------------------------------
// Tiles

Tile::~Tile() {
  SceneTree* tree = Tree();
  // The pointer is compared but not followed, since the tree may have deleted the node along with
  // its parent.
  if (sprite_ != nullptr && tree != nullptr && nodeId_ >= 0 && tree->FindById(nodeId_) == sprite_) {
    tree->DeleteNode(sprite_);
  }
  sprite_ = nullptr;
}

// Does nothing when a node exists already or when the owner, parent or tree is missing. The tile
// then has no node, which is why users of Node() check for null.
void Tile::MakeNode(Actor* owner, SpriteNode* parent) {
  SceneTree* tree = Tree();
  if (sprite_ != nullptr || owner == nullptr || parent == nullptr || tree == nullptr) {
    return;
  }
  sprite_ = new SpriteNode(owner->GetSpriteResource(), owner);
  nodeId_ = NextNodeId();
  sprite_->SetId(nodeId_);
  sprite_->SetDepth(kTileDepth);
  tree->AddNode(parent, sprite_);
}

void Tile::Show(const String& animation, int32_t frame, uint16_t animationIndex) {
  frame_ = frame;
  animationIndex_ = animationIndex;
  if (sprite_ == nullptr) {
    return;
  }
  // An empty name, as AnimationName gives for an unknown index, keeps the node's present
  // animation. The frame is set afterwards, so it applies to the chosen animation.
  if (animation.Length() > 0) {
    sprite_->SetAnimationByName(animation);
  }
  sprite_->SetFrame(frame);
}

// ---------------------------------------------------------------------------
// Tile sets

TileSet::TileSet(Actor* owner)
    : tiles_(64, 60),
      animationNames_(64, 60),
      ownerActor_(owner),
      parentNode_(owner != nullptr ? owner->GetSpriteNode() : nullptr) {}

// The prototypes are members, so their own destructors run after this body.
TileSet::~TileSet() { DeleteTiles(); }

void TileSet::DeleteTiles() {
  HashTableIterator<int32_t, Tile*> walk(tiles_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    delete *walk.Value();
  }
  tiles_.Clear();
}

// Takes ownership of the tile. When an id occurs twice in a record, the later tile stays.
void TileSet::FileTile(int32_t id, Tile* tile) {
  if (Tile** filed = tiles_.Find(id)) {
    delete *filed;
    *filed = tile;
    return;
  }
  tiles_.Insert(id, tile);
}

const Tile* TileSet::FindTile(int32_t id) const {
  const Tile* const* tile = tiles_.Find(id);
  return tile != nullptr ? *tile : nullptr;
}

String TileSet::AnimationName(int32_t index) const {
  const String* name = animationNames_.Find(index);
  return name != nullptr ? *name : String();
}

// The record holds the prototype animation, seven layout values, the names with their count, the
// tiles with theirs, and one closing byte. Tiles filed before a failure stay in the set.
bool TileSet::Read(SDL_RWops* stream) {
  loaded_ = 1;
  mass_ = 0;
  TileRecordReader reader(stream);
  prototypeAnimation_ = reader.Text();
  for (int32_t& value : layout_) {
    value = reader.I32();
  }
  // As an unsigned number a stored -1 becomes 4294967295, which CountFits refuses when the length
  // is known.
  const uint32_t names = static_cast<uint32_t>(reader.I32());
  if (!reader.CountFits(names, kSmallestStoredName)) {
    return false;
  }
  for (uint32_t i = 0; i < names && !reader.Failed(); ++i) {
    const String name = reader.Text();
    if (!reader.Failed()) {
      animationNames_.Insert(static_cast<int32_t>(i), name);
      nameCount_ = static_cast<int32_t>(i) + 1;
    }
  }
  const uint32_t count = static_cast<uint32_t>(reader.I32());
  if (!reader.CountFits(count, kStoredTileBytes)) {
    return false;
  }
  for (uint32_t i = 0; i < count && !reader.Failed(); ++i) {
    // The five fields take 4 + 2 + 1 + 4 + 4 = 15 bytes, matching kStoredTileBytes.
    const int32_t id = reader.I32();
    const uint16_t index = reader.U16();
    const uint8_t frame = reader.U8();
    const int32_t x = reader.I32();
    const int32_t y = reader.I32();
    // Without the owner's sprite node there is nothing to hang tiles on.
    if (reader.Failed() || parentNode_ == nullptr) {
      // Goes on reading, so the stream still ends up past the record.
      continue;
    }
    Tile* tile = new Tile();
    tile->MakeNode(ownerActor_, parentNode_);
    tile->Show(AnimationName(index), frame, index);
    if (SpriteNode* node = tile->Node()) {
      node->SetPosition(x, y, kAllWindows);
    }
    FileTile(id, tile);
  }
  // The value is dropped, but the byte must be there for Read to succeed.
  reader.U8();
  return !reader.Failed();
}

void TileSet::BuildPrototypes() {
  for (int i = 0; i < kPrototypeCount; ++i) {
    Tile& prototype = prototypes_[i];
    prototype.MakeNode(ownerActor_, parentNode_);
    // After reading names 0 to 4, nameCount_ is 5, an index that none of them has.
    prototype.Show(prototypeAnimation_, i, static_cast<uint16_t>(nameCount_));
    if (SpriteNode* node = prototype.Node()) {
      node->SetDepth(kPrototypeDepth);
    }
  }
  prototypesBuilt_ = 1;
}

void TileSet::CopyFrom(const TileSet& source) {
  loaded_ = 1;
  mass_ = 0;
  for (int i = 0; i < kLayoutValues; ++i) {
    layout_[i] = source.layout_[i];
  }
  prototypeAnimation_ = source.prototypeAnimation_;
  // Must follow the copy of prototypeAnimation_, which it shows.
  BuildPrototypes();
  // The names keep their indexes, which the copied tiles refer to.
  ConstHashTableIterator<int32_t, String> names(source.animationNames_);
  for (names.Begin(); !names.Done(); names.Next()) {
    animationNames_.Insert(*names.Key(), *names.Value());
  }
  if (source.nameCount_ > nameCount_) {
    nameCount_ = source.nameCount_;
  }
  ConstHashTableIterator<int32_t, Tile*> tiles(source.tiles_);
  for (tiles.Begin(); !tiles.Done(); tiles.Next()) {
    const Tile* from = *tiles.Value();
    if (parentNode_ == nullptr) {
      break;
    }
    Tile* tile = new Tile();
    tile->MakeNode(ownerActor_, parentNode_);
    tile->Show(source.AnimationName(from->AnimationIndex()), from->Frame(), from->AnimationIndex());
    if (from->Node() != nullptr && tile->Node() != nullptr) {
      // The position in window 0 is used for all windows of the copy.
      tile->Node()->SetPosition(from->Node()->GetX(0), from->Node()->GetY(0), kAllWindows);
    }
    FileTile(*tiles.Key(), tile);
  }
  SetPrototypesVisible(false);
}

// The caller owns the returned set.
TileSet* TileSet::CopyFor(Actor* owner) const {
  TileSet* copy = new TileSet(owner);
  copy->CopyFrom(*this);
  return copy;
}

// A mass_ of 0 means not yet counted, so Read and CopyFrom set it to 0 to have the tiles counted
// again. Three tiles of 256 opaque pixels give 768. The 64-bit sum is capped at INT32_MAX instead
// of wrapping.
int32_t TileSet::Mass() {
  if (mass_ == 0) {
    int64_t sum = 0;
    ConstHashTableIterator<int32_t, Tile*> walk(tiles_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      sum += FramePixelCount((*walk.Value())->Node());
    }
    mass_ = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
  }
  return mass_;
}

void TileSet::SetPrototypesVisible(bool visible) {
  if (visible && prototypesBuilt_ == 0) {
    BuildPrototypes();
  }
  // prototypesVisible_ starts at 1, so showing freshly built prototypes for the first time changes
  // no node. Hiding never builds them.
  if ((prototypesVisible_ != 0) == visible) {
    return;
  }
  for (Tile& prototype : prototypes_) {
    if (SpriteNode* node = prototype.Node()) {
      node->SetVisible(visible ? 1 : 0, kAllWindows);
    }
  }
  prototypesVisible_ = visible ? 1 : 0;
}

void TileSet::SetPrototypeBrightness(int32_t value) {
  if (value == prototypeBrightness_) {
    return;
  }
  ColorTransform colors;
  // The same multiplier for red, green and blue keeps the hue: 128 gives about half the
  // brightness.
  colors.Set(value, 0, value, 0, value, 0, 255);
  for (Tile& prototype : prototypes_) {
    if (SpriteNode* node = prototype.Node()) {
      node->SetColorTransform(colors, kAllWindows);
    }
  }
  prototypeBrightness_ = value;
}
