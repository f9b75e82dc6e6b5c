/*
 * Adapts the C runtime's math functions to the host-call convention: each host function reads its
 * arguments from the call's cells, computes, and fills the Value it was handed. Most table rows
 * are template instances over a plain double function, while frexp, modf, ldexp and the two
 * divisions have bodies of their own. The functions that store through a script pointer check its
 * area first, and a failed check faults the call. The divisions share one block of script memory,
 * allocated on first use, so a record holds its contents only until the next call of the same
 * function.
 */
#include "script/library_math.h"

#include <cmath>
#include <cstring>

#include "script/address_space.h"
#include "script/machine.h"
#include "script/machine_ops.h"

namespace {

using Signed = machine_ops::IntegerFamily<true>;

// The records div and ldiv return. Scripts point into them, so they lie in
// the script address space, outside the tracker: no rollback or sweep ever
// frees them.
enum DivisionRecord { kDivRecord = 0, kLdivRecord = 1 };
// Two 4-byte ints. This is also the width of the area handed to the script, which keeps it out of
// the neighbouring record.
constexpr uint32_t kRecordSize = 8;  // {quotient, remainder}

// One block of four ints serves both functions: div uses ints 0 and 1, ldiv ints 2 and 3. When the
// allocation fails the pointer stays null, so the next call tries again.
int32_t* divisionRecord(DivisionRecord which) {
  static int32_t* records = nullptr;
  if (records == nullptr) records = static_cast<int32_t*>(scriptDataCalloc(4, sizeof(int32_t)));
  return records != nullptr ? records + 2 * which : nullptr;
}

// The hidden result address is cell 0; the numerator and denominator are
// cells 1 and 2, there only when the script declared a structure-returning
// prototype with two parameters.
Value* divide(Value* result, DivisionRecord which) {
  // Tested before the record is fetched, so a short call allocates nothing.
  if (libraryArgumentCount() < 3) return returnNullPointer(result);
  int32_t* record = divisionRecord(which);
  if (record == nullptr) return returnNullPointer(result);
  const uint32_t numerator = unsignedArgument(1);
  const uint32_t denominator = unsignedArgument(2);
  // The operands are passed as raw 32-bit words and divided as signed ones: 17 and 5 leave {3, 2}.
  record[0] = static_cast<int32_t>(Signed::divide(numerator, denominator));
  record[1] = static_cast<int32_t>(Signed::remainder(numerator, denominator));
  const uint32_t start = scriptAddress(record);
  return returnPointer(result, SafePointer{start, start, start + kRecordSize});
}

Value* divideInt(Value* result) { return divide(result, kDivRecord); }
Value* divideLong(Value* result) { return divide(result, kLdivRecord); }

// The wrapped function is a template argument because a table row holds only a plain function
// pointer, with no room for extra data.
template <double (*Function)(double)>
Value* unary(Value* result) {
  return returnDouble(result, Function(doubleArgument(0)));
}

// Cell 0 is the first operand, which matters for atan2, pow and fmod. A missing second argument
// reads as 0.0, so pow given only 2.0 returns 1.0.
template <double (*Function)(double, double)>
Value* binary(Value* result) {
  return returnDouble(result, Function(doubleArgument(0), doubleArgument(1)));
}

// The stores through the pointer arguments are checked like any other;
// memcpy, since a script may hand an address of any alignment.
Value* splitExponent(Value* result) {
  const SafePointer exponent = pointerArgument(1);
  // On failure nothing is stored, and the 0.0 is only a filler, since the run stops once this
  // function returns.
  if (!checkArea(exponent, sizeof(int32_t), kAccessWrite)) return returnDouble(result, 0.0);
  int stored = 0;
  // The fraction's magnitude lies in [0.5, 1) for finite nonzero input: 8.0 gives 0.5 and exponent
  // 4.
  const double fraction = std::frexp(doubleArgument(0), &stored);
  // Fixes the stored width at the 4 bytes that were checked.
  const int32_t word = stored;
  std::memcpy(areaAddress(exponent), &word, sizeof word);
  return returnDouble(result, fraction);
}

// The reverse of frexp: 0.5 and 4 give 8.0.
Value* scaleByExponent(Value* result) {
  return returnDouble(result, std::ldexp(doubleArgument(0), intArgument(1)));
}

// Both parts keep the argument's sign: -3.25 stores -3.0 and returns -0.25.
Value* splitFraction(Value* result) {
  const SafePointer whole = pointerArgument(1);
  if (!checkArea(whole, sizeof(double), kAccessWrite)) return returnDouble(result, 0.0);
  double stored = 0;
  const double fraction = std::modf(doubleArgument(0), &stored);
  std::memcpy(areaAddress(whole), &stored, sizeof stored);
  return returnDouble(result, fraction);
}

// The runtime's functions by plain names: <cmath> overloads each of them.
double acosOf(double a) { return std::acos(a); }
double asinOf(double a) { return std::asin(a); }
double atanOf(double a) { return std::atan(a); }
double atan2Of(double a, double b) { return std::atan2(a, b); }
double cosOf(double a) { return std::cos(a); }
double sinOf(double a) { return std::sin(a); }
double tanOf(double a) { return std::tan(a); }
double coshOf(double a) { return std::cosh(a); }
double sinhOf(double a) { return std::sinh(a); }
double tanhOf(double a) { return std::tanh(a); }
double expOf(double a) { return std::exp(a); }
double logOf(double a) { return std::log(a); }
double log10Of(double a) { return std::log10(a); }
double powOf(double a, double b) { return std::pow(a, b); }
double sqrtOf(double a) { return std::sqrt(a); }
double ceilOf(double a) { return std::ceil(a); }
double floorOf(double a) { return std::floor(a); }
// The result takes the sign of the first operand: -7.0 and 3.0 give -1.0.
double fmodOf(double a, double b) { return std::fmod(a, b); }

// A prototype's parameters must match the cells its function reads, in type and order. A null
// prototype makes declareMathPrototypes skip the row.
const LibraryFunction kMathFunctions[] = {
    {"div", divideInt, nullptr},
    {"ldiv", divideLong, nullptr},
    {"acos", unary<acosOf>, "double acos(double a);"},
    {"asin", unary<asinOf>, "double asin(double a);"},
    {"atan", unary<atanOf>, "double atan(double a);"},
    {"atan2", binary<atan2Of>, "double atan2(double a, double b);"},
    {"cos", unary<cosOf>, "double cos(double a);"},
    {"sin", unary<sinOf>, "double sin(double a);"},
    {"tan", unary<tanOf>, "double tan(double a);"},
    {"cosh", unary<coshOf>, "double cosh(double a);"},
    {"sinh", unary<sinhOf>, "double sinh(double a);"},
    {"tanh", unary<tanhOf>, "double tanh(double a);"},
    {"exp", unary<expOf>, "double exp(double a);"},
    {"frexp", splitExponent, "double frexp(double a, int * b);"},
    {"ldexp", scaleByExponent, "double ldexp(double a, int b);"},
    {"log", unary<logOf>, "double log(double a);"},
    {"log10", unary<log10Of>, "double log10(double a);"},
    {"modf", splitFraction, "double modf(double a, double *b);"},
    {"pow", binary<powOf>, "double pow(double a, double b);"},
    {"sqrt", unary<sqrtOf>, "double sqrt(double a);"},
    {"ceil", unary<ceilOf>, "double ceil(double a);"},
    {"floor", unary<floorOf>, "double floor(double a);"},
    {"fmod", binary<fmodOf>, "double fmod(double a, double b);"},
};

}  // namespace

// The span views the static table, so it stays valid for the whole process.
std::span<const LibraryFunction> mathLibraryFunctions() { return kMathFunctions; }
