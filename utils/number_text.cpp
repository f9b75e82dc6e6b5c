#include "utils/number_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// A double has at most 309 integer digits (DBL_MAX is below 1.8e308).
constexpr int kMaxIntegerDigits = 310;

template <typename Unsigned>
char* UnsignedDigits(Unsigned value, char* buffer, int radix) {
  if (radix < 2 || radix > 36) {
    radix = 10;
  }
  const auto base = static_cast<Unsigned>(radix);
  int count = 0;
  do {
    buffer[count++] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  buffer[count] = '\0';
  ReverseText(buffer);
  return buffer;
}

template <typename Signed, typename Unsigned>
char* SignedDigits(Signed value, char* buffer, int radix) {
  if (radix == 10 && value < 0) {
    buffer[0] = '-';
    // Negating in the unsigned type keeps the magnitude of the smallest value.
    UnsignedDigits(static_cast<Unsigned>(Unsigned(0) - static_cast<Unsigned>(value)), buffer + 1,
                   radix);
    return buffer;
  }
  return UnsignedDigits(static_cast<Unsigned>(value), buffer, radix);
}

// The exact decimal digits of a finite double's magnitude: its integer
// digits, most significant first, then as many fraction digits as asked for.
// A double is m * 2^q with integer m, so the fraction is a binary fraction of
// at most 1074 bits and every one of its decimal digits is exact: no digit
// is guessed from a floating remainder.
class ExactDigits {
public:
  explicit ExactDigits(double x) {
    const uint64_t bits = std::bit_cast<uint64_t>(x) & ~(uint64_t(1) << 63);
    const int biased = static_cast<int>(bits >> 52);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    int exponent = -1074;
    if (biased != 0) {
      mantissa |= uint64_t(1) << 52;
      exponent = biased - 1075;
    }
    zero_ = mantissa == 0;
    if (exponent >= 0) {
      SetIntegerFromShift(mantissa, exponent);
      return;
    }
    fraction_bits_ = -exponent;
    uint64_t integer = 0;
    uint64_t fraction = mantissa;
    if (fraction_bits_ < 64) {
      integer = mantissa >> fraction_bits_;
      fraction = mantissa & ((uint64_t(1) << fraction_bits_) - 1);
    }
    fraction_[0] = static_cast<uint32_t>(fraction);
    fraction_[1] = static_cast<uint32_t>(fraction >> 32);
    if (integer != 0) {
      UnsignedLongToText(static_cast<unsigned long>(integer), integer_, 10);
      integer_count_ = static_cast<int>(std::strlen(integer_));
    }
  }

  bool IsZero() const { return zero_; }
  // 0 when the value is below 1.
  int IntegerDigitCount() const { return integer_count_; }

  // The next digit: the integer digits first, then the fraction digits; 0
  // once the value has no digits left.
  int Next() {
    if (integer_read_ < static_cast<unsigned>(integer_count_)) {
      return integer_[integer_read_++] - '0';
    }
    if (fraction_bits_ == 0) {
      return 0;
    }
    // fraction * 10 < 2^(bits + 4): the digit is the four bits at position
    // bits, and clearing them leaves the next fraction.
    const int words = std::min(fraction_bits_ / 32 + 2, kFractionWords);
    uint64_t carry = 0;
    for (int i = 0; i < words; ++i) {
      const uint64_t product = uint64_t(fraction_[i]) * 10 + carry;
      fraction_[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    const int word = fraction_bits_ / 32;
    const int shift = fraction_bits_ % 32;
    uint64_t high = fraction_[word];
    if (word + 1 < kFractionWords) {
      high |= uint64_t(fraction_[word + 1]) << 32;
      fraction_[word + 1] = 0;
    }
    const int digit = static_cast<int>((high >> shift) & 0xF);
    fraction_[word] &= shift == 0 ? 0u : (uint32_t(1) << shift) - 1;
    return digit;
  }

private:
  // 1074 fraction bits and the four bits of the next digit above them.
  static constexpr int kFractionWords = 36;
  // 53 mantissa bits shifted by up to 971.
  static constexpr int kIntegerWords = 34;

  void SetIntegerFromShift(uint64_t mantissa, int shift) {
    uint32_t words[kIntegerWords] = {};
    const int word = shift / 32;
    const int bit = shift % 32;
    // The mantissa has 53 bits, so shifted by under 32 it spans three words.
    const uint64_t low = mantissa << bit;
    const uint64_t high = bit == 0 ? 0 : mantissa >> (64 - bit);
    words[word] = static_cast<uint32_t>(low);
    words[word + 1] = static_cast<uint32_t>(low >> 32);
    words[word + 2] = static_cast<uint32_t>(high);
    int used = word + 3;
    // Nine digits at a time, lowest first, by long division by 10^9.
    int count = 0;
    while (used > 0) {
      uint64_t remainder = 0;
      for (int i = used - 1; i >= 0; --i) {
        const uint64_t part = (remainder << 32) | words[i];
        words[i] = static_cast<uint32_t>(part / 1000000000u);
        remainder = part % 1000000000u;
      }
      while (used > 0 && words[used - 1] == 0) {
        --used;
      }
      for (int i = 0; i < 9 && count < kMaxIntegerDigits; ++i) {
        integer_[count++] = static_cast<char>('0' + remainder % 10);
        remainder /= 10;
      }
    }
    while (count > 1 && integer_[count - 1] == '0') {
      --count;
    }
    integer_[count] = '\0';
    ReverseText(integer_);
    integer_count_ = zero_ ? 0 : count;
  }

  char integer_[kMaxIntegerDigits + 1] = {};
  int integer_count_ = 0;
  unsigned integer_read_ = 0;
  uint32_t fraction_[kFractionWords] = {};
  int fraction_bits_ = 0;  // the fraction is fraction_ / 2^fraction_bits_
  bool zero_ = false;
};

// Appends to a text of bounded size; nothing past the capacity is stored.
struct TextBuilder {
  char* text;
  int capacity;
  int length = 0;

  void Put(char ch) {
    if (length < capacity) {
      text[length++] = ch;
    }
  }
  void Put(const char* chars, int count) {
    for (int i = 0; i < count; ++i) {
      Put(chars[i]);
    }
  }
};

// Removes trailing zeros of the fraction, then a point left at the end.
// Integer digits are never removed: a text without a point is left alone.
void StripFraction(TextBuilder& out, int point) {
  if (point < 0) {
    return;
  }
  while (out.length > point + 1 && out.text[out.length - 1] == '0') {
    --out.length;
  }
  if (out.length == point + 1) {
    --out.length;
  }
}

void FixedText(ExactDigits& digits, int precision, bool strip, TextBuilder& out) {
  // The digit text: every integer digit (a lone '0' below 1), the precision's
  // fraction digits, and one more that only decides the rounding.
  int integer_count = std::max(digits.IntegerDigitCount(), 1);
  // Room for the sign, a carry into a new leading digit, the point and the NUL.
  precision = std::min(precision, static_cast<int>(kDoubleTextCapacity) - 4 - integer_count);
  int kept = integer_count + precision;
  char text[kDoubleTextCapacity + 1];
  int at = 0;
  if (digits.IntegerDigitCount() == 0) {
    text[at++] = '0';
  }
  while (at <= kept) {
    text[at++] = static_cast<char>('0' + digits.Next());
  }
  text[at] = '\0';
  if (RoundDigitText(text, kept + 1) == 0) {
    std::memmove(text + 1, text, static_cast<size_t>(kept));
    text[0] = '1';
    ++kept;
    ++integer_count;
  }
  out.Put(text, integer_count);
  if (precision > 0) {
    const int point = out.length;
    out.Put('.');
    out.Put(text + integer_count, precision);
    if (strip) {
      StripFraction(out, point);
    }
  }
}

void ExponentText(ExactDigits& digits, int precision, char letter, bool strip, TextBuilder& out) {
  // Room for the sign, the first digit, the point, "e+308" and the NUL.
  precision = std::min(precision, static_cast<int>(kDoubleTextCapacity) - 9);
  const int kept = precision + 1;
  char text[kDoubleTextCapacity + 1];
  int exponent = 0;
  int first = 0;
  if (!digits.IsZero()) {
    if (digits.IntegerDigitCount() > 0) {
      exponent = digits.IntegerDigitCount() - 1;
      first = digits.Next();
    } else {
      // The smallest denormal has 323 zeros after the point; the bound only
      // guards the loop.
      exponent = -1;
      first = digits.Next();
      while (first == 0 && exponent > -1100) {
        --exponent;
        first = digits.Next();
      }
    }
  }
  text[0] = static_cast<char>('0' + first);
  for (int at = 1; at <= kept; ++at) {
    text[at] = static_cast<char>('0' + digits.Next());
  }
  text[kept + 1] = '\0';
  // After a carry past the first digit every kept digit is '0': the mantissa
  // becomes 1 followed by the same number of digits, one power higher.
  if (RoundDigitText(text, kept + 1) == 0) {
    text[0] = '1';
    ++exponent;
  }
  out.Put(text[0]);
  if (precision > 0) {
    const int point = out.length;
    out.Put('.');
    out.Put(text + 1, precision);
    if (strip) {
      StripFraction(out, point);
    }
  }
  out.Put(letter);
  out.Put(exponent < 0 ? '-' : '+');
  char magnitude[kIntegerTextCapacity];
  IntToText(exponent < 0 ? -exponent : exponent, magnitude, 10);
  if (magnitude[1] == '\0') {
    out.Put('0');
  }
  out.Put(magnitude, static_cast<int>(std::strlen(magnitude)));
}

}  // namespace

char* UnsignedToText(uint32_t value, char* buffer, int radix) {
  return UnsignedDigits(value, buffer, radix);
}

char* UnsignedLongToText(unsigned long value, char* buffer, int radix) {
  return UnsignedDigits(value, buffer, radix);
}

char* IntToText(int32_t value, char* buffer, int radix) {
  return SignedDigits<int32_t, uint32_t>(value, buffer, radix);
}

char* LongToText(long value, char* buffer, int radix) {
  return SignedDigits<long, unsigned long>(value, buffer, radix);
}

char* DoubleToText(double value, char* buffer, size_t capacity, int precision, char conversion,
                   bool strip) {
  if (capacity == 0) {
    return buffer;
  }
  char text[kDoubleTextCapacity];
  TextBuilder out{text, static_cast<int>(kDoubleTextCapacity) - 1};
  if (std::isnan(value)) {
    out.Put("nan", 3);
  } else {
    // A negative zero is not below zero and prints without a sign.
    if (value < 0) {
      out.Put('-');
      value = -value;
    }
    if (std::isinf(value)) {
      out.Put("inf", 3);
    } else {
      ExactDigits digits(value);
      precision = std::max(precision, 0);
      if (conversion == 'e' || conversion == 'E') {
        ExponentText(digits, precision, conversion, strip, out);
      } else {
        FixedText(digits, precision, strip, out);
      }
    }
  }
  const size_t length = std::min(static_cast<size_t>(out.length), capacity - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}

int DecimalExponent(double x) {
  if (!std::isfinite(x)) {
    return 0;
  }
  ExactDigits digits(x);
  if (digits.IsZero()) {
    return 0;
  }
  if (digits.IntegerDigitCount() > 0) {
    return digits.IntegerDigitCount() - 1;
  }
  int exponent = -1;
  while (digits.Next() == 0 && exponent > -1100) {
    --exponent;
  }
  return exponent;
}

void ReverseText(char* text) {
  size_t low = 0;
  size_t high = std::strlen(text);
  while (high > low + 1) {
    --high;
    std::swap(text[low], text[high]);
    ++low;
  }
}

int RoundDigitText(char* digits, int position) {
  if (position <= 0 || digits[position - 1] <= '4') {
    return 1;
  }
  digits[position - 1] = '0';
  for (int i = position - 2; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return 1;
    }
    digits[i] = '0';
  }
  return 0;
}
