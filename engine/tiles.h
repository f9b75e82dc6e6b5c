// Tile sets: a sprite actor whose picture is made of many tiles, each a
// frame of one of the actor's animations at a place inside the actor. The
// tiles are sprite nodes under the actor's sprite node, owned by the actor,
// so they move, hide, draw and collide with it. Nine prototype tiles (frames
// 0 to 8 of one animation) serve while tiles are painted in the editor. The
// actor's mass is the pixel count of its tiles.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "utils/containers.h"
#include "utils/string.h"

class Actor;
class SpriteNode;

class Tile {
public:
  Tile() = default;
  Tile(const Tile&) = delete;
  Tile& operator=(const Tile&) = delete;
  // Deletes the node when it is still in the scene tree.
  virtual ~Tile();

  // Makes the node under the parent node, over the owner's sprite resource.
  void MakeNode(Actor* owner, SpriteNode* parent);
  SpriteNode* Node() const { return sprite_; }
  int32_t Frame() const { return frame_; }
  uint16_t AnimationIndex() const { return animationIndex_; }
  // Shows that animation (an unknown name keeps the node's) at that frame.
  void Show(const String& animation, int32_t frame, uint16_t animationIndex);

private:
  SpriteNode* sprite_ = nullptr;
  // The node's id, by which the tree tells whether the node is still there
  // without the node being touched.
  int32_t nodeId_ = -1;
  int32_t frame_ = 0;
  uint16_t animationIndex_ = 0;
};

class TileSet {
public:
  static constexpr int kPrototypeCount = 9;
  static constexpr int kLayoutValues = 7;

  explicit TileSet(Actor* owner);
  TileSet(const TileSet&) = delete;
  TileSet& operator=(const TileSet&) = delete;
  virtual ~TileSet();

  // Reads the tile-set record at the stream's position. False with SDL's
  // error text when the record is cut short or holds counts beyond its
  // data. Without a sprite node of the owner the record is read but no
  // tile is made.
  bool Read(SDL_RWops* stream);
  // Takes the source's layout, names and tiles (new nodes at the same
  // places); the prototypes are made and hidden.
  void CopyFrom(const TileSet& source);
  // A copy of this set for the copy of its actor.
  TileSet* CopyFor(Actor* owner) const;

  // The sum of the pixel counts of the tiles' current frames, computed once.
  int32_t Mass();
  // Shows or hides the prototypes; showing them makes them first.
  void SetPrototypesVisible(bool visible);
  // The colour multiplier of the prototypes (255: unchanged).
  void SetPrototypeBrightness(int32_t value);

  uint32_t TileCount() const { return tiles_.Count(); }
  const Tile* FindTile(int32_t id) const;
  // The animation name of an index, empty when it has none.
  String AnimationName(int32_t index) const;
  int32_t NameCount() const { return nameCount_; }
  int32_t LayoutValue(int i) const { return layout_[i]; }
  const String& PrototypeAnimation() const { return prototypeAnimation_; }
  int32_t PrototypeBrightness() const { return prototypeBrightness_; }
  bool PrototypesVisible() const { return prototypesVisible_ != 0; }
  bool PrototypesBuilt() const { return prototypesBuilt_ != 0; }
  bool Loaded() const { return loaded_ != 0; }
  const Tile& Prototype(int i) const { return prototypes_[i]; }

private:
  void BuildPrototypes();
  void DeleteTiles();
  // Files the tile under its id; a tile already filed there goes.
  void FileTile(int32_t id, Tile* tile);

  HashTable<int32_t, Tile*> tiles_;
  HashTable<int32_t, String> animationNames_;
  int32_t nameCount_ = 0;
  int32_t layout_[kLayoutValues] = {};
  String prototypeAnimation_;
  int32_t prototypeBrightness_ = 255;
  uint8_t loaded_ = 0;
  uint8_t prototypesBuilt_ = 0;
  uint8_t prototypesVisible_ = 1;
  Actor* ownerActor_ = nullptr;
  SpriteNode* parentNode_ = nullptr;
  Tile prototypes_[kPrototypeCount];
  int32_t mass_ = 0;
};

// The pixel count of the frame a sprite node shows, its collision mask
// built first (the count comes with the mask); 0 without a frame.
int32_t FramePixelCount(const SpriteNode* node);
