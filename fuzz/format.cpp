// Formats a fuzzed format string with fixed script arguments into a bounded
// buffer. The first byte picks the buffer's capacity, the next eight bytes
// are the double every floating conversion reads, the rest is the format.
// Every area the arguments point into is an exactly sized heap block, so
// AddressSanitizer reports any read or write outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "utils/format.h"

namespace {

class FixedArguments : public FormatArguments {
public:
  FixedArguments(double number, const char* text, size_t text_size, unsigned char* target,
                 size_t target_size)
      : number_(number) {
    const auto text_start = reinterpret_cast<uintptr_t>(text);
    const auto target_start = reinterpret_cast<uintptr_t>(target);
    pointers_[0] = {text_start, text_start, text_start + text_size, false};
    pointers_[1] = {text_start + 2, text_start, text_start + text_size,
                    false};  // inside, no NUL ahead
    pointers_[2] = {target_start, target_start, target_start + target_size, false};
    pointers_[3] = {target_start + target_size - 3, target_start, target_start + target_size,
                    false};  // too short
    pointers_[4] = {text_start + text_size, text_start, text_start + text_size,
                    false};  // at the end
    pointers_[5] = {0, 0, 0, false};
  }

  int32_t Count() const override { return 24; }
  uint32_t Word(int32_t index) const override {
    static constexpr uint32_t kWords[] = {0,  1,           0xFFFFFFFFu, 0x80000000u,
                                          42, 0x7FFFFFFFu, 'A',         255};
    return kWords[static_cast<size_t>(index) % (sizeof kWords / sizeof kWords[0])];
  }
  double Double(int32_t index) const override { return index % 2 == 0 ? number_ : -1e300; }
  FormatPointer Pointer(int32_t index) const override {
    return pointers_[static_cast<size_t>(index) % 6];
  }

private:
  double number_;
  FormatPointer pointers_[6];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) {
    return 0;
  }
  const size_t capacity = data[0];
  double number;
  std::memcpy(&number, data + 1, sizeof number);
  const std::string format(reinterpret_cast<const char*>(data + 9), size - 9);

  // A text without a NUL, and a target for %n; both exactly sized.
  constexpr size_t kTextSize = 5;
  constexpr size_t kTargetSize = 8;
  std::unique_ptr<char[]> text(new char[kTextSize]{'s', 'c', 'r', 'i', 'p'});
  std::unique_ptr<unsigned char[]> target(new unsigned char[kTargetSize]());
  FixedArguments args(number, text.get(), kTextSize, target.get(), kTargetSize);

  std::unique_ptr<char[]> buffer(capacity == 0 ? nullptr : new char[capacity]);
  if (capacity > 0) {
    std::memset(buffer.get(), '#', capacity);
  }
  BoundedBuffer sink{buffer.get(), capacity, 0};
  const int count = formatOutput(AppendToBoundedBuffer, &sink, format.c_str(), args);
  if (count < 0 || static_cast<size_t>(count) != sink.count) {
    __builtin_trap();
  }
  // Anything stored is terminated within the buffer. A buffer of one byte
  // stores no character and so is left as it was.
  if (capacity > 1 && sink.count > 0 && std::memchr(buffer.get(), '\0', capacity) == nullptr) {
    __builtin_trap();
  }
  return 0;
}
