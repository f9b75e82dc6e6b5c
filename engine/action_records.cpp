/*
 * Decodes stored actions and the events that file them. ReadActionRecord fills a fixed-size image
 * from the stream, either plain or through the packed block decoder, and the ActionRecord
 * accessors then pick fields out of that image by byte offset. The accessors check their bounds
 * and give zero or empty text outside the image, so damaged data cannot lead them past it.
 * CopyEventPart takes the part of the image that an event table needs, and the name functions turn
 * kinds into display text.
 */
#include "engine/action_records.h"

#include <SDL.h>

#include <cstring>
#include <memory>

#include "utils/decoder.h"

namespace {

// Starts at the last byte so that the first one ends up lowest: the bytes 34 12 (hex) give 0x1234.
// Working byte by byte makes the result independent of the host's byte order and of alignment. A
// count above 4 would push the upper bytes out of the 32-bit value.
uint32_t ReadLittleEndian(const uint8_t* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = count; i > 0; --i) {
    value = (value << 8) | bytes[i - 1];
  }
  return value;
}

// Reads in units of one byte, so the returned count is a byte count and anything below the request
// is a failure. By then part of the output may already be overwritten.
bool ReadExactly(SDL_RWops* stream, void* out, size_t count) {
  if (count == 0) {
    return true;
  }
  if (SDL_RWread(stream, out, 1, static_cast<int>(count)) != static_cast<int>(count)) {
    SDL_SetError("Event table cut short in an action record");
    return false;
  }
  return true;
}

// Skips by reading into a small scratch buffer, so the stream need not be seekable and a missing
// tail is noticed: 100 bytes go as 64 and then 36.
bool SkipBytes(SDL_RWops* stream, size_t count) {
  uint8_t scratch[64];
  while (count > 0) {
    const size_t step = count < sizeof scratch ? count : sizeof scratch;
    if (!ReadExactly(stream, scratch, step)) {
      return false;
    }
    count -= step;
  }
  return true;
}

}  // namespace

String EventPart::Name() const {
  const size_t size =
      kind == kEventKindCollision ? record_field::kCollisionNameSize : record_field::kEventNameSize;
  return String(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
}

int32_t EventPart::Key() const { return static_cast<int32_t>(ReadLittleEndian(data, 4)); }

uint8_t ActionRecord::U8(size_t offset) const {
  return offset < kActionRecordSize ? image_[offset] : 0;
}

// The whole field must fit: offset 662 is the last that yields a value, and 663 gives 0 instead of
// half a field.
uint16_t ActionRecord::U16(size_t offset) const {
  return offset + 2 <= kActionRecordSize
             ? static_cast<uint16_t>(ReadLittleEndian(image_ + offset, 2))
             : 0;
}

uint32_t ActionRecord::U32(size_t offset) const {
  return offset + 4 <= kActionRecordSize ? ReadLittleEndian(image_ + offset, 4) : 0;
}

// Eight bytes do not fit ReadLittleEndian's 32-bit result, so the bits are gathered here in a
// 64-bit integer and copied into the double, which avoids an unaligned or wrongly typed access.
double ActionRecord::Double(size_t offset) const {
  if (offset + 8 > kActionRecordSize) {
    return 0.0;
  }
  uint64_t bits = 0;
  for (size_t i = 8; i > 0; --i) {
    bits = (bits << 8) | image_[offset + i - 1];
  }
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

String ActionRecord::Text(size_t offset, size_t size) const {
  if (offset >= kActionRecordSize) {
    return String("");
  }
  // The offset is known to lie inside the image here, so the subtraction cannot wrap. Text(660,
  // 32) is cut to the last 4 bytes.
  if (size > kActionRecordSize - offset) {
    size = kActionRecordSize - offset;
  }
  return String(reinterpret_cast<const char*>(image_ + offset), static_cast<int32_t>(size));
}

void ActionRecord::SetU8(size_t offset, uint8_t value) {
  if (offset < kActionRecordSize) {
    image_[offset] = value;
  }
}

// The stored byte can claim up to 255 frames; a value of 200 is read as 10, which keeps loops over
// FrameAt within the frame array.
uint32_t ActionRecord::FrameCount() const {
  const uint32_t count = U8(record_field::kFrameCount);
  return count < record_field::kMaxFrames ? count : record_field::kMaxFrames;
}

// The last index, 9, reads bytes 658 and 659, directly before the dispatch time field at 660.
uint16_t ActionRecord::FrameAt(uint32_t index) const {
  return index < record_field::kMaxFrames ? U16(record_field::kFrames + 2 * index) : 0;
}

EventPart ActionRecord::GetEventPart() const {
  EventPart part;
  part.kind = EventKindOf();
  // The data begins at record offset 40, so an index into it is the record offset less 40: the
  // button at 48 becomes data[8] and the no-repeat flag at 71 becomes data[31].
  std::memcpy(part.data, image_ + record_field::kEventName, sizeof part.data);
  return part;
}

void CopyEventPart(EventPart& destination, const ActionRecord& source) {
  const EventPart whole = source.GetEventPart();
  destination.kind = whole.kind;
  // The bytes each kind's event part uses, from the start of its data.
  auto copy = [&](size_t from, size_t count) {
    std::memcpy(destination.data + from, whole.data + from, count);
  };
  switch (whole.kind) {
    case kEventKindAnimationFinish:
    case kEventKindTimer:
    case kEventKindActivationEvent:
    case kEventKindCollisionFinish: copy(0, record_field::kEventNameSize); break;
    case kEventKindCollision:
      copy(0, record_field::kCollisionNameSize);
      // Byte 31 is the no-repeat flag, which lies just past the 31-byte name and so is not covered
      // by the copy above.
      copy(31, 1);
      break;
    case kEventKindKeyDown:
    // Four bytes of key code and the skip-on-repeat flag at index 4.
    case kEventKindKeyUp: copy(0, 5); break;
    case 3:
    case 4:
    case 5:
    case kEventKindMouseButtonDown:
    // Ten bytes reach through the button at index 8 and the drag flag at index 9.
    case kEventKindMouseButtonUp: copy(0, 10); break;
    case 13: copy(0, 12); break;
    default: break;
  }
}

// Two kinds share one number between two display names: for Play Sound and Event Enable the first
// parameter byte picks which of the pair is shown.
String ActionName(const ActionRecord& record) {
  const char* name = "";
  switch (record.Kind()) {
    case kActionChangeAnimation: name = "Change Animation"; break;
    case kActionChangeAnimationDirection: name = "Change Animation Direction"; break;
    case kActionChangePath: name = "Change Path"; break;
    case kActionCollisionState: name = "Collision State"; break;
    case kActionChangeTransparency: name = "Change Transparency"; break;
    case kActionChangeParent: name = "Change Parent"; break;
    case kActionChangeCursor: name = "Change Cursor"; break;
    case kActionCreateTimer: name = "Create Timer"; break;
    case kActionDestroyTimer: name = "Destroy Timer"; break;
    case kActionDestroyActor: name = "Destroy Actor"; break;
    case kActionCreateActor: name = "Create Actor"; break;
    case kActionPlaySound:
      name = record.U8(record_field::kParameters) != 0 ? "Play Music" : "Play Sound";
      break;
    case kActionVisibilityState: name = "Visibility State"; break;
    case kActionFollowMouse: name = "Follow Mouse"; break;
    case kActionScript: name = "Script Editor"; break;
    case kActionSetText: name = "Set Text"; break;
    case kActionConditional: name = "Conditional Action"; break;
    case kActionChangeZDepth: name = "Change Z Depth"; break;
    case kActionEventEnable:
      name = record.U8(record_field::kParameters) != 0 ? "Event Enable" : "Event Disable";
      break;
    case kActionToAnteriorPosition: name = "To Anterior Position"; break;
    case kActionMoveTo: name = "Move To"; break;
    case kActionActivationEvent: name = "Activation Event"; break;
    case kActionPhysicalResponse: name = "Physical Response"; break;
    default: break;
  }
  return String(name);
}

const char* EventKindName(int32_t kind) {
  switch (kind) {
    case kEventKindDrawActor: return "Draw actor";
    case kEventKindAnimationFinish: return "Animation Finish";
    case kEventKindPathFinish: return "Path Finish";
    case kEventKindCreateActor: return "Create Actor";
    case kEventKindCollision: return "Collision";
    case kEventKindTimer: return "Timer";
    case kEventKindKeyDown: return "Key Down";
    case kEventKindKeyUp: return "Key Up";
    case kEventKindMouseButtonDown: return "Mouse Button Down";
    case kEventKindMouseButtonUp: return "Mouse Button Up";
    case kEventKindDestroyActor: return "Destroy Actor";
    case kEventKindOutOfVision: return "Out of Vision";
    case kEventKindActivationEvent: return "Activation Event";
    case kEventKindCollisionFinish: return "Collision Finish";
    default: return "";
  }
}

bool ReadActionRecord(SDL_RWops* stream, uint16_t recordSize, int32_t version,
                      uint8_t (&image)[kActionRecordSize]) {
  // Clearing first means that a stored record shorter than the image leaves its absent trailing
  // fields at zero.
  std::memset(image, 0, sizeof image);
  if (version < static_cast<int32_t>(kFirstPackedRecordVersion)) {
    // A record stored larger than this player's keeps its first bytes.
    const size_t kept = recordSize < kActionRecordSize ? recordSize : kActionRecordSize;
    // A stored size of 700 keeps 664 bytes and skips 36, which leaves the stream at the start of
    // the next record; a size of 500 skips nothing.
    return ReadExactly(stream, image, kept) && SkipBytes(stream, recordSize - kept);
  }
  uint8_t lengthBytes[2];
  if (!ReadExactly(stream, lengthBytes, sizeof lengthBytes)) {
    return false;
  }
  const uint32_t packedLength = ReadLittleEndian(lengthBytes, 2);
  // The length comes from 16 bits, so the buffer stays below 64 KiB. A length of zero still gets
  // one byte of storage and is left for the decoder to judge.
  std::unique_ptr<uint8_t[]> packed(new uint8_t[packedLength > 0 ? packedLength : 1]);
  if (!ReadExactly(stream, packed.get(), packedLength)) {
    return false;
  }
  PackedBlockDecoder decoder;
  if (!decoder.Decode(packed.get(), packedLength, image, kActionRecordSize)) {
    SDL_SetError("An action record does not expand to %u bytes",
                 static_cast<unsigned>(kActionRecordSize));
    return false;
  }
  return true;
}
