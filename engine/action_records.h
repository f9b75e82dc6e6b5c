// Action records: one action as the game data stores it, a fixed 664-byte
// image read field by field, with the event part that files it in an event
// table and the reader of every format version's record layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/game_data.h"
#include "utils/string.h"

struct SDL_RWops;

inline constexpr size_t kActionRecordSize = 664;

// Event kinds: the kind of the event part, which files a record.
enum EventKind : int32_t {
  kEventKindDrawActor = 0,
  kEventKindAnimationFinish = 1,
  kEventKindPathFinish = 2,
  kEventKindCreateActor = 6,
  kEventKindCollision = 7,
  kEventKindTimer = 8,
  kEventKindKeyDown = 9,
  kEventKindKeyUp = 10,
  kEventKindMouseButtonDown = 11,
  kEventKindMouseButtonUp = 12,
  kEventKindDestroyActor = 39,
  kEventKindOutOfVision = 40,
  kEventKindActivationEvent = 43,
  kEventKindCollisionFinish = 45,
};

// Action kinds, the first 16-bit field of a record.
enum ActionKind : uint16_t {
  kActionChangeAnimation = 14,
  kActionChangeAnimationDirection = 15,
  kActionChangePath = 16,
  kActionCollisionState = 17,
  kActionChangeTransparency = 19,
  kActionChangeParent = 20,
  kActionChangeCursor = 23,
  kActionCreateTimer = 24,
  kActionDestroyTimer = 25,
  kActionDestroyActor = 26,
  kActionCreateActor = 27,
  kActionPlaySound = 28,
  kActionVisibilityState = 29,
  kActionFollowMouse = 32,
  kActionScript = 33,  // '!'
  kActionSetText = 34,
  kActionConditional = 35,  // '#'
  kActionChangeZDepth = 36,
  kActionEventEnable = 37,
  kActionToAnteriorPosition = 38,
  kActionMoveTo = 41,
  kActionActivationEvent = 42,  // '*'
  kActionPhysicalResponse = 44,
};

// Byte offsets and sizes of the record's fields.
namespace record_field {
inline constexpr size_t kKind = 0;
inline constexpr size_t kTarget = 2;
inline constexpr size_t kTargetSize = 32;
// Create Actor: absolute placement; Mouse Button Down: the drag flag.
inline constexpr size_t kAbsoluteOrDrag = 34;
inline constexpr size_t kInsideBlock = 35;
inline constexpr size_t kEventPart = 36;
inline constexpr size_t kEventPartSize = 36;
inline constexpr size_t kEventName = 40;
inline constexpr size_t kEventNameSize = 32;
// The Collision event's name is one byte shorter: its last byte is the
// no-repeat flag.
inline constexpr size_t kCollisionNameSize = 31;
inline constexpr size_t kNoRepeat = 71;
inline constexpr size_t kEventKey = 40;
inline constexpr size_t kSkipOnRepeat = 44;
inline constexpr size_t kButton = 48;
inline constexpr size_t kDrag = 49;
inline constexpr size_t kParameters = 72;
inline constexpr size_t kParametersSize = 520;
inline constexpr size_t kNext = 592;
inline constexpr size_t kCreateX = 596;
inline constexpr size_t kCreateY = 600;
inline constexpr size_t kExecutionMode = 604;
inline constexpr size_t kClearQueue = 605;
// Wait mode: the animation the frames belong to; Activation Event: the
// sender's clone name.
inline constexpr size_t kWaitAnimation = 606;
inline constexpr size_t kWaitAnimationSize = 32;
inline constexpr size_t kFrameCount = 638;
inline constexpr size_t kFrames = 640;
inline constexpr size_t kMaxFrames = 10;
inline constexpr size_t kDispatchTime = 660;
}  // namespace record_field

// The execution mode that queues a record until one of its frames shows.
inline constexpr uint8_t kWaitForFrames = 1;

// The event part of a record, as the loader copies it to file the record.
struct EventPart {
  int32_t kind = 0;
  uint8_t data[32] = {};

  // The name at the start of the data, bounded by the kind's field size.
  String Name() const;
  int32_t Key() const;
  uint8_t NoRepeat() const { return data[31]; }
  uint8_t SkipOnRepeat() const { return data[4]; }
  uint8_t Button() const { return data[8]; }
  uint8_t Drag() const { return data[9]; }
};

class ActionRecord {
public:
  ActionRecord() = default;
  ActionRecord(const ActionRecord&) = delete;
  ActionRecord& operator=(const ActionRecord&) = delete;

  uint8_t* Image() { return image_; }
  const uint8_t* Image() const { return image_; }

  // Fields of the image, little-endian; texts stop at their field's end
  // whether or not a NUL comes first.
  uint8_t U8(size_t offset) const;
  uint16_t U16(size_t offset) const;
  int16_t I16(size_t offset) const { return static_cast<int16_t>(U16(offset)); }
  uint32_t U32(size_t offset) const;
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  double Double(size_t offset) const;
  String Text(size_t offset, size_t size) const;
  void SetU8(size_t offset, uint8_t value);

  uint16_t Kind() const { return U16(record_field::kKind); }
  String Target() const { return Text(record_field::kTarget, record_field::kTargetSize); }
  int32_t EventKindOf() const { return I32(record_field::kEventPart); }
  bool InsideBlock() const { return U8(record_field::kInsideBlock) != 0; }
  bool WaitsForFrames() const { return U8(record_field::kExecutionMode) == kWaitForFrames; }
  bool ClearsQueue() const { return U8(record_field::kClearQueue) != 0; }
  String WaitAnimation() const {
    return Text(record_field::kWaitAnimation, record_field::kWaitAnimationSize);
  }
  // At most the ten frames the record has room for.
  uint32_t FrameCount() const;
  uint16_t FrameAt(uint32_t index) const;
  bool DragFlag() const { return U8(record_field::kAbsoluteOrDrag) != 0; }
  // The name of the script a Script Editor or Conditional Action runs.
  String ScriptName() const {
    return Text(record_field::kParameters, record_field::kParametersSize);
  }
  EventPart GetEventPart() const;

  // The next record of the table's chain. The image's own next field keeps
  // whatever the file held.
  ActionRecord* next = nullptr;
  // The clock when the record was last dispatched.
  uint32_t dispatchTime = 0;

private:
  uint8_t image_[kActionRecordSize] = {};
};

// Copies the kind and the fields of the source's event part that its kind
// uses; the rest of the destination is left as it was.
void CopyEventPart(EventPart& destination, const ActionRecord& source);

// The display name of the record's action kind; empty for kinds that
// perform nothing.
String ActionName(const ActionRecord& record);
// The display name of an event kind; empty for kinds that are never filed.
const char* EventKindName(int32_t kind);

// Reads one stored record into a 664-byte image: below the packed versions
// recordSize bytes, of which the first 664 are kept; from them a 16-bit
// packed length and the packed bytes, expanded by the version's method.
// False, with SDL's error text, on a short read or a block that does not
// expand to a whole record.
bool ReadActionRecord(SDL_RWops* stream, uint16_t recordSize, int32_t version,
                      uint8_t (&image)[kActionRecordSize]);
