// Writes action records (the fixed 664-byte image, field by field) and the
// event-table streams that hold them: records stored as their first s bytes
// below version 17, and packed from 17 (LZO1X at 19, UCL NRV2B from 20; the
// arithmetic coder of 17 and 18 has no packer here, so such tables take
// their stored records from the test).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/game_strings.h"

inline constexpr size_t kWrittenActionRecordSize = 664;
using ActionRecordImage = std::array<uint8_t, kWrittenActionRecordSize>;

// The events that file records, by the kind the event part stores.
enum class WrittenEventKind : int32_t {
  kDrawActor = 0,
  kAnimationFinish = 1,
  kPathFinish = 2,
  kUnusedThree = 3,
  kCreateActor = 6,
  kCollision = 7,
  kTimer = 8,
  kKeyDown = 9,
  kKeyUp = 10,
  kMouseButtonDown = 11,
  kMouseButtonUp = 12,
  kUnusedThirteen = 13,
  kDestroyActor = 39,
  kOutOfVision = 40,
  kActivationEvent = 43,
  kCollisionFinish = 45,
};

// The action kinds the record's first field stores.
enum class WrittenActionKind : uint16_t {
  kChangeAnimation = 14,
  kChangeAnimationDirection = 15,
  kChangePath = 16,
  kCollisionState = 17,
  kChangeTransparency = 19,
  kChangeParent = 20,
  kChangeCursor = 23,
  kCreateTimer = 24,
  kDestroyTimer = 25,
  kDestroyActor = 26,
  kCreateActor = 27,
  kPlaySound = 28,  // also Play Music, by the music flag
  kVisibilityState = 29,
  kFollowMouse = 32,
  kScriptEditor = 33,
  kSetText = 34,
  kConditionalAction = 35,
  kChangeZDepth = 36,
  kEventEnable = 37,  // also Event Disable, by the enable flag
  kToAnteriorPosition = 38,
  kMoveTo = 41,
  kActivationEvent = 42,
  kPhysicalResponse = 44,
};

// The names an event part and a target may hold besides actor names.
inline constexpr const char* kWrittenAnyAnimation = "Any Animation";
inline constexpr const char* kWrittenAnyActor = "Any Actor";
inline constexpr const char* kWrittenAllActors = "All Actors";
inline constexpr const char* kWrittenEventActor = "Event Actor";
inline constexpr const char* kWrittenCollideActor = "Collide Actor";
// The key code of Key Down and Key Up records that any key reaches.
inline constexpr int32_t kWrittenAnyKey = 416;

// Mouse buttons of the event part.
inline constexpr uint8_t kWrittenLeftButton = 1;
inline constexpr uint8_t kWrittenMiddleButton = 2;
inline constexpr uint8_t kWrittenRightButton = 3;

// Axes of Change Path and Follow Mouse.
inline constexpr uint16_t kWrittenBothAxes = 0;
inline constexpr uint16_t kWrittenXAxis = 1;
inline constexpr uint16_t kWrittenYAxis = 2;
inline constexpr uint16_t kWrittenNoAxis = 3;

// Animation states of Change Animation and its direction.
inline constexpr uint16_t kWrittenForward = 4;
inline constexpr uint16_t kWrittenBackward = 5;
inline constexpr uint16_t kWrittenStopped = 6;
inline constexpr uint16_t kWrittenNoChange = 8;

// Visibility states.
inline constexpr uint8_t kWrittenHidden = 0;
inline constexpr uint8_t kWrittenVisible = 1;
inline constexpr uint8_t kWrittenNotDrawn = 2;

// Physical Response: who moves, and whose masses count.
inline constexpr int32_t kWrittenMoveEventActor = 0;
inline constexpr int32_t kWrittenMoveCollideActor = 1;
inline constexpr int32_t kWrittenMoveBoth = 2;
inline constexpr int32_t kWrittenCalculatedMass = 3;
inline constexpr int32_t kWrittenSpecifiedMass = 4;

// The event part of a record (its bytes 36 to 71); which fields are stored
// depends on the kind.
struct EventPartSpec {
  int32_t kind = static_cast<int32_t>(WrittenEventKind::kDrawActor);
  std::string name;          // 1, 8, 43, 45: 32 bytes; 7: 31 bytes
  uint8_t noRepeat = 0;      // 7
  int32_t key = 0;           // 9, 10
  uint8_t skipOnRepeat = 0;  // 9
  int32_t values[3] = {};    // 3, 4, 5, 11, 12: two; 13: three
  uint8_t button = 0;        // 3, 4, 5, 11, 12
  uint8_t drag = 0;          // 11
};

EventPartSpec OnDrawActor();
EventPartSpec OnAnimationFinish(const std::string& animation);
EventPartSpec OnPathFinish();
EventPartSpec OnCreate();
EventPartSpec OnCollision(const std::string& other, bool onlyWhenContactBegins = false);
EventPartSpec OnCollisionFinish(const std::string& other);
EventPartSpec OnTimer(const std::string& timer);
EventPartSpec OnKeyDown(int32_t key, bool skipOnRepeat = false);
EventPartSpec OnKeyUp(int32_t key);
EventPartSpec OnMouseButtonDown(uint8_t button, bool drag = false);
EventPartSpec OnMouseButtonUp(uint8_t button);
EventPartSpec OnDestroy();
EventPartSpec OnOutOfVision();
EventPartSpec OnActivationEvent(const std::string& sender);

// The 520 parameter bytes (record offsets 72 to 591), written at the
// record offsets the action kinds give.
class ActionParameters {
public:
  ActionParameters() { bytes_.fill(0); }
  ActionParameters& U8(size_t offset, uint8_t value);
  ActionParameters& U16(size_t offset, uint16_t value);
  ActionParameters& I16(size_t offset, int16_t value) {
    return U16(offset, static_cast<uint16_t>(value));
  }
  ActionParameters& U32(size_t offset, uint32_t value);
  ActionParameters& I32(size_t offset, int32_t value) {
    return U32(offset, static_cast<uint32_t>(value));
  }
  ActionParameters& Double(size_t offset, double value);
  // The text in a field of that many bytes, NUL-terminated when it is
  // shorter; a text as long as the field fills it without a terminator.
  ActionParameters& Text(size_t offset, size_t fieldSize, const std::string& text);

  const std::array<uint8_t, 520>& Bytes() const { return bytes_; }

private:
  std::array<uint8_t, 520> bytes_;
};

struct ActionRecordSpec {
  uint16_t kind = static_cast<uint16_t>(WrittenActionKind::kToAnteriorPosition);
  std::string target = kWrittenEventActor;  // 32 bytes
  uint8_t absolutePosition = 0;             // Create Actor
  uint8_t insideConditionalBlock = 0;
  EventPartSpec event;
  ActionParameters parameters;
  uint32_t next = 0;  // ignored in files
  int32_t createX = 0;
  int32_t createY = 0;
  // Wait mode: run at the listed frames of the animation (empty: the
  // current animation), queued on the event actor.
  uint8_t executionMode = 0;  // 1: wait for frames
  uint8_t clearQueue = 0;
  std::string waitAnimation;         // 32 bytes; also the Activation Event sender
  std::vector<uint16_t> waitFrames;  // at most 10
  std::optional<uint8_t> waitFrameCountOverride;
  uint32_t dispatchTime = 0;  // ignored in files
};

ActionRecordImage ActionRecordBytes(const ActionRecordSpec& record);

// Records of each action kind, with their parameters named. The target is
// "Event Actor" unless the caller changes it; the kinds that take no target
// leave it so.
ActionRecordSpec ChangeAnimationAction(const std::string& target, const std::string& animation,
                                       uint16_t state = kWrittenForward);
ActionRecordSpec ChangeAnimationDirectionAction(const std::string& target, uint16_t state);
ActionRecordSpec ChangePathAction(const std::string& target, const std::string& path,
                                  uint16_t axis = kWrittenBothAxes);
ActionRecordSpec CollisionStateAction(const std::string& target, uint8_t enable);
ActionRecordSpec ChangeTransparencyAction(const std::string& target, double transparency);
ActionRecordSpec ChangeParentAction(const std::string& target, const std::string& parent);
ActionRecordSpec ChangeCursorAction(const std::string& target, const std::string& image,
                                    uint16_t framesAcross, uint16_t framesDown, uint16_t hotX,
                                    uint16_t hotY);
ActionRecordSpec CreateTimerAction(const std::string& target, const std::string& timer,
                                   uint16_t milliseconds);
ActionRecordSpec DestroyTimerAction(const std::string& timer);
ActionRecordSpec DestroyActorAction(const std::string& victim);
ActionRecordSpec CreateActorAction(const std::string& creator, const std::string& animation,
                                   const std::string& parent, const std::string& path, int32_t x,
                                   int32_t y, bool absolute);
ActionRecordSpec PlaySoundAction(const std::string& path, uint16_t volume = 128, uint16_t loops = 1,
                                 int16_t pan = 0);
ActionRecordSpec PlayMusicAction(const std::string& path, uint16_t volume = 128, uint16_t loops = 1,
                                 uint8_t priority = 0);
ActionRecordSpec VisibilityStateAction(const std::string& target, uint8_t visible);
ActionRecordSpec FollowMouseAction(const std::string& target, uint16_t axis);
ActionRecordSpec ScriptEditorAction(const std::string& script);
ActionRecordSpec SetTextAction(const std::string& target, const std::string& text,
                               const std::string& font, uint16_t fontValue1 = 0,
                               uint16_t fontValue2 = 0);
ActionRecordSpec ConditionalAction(const std::string& condition);
ActionRecordSpec ChangeZDepthAction(const std::string& target, uint32_t depth);
ActionRecordSpec EventEnableAction(const std::string& target, uint32_t eventBit, bool enable);
ActionRecordSpec ToAnteriorPositionAction(const std::string& target);
ActionRecordSpec MoveToAction(const std::string& target, double x, double y, double velocity);
ActionRecordSpec ActivationEventAction(const std::string& receiver, const std::string& sender);
ActionRecordSpec PhysicalResponseAction(int32_t moveType, int32_t massType, double eventMass,
                                        double collideMass, double eventMultiplier,
                                        double collideMultiplier);

// The record filed under an event.
ActionRecordSpec When(EventPartSpec event, ActionRecordSpec record);
// The record as a member of the conditional block of the condition before it.
ActionRecordSpec InConditionalBlock(ActionRecordSpec record);

// A record stored as the test gives it, instead of one built from a spec:
// the s bytes below 17, the packed bytes from 17 (the length that precedes
// them may be overridden).
struct StoredRecordSpec {
  std::vector<uint8_t> bytes;
  std::optional<uint16_t> lengthOverride;
};

struct EventTableSpec {
  std::string actorName;  // a game string of the version
  std::vector<ActionRecordSpec> records;
  // Written after the records above, in order.
  std::vector<StoredRecordSpec> storedRecords;
  // Below 17 each record stores its first recordSize bytes.
  uint16_t recordSize = static_cast<uint16_t>(kWrittenActionRecordSize);
  std::optional<uint16_t> recordCountOverride;
  uint8_t endByte = 0;
};

// Whether records of that version are packed, and whether this writer can
// pack them.
bool RecordsPackedInVersion(uint32_t version);
bool RecordsPackableInVersion(uint32_t version);

// Throws std::invalid_argument for records of versions 17 and 18 (the
// arithmetic coder), which only stored records can give.
void WriteEventTable(ByteWriter& writer, const EventTableSpec& table, uint32_t version);
std::vector<uint8_t> EventTableBytes(const EventTableSpec& table, uint32_t version);
