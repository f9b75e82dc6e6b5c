/*
 * Scales random numbers and measures the distance and angle between two points, keeping no state
 * of its own.
 */
#include "engine/shared_math.h"

#include "utils/platform/platform.h"

double RandomUpTo(double limit) { return RuntimeRand() * (1.0 / kRuntimeRandMax) * limit; }

double Distance(double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1;
  const double dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

double Direction(double x1, double y1, double x2, double y2) {
  if (x1 == x2 && y1 == y2) {
    return 0.0;
  }
  if (y1 == y2) {
    return x2 < x1 ? 180.0 : 0.0;
  }
  if (x1 == x2) {
    return y2 > y1 ? 270.0 : 90.0;
  }
  // y1 - y2 turns screen y upward: (0,0) to (1,1) gives -45, then 315.
  double degrees = std::atan2(y1 - y2, x2 - x1) * (180.0 / kPi);
  if (degrees < 0) {
    degrees += 360.0;
  }
  return degrees;
}
