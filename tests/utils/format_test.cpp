/*
 * Checks number-to-text conversion and the format engine by running tables of inputs against exact
 * expected text. The engine is entered two ways: with C varargs, where `l` widens an integer to 64
 * bits, and with a FormatArguments object, where integers are 32-bit words and pointers carry the
 * bounds of their area. Both ways end in one text plus a count of the characters produced, and
 * that count keeps growing when a bounded buffer has no more room. Guard bytes and exactly sized
 * heap blocks around the buffers show reads or writes that leave their range. The expected values
 * assume a 64-bit long.
 */
#include "utils/format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "utils/number_text.h"

namespace {

// The engine form into a buffer far larger than any row needs; the result
// count must match what was stored.
std::string Engine(const char* format, ...) {
  // Shared by all calls and overwritten by the next one, which is why the text is returned as a
  // std::string copy.
  static char buffer[70000];
  va_list args;
  va_start(args, format);
  const int count = EngineVsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // The count covers the whole text, so it equals the stored length only if nothing was cut and no
  // NUL was written in the middle.
  EXPECT_EQ(static_cast<size_t>(count), std::strlen(buffer)) << format;
  return buffer;
}

// ---------------------------------------------------------------------------
// Number text

TEST(NumberText, IntegersInEveryRadix) {
  // The value is held as a long so one table serves both widths; is_long and is_signed together
  // select one of the four conversion functions.
  struct Row {
    const char* name;
    long value;
    bool is_long;
    bool is_signed;
    int radix;
    const char* expected;
  } rows[] = {
      {"zero", 0, false, true, 10, "0"},
      {"negative decimal", -42, false, true, 10, "-42"},
      {"smallest int", INT_MIN, false, true, 10, "-2147483648"},
      {"negative octal is the bit pattern", -8, false, true, 8, "37777777770"},
      {"negative hex is the bit pattern", -1, false, true, 16, "ffffffff"},
      {"binary", 5, false, false, 2, "101"},
      {"radix 36", 35, false, false, 36, "z"},
      {"unsigned top bit", static_cast<long>(0x80000000u), false, false, 10, "2147483648"},
      {"radix out of range counts as 10", 123, false, false, 99, "123"},
      {"radix 1 counts as 10", 77, false, true, 1, "77"},
      {"smallest long", LONG_MIN, true, true, 10, "-9223372036854775808"},
      {"negative long octal", -8, true, true, 8, "1777777777777777777770"},
      {"long binary of all ones", -1, true, false, 2,
       "1111111111111111111111111111111111111111111111111111111111111111"},
  };
  for (const Row& row : rows) {
    // The widest row, 64 binary digits, needs 65 bytes with its NUL, so kIntegerTextCapacity may
    // not drop below that.
    char buffer[kIntegerTextCapacity];
    if (row.is_long && row.is_signed) {
      LongToText(row.value, buffer, row.radix);
    } else if (row.is_long) {
      UnsignedLongToText(static_cast<unsigned long>(row.value), buffer, row.radix);
    } else if (row.is_signed) {
      // The narrowing cast makes radix 8 and 16 show a 32-bit pattern: -8 becomes 0xFFFFFFF8,
      // eleven octal digits, while the long row for -8 yields twenty-two.
      IntToText(static_cast<int32_t>(row.value), buffer, row.radix);
    } else {
      UnsignedToText(static_cast<uint32_t>(row.value), buffer, row.radix);
    }
    EXPECT_STREQ(buffer, row.expected) << row.name;
  }
}

// The reversal is in place, so the rows cover the empty text and both even and odd lengths, where
// the middle character has to stay put.
TEST(NumberText, ReverseText) {
  const char* rows[][2] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"abcd", "dcba"}};
  for (const auto& row : rows) {
    char text[8];
    std::strcpy(text, row[0]);
    ReverseText(text);
    EXPECT_STREQ(text, row[1]) << row[0];
  }
}

// The position counts from 1 and names the digit that decides the rounding. In "12961" at position
// 4 that digit is 6: it becomes 0, the 9 before it turns to 0 and carries, and the 2 becomes 3,
// giving "13001". A digit below 5 is left as it is. Result 0 means the carry ran out of the first
// digit, as in "9995", so a caller has to supply the leading 1 itself.
TEST(NumberText, RoundDigitText) {
  struct Row {
    const char* name;
    const char* digits;
    int position;
    const char* expected;
    int result;
  } rows[] = {
      {"four rounds down", "1234", 4, "1234", 1},
      {"five rounds up", "1235", 4, "1240", 1},
      {"carry through nines", "1995", 4, "2000", 1},
      {"carry past the first digit", "9995", 4, "0000", 0},
      {"lone extra digit carries past", "7", 1, "0", 0},
      {"position zero changes nothing", "99", 0, "99", 1},
      {"negative position changes nothing", "99", -2, "99", 1},
      {"digits after the position stay", "12961", 4, "13001", 1},
  };
  for (const Row& row : rows) {
    char digits[16];
    std::strcpy(digits, row.digits);
    EXPECT_EQ(RoundDigitText(digits, row.position), row.result) << row.name;
    EXPECT_STREQ(digits, row.expected) << row.name;
  }
}

// Exact halves round away from zero (2.5 gives 3, 0.125 gives 0.13), unlike the round-to-even of
// the C library. The sign follows the value being below zero, not the sign bit: -0.01 keeps its
// minus after rounding to "-0.0", but negative zero and a negative NaN print without one.
// Stripping removes only zeros after a point, so "100" printed at precision 0 keeps its zeros.
TEST(NumberText, DoubleToText) {
  struct Row {
    const char* name;
    double value;
    int precision;
    char conversion;
    bool strip;
    const char* expected;
  } rows[] = {
      {"fixed", 3.14159, 3, 'f', false, "3.142"},
      {"below one", 0.5, 2, 'f', false, "0.50"},
      {"carry into a new integer digit", 99.96, 1, 'f', false, "100.0"},
      {"carry from the leading zero", 0.96, 1, 'f', false, "1.0"},
      {"precision zero has no point", 2.5, 0, 'f', false, "3"},
      {"negative precision counts as zero", 7.25, -4, 'f', false, "7"},
      {"exact half rounds up", 0.125, 2, 'f', false, "0.13"},
      {"below the half rounds down", 1.005, 2, 'f', false, "1.00"},  // 1.00499999999999989...
      {"negative", -1.5, 1, 'f', false, "-1.5"},
      {"negative rounding to zero keeps its sign", -0.01, 1, 'f', false, "-0.0"},
      {"negative zero has no sign", -0.0, 1, 'f', false, "0.0"},
      {"exponent", 12345.678, 6, 'e', false, "1.234568e+04"},
      {"exponent of a small value", 0.00012345, 2, 'e', false, "1.23e-04"},
      {"exponent carry keeps the digit count", 999.6, 2, 'e', false, "1.00e+03"},
      {"exponent carry below one", 0.99999996, 6, 'e', false, "1.000000e+00"},
      {"exponent carry to e-01", 0.099999996, 6, 'e', false, "1.000000e-01"},
      {"upper-case exponent", 1.5, 1, 'E', false, "1.5E+00"},
      {"three-digit exponent", 1e300, 3, 'e', false, "1.000e+300"},
      {"largest double", DBL_MAX, 6, 'e', false, "1.797693e+308"},
      {"smallest denormal", 4.9406564584124654e-324, 6, 'e', false, "4.940656e-324"},
      {"zero under e", 0.0, 6, 'e', false, "0.000000e+00"},
      {"strip the fraction", 0.000100, 6, 'f', true, "0.0001"},
      {"strip a bare point", 100.0, 6, 'f', true, "100"},
      {"strip keeps integer zeros", 100.0, 0, 'f', true, "100"},
      {"strip under e", 1e6, 6, 'e', true, "1e+06"},
      {"infinity", HUGE_VAL, 6, 'f', false, "inf"},
      {"negative infinity", -HUGE_VAL, 6, 'e', false, "-inf"},
      {"not a number", std::nan(""), 6, 'f', false, "nan"},
      {"negative not a number", -std::nan(""), 6, 'E', false, "nan"},
  };
  for (const Row& row : rows) {
    char buffer[kDoubleTextCapacity];
    // The returned pointer is what gets compared, so the function must hand back the start of the
    // text it wrote.
    EXPECT_STREQ(
        DoubleToText(row.value, buffer, sizeof buffer, row.precision, row.conversion, row.strip),
        row.expected)
        << row.name;
  }
}

// A text longer than the buffer is cut at the buffer's end; guard bytes on
// both sides stay untouched.
TEST(NumberText, DoubleToTextNeverPassesItsCapacity) {
  // The capacity includes the NUL: with 5, the text of 1e300 is cut to "1000". The cut is by
  // characters alone, so it may fall inside a number or before an exponent.
  struct Row {
    double value;
    int precision;
    char conversion;
    size_t capacity;
    const char* expected;
  } rows[] = {
      {1e300, 0, 'f', 5, "1000"}, {3.14159, 4, 'f', 4, "3.1"}, {-1.5, 3, 'e', 3, "-1"},
      {HUGE_VAL, 6, 'f', 2, "i"}, {1.0, 6, 'f', 1, ""},
  };
  for (const Row& row : rows) {
    // The text starts at offset 4, leaving four guard bytes in front; the largest capacity here is
    // 5, so at least seven more follow it.
    char area[16];
    std::memset(area, '#', sizeof area);
    DoubleToText(row.value, area + 4, row.capacity, row.precision, row.conversion, false);
    EXPECT_STREQ(area + 4, row.expected) << row.value;
    for (size_t i = 0; i < sizeof area; ++i) {
      if (i < 4 || i >= 4 + row.capacity) {
        EXPECT_EQ(area[i], '#') << row.value << " byte " << i;
      }
    }
  }
  char untouched = '#';
  // With capacity 0 there is no room even for the NUL, so nothing at all may be written.
  DoubleToText(1.0, &untouched, 0, 6, 'f', false);
  EXPECT_EQ(untouched, '#');
}

// A precision that can't fit is reduced instead of letting the text be cut at the end. The length
// has to land within 16 characters of the capacity, so the reduction may not throw away much more
// than it must.
TEST(NumberText, HugePrecisionIsLoweredToFit) {
  char buffer[kDoubleTextCapacity];
  DoubleToText(0.1, buffer, sizeof buffer, 100000, 'f', false);
  EXPECT_LE(std::strlen(buffer), kDoubleTextCapacity - 1);
  EXPECT_GE(std::strlen(buffer), kDoubleTextCapacity - 16);
  // These are the true digits of the double nearest 0.1. A conversion that stopped after 17
  // significant digits and filled up with zeros would miss the 555.
  EXPECT_EQ(std::string(buffer, 22), "0.10000000000000000555");

  // The exponent survives: the mantissa loses digits, not the e+300.
  DoubleToText(1e300, buffer, sizeof buffer, 100000, 'e', false);
  EXPECT_LE(std::strlen(buffer), kDoubleTextCapacity - 1);
  EXPECT_EQ(std::string(buffer, 4), "1.00");
  EXPECT_EQ(std::string(buffer + std::strlen(buffer) - 5), "e+300");

  // Every integer digit of the largest double stays under f.
  DoubleToText(DBL_MAX, buffer, sizeof buffer, 100000, 'f', false);
  // The largest double has 309 integer digits, so the point sits at index 309; a lost digit would
  // move it, and a missing point would give npos.
  EXPECT_EQ(std::string(buffer).find('.'), 309u);
}

// The exponent is that of the leading digit of the unrounded magnitude: 9.999 gives 0 even though
// printing it with few digits would carry to 10. The sign is ignored, and zero and infinity, which
// have no such digit, give 0.
TEST(NumberText, DecimalExponent) {
  struct Row {
    double value;
    int expected;
  } rows[] = {
      {0.0, 0},         {1.0, 0},       {9.999, 0},
      {10.0, 1},        {1e6, 6},       {-1e6, 6},
      {0.0001, -4},  // stored just above 1e-4
      {0.00009999, -5}, {DBL_MAX, 308}, {4.9406564584124654e-324, -324},
      {HUGE_VAL, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DecimalExponent(row.value), row.expected) << row.value;
  }
}

// Every digit is exact and rounded once: against the C library's exact
// conversion. Random values are never exact halves at these precisions,
// where the library would round to even and the engine rounds up.
TEST(NumberText, FloatingDigitsMatchAnExactConversion) {
  // The fixed seed makes a failing value come back on the next run. Reinterpreting random bits as
  // a double spreads the values over the whole exponent range, denormals included, which drawing
  // from a numeric interval would not.
  std::mt19937_64 random(20240611);
  int compared = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) {
      continue;
    }
    // Gives precisions from 0 to 24, past the 17 digits that identify a double, so the exact tail
    // is compared as well.
    const int precision = static_cast<int>(random() % 25);
    const bool exponent_form = (trial % 2) == 0 || std::fabs(value) >= 1e150;
    // Small values under f round to zeros only; scale them into view.
    if (!exponent_form && std::fabs(value) < 1e-20) {
      // Scaling by a power of two keeps the mantissa bits of a normal value. The smallest
      // denormal, 2^-1074, becomes 2^26 with the 1100 shift, while a value near 2^-70 becomes
      // about 2^-10 with the 60 shift. A value just under 2^-100 lands near 2^1000, so f texts of
      // about 300 integer digits occur too and the buffers must hold them.
      value = std::ldexp(value, std::ilogb(value) < -100 ? 1100 : 60);
    }
    char expected[1600];
    std::snprintf(expected, sizeof expected, exponent_form ? "%.*e" : "%.*f", precision, value);
    char actual[kDoubleTextCapacity];
    DoubleToText(value, actual, sizeof actual, precision, exponent_form ? 'e' : 'f', false);
    if (value == 0.0 && std::signbit(value)) {
      continue;  // the C library prints -0
    }
    ++compared;
    if (std::strcmp(expected, actual) != 0) {
      char exact[1600];
      // A precision of 1100 shows the value completely, since a double has at most 1074 digits
      // after the point; with some 300 integer digits that still fits in 1600 bytes.
      std::snprintf(exact, sizeof exact, exponent_form ? "%.*e" : "%.*f", 1100, value);
      ADD_FAILURE() << "value " << exact << " precision " << precision << ": expected " << expected
                    << " got " << actual;
    }
  }
  // Keeps the test from passing emptily: only about one bit pattern in 2048 is not finite, so
  // nearly all 3000 trials should reach the comparison.
  EXPECT_GT(compared, 2500);
}

// ---------------------------------------------------------------------------
// Engine form

TEST(EngineFormat, IntegerTable) {
  // Several rows differ from C printf on purpose of the table. Zero padding goes in front of a
  // minus ("00-42") but behind a requested plus ("+0042"), and with left alignment it goes on the
  // right ("42000"). A precision cuts digits from the end, so "%.2d" of 12345 is "12". The `|`
  // flag centres, with the odd space on the right.
  struct Row {
    const char* format;
    int value;
    const char* expected;
  } rows[] = {
      {"%5d", 42, "   42"},
      {"%-5d|", 42, "42   |"},
      {"%+d", 5, "+5"},
      {"%+d", -5, "-5"},
      {"%05d", -42, "00-42"},
      {"%5.3d", 7, "00007"},
      {"%.5d", 7, "00007"},
      {"%.2d", 12345, "12"},
      {"%+.2d", 12345, "+12"},
      {"%|6d", 42, "  42  "},
      {"%|5d", 42, " 42  "},
      {"%#x", 255, "0xff"},
      {"%#X", 255, "0XFF"},
      {"%x", -1, "ffffffff"},
      {"%u", -1, "4294967295"},
      {"%b", 5, "101"},
      {"%05b", 5, "00101"},
      {"%.2b", 5, "10"},
      {"%o", -8, "37777777770"},
      {"%#o", 8, "010"},
      {"%-05d", 42, "42000"},
      {"%+05d", 42, "+0042"},
      {"%+5d", 42, "  +42"},
      {"%+|7d", 42, "  +42  "},
      {"%d", INT_MIN, "-2147483648"},
      {"%hd", 7, "7"},
      {"%c", 'A', "A"},
      {"%3c|", 'A', "  A|"},
      {"[%c]", 0, "[]"},
      {"%", 1, ""},
      {"ab%-5", 1, "ab"},
      {"%y abc", 1, "y abc"},
      {"%5F rest %d", 1, "F rest %d"},
      {"100%% %d", 3, "100% 3"},
  };
  for (const Row& row : rows) {
    // The last rows cover broken formats. An unfinished conversion at the end prints nothing; an
    // unknown letter drops the percent sign and its options, and everything after it is copied as
    // plain text, so the later "%d" in "%5F rest %d" is not converted.
    EXPECT_EQ(Engine(row.format, row.value), row.expected) << row.format;
  }
}

// The `|` flag centres the whole text, while `!` puts the decimal point at the middle of the
// field: in width 10, "3.14", "314.16" and "+3.14" all have it at index 5. Under g the precision
// counts decimals, not significant digits, as "%#g" of 1.5 giving "1.500000" shows. Rounding
// happens once from the exact value: 0.149 at one decimal is 0.1, not 0.15 rounded again to 0.2.
TEST(EngineFormat, FloatingTable) {
  struct Row {
    const char* format;
    double value;
    const char* expected;
  } rows[] = {
      {"%e", 0.0, "0.000000e+00"},
      {"%e", 12345.678, "1.234568e+04"},
      {"%.0f", 2.5, "3"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 1e6, "1e+06"},
      {"%e", 12345678901.0, "1.234568e+10"},
      {"%.1f", 0.149, "0.1"},
      {"%.0f", 2.45, "2"},
      {"%.2e", 999.6, "1.00e+03"},
      {"%8.3f", 3.14159, "   3.142"},
      {"%08.3f", 3.14159, "0003.142"},
      {"%-8.3f|", 3.14159, "3.142   |"},
      {"%.3f", 9.9996, "10.000"},
      {"%.0e", 9.5, "1e+01"},
      {"%f", 1.0 / 3, "0.333333"},
      {"%+f", 1.5, "+1.500000"},
      {"%E", 1.5, "1.500000E+00"},
      {"%g", 0.0, "0"},
      {"%g", 123.456, "123.456"},
      {"%g", 0.00001, "1e-05"},
      {"%G", 0.00001, "1E-05"},
      {"%#g", 1.5, "1.500000"},
      {"%#.0g", 0.5, "0.5"},
      {"%e", 1e300, "1.000000e+300"},
      {"%g", 1e300, "1e+300"},
      {"%|10.2f|", 3.14159, "   3.14   |"},
      {"%!10.2f|", 3.14159, "    3.14  |"},
      {"%!10.2f|", 314.159, "  314.16  |"},
      {"%!+10.2f|", 3.14159, "   +3.14  |"},
      {"%f", HUGE_VAL, "inf"},
      {"%e", -HUGE_VAL, "-inf"},
      {"%g", std::nan(""), "nan"},
      {"%5f|", HUGE_VAL, "  inf|"},
      {"%+f", HUGE_VAL, "+inf"},
      {"%-6e|", std::nan(""), "nan   |"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Engine(row.format, row.value), row.expected) << row.format << " of " << row.value;
  }
}

// The longest text, 1e300 with 40 decimals, has 301 integer digits, a point and the decimals, 342
// characters in all, so an internal buffer sized for ordinary numbers would cut it.
TEST(EngineFormat, HugeFloatingTextsAreWhole) {
  char expected[512];
  std::snprintf(expected, sizeof expected, "%f", 1e300);
  EXPECT_EQ(Engine("%f", 1e300), expected);
  std::snprintf(expected, sizeof expected, "%.40f", 1e300);
  EXPECT_EQ(Engine("%.40f", 1e300), expected);
  std::snprintf(expected, sizeof expected, "%.40f", 0.1);
  EXPECT_EQ(Engine("%.40f", 0.1), expected);
  std::snprintf(expected, sizeof expected, "%.40e", 1e300);
  EXPECT_EQ(Engine("%.40e", 1e300), expected);
}

// A null string counts as empty, and its width is still filled. Zero padding and centring work on
// strings just as on numbers.
TEST(EngineFormat, StringTable) {
  struct Row {
    const char* format;
    const char* value;
    const char* expected;
  } rows[] = {
      {"%s", "abc", "abc"},       {"%.2s", "abc", "ab"},      {"%5s", "abc", "  abc"},
      {"%-5s|", "abc", "abc  |"}, {"%|7s", "abc", "  abc  "}, {"%05s", "abc", "00abc"},
      {"%s|", nullptr, "|"},      {"%3s|", nullptr, "   |"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Engine(row.format, row.value), row.expected) << row.format;
  }
}

TEST(EngineFormat, PrecisionReadsNoFurtherThanItCuts) {
  // Four bytes and no NUL: AddressSanitizer reports a look past them.
  std::unique_ptr<char[]> field(new char[4]{'n', 'a', 'm', 'e'});
  // Precision 4 equals the block size, so the search for the end must test the limit before the
  // byte; one peek at index 4 for a NUL would already be outside.
  EXPECT_EQ(Engine("%.4s|", field.get()), "name|");
  EXPECT_EQ(Engine("%.2s|", field.get()), "na|");
}

// A negative star width means left alignment in its absolute width, and a negative star precision
// means none was given, so f falls back to six decimals and a string is not cut.
TEST(EngineFormat, StarWidthAndPrecision) {
  EXPECT_EQ(Engine("%*d|", 5, 42), "   42|");
  EXPECT_EQ(Engine("%*d|", -5, 42), "42   |");
  EXPECT_EQ(Engine("%.*d|", -1, 12345), "12345|");
  EXPECT_EQ(Engine("%.*d|", 2, 12345), "12|");
  EXPECT_EQ(Engine("%*.*d|", 6, 3, 7), "000007|");
  EXPECT_EQ(Engine("%.*f|", -1, 3.14159), "3.141590|");
  EXPECT_EQ(Engine("%.*s|", -3, "abc"), "abc|");
  // INT_MIN has no positive int counterpart, so plain negation would overflow. The width is
  // limited to kMaxFieldSize, and the extra 1 is the bar after the field.
  EXPECT_EQ(Engine("%*s|", INT_MIN, "a").size(), static_cast<size_t>(kMaxFieldSize) + 1);
}

TEST(EngineFormat, LengthLetters) {
  EXPECT_EQ(Engine("%ld", LONG_MIN), "-9223372036854775808");
  EXPECT_EQ(Engine("%lx", -1L), "ffffffffffffffff");
  EXPECT_EQ(Engine("%lo", -8L), "1777777777777777777770");
  EXPECT_EQ(Engine("%lu", ULONG_MAX), "18446744073709551615");
  // An int and a long in one list: each is read at its own width.
  EXPECT_EQ(Engine("%d %ld %d", 1, 1L << 40, 2), "1 1099511627776 2");
  // A long double occupies a different argument slot than a double, so `L` has to change how the
  // argument is fetched even though the printed text is the same.
  EXPECT_EQ(Engine("%Lf", 1.5L), "1.500000");
  EXPECT_EQ(Engine("%p", reinterpret_cast<void*>(0x1234abcd)), "1234abcd");
}

// The store must match the width named by the length letter; too wide a store overwrites a
// neighbour, too narrow a one leaves old bytes behind.
TEST(EngineFormat, CountStoresAtTheNamedWidth) {
  int count = -1;
  EXPECT_EQ(Engine("abc%n def", &count), "abc def");
  EXPECT_EQ(count, 3);

  // Starting from -1 sets all 64 bits, so a store of only four bytes would leave ones in the other
  // half. The expected 5 also shows that padding is counted.
  long wide = -1;
  Engine("%5d%ln", 1, &wide);
  EXPECT_EQ(wide, 5);

  // The guard directly follows the short, so a four-byte store through `%hn` would change it.
  struct {
    short value;
    short guard;
  } narrow = {-1, 0x5555};
  Engine("ab%hn", &narrow.value);
  EXPECT_EQ(narrow.value, 2);
  EXPECT_EQ(narrow.guard, 0x5555);

  // A null target is skipped without ending the output.
  EXPECT_EQ(Engine("x%ny", static_cast<int*>(nullptr)), "xy");
}

// Filling with 'z' first makes a missing terminator visible: when no character is produced, the
// buffer entries still have to write the NUL.
TEST(EngineFormat, BufferEntriesTerminateAnEmptyOutput) {
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(EngineSprintf(buffer, ""), 0);
  EXPECT_EQ(buffer[0], '\0');

  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(EngineSnprintf(buffer, sizeof buffer, "%s", ""), 0);
  EXPECT_EQ(buffer[0], '\0');

  EXPECT_EQ(EngineSprintf(buffer, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buffer, "12-ab");
}

TEST(EngineFormat, FileEntryWritesEveryCharacter) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(EngineFprintf(file, "%s=%5.1f%%", "fps", 29.97), 10);
  // C requires a repositioning call between writing and reading the same stream; this one also
  // flushes the text and returns to its start.
  std::rewind(file);
  char text[32] = {};
  ASSERT_NE(std::fgets(text, sizeof text, file), nullptr);
  EXPECT_STREQ(text, "fps= 30.0%");
  std::fclose(file);
}

// ---------------------------------------------------------------------------
// Bounded buffer

TEST(BoundedBuffer, StoresAtMostCapacityLessOne) {
  // The return value stays 6 for all capacities, so a caller detects a cut by comparing it with
  // the capacity. Capacity 4 ends exactly between the literal "abc" and the inserted "def", and 7
  // is the first that holds everything with its NUL.
  struct Row {
    size_t capacity;
    const char* stored;
  } rows[] = {{1, ""}, {2, "a"}, {4, "abc"}, {7, "abcdef"}, {8, "abcdef"}, {20, "abcdef"}};
  for (const Row& row : rows) {
    std::vector<char> area(row.capacity + 8, '#');
    char* buffer = area.data() + 4;
    EXPECT_EQ(EngineSnprintf(buffer, row.capacity, "abc%s", "def"), 6) << row.capacity;
    EXPECT_STREQ(buffer, row.stored) << row.capacity;
    for (size_t i = 0; i < area.size(); ++i) {
      if (i < 4 || i >= 4 + row.capacity) {
        EXPECT_EQ(area[i], '#') << "capacity " << row.capacity << " byte " << i;
      }
    }
  }
  char untouched = '#';
  // A capacity of 0 turns the call into a pure measurement: the length is returned and no byte is
  // touched.
  EXPECT_EQ(EngineSnprintf(&untouched, 0, "%d", 12345), 5);
  EXPECT_EQ(untouched, '#');
}

TEST(BoundedBuffer, LongTextsStayInside) {
  // Exactly sized heap blocks, so AddressSanitizer sees any write past them.
  const char* formats[] = {"%e", "%f", "%g", "%.40f", "%.300e", "%400.3f"};
  for (const char* format : formats) {
    std::unique_ptr<char[]> buffer(new char[16]);
    // The same conversion runs again into a large buffer; the short one must return that full
    // length and hold its first 15 characters.
    const int count = EngineSnprintf(buffer.get(), 16, format, 1e300);
    char expected[1024];
    EngineSnprintf(expected, sizeof expected, format, 1e300);
    EXPECT_EQ(static_cast<size_t>(count), std::strlen(expected)) << format;
    EXPECT_EQ(std::string(buffer.get()), std::string(expected).substr(0, 15)) << format;
  }
}

// ---------------------------------------------------------------------------
// Script form

// Arguments as a script call would hand them over: each cell has one word,
// one double and one pointer view, and asking past the count is a fault.
class FakeArguments : public FormatArguments {
public:
  // The views an Add method does not set stay zero, so a formatter reading the wrong view gets 0
  // or a null pointer and the expected text no longer matches.
  struct Cell {
    uint32_t word = 0;
    double number = 0;
    FormatPointer pointer;
  };

  FakeArguments& AddWord(uint32_t word) {
    cells_.push_back({word, 0, {}});
    return *this;
  }
  FakeArguments& AddNumber(double number) {
    cells_.push_back({0, number, {}});
    return *this;
  }
  // The area runs from start up to but not including end. The address may lie outside it, which is
  // how tests present a bad script pointer.
  FakeArguments& AddPointer(const void* address, const void* start, const void* end) {
    cells_.push_back({0, 0, {Address(address), Address(start), Address(end), false}});
    return *this;
  }
  // The flag marks a pointer without a known area, so its bounds span the whole address range and
  // only a NUL ends a string read.
  FakeArguments& AddUnsafe(const void* address) {
    cells_.push_back({0, 0, {Address(address), 0, UINTPTR_MAX, true}});
    return *this;
  }

  int32_t Count() const override { return static_cast<int32_t>(cells_.size()); }
  uint32_t Word(int32_t index) const override { return At(index).word; }
  double Double(int32_t index) const override { return At(index).number; }
  FormatPointer Pointer(int32_t index) const override { return At(index).pointer; }

private:
  static uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
  // Reports a bad index but still returns a valid reference to an empty cell, so the test goes on.
  // The formatter therefore has to compare with Count() before asking; it can't rely on getting a
  // default from here.
  const Cell& At(int32_t index) const {
    if (index < 0 || index >= Count()) {
      ADD_FAILURE() << "argument " << index << " asked for, count " << Count();
      static const Cell none;
      return none;
    }
    return cells_[static_cast<size_t>(index)];
  }

  std::vector<Cell> cells_;
};

std::string Script(const char* format, const FormatArguments& args) {
  // Zeroed because the sink writes no terminator when nothing is appended, and the strlen below
  // needs one.
  char buffer[4096] = {};
  BoundedBuffer sink{buffer, sizeof buffer, 0};
  const int count = formatOutput(AppendToBoundedBuffer, &sink, format, args);
  EXPECT_EQ(static_cast<size_t>(count), sink.count);
  EXPECT_EQ(sink.count, std::strlen(buffer));
  return buffer;
}

// The `l` letter changes nothing here: 0xFFFFFFFF under "%ld" is -1 and under "%lx" has eight
// digits, where the varargs form would read 64 bits.
TEST(ScriptFormat, IntegersAreThirtyTwoBitWords) {
  struct Row {
    const char* format;
    uint32_t word;
    const char* expected;
  } rows[] = {
      {"%d", 0xFFFFFFFFu, "-1"},
      {"%ld", 0xFFFFFFFFu, "-1"},
      {"%lx", 0xFFFFFFFFu, "ffffffff"},
      {"%lu", 0x80000000u, "2147483648"},
      {"%lo", static_cast<uint32_t>(-8), "37777777770"},
      {"%#X", 0xBEEFu, "0XBEEF"},
      {"%b", 6, "110"},
      {"%p", 0x00C0FFEEu, "c0ffee"},
      {"%c", 'Q', "Q"},
      {"%5.3d", 7, "00007"},
      {"%05d", static_cast<uint32_t>(-42), "00-42"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Script(row.format, FakeArguments().AddWord(row.word)), row.expected) << row.format;
  }
  // Stars take their words in order, each before its value: 4 and 1, then -3 and 2. A negative
  // width together with the `-` flag stays left-aligned instead of flipping back.
  EXPECT_EQ(
      Script("%*d|%-*d|",
             FakeArguments().AddWord(4).AddWord(1).AddWord(static_cast<uint32_t>(-3)).AddWord(2)),
      "   1|2  |");
  EXPECT_EQ(Script("%.*d", FakeArguments().AddWord(static_cast<uint32_t>(-1)).AddWord(12345)),
            "12345");
  EXPECT_EQ(Script("%.2f %e", FakeArguments().AddNumber(3.14159).AddNumber(12345678901.0)),
            "3.14 1.234568e+10");
}

// Missing arguments read as 0 or null, for star widths too. FakeArguments fails the test on any
// request past its count, so these rows also prove that the formatter never makes one.
TEST(ScriptFormat, ArgumentsPastTheCountAreZeroOrNull) {
  EXPECT_EQ(Script("%d|%s|%f|%c|%x", FakeArguments()), "0||0.000000||0");
  EXPECT_EQ(Script("%d %d %d", FakeArguments().AddWord(7)), "7 0 0");
  EXPECT_EQ(Script("%*d|", FakeArguments()), "0|");
  EXPECT_EQ(Script("x%ny", FakeArguments()), "xy");
}

TEST(ScriptFormat, StringsAreReadOnlyInsideTheirArea) {
  // No NUL inside the area: the read must stop at its end.
  static const char text[] = "abcdef";
  // The three numbers are offsets into the text, with end exclusive. Address 1 in the area 0 to 4
  // gives "bcd", stopped by the end, while an end of 7 takes in the NUL, which then stops the
  // read. An address outside the area gives an empty string, not an error.
  struct Row {
    const char* name;
    int address;
    int start;
    int end;
    const char* expected;
  } rows[] = {
      {"area ends before the NUL", 0, 0, 3, "abc"},
      {"address inside the area", 1, 0, 4, "bcd"},
      {"area reaches the NUL", 2, 0, 7, "cdef"},
      {"address before the area", 0, 1, 5, ""},
      {"address at the end", 4, 0, 4, ""},
      {"address past the end", 6, 0, 4, ""},
      {"empty area", 2, 2, 2, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Script("[%s]", FakeArguments().AddPointer(text + row.address, text + row.start,
                                                        text + row.end)),
              std::string("[") + row.expected + "]")
        << row.name;
  }
  EXPECT_EQ(Script("[%s]", FakeArguments().AddPointer(nullptr, nullptr, nullptr)), "[]");
  EXPECT_EQ(Script("[%s]", FakeArguments().AddUnsafe(text + 1)), "[bcdef]");
  EXPECT_EQ(Script("[%.2s]", FakeArguments().AddPointer(text, text, text + 7)), "[ab]");
  EXPECT_EQ(Script("[%5s]", FakeArguments().AddPointer(text, text, text + 2)), "[   ab]");
}

TEST(ScriptFormat, StringAreaEndIsAHardLimit) {
  // A heap block of three bytes and no NUL: AddressSanitizer reports a look
  // past it.
  std::unique_ptr<char[]> field(new char[3]{'x', 'y', 'z'});
  // The end must be tested before each byte is loaded, since the byte at the end belongs to no
  // one.
  EXPECT_EQ(Script("%s", FakeArguments().AddPointer(field.get(), field.get(), field.get() + 3)),
            "xyz");
}

// All four bytes have to lie between start and end: address 8 of 0 to 16 works, but 9 of 0 to 12
// leaves only three bytes and nothing is stored, not even in part. Alignment is not required.
TEST(ScriptFormat, CountIsStoredOnlyWhereFourBytesFit) {
  struct Row {
    const char* name;
    int address;
    int start;
    int end;
    bool stored;
  } rows[] = {
      {"exactly four bytes", 4, 4, 8, true},
      {"inside a larger area", 8, 0, 16, true},
      {"unaligned", 5, 0, 16, true},
      {"three bytes left", 9, 0, 12, false},
      {"address before the area", 2, 4, 12, false},
      {"address past the end", 13, 0, 12, false},
      {"empty area", 4, 4, 4, false},
  };
  for (const Row& row : rows) {
    // Large enough that the highest address, 13, still has four bytes behind it, so the read-back
    // below stays inside even for rows with no store.
    unsigned char area[20];
    std::memset(area, 0xAA, sizeof area);
    Script("abcde%n",
           FakeArguments().AddPointer(area + row.address, area + row.start, area + row.end));
    int32_t value;
    // Copied bytewise because the address may be unaligned for an int32_t.
    std::memcpy(&value, area + row.address, sizeof value);
    if (row.stored) {
      EXPECT_EQ(value, 5) << row.name;
    }
    for (int i = 0; i < static_cast<int>(sizeof area); ++i) {
      // For a rejected row the whole area must be unchanged; for a stored one only the four target
      // bytes may differ.
      if (!row.stored || i < row.address || i >= row.address + 4) {
        EXPECT_EQ(area[i], 0xAA) << row.name << " byte " << i;
      }
    }
  }
  int32_t through_unsafe = 0;
  Script("ab%n", FakeArguments().AddUnsafe(&through_unsafe));
  EXPECT_EQ(through_unsafe, 2);
  Script("ab%n", FakeArguments().AddUnsafe(nullptr));  // a null target is skipped
}

// The sink terminates the text as it appends, so with no output the old content remains, unlike
// with the buffer entries. Code that uses the sink directly must prepare the buffer for that case.
TEST(ScriptFormat, BoundedSinkWithNoOutputLeavesTheBuffer) {
  char buffer[8] = "keepme";
  BoundedBuffer sink{buffer, sizeof buffer, 0};
  EXPECT_EQ(formatOutput(AppendToBoundedBuffer, &sink, "%s",
                         FakeArguments().AddPointer(nullptr, nullptr, nullptr)),
            0);
  EXPECT_STREQ(buffer, "keepme");

  // Capacity 4 leaves three digits and the NUL at index 3, so "me" from the old text survives at
  // index 4, while the count still reports all six digits.
  sink = {buffer, 4, 0};
  EXPECT_EQ(formatOutput(AppendToBoundedBuffer, &sink, "%d", FakeArguments().AddWord(123456)), 6);
  EXPECT_STREQ(buffer, "123");
  EXPECT_STREQ(buffer + 4, "me");
}

}  // namespace
