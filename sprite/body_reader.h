// The bounded reader under every resource body: it never reads past the
// body's stated size nor past the end of the stream, and the first short
// read sets SDL's error text and poisons every later read.
#pragma once

#include <cstdint>

#include "utils/sized_stream.h"

struct SDL_RWops;
class String;

// The largest block a resource body may ask for (expanded body, canvas
// pixels, binary data). The handheld never had more memory than this, so a
// larger figure can only come from damaged or hostile data.
inline constexpr uint32_t kMaxBodyBytes = 64u * 1024u * 1024u;

class BodyReader {
public:
  static constexpr uint32_t kWholeStream = UINT32_MAX;

  // Reads at most limit bytes from the stream's current position, and at
  // most kMaxBodyBytes from a stream that cannot tell its size.
  explicit BodyReader(SDL_RWops* stream, uint32_t limit = kWholeStream);

  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  bool Failed() const { return failed_; }
  // Bytes that may still be read.
  uint32_t Left() const { return failed_ ? 0 : left_; }
  SDL_RWops* Stream() const { return stream_; }

  // Each returns false, leaving the out value 0, once the reader has failed.
  bool U8(uint8_t& out);
  bool U16(uint16_t& out);
  bool I16(int16_t& out);
  bool U32(uint32_t& out);
  bool I32(int32_t& out);
  bool Bytes(void* out, uint32_t count);
  // Moves on over count bytes; past the end it moves to the end and fails.
  bool Skip(uint32_t count);
  // A game string in the form the string switches select.
  bool GameString(String& out);
  // A string in the length-prefixed form whatever the switches say.
  bool PlainString(String& out);

  // Fails the reader with a message for SDL's error text (the first one
  // stays); always returns false.
  bool Fail(const char* message);

private:
  bool Take(uint32_t count);
  bool AccountString(int64_t start);

  SDL_RWops* stream_;
  uint32_t left_ = 0;
  bool failed_ = false;
};
