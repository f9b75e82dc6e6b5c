#include "sprite/body_reader.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "utils/string.h"

BodyReader::BodyReader(SDL_RWops* stream, uint32_t limit) : stream_(stream), left_(limit) {
  if (stream == nullptr) {
    Fail("Resource body without a stream");
    return;
  }
  const int64_t streamLeft = StreamBytesLeft(stream);
  if (streamLeft >= 0 && streamLeft < left_) {
    left_ = static_cast<uint32_t>(streamLeft);
  }
  // A stream that cannot tell its size bounds nothing, so no record read
  // from it may ask for more than the largest body: its counts and lengths
  // are refused before they are allocated or looped over, as they would be
  // against the bytes left of a stream that can tell.
  if (streamLeft < 0 && left_ > kMaxBodyBytes) {
    left_ = kMaxBodyBytes;
  }
}

bool BodyReader::Fail(const char* message) {
  if (!failed_) {
    SDL_SetError("%s", message);
    failed_ = true;
  }
  left_ = 0;
  return false;
}

bool BodyReader::Take(uint32_t count) {
  if (failed_) {
    return false;
  }
  if (count > left_) {
    return Fail("Resource body ends early");
  }
  return true;
}

bool BodyReader::Bytes(void* out, uint32_t count) {
  if (!Take(count)) {
    if (out != nullptr && count > 0) {
      std::memset(out, 0, count);
    }
    return false;
  }
  if (count == 0) {
    return true;
  }
  const size_t delivered = SDL_RWread(stream_, out, 1, count);
  if (delivered != count) {
    std::memset(static_cast<uint8_t*>(out) + delivered, 0, count - delivered);
    return Fail("Resource body cut short");
  }
  left_ -= count;
  return true;
}

bool BodyReader::U8(uint8_t& out) { return Bytes(&out, 1); }

bool BodyReader::U16(uint16_t& out) {
  uint8_t bytes[2];
  const bool ok = Bytes(bytes, 2);
  out = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return ok;
}

bool BodyReader::I16(int16_t& out) {
  uint16_t value = 0;
  const bool ok = U16(value);
  out = static_cast<int16_t>(value);
  return ok;
}

bool BodyReader::U32(uint32_t& out) {
  uint8_t bytes[4];
  const bool ok = Bytes(bytes, 4);
  out = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
        (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return ok;
}

bool BodyReader::I32(int32_t& out) {
  uint32_t value = 0;
  const bool ok = U32(value);
  out = static_cast<int32_t>(value);
  return ok;
}

bool BodyReader::Skip(uint32_t count) {
  if (failed_) {
    return false;
  }
  const uint32_t step = std::min(count, left_);
  if (step > 0) {
    const int before = SDL_RWtell(stream_);
    const int after = SDL_RWseek(stream_, step, RW_SEEK_CUR);
    if (before < 0 || after != before + static_cast<int>(step)) {
      return Fail("Resource body cannot be skipped");
    }
    left_ -= step;
  }
  if (step < count) {
    return Fail("Resource body ends early");
  }
  return true;
}

// A string reader takes what it finds; the body only allows what is left of
// it, so a string that ran past the body's end fails the body.
bool BodyReader::AccountString(int64_t start) {
  const int end = SDL_RWtell(stream_);
  if (start < 0 || end < start) {
    return Fail("Resource body position lost");
  }
  const int64_t consumed = end - start;
  if (consumed > left_) {
    return Fail("Resource string runs past the body");
  }
  left_ -= static_cast<uint32_t>(consumed);
  return true;
}

bool BodyReader::GameString(String& out) {
  out.Clear();
  if (failed_) {
    return false;
  }
  const int start = SDL_RWtell(stream_);
  if (!ReadGameString(stream_, out)) {
    out.Clear();
    failed_ = true;  // the string reader has set the error text
    left_ = 0;
    return false;
  }
  if (!AccountString(start)) {
    out.Clear();
    return false;
  }
  return true;
}

bool BodyReader::PlainString(String& out) {
  out.Clear();
  if (failed_) {
    return false;
  }
  const int start = SDL_RWtell(stream_);
  if (!out.Read(stream_)) {
    out.Clear();
    failed_ = true;
    left_ = 0;
    return false;
  }
  if (!AccountString(start)) {
    out.Clear();
    return false;
  }
  return true;
}
