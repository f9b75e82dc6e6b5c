/*
 * Builds the byte image of a game's event tables: an actor name, two 16-bit header values, the
 * action records and an end byte. A caller makes an event with an On... function and an action
 * with an ...Action function, joins them with When, and collects the resulting specs in a table.
 * Nothing is laid out until WriteEventTable turns each spec into a fixed image through
 * ActionRecordBytes, then packs it or stores it raw depending on the game version. The parameter
 * area is the exception: the action functions fill it at once through ActionParameters, using
 * offsets counted from the start of the record. Numbers are stored low byte first, and texts that
 * are too long throw instead of being cut.
 */
#include "tools/event_table_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tools/game_file_writer.h"
#include "tools/packed_blocks.h"
#include "utils/game_data.h"

namespace {

// Record offsets.
constexpr size_t kKindOffset = 0;
constexpr size_t kTargetOffset = 2;
// Names take 32 bytes in the target, event, parameter and wait fields. The target at 2 therefore
// ends right before the flag at 34.
constexpr size_t kNameFieldSize = 32;
constexpr size_t kAbsoluteOffset = 34;
constexpr size_t kInsideBlockOffset = 35;
constexpr size_t kEventKindOffset = 36;
// The event data from here to 71 is shared: names, keys and values start at this same offset, and
// the event kind decides which reading applies. Writing two of them into one record would
// overwrite the first.
constexpr size_t kEventNameOffset = 40;
// One byte shorter than other names, because byte 71, the last of the shared event area, holds the
// no-repeat flag of a collision.
constexpr size_t kCollisionNameSize = 31;
constexpr size_t kNoRepeatOffset = 71;
constexpr size_t kEventKeyOffset = 40;
constexpr size_t kSkipOnRepeatOffset = 44;
constexpr size_t kEventValueOffset = 40;
constexpr size_t kButtonOffset = 48;
constexpr size_t kDragOffset = 49;
// The area runs from 72 to 591, and its meaning depends on the action kind. The next field at 592
// follows directly, so enlarging the area would move the fields behind it.
constexpr size_t kParametersOffset = 72;
constexpr size_t kParametersSize = 520;
constexpr size_t kNextOffset = 592;
constexpr size_t kCreateXOffset = 596;
constexpr size_t kCreateYOffset = 600;
constexpr size_t kExecutionModeOffset = 604;
constexpr size_t kClearQueueOffset = 605;
constexpr size_t kWaitAnimationOffset = 606;
constexpr size_t kWaitFrameCountOffset = 638;
constexpr size_t kWaitFramesOffset = 640;
// Ten 16-bit frames fill 640 to 659, up to the dispatch time at 660.
constexpr size_t kMostWaitFrames = 10;
constexpr size_t kDispatchTimeOffset = 660;

// Parameter offsets of the action kinds.
constexpr size_t kFirstName = 72;
// Follows the first 32-byte name (72 + 32). It holds a 16-bit state, axis or duration in some
// actions and a second name in CreateActorAction.
constexpr size_t kSecondField = 104;
constexpr size_t kThirdName = 136;
constexpr size_t kFourthName = 168;
constexpr size_t kLongTextSize = 256;
// Directly after a 256-byte text at 72. The sound fields below use a text that starts one byte
// later, at 73, so that one ends at 329.
constexpr size_t kSecondLongText = 328;
constexpr size_t kSoundPath = 73;
constexpr size_t kSoundVolume = 330;
constexpr size_t kSoundLoops = 332;
constexpr size_t kMusicPriority = 334;
constexpr size_t kSoundPan = 336;
// The two long texts end here (328 + 256 = 584), which leaves room for both 16-bit values before
// the area ends at 592.
constexpr size_t kTextValue1 = 584;
constexpr size_t kTextValue2 = 586;
constexpr size_t kEventBit = 76;

// The packer here makes LZO blocks only.
constexpr uint32_t kFirstPackableVersion = uint32_t(kFirstLzoVersion);

// Splits the value by shifts, so the stored order is low byte first on every host: 0x1234 becomes
// 34 12.
void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Clears the field first so that bytes after a short text are zero. A text that fills the field
// exactly is accepted and gets no terminating zero, so 32 characters fit a 32-byte name.
void PutText(uint8_t* at, size_t fieldSize, const std::string& text) {
  if (text.size() > fieldSize) {
    throw std::length_error("text longer than its record field");
  }
  std::memset(at, 0, fieldSize);
  std::memcpy(at, text.data(), text.size());
}

EventPartSpec Event(WrittenEventKind kind) {
  EventPartSpec part;
  part.kind = static_cast<int32_t>(kind);
  return part;
}

// The length of the name is not checked here. A name that is too long throws later, when
// ActionRecordBytes lays out the record.
EventPartSpec NamedEvent(WrittenEventKind kind, const std::string& name) {
  EventPartSpec part = Event(kind);
  part.name = name;
  return part;
}

// Writes the kind and then just the fields that belong to it, since the layouts overlap from
// offset 40 on. It relies on the image being zeroed beforehand, because bytes that a kind does not
// use are left as they are.
void WriteEventPart(ActionRecordImage& image, const EventPartSpec& event) {
  Put32(&image[kEventKindOffset], static_cast<uint32_t>(event.kind));
  switch (event.kind) {
    case static_cast<int32_t>(WrittenEventKind::kAnimationFinish):
    case static_cast<int32_t>(WrittenEventKind::kTimer):
    case static_cast<int32_t>(WrittenEventKind::kActivationEvent):
    case static_cast<int32_t>(WrittenEventKind::kCollisionFinish):
      PutText(&image[kEventNameOffset], kNameFieldSize, event.name);
      break;
    case static_cast<int32_t>(WrittenEventKind::kCollision):
      // A 32-character name that a timer event accepts throws here, because the limit is 31. The
      // flag on the next line would otherwise overwrite its last character.
      PutText(&image[kEventNameOffset], kCollisionNameSize, event.name);
      image[kNoRepeatOffset] = event.noRepeat;
      break;
    case static_cast<int32_t>(WrittenEventKind::kKeyDown):
    case static_cast<int32_t>(WrittenEventKind::kKeyUp):
      Put32(&image[kEventKeyOffset], static_cast<uint32_t>(event.key));
      image[kSkipOnRepeatOffset] = event.skipOnRepeat;
      break;
    // These kinds share one layout: two 32-bit values at 40 and 44, then the button at 48 and the
    // drag flag at 49.
    case static_cast<int32_t>(WrittenEventKind::kUnusedThree):
    case 4:
    case 5:
    case static_cast<int32_t>(WrittenEventKind::kMouseButtonDown):
    case static_cast<int32_t>(WrittenEventKind::kMouseButtonUp):
      Put32(&image[kEventValueOffset], static_cast<uint32_t>(event.values[0]));
      Put32(&image[kEventValueOffset + 4], static_cast<uint32_t>(event.values[1]));
      image[kButtonOffset] = event.button;
      image[kDragOffset] = event.drag;
      break;
    case static_cast<int32_t>(WrittenEventKind::kUnusedThirteen):
      for (size_t i = 0; i < 3; ++i) {
        // The third value lands on 48 to 51, where the mouse kinds keep the button and the drag
        // flag.
        Put32(&image[kEventValueOffset + 4 * i], static_cast<uint32_t>(event.values[i]));
      }
      break;
    default:
      // The other kinds store nothing after the kind.
      break;
  }
}

// Starts a record with its kind and target. The action functions that pass no target leave it as
// the event actor, and the event part stays at its default until When replaces it.
ActionRecordSpec Action(WrittenActionKind kind, const std::string& target = kWrittenEventActor) {
  ActionRecordSpec record;
  record.kind = static_cast<uint16_t>(kind);
  record.target = target;
  return record;
}

}  // namespace

EventPartSpec OnDrawActor() { return Event(WrittenEventKind::kDrawActor); }
EventPartSpec OnAnimationFinish(const std::string& animation) {
  return NamedEvent(WrittenEventKind::kAnimationFinish, animation);
}
EventPartSpec OnPathFinish() { return Event(WrittenEventKind::kPathFinish); }
EventPartSpec OnCreate() { return Event(WrittenEventKind::kCreateActor); }
EventPartSpec OnCollision(const std::string& other, bool onlyWhenContactBegins) {
  EventPartSpec part = NamedEvent(WrittenEventKind::kCollision, other);
  part.noRepeat = onlyWhenContactBegins ? 1 : 0;
  return part;
}
EventPartSpec OnCollisionFinish(const std::string& other) {
  return NamedEvent(WrittenEventKind::kCollisionFinish, other);
}
EventPartSpec OnTimer(const std::string& timer) {
  return NamedEvent(WrittenEventKind::kTimer, timer);
}
EventPartSpec OnKeyDown(int32_t key, bool skipOnRepeat) {
  EventPartSpec part = Event(WrittenEventKind::kKeyDown);
  part.key = key;
  part.skipOnRepeat = skipOnRepeat ? 1 : 0;
  return part;
}
EventPartSpec OnKeyUp(int32_t key) {
  EventPartSpec part = Event(WrittenEventKind::kKeyUp);
  part.key = key;
  return part;
}
EventPartSpec OnMouseButtonDown(uint8_t button, bool drag) {
  EventPartSpec part = Event(WrittenEventKind::kMouseButtonDown);
  part.button = button;
  part.drag = drag ? 1 : 0;
  return part;
}
EventPartSpec OnMouseButtonUp(uint8_t button) {
  EventPartSpec part = Event(WrittenEventKind::kMouseButtonUp);
  part.button = button;
  return part;
}
EventPartSpec OnDestroy() { return Event(WrittenEventKind::kDestroyActor); }
EventPartSpec OnOutOfVision() { return Event(WrittenEventKind::kOutOfVision); }
EventPartSpec OnActivationEvent(const std::string& sender) {
  return NamedEvent(WrittenEventKind::kActivationEvent, sender);
}

namespace {

// Turns a record offset into a place in the parameter bytes, so that action functions can use the
// same offsets as the record layout. Offset 80 becomes byte 8. The whole field has to fit: a
// 32-bit value at 588 ends exactly at 592 and is accepted, while one at 589 throws.
uint8_t* ParameterAt(std::array<uint8_t, 520>& bytes, size_t offset, size_t size) {
  if (offset < kParametersOffset || offset + size > kParametersOffset + kParametersSize) {
    throw std::out_of_range("parameter outside the record's parameter area");
  }
  return &bytes[offset - kParametersOffset];
}

}  // namespace

// The setters return the object itself so that calls can be chained. A later call on the same
// offset overwrites the earlier one.
ActionParameters& ActionParameters::U8(size_t offset, uint8_t value) {
  *ParameterAt(bytes_, offset, 1) = value;
  return *this;
}

ActionParameters& ActionParameters::U16(size_t offset, uint16_t value) {
  Put16(ParameterAt(bytes_, offset, 2), value);
  return *this;
}

ActionParameters& ActionParameters::U32(size_t offset, uint32_t value) {
  Put32(ParameterAt(bytes_, offset, 4), value);
  return *this;
}

ActionParameters& ActionParameters::Double(size_t offset, double value) {
  uint64_t bits = 0;
  // Copies the bit pattern instead of converting the number. The shifts below then fix the byte
  // order whatever the host uses: 1.0 is stored as six zero bytes, then F0 3F.
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t* at = ParameterAt(bytes_, offset, 8);
  for (int i = 0; i < 8; ++i) {
    at[i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  return *this;
}

// Two limits apply: ParameterAt throws out_of_range if the field leaves the parameter area, and
// PutText throws length_error if the text is longer than the field.
ActionParameters& ActionParameters::Text(size_t offset, size_t fieldSize, const std::string& text) {
  PutText(ParameterAt(bytes_, offset, fieldSize), fieldSize, text);
  return *this;
}

// Lays out one unpacked record. Texts in the target, event and wait fields are checked here, so a
// spec that was built without complaint can still throw.
ActionRecordImage ActionRecordBytes(const ActionRecordSpec& record) {
  ActionRecordImage image;
  // Gaps in the layout, such as byte 639, and the unused bytes of the event area must not hold
  // leftover memory, so the image starts as zeros.
  image.fill(0);
  Put16(&image[kKindOffset], record.kind);
  PutText(&image[kTargetOffset], kNameFieldSize, record.target);
  image[kAbsoluteOffset] = record.absolutePosition;
  image[kInsideBlockOffset] = record.insideConditionalBlock;
  WriteEventPart(image, record.event);
  std::memcpy(&image[kParametersOffset], record.parameters.Bytes().data(), kParametersSize);
  Put32(&image[kNextOffset], record.next);
  Put32(&image[kCreateXOffset], static_cast<uint32_t>(record.createX));
  Put32(&image[kCreateYOffset], static_cast<uint32_t>(record.createY));
  image[kExecutionModeOffset] = record.executionMode;
  image[kClearQueueOffset] = record.clearQueue;
  PutText(&image[kWaitAnimationOffset], kNameFieldSize, record.waitAnimation);
  // An eleventh frame would be written at 660, over the dispatch time.
  if (record.waitFrames.size() > kMostWaitFrames) {
    throw std::length_error("a record waits for at most 10 frames");
  }
  // The override replaces just the stored count. The frames that follow are still those in the
  // spec, so the two can be made to disagree.
  image[kWaitFrameCountOffset] =
      record.waitFrameCountOverride.value_or(static_cast<uint8_t>(record.waitFrames.size()));
  for (size_t i = 0; i < record.waitFrames.size(); ++i) {
    Put16(&image[kWaitFramesOffset + 2 * i], record.waitFrames[i]);
  }
  Put32(&image[kDispatchTimeOffset], record.dispatchTime);
  return image;
}

// The name goes into the 32 bytes at 72 and the state right behind it at 104.
ActionRecordSpec ChangeAnimationAction(const std::string& target, const std::string& animation,
                                       uint16_t state) {
  ActionRecordSpec record = Action(WrittenActionKind::kChangeAnimation, target);
  record.parameters.Text(kFirstName, kNameFieldSize, animation).U16(kSecondField, state);
  return record;
}

// The state sits at 104, as in ChangeAnimationAction, and the name field before it is not written.
ActionRecordSpec ChangeAnimationDirectionAction(const std::string& target, uint16_t state) {
  ActionRecordSpec record = Action(WrittenActionKind::kChangeAnimationDirection, target);
  record.parameters.U16(kSecondField, state);
  return record;
}

ActionRecordSpec ChangePathAction(const std::string& target, const std::string& path,
                                  uint16_t axis) {
  ActionRecordSpec record = Action(WrittenActionKind::kChangePath, target);
  record.parameters.Text(kFirstName, kNameFieldSize, path).U16(kSecondField, axis);
  return record;
}

ActionRecordSpec CollisionStateAction(const std::string& target, uint8_t enable) {
  ActionRecordSpec record = Action(WrittenActionKind::kCollisionState, target);
  record.parameters.U8(kFirstName, enable);
  return record;
}

ActionRecordSpec ChangeTransparencyAction(const std::string& target, double transparency) {
  ActionRecordSpec record = Action(WrittenActionKind::kChangeTransparency, target);
  // The value starts at 80, eight bytes into the area, and not at the start of it.
  record.parameters.Double(80, transparency);
  return record;
}

ActionRecordSpec ChangeParentAction(const std::string& target, const std::string& parent) {
  ActionRecordSpec record = Action(WrittenActionKind::kChangeParent, target);
  record.parameters.Text(kFirstName, kNameFieldSize, parent);
  return record;
}

ActionRecordSpec ChangeCursorAction(const std::string& target, const std::string& image,
                                    uint16_t framesAcross, uint16_t framesDown, uint16_t hotX,
                                    uint16_t hotY) {
  ActionRecordSpec record = Action(WrittenActionKind::kChangeCursor, target);
  // The image name fills 72 to 327, and the four 16-bit numbers follow it without a gap, ending at
  // 336.
  record.parameters.Text(kFirstName, kLongTextSize, image)
      .U16(328, framesAcross)
      .U16(330, framesDown)
      .U16(332, hotX)
      .U16(334, hotY);
  return record;
}

// The duration is a 16-bit field, so the longest timer is 65535 milliseconds.
ActionRecordSpec CreateTimerAction(const std::string& target, const std::string& timer,
                                   uint16_t milliseconds) {
  ActionRecordSpec record = Action(WrittenActionKind::kCreateTimer, target);
  record.parameters.Text(kFirstName, kNameFieldSize, timer).U16(kSecondField, milliseconds);
  return record;
}

ActionRecordSpec DestroyTimerAction(const std::string& timer) {
  ActionRecordSpec record = Action(WrittenActionKind::kDestroyTimer);
  record.parameters.Text(kFirstName, kNameFieldSize, timer);
  return record;
}

// The victim is stored as a parameter, and the record's target remains the event actor.
ActionRecordSpec DestroyActorAction(const std::string& victim) {
  ActionRecordSpec record = Action(WrittenActionKind::kDestroyActor);
  record.parameters.Text(kFirstName, kNameFieldSize, victim);
  return record;
}

// The four names fill consecutive 32-byte fields from 72 to 199. The position and the absolute
// flag have record fields of their own outside the parameter area, so they are set on the spec.
ActionRecordSpec CreateActorAction(const std::string& creator, const std::string& animation,
                                   const std::string& parent, const std::string& path, int32_t x,
                                   int32_t y, bool absolute) {
  ActionRecordSpec record = Action(WrittenActionKind::kCreateActor);
  record.parameters.Text(kFirstName, kNameFieldSize, creator)
      .Text(kSecondField, kNameFieldSize, animation)
      .Text(kThirdName, kNameFieldSize, parent)
      .Text(kFourthName, kNameFieldSize, path);
  record.createX = x;
  record.createY = y;
  record.absolutePosition = absolute ? 1 : 0;
  return record;
}

// Shares its action kind with PlayMusicAction; the first parameter byte tells them apart, 0 for a
// sound and 1 for music. The path therefore begins at 73.
ActionRecordSpec PlaySoundAction(const std::string& path, uint16_t volume, uint16_t loops,
                                 int16_t pan) {
  ActionRecordSpec record = Action(WrittenActionKind::kPlaySound);
  record.parameters.U8(kFirstName, 0)
      .Text(kSoundPath, kLongTextSize, path)
      .U16(kSoundVolume, volume)
      .U16(kSoundLoops, loops)
      .I16(kSoundPan, pan);
  return record;
}

// Has the layout of a sound up to the loops at 332. After that come the priority, a single byte at
// 334, and no pan.
ActionRecordSpec PlayMusicAction(const std::string& path, uint16_t volume, uint16_t loops,
                                 uint8_t priority) {
  ActionRecordSpec record = Action(WrittenActionKind::kPlaySound);
  record.parameters.U8(kFirstName, 1)
      .Text(kSoundPath, kLongTextSize, path)
      .U16(kSoundVolume, volume)
      .U16(kSoundLoops, loops)
      .U8(kMusicPriority, priority);
  return record;
}

ActionRecordSpec VisibilityStateAction(const std::string& target, uint8_t visible) {
  ActionRecordSpec record = Action(WrittenActionKind::kVisibilityState, target);
  record.parameters.U8(kFirstName, visible);
  return record;
}

ActionRecordSpec FollowMouseAction(const std::string& target, uint16_t axis) {
  ActionRecordSpec record = Action(WrittenActionKind::kFollowMouse, target);
  record.parameters.U16(kSecondField, axis);
  return record;
}

// The script may take the whole parameter area of 520 bytes. A longer one throws instead of
// continuing in another record, and one of exactly 520 has no terminating zero before the next
// field.
ActionRecordSpec ScriptEditorAction(const std::string& script) {
  ActionRecordSpec record = Action(WrittenActionKind::kScriptEditor);
  record.parameters.Text(kFirstName, kParametersSize, script);
  return record;
}

ActionRecordSpec SetTextAction(const std::string& target, const std::string& text,
                               const std::string& font, uint16_t fontValue1, uint16_t fontValue2) {
  ActionRecordSpec record = Action(WrittenActionKind::kSetText, target);
  record.parameters.Text(kFirstName, kLongTextSize, text)
      .Text(kSecondLongText, kLongTextSize, font)
      .U16(kTextValue1, fontValue1)
      .U16(kTextValue2, fontValue2);
  return record;
}

ActionRecordSpec ConditionalAction(const std::string& condition) {
  ActionRecordSpec record = Action(WrittenActionKind::kConditionalAction);
  record.parameters.Text(kFirstName, kParametersSize, condition);
  return record;
}

ActionRecordSpec ChangeZDepthAction(const std::string& target, uint32_t depth) {
  ActionRecordSpec record = Action(WrittenActionKind::kChangeZDepth, target);
  record.parameters.U32(kFirstName, depth);
  return record;
}

// The enable flag takes the byte at 72 and the event bit the four bytes from 76, so 73 to 75 are
// not written.
ActionRecordSpec EventEnableAction(const std::string& target, uint32_t eventBit, bool enable) {
  ActionRecordSpec record = Action(WrittenActionKind::kEventEnable, target);
  record.parameters.U8(kFirstName, enable ? 1 : 0).U32(kEventBit, eventBit);
  return record;
}

ActionRecordSpec ToAnteriorPositionAction(const std::string& target) {
  return Action(WrittenActionKind::kToAnteriorPosition, target);
}

ActionRecordSpec MoveToAction(const std::string& target, double x, double y, double velocity) {
  ActionRecordSpec record = Action(WrittenActionKind::kMoveTo, target);
  record.parameters.Double(72, x).Double(80, y).Double(88, velocity);
  return record;
}

// The receiver is the record's target, while the sender travels in the wait animation field at
// 606, outside the parameters. A wait animation set on this record afterwards would replace the
// sender.
ActionRecordSpec ActivationEventAction(const std::string& receiver, const std::string& sender) {
  ActionRecordSpec record = Action(WrittenActionKind::kActivationEvent, receiver);
  record.waitAnimation = sender;
  return record;
}

// The multipliers are stored in the opposite order to the arguments: the collide multiplier at 96
// and the event multiplier at 104. The masses keep the argument order, event first, so take care
// when adding or moving a field.
ActionRecordSpec PhysicalResponseAction(int32_t moveType, int32_t massType, double eventMass,
                                        double collideMass, double eventMultiplier,
                                        double collideMultiplier) {
  ActionRecordSpec record = Action(WrittenActionKind::kPhysicalResponse);
  record.parameters.I32(72, moveType)
      .I32(76, massType)
      .Double(80, eventMass)
      .Double(88, collideMass)
      .Double(96, collideMultiplier)
      .Double(104, eventMultiplier);
  return record;
}

// Gives an action the event that sets it off, as in When(OnTimer("t"), DestroyTimerAction("t")).
// An event set earlier is replaced, so the outermost of nested calls wins.
ActionRecordSpec When(EventPartSpec event, ActionRecordSpec record) {
  record.event = std::move(event);
  return record;
}

// Changes just the flag at byte 35, so it can be applied before or after When.
ActionRecordSpec InConditionalBlock(ActionRecordSpec record) {
  record.insideConditionalBlock = 1;
  return record;
}

bool RecordsPackedInVersion(uint32_t version) { return version >= kFirstPackedRecordVersion; }

// True for versions that store records raw and for those whose blocks are LZO. The versions
// between, 17 and 18 according to the error text in WriteEventTable, pack records in a way this
// writer cannot produce.
bool RecordsPackableInVersion(uint32_t version) {
  return !RecordsPackedInVersion(version) || version >= kFirstPackableVersion;
}

// Writes the table in the order name, record count, record size, built records, stored records,
// end byte. A failure while laying out or packing a record throws after the header has gone out,
// which leaves the writer with a partial table.
void WriteEventTable(ByteWriter& writer, const EventTableSpec& table, uint32_t version) {
  // Checked before anything is written. Stored records need no packer, so a table that has just
  // those, or no records, passes for every version.
  if (!table.records.empty() && !RecordsPackableInVersion(version)) {
    throw std::invalid_argument("records of versions 17 and 18 have no packer here");
  }
  WriteGameString(writer, table.actorName, NameFormForGameVersion(version));
  // The count covers both lists, so two built and one stored record give 3, unless the override
  // sets another number.
  writer.U16(table.recordCountOverride.value_or(
      Count16(table.records.size() + table.storedRecords.size())));
  writer.U16(table.recordSize);
  for (const ActionRecordSpec& record : table.records) {
    const ActionRecordImage image = ActionRecordBytes(record);
    if (RecordsPackedInVersion(version)) {
      std::optional<std::vector<uint8_t>> packed =
          PackBlock(static_cast<int32_t>(version), image.data(), image.size());
      if (!packed) {
        throw std::runtime_error("an action record could not be packed");
      }
      // Packed records differ in length, so each is preceded by its own 16-bit packed size.
      writer.U16(Count16(packed->size()));
      writer.Raw(*packed);
    } else {
      // A record size beyond the record stores zeros after it.
      const size_t stored = table.recordSize;
      // A smaller record size cuts the image: with 600, bytes 0 to 599 are kept and the fields
      // from the creation y on are lost.
      writer.Raw(image.data(), std::min(stored, image.size()));
      if (stored > image.size()) {
        writer.Padding(stored - image.size());
      }
    }
  }
  for (const StoredRecordSpec& record : table.storedRecords) {
    // Stored bytes go out unchanged, after the built records. Packed versions need the length in
    // front, and its override may differ from the real size. In raw versions there is no length,
    // the override is ignored, and the bytes are not compared with the record size.
    if (RecordsPackedInVersion(version)) {
      writer.U16(record.lengthOverride.value_or(Count16(record.bytes.size())));
    }
    writer.Raw(record.bytes);
  }
  writer.U8(table.endByte);
}

// Uses a fresh writer, so an exception from WriteEventTable leaves the caller with no partial
// bytes.
std::vector<uint8_t> EventTableBytes(const EventTableSpec& table, uint32_t version) {
  ByteWriter writer;
  WriteEventTable(writer, table, version);
  return writer.Bytes();
}
