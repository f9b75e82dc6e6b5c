/*
 * Turns actor specs into the bytes of one format version, and makes ready specs for common kinds
 * of actor. WriteActorRecord appends the fields in a fixed order and hands animation entries to
 * the attribute and sequence writers; the strings of one record all take the form that
 * ActorStringFormForVersion picks. Version-dependent fields carry no marker of their own, so a
 * reader must apply the same version tests in the same order. Overridden counts and tags change
 * the stored number while the real entries are still written in full, which gives deliberately
 * inconsistent records.
 */
#include "tools/actor_writer.h"

#include <stdexcept>

#include "tools/canvas_writer.h"
#include "tools/sprite_writer.h"
#include "utils/game_data.h"

namespace {

constexpr uint8_t kAttributesTag = 0;
constexpr uint8_t kSequenceTag = 1;

// A prepared block goes in untouched, with no check against the actor's width and height, so a
// caller can store a block that disagrees with the record.
void WriteCanvasBlock(ByteWriter& writer, const ActorRecordSpec& actor, uint32_t version) {
  if (!actor.canvasPixels.empty()) {
    writer.Raw(actor.canvasPixels);
    return;
  }
  // Negative sizes become 0 here, while the record's own size fields keep them: a width of -5 is
  // stored as -5 in the record and as 0 in the pixel block, which then holds no pixels.
  const int32_t width = actor.width > 0 ? actor.width : 0;
  const int32_t height = actor.height > 0 ? actor.height : 0;
  WriteCanvasPixels(writer, 1, width, height, SolidCanvasPixels(width, height, 0, 0, 0, 0),
                    static_cast<int32_t>(version));
}

}  // namespace

GameStringForm ActorStringFormForVersion(uint32_t version) {
  return version >= kFirstScrambledVersion ? GameStringForm::kScrambled
                                           : GameStringForm::kLengthPrefixed;
}

void WriteAnimationAttributesRecord(ByteWriter& writer, const AnimationAttributesSpec& animation,
                                    uint32_t version) {
  // The kept attributes and the two dropped values go out as one run of six, so their order in
  // this array is their order in the record.
  const int16_t values[6] = {animation.attributes[0], animation.attributes[1],
                             animation.attributes[2], animation.attributes[3],
                             animation.unused[0],     animation.unused[1]};
  WriteAnimationAttributes(writer, animation.name, animation.fileName, values, animation.frameRate,
                           static_cast<int32_t>(version), ActorStringFormForVersion(version));
}

void WriteSequenceRecord(ByteWriter& writer, const SequenceSpec& sequence, uint32_t version) {
  const GameStringForm form = ActorStringFormForVersion(version);
  WriteGameString(writer, sequence.animationName, form);
  WriteGameString(writer, sequence.name, form);
  // The override replaces the count alone; the loop still writes the real frames. Count16 runs
  // even when an override is given, so more than 65535 frames throw either way.
  writer.U16(sequence.frameCountOverride.value_or(Count16(sequence.frames.size())));
  for (uint16_t frame : sequence.frames) {
    writer.U16(frame);
  }
  if (version >= kFirstFrameRateVersion) {
    writer.U16(sequence.frameRate);
  }
}

ActorAnimationSpec PlainAnimation(const std::string& name, int16_t frameRate) {
  ActorAnimationSpec entry;
  entry.attributes.name = name;
  // The file name is derived from the animation name, so "fly" gives "fly.gif".
  entry.attributes.fileName = name + ".gif";
  entry.attributes.frameRate = frameRate;
  return entry;
}

ActorRecordSpec SpriteActorRecord(const std::string& name, int32_t cloneIndex, int32_t x, int32_t y,
                                  std::vector<ActorAnimationSpec> animations,
                                  const std::string& current) {
  ActorRecordSpec actor;
  actor.name = name;
  actor.cloneIndex = cloneIndex;
  actor.x = x;
  actor.y = y;
  actor.animations = std::move(animations);
  actor.currentAnimation = current;
  return actor;
}

ActorRecordSpec TextActorRecord(const std::string& name, int32_t x, int32_t y,
                                const std::string& text, const std::string& fontName) {
  ActorRecordSpec actor;
  actor.name = name;
  actor.kind = WrittenActorKind::kPlainArea;
  actor.x = x;
  actor.y = y;
  actor.collisionEnabled = 0;
  actor.text = ActorTextSpec{text, fontName, 0, 0};
  return actor;
}

ActorRecordSpec ViewActorRecord() {
  ActorRecordSpec actor;
  actor.name = "view";
  actor.kind = WrittenActorKind::kView;
  return actor;
}

ActorRecordSpec CanvasActorRecord(const std::string& name, int32_t x, int32_t y, int32_t size) {
  ActorRecordSpec actor;
  actor.name = name;
  actor.kind = WrittenActorKind::kCanvas;
  actor.width = size;
  actor.height = size;
  actor.x = x;
  actor.y = y;
  return actor;
}

ActorAnimationSpec SequenceAnimation(const std::string& animationName, const std::string& name,
                                     std::vector<uint16_t> frames, uint16_t frameRate) {
  ActorAnimationSpec entry;
  entry.isSequence = true;
  entry.sequence.animationName = animationName;
  entry.sequence.name = name;
  entry.sequence.frames = std::move(frames);
  entry.sequence.frameRate = frameRate;
  return entry;
}

// The writer relies on this to decide whether eight bytes of size follow the kind; a wrong answer
// for a kind would shift every later field of the record.
bool ActorKindHasSize(WrittenActorKind kind) {
  return kind == WrittenActorKind::kCanvas || kind == WrittenActorKind::kRegionArea ||
         kind == WrittenActorKind::kOtherRegionArea;
}

void WriteActorRecord(ByteWriter& writer, const ActorRecordSpec& actor, uint32_t version) {
  const GameStringForm form = ActorStringFormForVersion(version);
  WriteGameString(writer, actor.name, form);
  WriteGameString(writer, actor.parentName, form);

  // Older records have no kind: their actors are sprites.
  const uint16_t kindCode = actor.useRawKind ? actor.rawKind : static_cast<uint16_t>(actor.kind);
  // A raw kind is cast unchecked, so 9 matches no enumerator: it is stored as 9 and neither a size
  // nor a pixel block follows. A raw 1 behaves as a canvas in full. In versions without a kind the
  // spec's kind is ignored, which also keeps a canvas spec from writing its size.
  const WrittenActorKind kind = version >= kFirstActorKindVersion
                                    ? static_cast<WrittenActorKind>(kindCode)
                                    : WrittenActorKind::kSprite;
  if (version >= kFirstActorKindVersion) {
    writer.U16(kindCode);
    if (ActorKindHasSize(kind)) {
      writer.I32(actor.width).I32(actor.height);
    }
  }
  if (kind == WrittenActorKind::kCanvas && version >= kFirstCanvasPixelsVersion) {
    WriteCanvasBlock(writer, actor, version);
  }

  // The stored count and the real number of entries are kept apart, because the current animation
  // below depends on the stored one.
  const uint16_t storedCount =
      actor.animationCountOverride.value_or(Count16(actor.animations.size()));
  writer.U16(storedCount);
  for (const ActorAnimationSpec& entry : actor.animations) {
    if (version < kFirstTaggedAnimationVersion) {
      if (entry.isSequence) {
        // The fields before this entry are already in the writer when this throws, so its contents
        // are a partial record that should be dropped.
        throw std::invalid_argument("records before version 3 hold no animation sequences");
      }
      WriteAnimationAttributesRecord(writer, entry.attributes, version);
      continue;
    }
    // An override changes this byte alone; isSequence still decides which body follows it.
    writer.U8(entry.tagOverride.value_or(entry.isSequence ? kSequenceTag : kAttributesTag));
    if (entry.isSequence) {
      WriteSequenceRecord(writer, entry.sequence, version);
    } else {
      WriteAnimationAttributesRecord(writer, entry.attributes, version);
    }
  }
  // The reader takes the current animation after as many entries as the
  // count says, and only when it says there are some.
  if (storedCount != 0) {
    // With an override of 0 and two entries, both entries are written but this name is not. With
    // an override of 2 and no entries, the name comes straight after the count.
    WriteGameString(writer, actor.currentAnimation, form);
  }

  writer.U8(actor.xPathDirection).U8(actor.yPathDirection);
  writer.I32(actor.x).I32(actor.y);
  writer.U8(actor.collisionEnabled).U8(actor.animationForward).U8(actor.createAtStart);
  WriteGameString(writer, actor.cursor.imageName, form);
  for (int16_t value : actor.cursor.values) {
    // The cast keeps the bit pattern, so -1 is stored as FF FF.
    writer.U16(static_cast<uint16_t>(value));
  }
  writer.U8(actor.cursor.animate).U8(actor.cursor.ignored);
  WriteGameString(writer, actor.xPathName, form);
  WriteGameString(writer, actor.yPathName, form);
  // A presence byte tells the reader whether the text fields follow; the tile-set record below
  // uses the same scheme.
  writer.U8(actor.text ? 1 : 0);
  if (actor.text) {
    WriteGameString(writer, actor.text->text, form);
    WriteGameString(writer, actor.text->fontName, form);
    writer.U16(actor.text->fontValue1).U16(actor.text->fontValue2);
  }
  writer.U32(actor.depth);
  writer.U8(actor.opacity);
  writer.U8(actor.tileSetRecord ? 1 : 0);
  if (actor.tileSetRecord) {
    writer.Raw(*actor.tileSetRecord);
  }
  if (version >= kFirstTilingVersion) {
    writer.U8(static_cast<uint8_t>(actor.tilingMode));
  }
  // The tests are nested because these fields came in with rising versions (7, 10, 23): a record
  // with the flag also has the sender count and the clone index.
  if (version >= kFirstCloneIndexVersion) {
    writer.I32(actor.cloneIndex);
    if (version >= kFirstActivationSenderCountVersion) {
      writer.I32(actor.activationSenderCount);
    }
    if (version >= kFirstActorFlagVersion) {
      writer.U8(actor.flag);
    }
  }
  writer.U8(actor.endByte);
}

std::vector<uint8_t> ActorRecordBytes(const ActorRecordSpec& actor, uint32_t version) {
  ByteWriter writer;
  WriteActorRecord(writer, actor, version);
  // Bytes() refers to storage inside the local writer, so returning by value copies it before the
  // writer goes away.
  return writer.Bytes();
}

std::string ActorIndexName(const ActorRecordSpec& actor) {
  // Clone 3 of "rock" is filed as "rock.3", the same form event records use to name an actor.
  return actor.name + "." + std::to_string(actor.cloneIndex);
}
