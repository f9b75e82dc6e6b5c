// The arithmetic behind the machine's instruction families, written once.
//
// Every integer family computes on the 32-bit first word of its cells and
// wraps; the families differ only in whether division, remainder,
// comparisons, right shift and the conversion to double read the word as
// signed. One template, instantiated for signed and unsigned words, gives
// all five families (int, long and long long signed; unsigned and unsigned
// long unsigned). Nothing here traps on the host: a division by 0 leaves the
// left operand, and INT_MIN / -1 is INT_MIN.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace machine_ops {

inline constexpr uint32_t kSignBit = 0x80000000u;

template <bool Signed>
struct IntegerFamily {
  using Word = std::conditional_t<Signed, int32_t, uint32_t>;

  static constexpr Word read(uint32_t bits) { return static_cast<Word>(bits); }

  static constexpr uint32_t divide(uint32_t left, uint32_t right) {
    if (right == 0) return left;
    if constexpr (Signed) {
      // The one signed quotient that does not fit: it wraps to itself.
      if (left == kSignBit && right == 0xffffffffu) return left;
    }
    return static_cast<uint32_t>(read(left) / read(right));
  }

  static constexpr uint32_t remainder(uint32_t left, uint32_t right) {
    if (right == 0) return left;
    if constexpr (Signed) {
      if (right == 0xffffffffu) return 0;
    }
    return static_cast<uint32_t>(read(left) % read(right));
  }

  static constexpr uint32_t less(uint32_t left, uint32_t right) { return read(left) < read(right); }
  static constexpr uint32_t lessEqual(uint32_t left, uint32_t right) {
    return read(left) <= read(right);
  }
  static constexpr uint32_t greater(uint32_t left, uint32_t right) {
    return read(left) > read(right);
  }
  static constexpr uint32_t greaterEqual(uint32_t left, uint32_t right) {
    return read(left) >= read(right);
  }

  // The count is the low 8 bits of the right operand. Counts of 32 or more
  // empty an unsigned word and fill a signed one with its sign bit.
  static constexpr uint32_t shiftRight(uint32_t left, uint32_t right) {
    uint32_t count = right & 0xffu;
    if constexpr (Signed) {
      if (count >= 32) count = 31;
      return static_cast<uint32_t>(read(left) >> count);
    } else {
      return count >= 32 ? 0u : left >> count;
    }
  }

  static constexpr double toDouble(uint32_t bits) { return static_cast<double>(read(bits)); }
};

constexpr uint32_t shiftLeft(uint32_t left, uint32_t right) {
  const uint32_t count = right & 0xffu;
  return count >= 32 ? 0u : left << count;
}

// A double as the 32-bit word of an integer target: truncated toward zero
// into 64 bits (NaN is 0, values past the 64-bit range saturate), then the
// low word. That is C's result for every value the target can hold, and a
// defined one for every other.
inline uint32_t truncateToWord(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value >= kTwoTo63) return static_cast<uint32_t>(std::numeric_limits<int64_t>::max());
  if (value < -kTwoTo63) return static_cast<uint32_t>(std::numeric_limits<int64_t>::min());
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

}  // namespace machine_ops
