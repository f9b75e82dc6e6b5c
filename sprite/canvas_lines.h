// Lines on canvases: clipped to a rectangle with the Cohen-Sutherland
// method, walked with Bresenham's algorithm, and plotted with a brush of the
// line's width (the same brush the canvas pen's putpixel uses).
#pragma once

#include <cstdint>

#include "sprite/geometry.h"

class PixelWriter;
class PixelPlotter;

// One pixel of the brush, as an offset from the plotted point.
struct BrushOffset {
  int8_t dx;
  int8_t dy;
};

// The brush for a line width: its offsets in plotting order, ring after
// ring. Width 1 is the single pixel; widths 0 and 2 take rings 1 and 2; 3
// takes rings 1 to 3; 4 to 7 rings 1 to 4; 8 to 12 rings 1 to 5; 13 to 15
// rings 1 to 6; 16 and more all seven rings.
struct PenBrush {
  const BrushOffset* offsets;
  int32_t count;

  static PenBrush ForWidth(int32_t width);
};

// Plots one brush point: nothing when (x, y) lies outside the clip
// rectangle, whose right and bottom ends are exclusive here; otherwise the
// brush pixels in order, stopping at the first one at or beyond the right or
// bottom end. Returns the pixels written.
int32_t PlotBrush(PixelPlotter& plotter, int32_t x, int32_t y, int32_t clipX0, int32_t clipY0,
                  int32_t clipX1, int32_t clipY1, const PenBrush& brush, Color color);

// The outcode of a point against an inclusive rectangle: 1 below, 2 above,
// 4 right, 8 left.
int OutCode(int64_t x, int64_t y, const Rect& clip);

// Clips the line in place to the inclusive rectangle; false when nothing of
// it is left. Intersections are computed with 128-bit intermediates, so no
// 32-bit coordinates can overflow them.
bool ClipLine(const Rect& clip, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1);

double PointDistance(double x0, double y0, double x1, double y1);
bool ColorsDiffer(Color a, Color b);
// Red, green, blue and alpha each a * (1 - t) + b * t, truncated.
Color ColorLerp(Color a, Color b, double t);

// The line from (x0, y0) in colour 0 to (x1, y1) in colour 1, clipped to the
// rectangle (whose right and bottom ends the brush treats as exclusive,
// so the canvas pen passes (0, 0, width, height)).
void DrawLine(PixelWriter& writer, const Rect& clip, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              Color color0, Color color1, int32_t width);
