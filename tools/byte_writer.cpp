/*
 * Collects little-endian fields in a growing byte vector and opens SDL read streams over finished
 * bytes. The ByteWriter methods append and return the writer, so calls can be chained; PatchU32
 * instead goes back over bytes already there. The streams borrow the bytes without copying them,
 * so the bytes must stay in place while a stream is open. The unseekable stream is a wrapper that
 * owns a memory stream and passes on nothing but reads and the close.
 */
#include "tools/byte_writer.h"

#include <SDL.h>

#include <cstring>
#include <stdexcept>

// SDL_RWclose calls the stream's own close function, so the same closer serves plain memory
// streams and the unseekable wrapper.
void StreamCloser::operator()(SDL_RWops* stream) const {
  if (stream != nullptr) {
    SDL_RWclose(stream);
  }
}

namespace {

// SDL finds the current position by a seek of zero bytes, so failing here makes telling fail too.
int UnseekableSeek(SDL_RWops*, int, int) {
  SDL_SetError("Stream cannot seek");
  return -1;
}

int UnseekableRead(SDL_RWops* stream, void* destination, int size, int count) {
  auto* inner = static_cast<SDL_RWops*>(stream->hidden.unknown.data1);
  return SDL_RWread(inner, destination, size, count);
}

int UnseekableWrite(SDL_RWops*, const void*, int, int) {
  SDL_SetError("Stream is read-only");
  return -1;
}

// The wrapper holds the sole pointer to the inner stream, so both end here: the inner stream
// first, then the wrapper itself, which came from SDL_AllocRW and must go back through SDL_FreeRW.
int UnseekableClose(SDL_RWops* stream) {
  auto* inner = static_cast<SDL_RWops*>(stream->hidden.unknown.data1);
  SDL_RWclose(inner);
  SDL_FreeRW(stream);
  return 0;
}

}  // namespace

StreamHandle OpenMemoryStream(const uint8_t* data, size_t size) {
  // SDL takes the size as an int, so a larger block would turn negative or be cut short in the
  // cast below.
  if (size > static_cast<size_t>(INT32_MAX)) {
    throw std::length_error("memory stream larger than SDL streams hold");
  }
  // An empty block may have no storage; any valid address serves for a
  // stream of no bytes.
  static const uint8_t kNothing = 0;
  return StreamHandle(SDL_RWFromConstMem(size == 0 ? &kNothing : data, static_cast<int>(size)));
}

StreamHandle OpenMemoryStream(const std::vector<uint8_t>& bytes) {
  return OpenMemoryStream(bytes.data(), bytes.size());
}

StreamHandle OpenUnseekableStream(const uint8_t* data, size_t size) {
  StreamHandle inner = OpenMemoryStream(data, size);
  if (!inner) {
    return nullptr;
  }
  SDL_RWops* stream = SDL_AllocRW();
  if (stream == nullptr) {
    return nullptr;
  }
  stream->seek = UnseekableSeek;
  stream->read = UnseekableRead;
  stream->write = UnseekableWrite;
  stream->close = UnseekableClose;
  // Ownership moves to the wrapper only now, when its close function is set. Until then the inner
  // handle closes the stream on an early return.
  stream->hidden.unknown.data1 = inner.release();
  return StreamHandle(stream);
}

StreamHandle OpenUnseekableStream(const std::vector<uint8_t>& bytes) {
  return OpenUnseekableStream(bytes.data(), bytes.size());
}

ByteWriter& ByteWriter::U8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

ByteWriter& ByteWriter::U16(uint16_t value) {
  // The low byte goes first: 0x1234 becomes 34 12.
  bytes_.push_back(static_cast<uint8_t>(value));
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  return *this;
}

ByteWriter& ByteWriter::U32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    bytes_.push_back(static_cast<uint8_t>(value >> shift));
  }
  return *this;
}

ByteWriter& ByteWriter::I32(int32_t value) { return U32(static_cast<uint32_t>(value)); }

ByteWriter& ByteWriter::Double(double value) {
  uint64_t bits = 0;
  // Copying the bits avoids an aliasing cast; 1.0 becomes six zero bytes, then F0 3F.
  memcpy(&bits, &value, sizeof bits);
  for (int shift = 0; shift < 64; shift += 8) {
    bytes_.push_back(static_cast<uint8_t>(bits >> shift));
  }
  return *this;
}

ByteWriter& ByteWriter::Raw(const void* data, size_t size) {
  const auto* first = static_cast<const uint8_t*>(data);
  // The data must not lie inside this writer's own bytes, since the insert may move them while
  // reading.
  bytes_.insert(bytes_.end(), first, first + size);
  return *this;
}

ByteWriter& ByteWriter::Raw(const std::vector<uint8_t>& data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

ByteWriter& ByteWriter::Raw(std::string_view text) { return Raw(text.data(), text.size()); }

ByteWriter& ByteWriter::Padding(size_t count, uint8_t fill) {
  bytes_.insert(bytes_.end(), count, fill);
  return *this;
}

void ByteWriter::PatchU32(size_t offset, uint32_t value) {
  // Subtracting after the first test keeps a huge offset from wrapping round, as offset + 4 could.
  // With 10 bytes written, 6 is the last offset accepted.
  if (offset > bytes_.size() || bytes_.size() - offset < 4) {
    throw std::out_of_range("PatchU32 past the bytes written");
  }
  for (int i = 0; i < 4; ++i) {
    bytes_[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint16_t Count16(size_t count) {
  if (count > 0xFFFF) {
    throw std::length_error("more entries than a 16-bit count holds");
  }
  return static_cast<uint16_t>(count);
}
