#include "utils/decoder.h"

#include <SDL.h>
#include <lzo/lzo1x.h>
#include <ucl/ucl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "utils/game_data.h"

namespace {

// The coder registers hold 62 significant bits; H is half their range.
constexpr int kRegisterBits = 62;
constexpr uint64_t kHalf = uint64_t{1} << 61;
constexpr uint64_t kQuarter = kHalf / 2;
constexpr uint64_t kRange = uint64_t{1} << 62;

// The 255 contexts are the inner nodes of a binary tree over the 8 bits of a
// byte, most significant bit first; a step below the last one starts the next
// byte at the root.
constexpr uint32_t kLastNode = 254;

// Every decision adds one to a 32-bit context count, and a byte makes at
// most one decision per node: capacities up to this never wrap a count.
constexpr uint32_t kMaxArithmeticCapacity = UINT32_MAX - 3;

// An LZO1X instruction turns each byte of its source into at most 255 bytes
// of output: a long match or literal run adds 255 to its length per zero
// byte, and every shorter form yields less than that per byte it takes.
constexpr uint32_t kLzoMostBytesPerSourceByte = 255;

// The bounded NRV2B decoder may fetch the byte just past its input before it
// notices the overrun, so it is handed a copy with spare zero bytes behind.
constexpr size_t kUclSpareBytes = 8;

// Stands in for the source of an empty block, which may come as null.
const uint8_t kNoBytes[1] = {0};

// Music-loading threads expand blocks too, so both libraries are prepared
// under a lock. LZO needs it once per process; UCL is retried by every new
// decoder until it succeeds, and success stays.
std::once_flag lzo_once;
bool lzo_ready = false;

std::mutex ucl_mutex;
std::atomic<bool> ucl_ready{false};

bool PrepareLzo() {
  std::call_once(lzo_once, [] { lzo_ready = lzo_init() == LZO_E_OK; });
  return lzo_ready;
}

void PrepareUcl() {
  if (ucl_ready.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard<std::mutex> lock(ucl_mutex);
  if (!ucl_ready.load(std::memory_order_relaxed) && ucl_init() == UCL_E_OK) {
    ucl_ready.store(true, std::memory_order_release);
  }
}

DecodeResult ExpandLzo(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                       uint32_t capacity) {
  DecodeResult result;
  if (!PrepareLzo()) {
    SDL_SetError("LZO initialisation failed");
    return result;
  }
  lzo_uint length = capacity;
  const int code = lzo1x_decompress_safe(source, source_length, destination, &length, nullptr);
  result.produced = static_cast<uint32_t>(std::min<lzo_uint>(length, capacity));
  result.out_of_room = code == LZO_E_OUTPUT_OVERRUN;
  if (code != LZO_E_OK) {
    SDL_SetError("Damaged LZO block (error %d)", code);
  } else if (result.produced != capacity) {
    SDL_SetError("LZO block expanded to %u of %u bytes", result.produced, capacity);
  } else {
    result.ok = true;
  }
  return result;
}

DecodeResult ExpandUcl(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                       uint32_t capacity) {
  DecodeResult result;
  if (!ucl_ready.load(std::memory_order_acquire)) {
    SDL_SetError("UCL initialisation failed");
    return result;
  }
  const size_t padded_length = size_t{source_length} + kUclSpareBytes;
  std::unique_ptr<uint8_t[]> padded(new (std::nothrow) uint8_t[padded_length]());
  if (!padded) {
    SDL_SetError("Out of memory for a UCL block of %u bytes", source_length);
    return result;
  }
  std::memcpy(padded.get(), source, source_length);
  ucl_uint length = capacity;
  const int code =
      ucl_nrv2b_decompress_safe_8(padded.get(), source_length, destination, &length, nullptr);
  result.produced = static_cast<uint32_t>(std::min<ucl_uint>(length, capacity));
  result.out_of_room = code == UCL_E_OUTPUT_OVERRUN;
  if (code != UCL_E_OK) {
    SDL_SetError("Damaged UCL block (error %d)", code);
  } else if (result.produced != capacity) {
    SDL_SetError("UCL block expanded to %u of %u bytes", result.produced, capacity);
  } else {
    result.ok = true;
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// BitReader

void BitReader::Reset() {
  open_ = false;
  carry_ = 0;
  lookahead_ = 0;
  current_ = 0;
  mask_ = 0x80;
  kind_ = Kind::kNone;
  data_ = nullptr;
  file_ = nullptr;
  stream_ = nullptr;
  size_ = 0;
  position_ = 0;
}

void BitReader::Open(Kind kind) {
  open_ = true;
  kind_ = kind;
  lookahead_ = GetByte();
}

void BitReader::OpenMemory(const uint8_t* data, uint32_t size) {
  Reset();
  data_ = data;
  size_ = data != nullptr ? size : 0;
  Open(Kind::kMemory);
}

void BitReader::OpenFile(FILE* file) {
  Reset();
  file_ = file;
  Open(Kind::kFile);
}

void BitReader::OpenStream(SDL_RWops* stream) {
  Reset();
  stream_ = stream;
  Open(Kind::kStream);
}

int BitReader::GetByte() {
  switch (kind_) {
    case Kind::kFile: {
      if (file_ == nullptr) {
        return -1;
      }
      const int ch = std::fgetc(file_);
      return ch == EOF ? -1 : ch;
    }
    case Kind::kStream: {
      uint8_t byte = 0;
      if (stream_ == nullptr || SDL_RWread(stream_, &byte, 1, 1) != 1) {
        return -1;
      }
      return byte;
    }
    case Kind::kMemory:
      if (position_ < size_) {
        return data_[position_++];
      }
      return -1;
    case Kind::kNone: break;
  }
  return -1;
}

int BitReader::GetBit() {
  if (!open_) {
    return kClosed;
  }
  mask_ *= 2;
  if (mask_ == 256) {
    mask_ = 1;
    const int sum = lookahead_ + carry_ + 1;
    lookahead_ = GetByte();
    if (sum > 255) {
      current_ = sum - 256;
      carry_ = 1;
    } else {
      current_ = sum;
      carry_ = 0;
    }
    // A carry out of the last byte needs one more byte to land in.
    if (lookahead_ == -1 && carry_ == 1) {
      lookahead_ = 0;
      carry_ = 0;
    }
  }
  if ((current_ & mask_) == 0) {
    return 0;
  }
  current_ &= ~mask_;
  if (lookahead_ == -1 && current_ == 0) {
    Reset();
    return kEndMark;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// BitWriter

void BitWriter::Reset() {
  open_ = false;
  zero_byte_ = false;
  byte_80_ = false;
  current_ = 0;
  mask_ = 0;
  kind_ = Kind::kNone;
  buffer_ = nullptr;
  file_ = nullptr;
  stream_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

void BitWriter::Open(Kind kind) {
  open_ = true;
  kind_ = kind;
  byte_count_ = 0;
}

void BitWriter::OpenMemory(uint8_t* buffer, uint32_t capacity) {
  Reset();
  buffer_ = buffer;
  capacity_ = buffer != nullptr ? capacity : 0;
  Open(Kind::kMemory);
}

void BitWriter::OpenFile(FILE* file) {
  Reset();
  file_ = file;
  Open(Kind::kFile);
}

void BitWriter::OpenStream(SDL_RWops* stream) {
  Reset();
  stream_ = stream;
  Open(Kind::kStream);
}

int BitWriter::PutByte(uint8_t byte) {
  if (!open_) {
    return 0;
  }
  ++byte_count_;
  switch (kind_) {
    case Kind::kFile:
      if (file_ != nullptr) {
        std::fputc(byte, file_);
      }
      return 0;
    case Kind::kStream:
      if (stream_ != nullptr) {
        SDL_RWwrite(stream_, &byte, 1, 1);
      }
      return 0;
    case Kind::kMemory:
      if (length_ < capacity_) {
        buffer_[length_++] = byte;
        return length_ == capacity_ ? 1 : 0;
      }
      return 0;
    case Kind::kNone: break;
  }
  return 0;
}

int BitWriter::PutBit(int bit) {
  if (!open_) {
    return kFlushed;
  }
  if (bit == kWriteEnd) {
    PutBit(1);
    PutBit(kFlush);
    return kEndWritten;
  }
  if (bit == kFlush) {
    if (current_ == 0x80 && !zero_byte_ && !byte_80_) {
      PutByte(current_);
    }
    if (current_ == 0x80 || current_ == 0) {
      Reset();
      return kFlushed;
    }
    // A partial byte with more than the end bit in it: flushed below.
  }

  mask_ = static_cast<uint8_t>(mask_ >> 1);
  if (mask_ == 0) {
    mask_ = 0x80;
  }
  if (bit > 0) {
    current_ = static_cast<uint8_t>(current_ | mask_);
  }
  if (mask_ != 1 && bit >= 0) {
    return 0;
  }

  if (current_ == 0) {
    zero_byte_ = true;
  } else if (current_ == 0x80) {
    if (zero_byte_) {
      byte_80_ = true;
    }
  } else {
    zero_byte_ = false;
    byte_80_ = false;
  }

  if (bit >= 0) {
    const int filled = PutByte(current_);
    current_ = 0;
    return filled == 1 ? kFull : 0;
  }
  if (!((zero_byte_ || byte_80_) && current_ == 0x80)) {
    PutByte(current_);
  }
  Reset();
  return kFlushed;
}

// ---------------------------------------------------------------------------
// PackedBlockDecoder

PackedBlockDecoder::PackedBlockDecoder() { PrepareUcl(); }

DecodeResult PackedBlockDecoder::Decode(const uint8_t* source, uint32_t source_length,
                                        uint8_t* destination, uint32_t capacity,
                                        bool use_version_rule) {
  return Expand(source, source_length, destination, capacity, use_version_rule, false);
}

DecodeResult PackedBlockDecoder::DecodeIntoZeroed(const uint8_t* source, uint32_t source_length,
                                                  uint8_t* destination, uint32_t capacity,
                                                  bool use_version_rule) {
  return Expand(source, source_length, destination, capacity, use_version_rule, true);
}

uint64_t PackedBlockDecoder::LargestExpansion(uint32_t source_length, bool use_version_rule) {
  const int32_t version = GameFormatVersion();
  if (use_version_rule && version == kFirstLzoVersion) {
    return uint64_t{kLzoMostBytesPerSourceByte} * source_length;
  }
  return UINT64_MAX;
}

// Every method writes its output in order from the start, and `produced` is
// how far it got, so on failure the bytes past it still hold what the caller
// put there.
DecodeResult PackedBlockDecoder::Expand(const uint8_t* source, uint32_t source_length,
                                        uint8_t* destination, uint32_t capacity,
                                        bool use_version_rule, bool destination_zeroed) {
  DecodeResult result;
  if (capacity == 0) {
    result.ok = true;
    return result;
  }
  if (destination == nullptr) {
    SDL_SetError("Packed block has no destination");
    return result;
  }
  if (source == nullptr) {
    if (source_length != 0) {
      SDL_SetError("Packed block has no source");
      if (!destination_zeroed) {
        std::memset(destination, 0, capacity);
      }
      return result;
    }
    source = kNoBytes;
  }

  const int32_t version = GameFormatVersion();
  if (!use_version_rule || version >= kFirstUclVersion) {
    result = ExpandUcl(source, source_length, destination, capacity);
  } else if (version == kFirstLzoVersion) {
    result = ExpandLzo(source, source_length, destination, capacity);
  } else if (capacity > kMaxArithmeticCapacity) {
    SDL_SetError("Packed block of %u bytes is too large", capacity);
  } else {
    result.produced = DecodeArithmetic(source, source_length, destination, capacity);
    result.ok = result.produced == capacity;
    result.out_of_room = filled_;
    if (!result.ok) {
      SDL_SetError("Packed block ended after %u of %u bytes", result.produced, capacity);
    }
  }

  if (!result.ok) {
    std::memset(destination, 0, destination_zeroed ? result.produced : capacity);
  }
  return result;
}

int PackedBlockDecoder::InputBit() {
  const int bit = reader_.GetBit();
  if (bit >= 0) {
    return bit;
  }
  // Past the end the code value is taken as a 1 (the end mark) and then
  // zeros, as the encoder left it.
  exhausted_ = true;
  return bit == BitReader::kEndMark ? 1 : 0;
}

void PackedBlockDecoder::StartArithmetic() {
  value_ = 0;
  exhausted_ = false;
  narrow_ = true;
  for (int i = 0; i < kRegisterBits; ++i) {
    value_ = 2 * value_ + static_cast<uint64_t>(InputBit());
  }
}

int PackedBlockDecoder::DecodeBit(const Context& context) {
  // low <= value <= high holds throughout, and the interval stays wider than
  // a quarter of the range after renormalising, so step is never 0 and no
  // register leaves its 62 bits.
  const uint64_t step = (high_ - low_ + 1) / context.total;
  const uint64_t mid = high_ - context.ones * step;
  int bit;
  if (value_ < mid) {
    high_ = mid - 1;
    bit = 0;
  } else {
    low_ = mid;
    bit = 1;
  }
  narrow_ = high_ < kHalf || low_ >= kHalf;

  bool shifted = false;
  for (;;) {
    if (high_ >= kHalf) {
      if (low_ >= kHalf) {
        low_ -= kHalf;
        high_ -= kHalf;
        value_ -= kHalf;
        m_ = 0;
      } else if (low_ >= kQuarter && high_ < kHalf + kQuarter) {
        low_ -= kQuarter;
        high_ -= kQuarter;
        value_ -= kQuarter;
        m_ = 0;
      } else {
        break;
      }
    }
    low_ = 2 * low_;
    high_ = 2 * high_ + 1;
    value_ = 2 * value_ + static_cast<uint64_t>(InputBit());
    shifted = true;
  }

  if (narrow_) {
    if (low_ != 0) {
      m_ = 0;
    } else {
      m_ = m_ == 0 ? 1 : 2;
    }
  } else if (shifted) {
    m_ = 0;
  }
  return bit;
}

uint32_t PackedBlockDecoder::DecodeArithmetic(const uint8_t* source, uint32_t source_length,
                                              uint8_t* destination, uint32_t capacity) {
  filled_ = false;
  if (destination == nullptr || capacity == 0 || capacity > kMaxArithmeticCapacity) {
    return 0;
  }
  reader_.OpenMemory(source, source_length);
  writer_.OpenMemory(destination, capacity);
  for (Context& context : contexts_) {
    context = {1, 2};
  }
  node_ = 0;
  StartArithmetic();

  if (exhausted_ && narrow_ && value_ == kHalf) {
    writer_.PutBit(BitWriter::kWriteEnd);
  } else {
    if (value_ >= kHalf) {
      s_ = 0;
    } else {
      s_ = 1;
      value_ += kHalf;
    }
    high_ = kRange - 1;
    low_ = kHalf - 1;
    contexts_[0] = {2, 3};
    m_ = 1;
    node_ = 2;

    // The first output bit is not decoded. The memory sink reports full on
    // the bit that completes its last byte, so the bit limit only guards
    // against a sink that would never say so.
    uint32_t bit = 1;
    const uint64_t bit_limit = uint64_t{8} * capacity;
    filled_ = true;
    for (uint64_t written = 0; written < bit_limit; ++written) {
      if (exhausted_ && narrow_ && ((value_ == 0 && m_ == 1) || value_ == kHalf)) {
        filled_ = false;
        break;
      }
      if (writer_.PutBit(static_cast<int>(bit ^ s_)) == BitWriter::kFull) {
        break;
      }
      Context& context = contexts_[node_];
      bit = static_cast<uint32_t>(DecodeBit(context));
      if (bit == 1) {
        ++context.ones;
      }
      ++context.total;
      node_ = 2 * node_ + 1 + (bit ^ s_);
      if (node_ > kLastNode) {
        node_ = 0;
      }
    }
    writer_.PutBit(BitWriter::kWriteEnd);
  }

  reader_.Reset();
  writer_.Reset();
  return static_cast<uint32_t>(std::min<uint64_t>(writer_.ByteCount(), capacity));
}
