// Scans fuzzed input with a fuzzed format. The first byte picks the room of
// every destination (0 to 15 bytes), the second the format's length; the
// format follows and the rest is the input. The input and each destination
// are exactly sized heap blocks, so AddressSanitizer reports any read or
// write outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "script/format_input.h"

namespace {

// The input without a NUL: the source stops at its length.
class BlockSource final : public ScanSource {
public:
  BlockSource(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  int32_t Get() override { return position_ < size_ ? bytes_[position_++] : -1; }
  void GiveBack(int32_t ch) override {
    if (ch != -1) {
      if (position_ == 0) __builtin_trap();  // gave back more than it got
      --position_;
    }
  }

private:
  const unsigned char* bytes_;
  size_t size_;
  size_t position_ = 0;
};

class SizedDestinations final : public ScanArguments {
public:
  explicit SizedDestinations(size_t room) : room_(room) {
    for (auto& block : blocks_) block.reset(new unsigned char[room == 0 ? 1 : room]);
  }
  bool Available() const override { return next_ < kCount; }
  uint64_t Room() const override { return Available() ? room_ : 0; }
  bool Store(const void* bytes, uint64_t size) override {
    if (!Available()) __builtin_trap();  // stored without asking
    const size_t index = next_++;
    if (size > room_) return false;
    std::memcpy(blocks_[index].get(), bytes, size_t(size));
    return true;
  }

private:
  static constexpr size_t kCount = 8;
  size_t room_;
  size_t next_ = 0;
  std::unique_ptr<unsigned char[]> blocks_[kCount];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t room = data[0] % 16;
  const size_t formatLength = std::min<size_t>(data[1], size - 2);
  const std::string format(reinterpret_cast<const char*>(data + 2), formatLength);
  const size_t inputSize = size - 2 - formatLength;
  std::unique_ptr<unsigned char[]> input(new unsigned char[inputSize == 0 ? 1 : inputSize]);
  if (inputSize > 0) std::memcpy(input.get(), data + 2 + formatLength, inputSize);

  BlockSource source(input.get(), inputSize);
  SizedDestinations destinations(room);
  const int32_t fields = formatInput(source, format.c_str(), destinations);
  if (fields < -1 || fields > int32_t(format.size())) __builtin_trap();
  return 0;
}
