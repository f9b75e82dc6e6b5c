// Sprite resources: named animations, each a sequence of run-length frames
// with the timer that decides when a sprite node shows the next one.
#pragma once

#include <cstdint>
#include <memory>

#include "sprite/resources.h"
#include "sprite/rle_image.h"

class BodyReader;

class SpriteAnimation {
public:
  // An animation record of a resource body: name, id, frame count and frames.
  // On failure (SDL's error text set) the animation keeps no frames.
  explicit SpriteAnimation(BodyReader& body);
  // An animation with no frames, as the game file describes one.
  SpriteAnimation(const String& name, const String& fileName, int16_t attribute1,
                  int16_t attribute2, int16_t attribute3, int16_t attribute4, int16_t frameRate);
  SpriteAnimation(const SpriteAnimation&) = delete;
  SpriteAnimation& operator=(const SpriteAnimation&) = delete;
  ~SpriteAnimation();

  void SetAttributes(const String& name, const String& fileName, int16_t attribute1,
                     int16_t attribute2, int16_t attribute3, int16_t attribute4, int16_t frameRate);
  // The animation attribute record of an actor record (strings in the
  // length-prefixed form); the frame rate is stored from game-file version 8
  // on, and is 30 before. False, with SDL's error text, on a short read.
  bool ReadAttributes(SDL_RWops* stream, int32_t gameFileVersion);

  const String& GetName() const { return name_; }
  int32_t GetId() const { return id_; }
  int32_t GetFrameCount() const { return frameCount_; }
  // No range check: callers pass 0 to frame count - 1.
  RunLengthImage* FrameAt(int32_t i) { return &frames_[i]; }
  const RunLengthImage* FrameAt(int32_t i) const { return &frames_[i]; }
  const String& GetFileName() const { return fileName_; }
  int16_t GetAttribute(int index) const { return attributes_[index]; }
  int16_t GetFrameRate() const { return frameRate_; }
  double GetAccumulator() const { return accumulator_; }

  // The frame's operations; an animation without frames (or an index outside
  // them) has empty bounds, draws nothing and hits nothing.
  void ImageBounds(int32_t i, const NodeTransform& transform, Rect& out) const;
  void DrawFrame(PixelWriter& writer, int32_t i, const NodeTransform& transform,
                 const ColorTransform& colors, const Rect& clip) const;
  bool HitTestFrame(int32_t i, int32_t x, int32_t y) const;
  // The frame's mask at scale 1.0 in both directions; null at any other.
  CollisionMask* CollisionMaskFor(Fixed xScale, Fixed yScale, int32_t i);

  // Whether a frame is due at this call, for a game running at the given
  // frames per second. The timer belongs to the animation, so every node that
  // shows it shares it.
  bool FrameDue(double framesPerSecond);

  // No scaled copies of frames are ever made.
  bool HasScaledCopy() const { return false; }
  void FreeScaled() {}

private:
  bool IsFrame(int32_t i) const { return i >= 0 && i < frameCount_; }

  String name_;
  int32_t id_ = 0;
  std::unique_ptr<RunLengthImage[]> frames_;
  int32_t frameCount_ = 0;
  String fileName_;
  int16_t attributes_[4] = {0, 0, 0, 0};
  int16_t frameRate_ = 0;
  double accumulator_ = 0.0;
};

class SpriteResource : public Resource {
public:
  // Reads the payload of a sprite entry from size bytes of the stream. A body
  // that is short or holds impossible counts sets SDL's error text (the store
  // then refuses the resource); what was read until then stays consistent.
  explicit SpriteResource(SDL_RWops* stream, uint32_t size = UINT32_MAX);
  // An empty resource of that name, id 0.
  explicit SpriteResource(const String& name);
  ~SpriteResource() override;

  uint32_t TypeCode() const override { return kSpriteResourceType; }
  const String& TypeName() const override;
  SpriteResource* AsSpriteResource() override { return this; }
  bool HasScaled() const override;
  void FreeScaled() override;
  CollisionMask* CollisionMaskFor(const SceneNode* node, int window) override;

  // Appends the animation (the resource takes ownership) and files it by
  // name and id; a later one of the same name or id replaces the earlier in
  // that map.
  void AddAnimation(SpriteAnimation* animation);
  SpriteAnimation* FindAnimation(const String& name) const;
  SpriteAnimation* FindAnimationById(int32_t id) const;
  // No range check: callers pass 0 to animation count - 1.
  SpriteAnimation** AnimationSlot(int32_t i) { return animations_.At(static_cast<uint32_t>(i)); }
  int32_t GetAnimationCount() const { return static_cast<int32_t>(animations_.Count()); }
  // Animation i, or null outside the range.
  SpriteAnimation* AnimationAt(int32_t i) const;

protected:
  // For fonts, which read the sprite payload and then fields of their own.
  SpriteResource();
  bool ReadPayload(BodyReader& body);

private:
  void MakeMaps(uint32_t sizeHint);

  GrowArray<SpriteAnimation*> animations_;
  std::unique_ptr<HashTable<String, SpriteAnimation*>> byName_;
  std::unique_ptr<HashTable<int32_t, SpriteAnimation*>> byId_;
};
