/*
 * Draws a line, blended in colour from end to end, into a pixel writer's target. DrawLine clips
 * the ends with ClipLine, recomputes the end colours for the part that is left, then walks it in
 * whole pixels and hands each point to PlotBrush. ClipLine relies on OutCode to tell which edge to
 * cut against and on Intersect for the crossing. The brush is a prefix of one constant table, so a
 * PenBrush only points into it and owns nothing.
 */
#include "sprite/canvas_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sprite/painter.h"

namespace {

// The seven rings of the brush, each starting at the last row of the ring
// before it.
// clang-format off
constexpr BrushOffset kBrushOffsets[] = {
    // ring 1
    {0, 0},
    // ring 2
    {1, 0}, {1, 1}, {0, 1},
    // ring 3
    {2, 1}, {2, 2}, {2, 3}, {1, 3}, {0, 3},
    // ring 4
    {3, 3}, {3, 4}, {3, 5}, {3, 6}, {2, 6}, {1, 6}, {0, 6},
    // ring 5
    {4, 6}, {4, 7}, {4, 8}, {4, 9}, {4, 10}, {3, 10}, {2, 10}, {1, 10}, {0, 10},
    // ring 6
    {5, 10}, {5, 11}, {5, 12}, {5, 13}, {5, 14}, {5, 15}, {4, 15}, {3, 15}, {2, 15}, {1, 15},
    {0, 15},
    // ring 7
    {6, 15}, {6, 16}, {6, 17}, {6, 18}, {6, 19}, {6, 20}, {6, 21}, {5, 21}, {4, 21}, {3, 21},
    {2, 21}, {1, 21}, {0, 21},
    // clang-format on
};

// Ring k adds 2k - 1 pixels, so rings 1 to k hold k * k.
int32_t RingsForWidth(int32_t width) {
  // Width 1 needs its own test ahead of the next one, which also sends 0 and negative widths to
  // two rings.
  if (width == 1) {
    return 1;
  }
  if (width < 3) {
    return 2;
  }
  if (width == 3) {
    return 3;
  }
  if (width <= 7) {
    return 4;
  }
  if (width <= 12) {
    return 5;
  }
  if (width <= 15) {
    return 6;
  }
  return 7;
}

// A point on the line where it meets one edge of the rectangle. The products
// of coordinate differences need up to 66 bits; the quotient lies on the
// segment, so it fits the 32-bit coordinates again.
int32_t Intersect(int64_t from, int64_t along, int64_t alongFrom, int64_t alongTo, int64_t to) {
  // The divisor is never 0: ClipLine cuts only when the two ends are not both beyond the same
  // edge, so they differ along that axis. Division truncates: from (0, 0) to (10, 20) cut at y = 5
  // gives x = 0 + 5 * 10 / 20 = 2.
  const __int128 product = static_cast<__int128>(along - alongFrom) * (to - from);
  const __int128 quotient = product / (alongTo - alongFrom);
  return static_cast<int32_t>(from + static_cast<int64_t>(quotient));
}

uint8_t LerpChannel(uint8_t a, uint8_t b, double t) {
  return static_cast<uint8_t>(static_cast<int>(a * (1.0 - t) + b * t));
}

}  // namespace

PenBrush PenBrush::ForWidth(int32_t width) {
  const int32_t rings = RingsForWidth(width);
  return PenBrush{kBrushOffsets, rings * rings};
}

int32_t PlotBrush(PixelPlotter& plotter, int32_t x, int32_t y, int32_t clipX0, int32_t clipY0,
                  int32_t clipX1, int32_t clipY1, const PenBrush& brush, Color color) {
  if (x < clipX0 || x >= clipX1 || y < clipY0 || y >= clipY1) {
    return 0;
  }
  int32_t written = 0;
  for (int32_t i = 0; i < brush.count; ++i) {
    // The sum is made in 64 bits because a point close to the 32-bit limit plus an offset would
    // overflow. Offsets are never negative, so a point inside the rectangle can only leave it to
    // the right or below.
    const int64_t px = static_cast<int64_t>(x) + brush.offsets[i].dx;
    const int64_t py = static_cast<int64_t>(y) + brush.offsets[i].dy;
    if (px >= clipX1 || py >= clipY1) {
      break;
    }
    plotter.PutPixel(static_cast<int32_t>(px), static_cast<int32_t>(py), color);
    ++written;
  }
  return written;
}

int OutCode(int64_t x, int64_t y, const Rect& clip) {
  int code = 0;
  if (y > clip.y1) {
    code = 1;
  } else if (y < clip.y0) {
    code = 2;
  }
  if (x > clip.x1) {
    code |= 4;
  } else if (x < clip.x0) {
    code |= 8;
  }
  return code;
}

bool ClipLine(const Rect& clip, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1) {
  int c0 = OutCode(x0, y0, clip);
  int c1 = OutCode(x1, y1, clip);
  // Each pass puts one end on an edge; a few passes settle any line, and
  // the bound only guards the loop.
  for (int pass = 0; (c0 | c1) != 0; ++pass) {
    if ((c0 & c1) != 0 || pass >= 16) {
      return false;
    }
    // Both codes being equal and non-zero was ruled out above, so comparing c with c0 further down
    // tells reliably which end is moved.
    const int c = c0 != 0 ? c0 : c1;
    int32_t x = 0;
    int32_t y = 0;
    if ((c & 3) != 0) {
      // The vertical edges of the code are settled first; an end that is also off to the side gets
      // a new outcode and is cut again on a later pass.
      y = (c & 1) != 0 ? clip.y1 : clip.y0;
      x = Intersect(x0, y, y0, y1, x1);
    } else {
      x = (c & 4) != 0 ? clip.x1 : clip.x0;
      y = Intersect(y0, x, x0, x1, y1);
    }
    if (c == c0) {
      x0 = x;
      y0 = y;
      c0 = OutCode(x0, y0, clip);
    } else {
      x1 = x;
      y1 = y;
      c1 = OutCode(x1, y1, clip);
    }
  }
  return true;
}

double PointDistance(double x0, double y0, double x1, double y1) {
  return std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
}

// Equal colours let DrawLine skip the blend for every point.
bool ColorsDiffer(Color a, Color b) { return std::memcmp(&a, &b, sizeof(Color)) != 0; }

Color ColorLerp(Color a, Color b, double t) {
  Color out = a;
  out.red = LerpChannel(a.red, b.red, t);
  out.green = LerpChannel(a.green, b.green, t);
  out.blue = LerpChannel(a.blue, b.blue, t);
  out.alpha = LerpChannel(a.alpha, b.alpha, t);
  return out;
}

void DrawLine(PixelWriter& writer, const Rect& clip, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              Color color0, Color color1, int32_t width) {
  if (writer.Pixels() == nullptr) {
    return;
  }
  // The unclipped start is kept because ClipLine overwrites the ends, while the colours are spread
  // over the whole line. If 25 of 100 units are cut from the start, the new first colour is the
  // blend at 0.25.
  const int32_t startX = x0;
  const int32_t startY = y0;
  const double fullLength = PointDistance(x0, y0, x1, y1);
  if (!ClipLine(clip, x0, y0, x1, y1)) {
    return;
  }
  const bool blend = ColorsDiffer(color0, color1);
  if (blend && fullLength > 0.0) {
    // The second blend still needs the first colour as it was, so it is copied before color0 is
    // replaced.
    const Color from = color0;
    color0 = ColorLerp(from, color1, PointDistance(startX, startY, x0, y0) / fullLength);
    color1 = ColorLerp(from, color1, PointDistance(startX, startY, x1, y1) / fullLength);
  }
  // The plotter never writes outside the writer's target, whatever the
  // rectangle the caller gave.
  const int32_t plotX1 = std::min(clip.x1, writer.Width());
  const int32_t plotY1 = std::min(clip.y1, writer.Height());
  const int32_t plotX0 = std::max(clip.x0, 0);
  const int32_t plotY0 = std::max(clip.y0, 0);
  PixelPlotter plotter(writer);
  const PenBrush brush = PenBrush::ForWidth(width);
  const double segmentLength = PointDistance(x0, y0, x1, y1);
  auto plot = [&](int64_t x, int64_t y) {
    Color color = color0;
    if (blend && segmentLength > 0.0) {
      color = ColorLerp(
          color0, color1,
          PointDistance(x0, y0, static_cast<double>(x), static_cast<double>(y)) / segmentLength);
    }
    PlotBrush(plotter, static_cast<int32_t>(x), static_cast<int32_t>(y), plotX0, plotY0, plotX1,
              plotY1, brush, color);
  };
  // Differences are doubled so that the half step in the starting error stays whole. From (0, 0)
  // to (4, 2), ax = 8 and ay = 4, err starts at 0, and the points are (0, 0), (1, 1), (2, 1), (3,
  // 2), (4, 2).
  const int64_t ax = 2 * std::llabs(static_cast<int64_t>(x1) - x0);
  const int64_t ay = 2 * std::llabs(static_cast<int64_t>(y1) - y0);
  const int64_t sx = x1 >= x0 ? 1 : -1;
  const int64_t sy = y1 >= y0 ? 1 : -1;
  int64_t x = x0;
  int64_t y = y0;
  if (ay < ax) {
    int64_t err = ay - (ax >> 1);
    for (;;) {
      plot(x, y);
      // The end is tested after plotting and before stepping, so both ends are drawn and the loop
      // stops exactly on the last point. A line of a single point takes the other branch and is
      // plotted once.
      if (x == x1) {
        break;
      }
      if (err >= 0) {
        y += sy;
        err -= ax;
      }
      x += sx;
      err += ay;
    }
  } else {
    int64_t err = ax - (ay >> 1);
    for (;;) {
      plot(x, y);
      if (y == y1) {
        break;
      }
      if (err >= 0) {
        x += sx;
        err -= ay;
      }
      y += sy;
      err += ax;
    }
  }
}
