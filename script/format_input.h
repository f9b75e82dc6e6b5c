// The scan engine behind the script library's fscanf and sscanf: the scanf
// conversions plus binary ('b'), over a character source with get and
// give-back, storing through an argument cursor that checks every store.
//
// The rules that differ from a C library's scanf, kept because scripts rely
// on them:
// - d, i and u read base 8 when the field's first character is '0', else
//   base 10 (no hexadecimal prefix); o reads base 8, x X p base 16, b base 2.
// - Integer fields take the results of a 32-bit strtol (d, i) or strtoul
//   (the others), clamped as those would clamp.
// - e f g E G store a float without a size letter or with h, a double with l
//   or L.
// - Every conversion except n counts, a suppressed one too.
// - Whether input white space is skipped before a conversion is decided by
//   the character after the width, so "%lc" skips it as "%d" does.
// - A field collects at most 255 characters.
#pragma once

#include <cstdint>

// The characters being scanned. Get returns the next one (0 to 255) or -1
// at the end of input, where it stays: every later get returns -1 again.
// GiveBack returns the character just got to the input; giving back -1 does
// nothing.
class ScanSource {
public:
  virtual ~ScanSource() = default;
  virtual int32_t Get() = 0;
  virtual void GiveBack(int32_t ch) = 0;
};

// Where the storing conversions put their fields, one argument each, in
// order.
class ScanArguments {
public:
  virtual ~ScanArguments() = default;
  // Whether a storing conversion has an argument left; the scan ends before
  // a conversion that has none.
  virtual bool Available() const = 0;
  // The bytes the next argument may take from its address on; 0 when it may
  // take none.
  virtual uint64_t Room() const = 0;
  // Stores size bytes through the next argument and moves on to the one
  // after. The whole store is checked first: when it does not fit, nothing
  // is stored (and bytes is not read), the refusal is reported and the
  // result is false, which ends the scan.
  virtual bool Store(const void* bytes, uint64_t size) = 0;
};

// The number of fields scanned, or -1 when the input ended before the first
// one. A mismatch ends the scan with the fields so far (the mismatching
// character consumed).
int32_t formatInput(ScanSource& source, const char* format, ScanArguments& arguments);

// A 32-bit strtol (isSigned) or strtoul of text in base (2 to 36): optional
// sign, for base 16 an optional "0x" before a digit, then digits. *used is
// the number of characters the conversion took, 0 when it found no digit.
uint32_t convertInteger32(const char* text, int32_t base, bool isSigned, int32_t* used);
