// Builds little-endian game data field by field, for test fixtures and tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct SDL_RWops;

// Closes an SDL stream when its holder goes away.
struct StreamCloser {
  void operator()(SDL_RWops* stream) const;
};
using StreamHandle = std::unique_ptr<SDL_RWops, StreamCloser>;

// A read-only memory stream over bytes that must outlive it (an empty block
// gives a valid stream at its end).
StreamHandle OpenMemoryStream(const std::vector<uint8_t>& bytes);
StreamHandle OpenMemoryStream(const uint8_t* data, size_t size);
// Reads like a memory stream, but cannot seek or tell (as a pipe would), so
// readers cannot learn in advance how much data is left.
StreamHandle OpenUnseekableStream(const uint8_t* data, size_t size);
StreamHandle OpenUnseekableStream(const std::vector<uint8_t>& bytes);

// The count as a 16-bit field; throws std::length_error when it does not fit.
uint16_t Count16(size_t count);

class ByteWriter {
public:
  ByteWriter& U8(uint8_t value);
  ByteWriter& U16(uint16_t value);
  ByteWriter& U32(uint32_t value);
  ByteWriter& I32(int32_t value);
  // The IEEE 754 double, least significant byte first.
  ByteWriter& Double(double value);
  ByteWriter& Raw(const void* data, size_t size);
  ByteWriter& Raw(const std::vector<uint8_t>& data);
  // The characters as they are, no length and no terminator (tags and the like).
  ByteWriter& Raw(std::string_view text);
  ByteWriter& Padding(size_t count, uint8_t fill = 0);

  // Overwrites four bytes already written, for offsets known only later.
  void PatchU32(size_t offset, uint32_t value);

  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // A stream over the bytes written so far; writing more afterwards
  // invalidates it.
  StreamHandle OpenStream() const { return OpenMemoryStream(bytes_); }

private:
  std::vector<uint8_t> bytes_;
};
