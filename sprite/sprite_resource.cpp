/*
 * Reads sprite resources from a stream and answers drawing, bounds, hit and collision requests for
 * single frames. ReadPayload reads the resource header and then builds each SpriteAnimation from
 * the same BodyReader, which in turn reads its frames. Constructors return nothing, so a failure
 * travels in the reader's state and is checked after each step. The animation list owns the
 * animations, while the two maps hold plain pointers to them for lookup by name and id.
 */
#include "sprite/sprite_resource.h"

#include <SDL.h>

#include <new>

#include "sprite/body_reader.h"
#include "sprite/nodes.h"
#include "utils/game_data.h"

namespace {

const String spriteTypeName("Sprite");

// Stands in where a game file is too old to store a rate, and in FrameDue for an animation whose
// rate is 0, as it is after reading a resource body.
constexpr int16_t kDefaultFrameRate = 30;

// The fewest bytes a game string takes in the form the switches select.
uint32_t ShortestGameString() { return LengthPrefixedStrings() ? 2u : 1u; }

}  // namespace

SpriteAnimation::SpriteAnimation(BodyReader& body) {
  body.GameString(name_);
  body.I32(id_);
  int32_t count = 0;
  body.I32(count);
  if (body.Failed()) {
    return;
  }
  const uint32_t level = ImageFormatLevel();
  const uint64_t smallestFrame =
      level == 2 ? RunLengthImage::kLevel2HeaderBytes : RunLengthImage::kPlainRecordBytes;
  // The count is checked against the bytes left before anything is allocated, so a damaged count
  // cannot ask for a huge array. The product is taken in 64 bits because it could wrap in 32:
  // 0x10000000 records of 16 bytes, say, would come out as 0.
  if (count < 0 || static_cast<uint64_t>(count) * smallestFrame > body.Left()) {
    body.Fail("Animation frame count beyond its resource body");
    return;
  }
  if (count == 0) {
    return;
  }
  // The nothrow form returns null when memory runs out, which becomes an ordinary read failure
  // instead of an exception.
  frames_.reset(new (std::nothrow) RunLengthImage[count]);
  if (!frames_) {
    body.Fail("Animation frames cannot be allocated");
    return;
  }
  // The count and the array change together, here and on failure below, since IsFrame checks an
  // index against the count alone.
  frameCount_ = count;
  for (int32_t i = 0; i < count; ++i) {
    if (!frames_[i].Read(body, level)) {
      frames_.reset();
      frameCount_ = 0;
      return;
    }
  }
}

SpriteAnimation::SpriteAnimation(const String& name, const String& fileName, int16_t attribute1,
                                 int16_t attribute2, int16_t attribute3, int16_t attribute4,
                                 int16_t frameRate) {
  SetAttributes(name, fileName, attribute1, attribute2, attribute3, attribute4, frameRate);
}

SpriteAnimation::~SpriteAnimation() = default;

void SpriteAnimation::SetAttributes(const String& name, const String& fileName, int16_t attribute1,
                                    int16_t attribute2, int16_t attribute3, int16_t attribute4,
                                    int16_t frameRate) {
  name_ = name;
  fileName_ = fileName;
  attributes_[0] = attribute1;
  attributes_[1] = attribute2;
  attributes_[2] = attribute3;
  attributes_[3] = attribute4;
  frameRate_ = frameRate;
}

bool SpriteAnimation::ReadAttributes(SDL_RWops* stream, int32_t gameFileVersion) {
  BodyReader body(stream);
  String name;
  String fileName;
  // Everything is read into locals first, so a short record leaves the animation unchanged. Six
  // values are read though only four are kept: the last two must be consumed for the frame rate to
  // be read from its right place.
  int16_t values[6] = {0, 0, 0, 0, 0, 0};
  int16_t frameRate = kDefaultFrameRate;
  body.PlainString(name);
  body.PlainString(fileName);
  for (int16_t& value : values) {
    body.I16(value);
  }
  if (gameFileVersion >= kFirstFrameRateVersion) {
    body.I16(frameRate);
  }
  if (body.Failed()) {
    return false;
  }
  SetAttributes(name, fileName, values[0], values[1], values[2], values[3], frameRate);
  return true;
}

void SpriteAnimation::ImageBounds(int32_t i, const NodeTransform& transform, Rect& out) const {
  if (!IsFrame(i)) {
    out = Rect();
    return;
  }
  frames_[i].ImageBounds(transform, out);
}

void SpriteAnimation::DrawFrame(PixelWriter& writer, int32_t i, const NodeTransform& transform,
                                const ColorTransform& colors, const Rect& clip) const {
  if (IsFrame(i)) {
    frames_[i].Draw(writer, transform, colors, clip);
  }
}

bool SpriteAnimation::HitTestFrame(int32_t i, int32_t x, int32_t y) const {
  return IsFrame(i) && frames_[i].HitTest(x, y);
}

CollisionMask* SpriteAnimation::CollisionMaskFor(Fixed xScale, Fixed yScale, int32_t i) {
  if (!IsFrame(i) || xScale != kFixedOne || yScale != kFixedOne) {
    return nullptr;
  }
  return frames_[i].BuildCollisionMask(xScale, yScale);
}

// Adds the share of a frame that each call is worth and reports a frame due when the sum stands at
// 0, so the very first call is due. Rate 30 in a game at 60 frames per second adds 0.5 a call:
// due, not due, due again. The excess over 1.0 is dropped: rate 20 at 30 adds 0.667, passes 1.0 on
// the second call and is due on every second one.
bool SpriteAnimation::FrameDue(double framesPerSecond) {
  if (frameRate_ == 0) {
    frameRate_ = kDefaultFrameRate;
    accumulator_ = 0.0;
  }
  const bool due = accumulator_ == 0.0;
  // A negative rate counts in ten-thousandths of a frame per second: -5000 means 0.5, which at 50
  // game frames per second adds 0.01 a call, one frame in about 100 calls.
  const double speed =
      frameRate_ > 0 ? static_cast<double>(frameRate_) : -static_cast<double>(frameRate_) * 0.0001;
  accumulator_ += speed / framesPerSecond;
  if (accumulator_ >= 1.0) {
    accumulator_ = 0.0;
  }
  return due;
}

// Leaves both maps null, so ReadPayload must run before any add or lookup, which use the maps
// unchecked.
SpriteResource::SpriteResource() = default;

SpriteResource::SpriteResource(SDL_RWops* stream, uint32_t size) {
  BodyReader body(stream, size);
  ReadPayload(body);
}

SpriteResource::SpriteResource(const String& name) {
  SetNameAndId(name, 0);
  MakeMaps(0);
}

SpriteResource::~SpriteResource() {
  // The maps only borrow the animations, so they go before the list deletes them.
  byName_.reset();
  byId_.reset();
  for (uint32_t i = 0; i < animations_.Count(); ++i) {
    delete *animations_.At(i);
  }
  animations_.Clear();
}

void SpriteResource::MakeMaps(uint32_t sizeHint) {
  byName_ = std::make_unique<HashTable<String, SpriteAnimation*>>(sizeHint, 60);
  byId_ = std::make_unique<HashTable<int32_t, SpriteAnimation*>>(sizeHint, 60);
}

bool SpriteResource::ReadPayload(BodyReader& body) {
  String name;
  int32_t id = 0;
  int32_t count = 0;
  body.GameString(name);
  body.I32(id);
  body.I32(count);
  if (body.Failed()) {
    // Even a failed read makes empty maps, so that later lookups find nothing instead of following
    // a null pointer.
    MakeMaps(0);
    return false;
  }
  SetNameAndId(name, static_cast<uint32_t>(id));
  // An animation record holds at least its name, id and frame count.
  const uint64_t smallestAnimation = ShortestGameString() + 8;
  // With one-byte empty strings a record takes at least 9 bytes, so a count of 100 needs 900 bytes
  // left; with two-byte strings it needs 1000.
  if (count < 0 || static_cast<uint64_t>(count) * smallestAnimation > body.Left()) {
    MakeMaps(0);
    return body.Fail("Sprite animation count beyond its resource body");
  }
  MakeMaps(static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    SpriteAnimation* animation = new SpriteAnimation(body);
    if (body.Failed()) {
      // Only whole animations are kept.
      delete animation;
      return false;
    }
    AddAnimation(animation);
  }
  return true;
}

const String& SpriteResource::TypeName() const { return spriteTypeName; }

// An animation displaced from a map stays in the list, so it is still reached by index and deleted
// with the resource. The maps file it under its present name, and SetAttributes does not refile
// it.
void SpriteResource::AddAnimation(SpriteAnimation* animation) {
  animations_.PushBack(animation);
  byName_->Insert(animation->GetName(), animation);
  byId_->Insert(animation->GetId(), animation);
}

SpriteAnimation* SpriteResource::FindAnimation(const String& name) const {
  // The table gives a pointer to its stored value, null when the key is absent, hence the second
  // dereference.
  SpriteAnimation* const* found = byName_->Find(name);
  return found != nullptr ? *found : nullptr;
}

SpriteAnimation* SpriteResource::FindAnimationById(int32_t id) const {
  SpriteAnimation* const* found = byId_->Find(id);
  return found != nullptr ? *found : nullptr;
}

SpriteAnimation* SpriteResource::AnimationAt(int32_t i) const {
  if (i < 0 || i >= GetAnimationCount()) {
    return nullptr;
  }
  return *animations_.At(static_cast<uint32_t>(i));
}

bool SpriteResource::HasScaled() const {
  const SpriteAnimation* first = AnimationAt(0);
  return first != nullptr && first->HasScaledCopy();
}

void SpriteResource::FreeScaled() {
  for (uint32_t i = 0; i < animations_.Count(); ++i) {
    (*animations_.At(i))->FreeScaled();
  }
}

// Uses the animation and frame the node is showing now, without looking them up in this resource.
// Both the node's own scale and its composite transform must be unscaled; otherwise, or for a node
// that is no sprite or has no animation, the result is null.
CollisionMask* SpriteResource::CollisionMaskFor(const SceneNode* node, int window) {
  const SpriteNode* sprite = node != nullptr ? node->AsSpriteNode() : nullptr;
  if (sprite == nullptr || sprite->GetAnimation() == nullptr) {
    return nullptr;
  }
  const NodeTransform& composite = sprite->GetCompositeTransform(window);
  if (sprite->GetScaleX(window) != kFixedOne || sprite->GetScaleY(window) != kFixedOne ||
      composite.IsScaled()) {
    return nullptr;
  }
  return sprite->GetAnimation()->CollisionMaskFor(composite.xScale, composite.yScale,
                                                  sprite->GetFrameIndex());
}
