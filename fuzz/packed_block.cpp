// Expands hostile packed blocks by every method.
//
// Input: one selector byte (bits 0-4 the format version, bit 5 set: without
// the version rule, bit 6 set: pack the rest first and expect it back), two
// bytes of capacity (little-endian, so at most 64 KiB - 1), then the source.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "tools/packed_blocks.h"
#include "utils/decoder.h"
#include "utils/game_data.h"

namespace {

constexpr uint8_t kVersionBits = 0x1F;
constexpr uint8_t kWithoutRule = 0x20;
constexpr uint8_t kRoundTrip = 0x40;
constexpr size_t kHeaderSize = 3;

void Check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// A block packed by the method that the decoder will pick must come back
// whole.
void ExpectRoundTrip(int32_t packing_version, bool use_version_rule, const uint8_t* data,
                     size_t size) {
  std::optional<std::vector<uint8_t>> packed = PackBlock(packing_version, data, size);
  Check(packed.has_value());
  std::vector<uint8_t> expanded(size);
  PackedBlockDecoder decoder;
  const DecodeResult result =
      decoder.Decode(packed->data(), static_cast<uint32_t>(packed->size()), expanded.data(),
                     static_cast<uint32_t>(size), use_version_rule);
  Check(result.ok && result.produced == size);
  Check(size == 0 || std::memcmp(expanded.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) {
    return 0;
  }
  const uint8_t selector = data[0];
  const int32_t version = selector & kVersionBits;
  const bool use_version_rule = (selector & kWithoutRule) == 0;
  const uint32_t capacity = static_cast<uint32_t>(data[1]) | (static_cast<uint32_t>(data[2]) << 8);
  const uint8_t* source = data + kHeaderSize;
  const size_t source_length = size - kHeaderSize;
  SetGameFormatVersion(version);

  if ((selector & kRoundTrip) != 0) {
    if (!use_version_rule || version >= kFirstUclVersion) {
      ExpectRoundTrip(kFirstUclVersion, use_version_rule, source, source_length);
      return 0;
    }
    if (version == kFirstLzoVersion) {
      ExpectRoundTrip(kFirstLzoVersion, use_version_rule, source, source_length);
      return 0;
    }
    // No packer for the arithmetic coder: expand the bytes as they are.
  }

  // Exactly capacity bytes, so that the sanitizer sees any write past them;
  // marked, so that a failure shows whether it cleared them all.
  std::vector<uint8_t> destination(capacity, 0xA5);
  PackedBlockDecoder decoder;
  const DecodeResult result = decoder.Decode(source, static_cast<uint32_t>(source_length),
                                             destination.data(), capacity, use_version_rule);
  if (result.ok) {
    Check(result.produced == capacity);
  } else {
    for (uint8_t byte : destination) {
      Check(byte == 0);
    }
  }

  // Into a zeroed destination: the same outcome, and after a failure the
  // clearing of only what was written leaves it all zero again.
  std::vector<uint8_t> zeroed(capacity, 0);
  PackedBlockDecoder again;
  const DecodeResult into = again.DecodeIntoZeroed(source, static_cast<uint32_t>(source_length),
                                                   zeroed.data(), capacity, use_version_rule);
  Check(into.ok == result.ok && into.produced == result.produced &&
        into.out_of_room == result.out_of_room);
  if (into.ok) {
    Check(zeroed == destination);
  } else {
    for (uint8_t byte : zeroed) {
      Check(byte == 0);
    }
  }
  return 0;
}
