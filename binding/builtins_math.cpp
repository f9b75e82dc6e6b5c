// The binding's math functions. They take and give doubles, need no running
// game and use the full-precision pi.
#include <array>
#include <cmath>

#include "binding/builtins.h"
#include "binding/pointer_arguments.h"
#include "engine/shared_math.h"

namespace {

template <double (*Function)(double)>
Value* Unary(Value* result) {
  return returnDouble(result, Function(doubleArgument(0)));
}

template <double (*Function)(double, double, double, double)>
Value* OfTwoPoints(Value* result) {
  return returnDouble(
      result, Function(doubleArgument(0), doubleArgument(1), doubleArgument(2), doubleArgument(3)));
}

double Absolute(double a) { return std::fabs(a); }

double Sign(double a) {
  if (a == 0) {
    return 0;
  }
  return a > 0 ? 1 : -1;
}

// Halves go up: 2.5 gives 3, -2.5 gives -2.
double RoundHalfUp(double a) {
  const double below = std::floor(a);
  return a - below < 0.5 ? below : std::ceil(a);
}

Value* Minimum(Value* result) {
  const double a = doubleArgument(0);
  const double b = doubleArgument(1);
  return returnDouble(result, a < b ? a : b);
}

Value* Maximum(Value* result) {
  const double a = doubleArgument(0);
  const double b = doubleArgument(1);
  return returnDouble(result, a > b ? a : b);
}

// Adds the second vector to the one the two pointers hold (angle, then
// magnitude; angles in degrees) and stores the sum back in their place.
Value* VectorAdd(Value* result) {
  PointedPair<double> vector;
  if (!vector.Read(0)) {
    return returnInt(result, 0);
  }
  const double a1 = DegreesToRadians(vector.first);
  const double m1 = vector.second;
  const double a2 = DegreesToRadians(doubleArgument(2));
  const double m2 = doubleArgument(3);
  const double x = m1 * std::cos(a1) + m2 * std::cos(a2);
  const double y = -(m1 * std::sin(a1)) - m2 * std::sin(a2);
  vector.first = Direction(0, 0, x, y);
  vector.second = std::sqrt(x * x + y * y);
  vector.Write();
  return returnInt(result, 0);
}

const std::array<BindingBuiltin, 11> kRows{{
    {"radtodeg", Unary<RadiansToDegrees>},
    {"degtorad", Unary<DegreesToRadians>},
    {"round", Unary<RoundHalfUp>},
    {"min", Minimum},
    {"max", Maximum},
    {"distance", OfTwoPoints<Distance>},
    {"direction", OfTwoPoints<Direction>},
    {"vectoradd", VectorAdd},
    {"abs", Unary<Absolute>},
    {"sign", Unary<Sign>},
    {"rand", Unary<RandomUpTo>},
}};

}  // namespace

std::span<const BindingBuiltin> MathBuiltins() { return kRows; }
