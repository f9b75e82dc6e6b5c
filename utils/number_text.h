// Number-to-text conversion behind the formatted-output engine.
//
// The integer routines write into a caller's buffer that holds at least
// kIntegerTextCapacity characters (the binary digits of a 64-bit value, a
// sign and the NUL). The floating routine takes its buffer's capacity and
// never writes past it.
#pragma once

#include <cstddef>
#include <cstdint>

// Enough for any integer text: 64 binary digits, a sign and the NUL.
inline constexpr size_t kIntegerTextCapacity = 66;

// The longest floating text DoubleToText builds, NUL included. A precision
// whose text would not fit is lowered to the largest that fits, so the text
// is still rounded once and keeps its exponent. Every double fits under 'f'
// with a precision of at least 190, and under 'e' with one of at least 500.
inline constexpr size_t kDoubleTextCapacity = 512;

// Digits of a radix from 2 to 36, lowest digit first, then reversed; a radix
// outside that range counts as 10. Each returns the buffer.
char* UnsignedToText(uint32_t value, char* buffer, int radix);
char* UnsignedLongToText(unsigned long value, char* buffer, int radix);

// A negative value in radix 10 is '-' and the digits of its magnitude; in any
// other radix the digits of the value's unsigned bit pattern, without a sign.
char* IntToText(int32_t value, char* buffer, int radix);
char* LongToText(long value, char* buffer, int radix);

// The text of a double under conversion 'f', 'e' or 'E' (any other counts as
// 'f') with precision fraction digits (a negative precision counts as 0).
// Digits are those of the exact binary value, rounded once at the last kept
// digit with an exact half rounding up. Non-finite values give "inf", "-inf"
// and "nan". With strip, trailing zeros of the fraction and then a trailing
// point are removed. Writes at most capacity - 1 characters and a NUL (a
// longer text is cut); returns the buffer.
char* DoubleToText(double value, char* buffer, size_t capacity, int precision, char conversion,
                   bool strip);

// The power of ten of the first significant digit of the exact value of x
// (floor of log10 |x|); 0 for zero and for non-finite values.
int DecimalExponent(double x);

// Reverses a NUL-terminated text in place.
void ReverseText(char* text);

// Rounds the digit text at position: when the digit at position - 1 is above
// '4' it becomes '0' and 1 is carried back through the '9's before it.
// Returns 0 when the carry ran past the first digit (every digit before the
// position is then '0' and the caller puts the leading '1'), else 1. A
// position of 0 or less changes nothing.
int RoundDigitText(char* digits, int position);
