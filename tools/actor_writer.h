// Writes actor records as the game file stores them, in every format
// version the actor loader reads differently: the kind and size from 14, the
// canvas pixels from 22, attribute records alone up to 2 and tagged entries
// (attribute record or animation sequence) from 3, the frame rates from 8,
// the tiling mode from 6, the clone index from 7, the activation sender
// count from 10 and the flag byte from 23.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/game_strings.h"

// Actor kinds as the record stores them.
enum class WrittenActorKind : uint16_t {
  kSprite = 0,
  kCanvas = 1,
  kPlainArea = 2,
  kView = 3,
  kRegionArea = 4,
  kOtherRegionArea = 5,
};

// Path directions of the record.
inline constexpr uint8_t kWrittenPathForward = 4;
inline constexpr uint8_t kWrittenPathBackward = 5;

// Tiling modes of a sprite node.
enum class WrittenTilingMode : uint8_t { kNone = 0, kHorizontal = 1, kVertical = 2, kBoth = 3 };

// The strings of actor records always carry a length; from 16 they are
// scrambled.
GameStringForm ActorStringFormForVersion(uint32_t version);

// The animation attribute record: the animation an actor shows from a
// sprite resource of the same name, with four attributes the sprite engine
// keeps, two values read and dropped, and a frame rate (stored from 8 on;
// 0 means the game's rate).
struct AnimationAttributesSpec {
  std::string name;
  std::string fileName;
  int16_t attributes[4] = {};
  int16_t unused[2] = {};
  int16_t frameRate = 0;
};

// An animation sequence: frames of an animation in an order of its own.
struct SequenceSpec {
  std::string animationName;
  std::string name;
  std::vector<uint16_t> frames;
  uint16_t frameRate = 0;  // stored from 8 on
  // A damaged entry count, written instead of the true one.
  std::optional<uint16_t> frameCountOverride;
};

void WriteAnimationAttributesRecord(ByteWriter& writer, const AnimationAttributesSpec& animation,
                                    uint32_t version);
void WriteSequenceRecord(ByteWriter& writer, const SequenceSpec& sequence, uint32_t version);

// One entry of the record's animation list. Up to version 2 only attribute
// records can be stored; from 3 each entry is tagged.
struct ActorAnimationSpec {
  bool isSequence = false;
  AnimationAttributesSpec attributes;  // when not a sequence
  SequenceSpec sequence;               // when a sequence
  // A tag byte other than 0 or 1, written instead of the true one.
  std::optional<uint8_t> tagOverride;
};

ActorAnimationSpec PlainAnimation(const std::string& name, int16_t frameRate = 0);
ActorAnimationSpec SequenceAnimation(const std::string& animationName, const std::string& name,
                                     std::vector<uint16_t> frames, uint16_t frameRate = 0);

struct ActorCursorSpec {
  std::string imageName;
  int16_t values[4] = {};
  uint8_t animate = 0;
  uint8_t ignored = 0;
};

struct ActorTextSpec {
  std::string text;
  std::string fontName;
  uint16_t fontValue1 = 0;
  uint16_t fontValue2 = 0;
};

struct ActorRecordSpec {
  std::string name;
  std::string parentName;                             // empty: under the axis
  WrittenActorKind kind = WrittenActorKind::kSprite;  // stored from 14
  uint16_t rawKind = 0;  // used instead of kind when useRawKind (damaged data)
  bool useRawKind = false;
  int32_t width = 0;  // stored from 14 for canvases and region areas
  int32_t height = 0;
  // The canvas pixel block (from canvas_writer), stored for canvases from
  // 22. Empty: transparent pixels of the record's size, packed by the
  // version's method.
  std::vector<uint8_t> canvasPixels;

  std::vector<ActorAnimationSpec> animations;
  std::optional<uint16_t> animationCountOverride;
  std::string currentAnimation;  // stored when there are animations

  uint8_t xPathDirection = kWrittenPathForward;
  uint8_t yPathDirection = kWrittenPathForward;
  int32_t x = 0;  // the path origin, also the starting position
  int32_t y = 0;
  uint8_t collisionEnabled = 1;
  uint8_t animationForward = 1;
  uint8_t createAtStart = 1;
  ActorCursorSpec cursor;
  std::string xPathName;
  std::string yPathName;
  std::optional<ActorTextSpec> text;
  uint32_t depth = 0;
  uint8_t opacity = 255;
  // The tile-set record as its own writer gives it; absent: no tiles.
  std::optional<std::vector<uint8_t>> tileSetRecord;
  WrittenTilingMode tilingMode = WrittenTilingMode::kNone;  // from 6
  int32_t cloneIndex = 0;                                   // from 7
  int32_t activationSenderCount = 0;                        // from 10
  uint8_t flag = 0;                                         // from 23
  uint8_t endByte = 0;
};

// Whether the record of that kind stores a width and height (from 14).
bool ActorKindHasSize(WrittenActorKind kind);

void WriteActorRecord(ByteWriter& writer, const ActorRecordSpec& actor, uint32_t version);
std::vector<uint8_t> ActorRecordBytes(const ActorRecordSpec& actor, uint32_t version);

// A sprite actor at (x, y) with plain animations, showing the current one.
ActorRecordSpec SpriteActorRecord(const std::string& name, int32_t cloneIndex, int32_t x, int32_t y,
                                  std::vector<ActorAnimationSpec> animations,
                                  const std::string& current);

// A plain area at (x, y) that shows the text in that font and takes no part
// in collisions.
ActorRecordSpec TextActorRecord(const std::string& name, int32_t x, int32_t y,
                                const std::string& text, const std::string& fontName);

// The view actor, named "view", at the world's origin.
ActorRecordSpec ViewActorRecord();

// A square canvas actor of that side at (x, y).
ActorRecordSpec CanvasActorRecord(const std::string& name, int32_t x, int32_t y, int32_t size);

// The name the game file's actor index files a record under: the actor's
// name, a dot and its clone index.
std::string ActorIndexName(const ActorRecordSpec& actor);
