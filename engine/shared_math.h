// The math routines that the engine and the scripts share: random timer
// delays and the script function rand, the distance of collision response,
// and the direction of "Move To", the actor's angle and the script function
// direction. The engine works with the full-precision pi throughout; only
// the script constant PI is cut to six decimals.
#pragma once

#include <cmath>

inline const double kPi = std::atan(1.0) * 4.0;

// rand() x (1 / 32767) x limit with the handheld runtime's rand (0 to
// 32767): a value in [0, limit] (in [limit, 0] for a negative limit).
double RandomUpTo(double limit);

// sqrt((x2 - x1)^2 + (y2 - y1)^2).
double Distance(double x1, double y1, double x2, double y2);

// The direction from the first point to the second in degrees, counter-
// clockwise from +x with screen y pointing down, in [0, 360). Exact on the
// axes: equal points give 0, a point straight left 180, straight below 270,
// straight above 90.
double Direction(double x1, double y1, double x2, double y2);

inline double DegreesToRadians(double degrees) { return kPi * degrees * (1.0 / 180.0); }
inline double RadiansToDegrees(double radians) { return radians * (180.0 / kPi); }
