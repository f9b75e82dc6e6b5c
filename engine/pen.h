// The drawing pen of canvas actors: scripts draw on the canvas of the event
// actor with a pen that the actor keeps (colour, size and position). Lines
// and points are clipped to the canvas's own pixel block, so no coordinate
// a script passes can write outside it.
#pragma once

#include <cstdint>

#include "sprite/geometry.h"

// Made on the first pen operation of a canvas actor and deleted with it.
struct CanvasPen {
  Color color{0, 0, 0, 0};
  // 0 until the first setpen; plots rings 1 and 2 of the brush, like 2.
  int32_t size = 0;
  int32_t x = 0;
  int32_t y = 0;
};

// The colour scripts give as red, green, blue (each clamped to 0..255) and
// a transparency (clamped to 0..1; 0 opaque, 1 invisible).
Color PenColor(int32_t red, int32_t green, int32_t blue, double transparency);

// The engine functions behind the canvas built-ins of scripts. Each acts on
// the event actor's canvas and does nothing without an event actor or when
// that actor is not a canvas (the conversions work for every kind).
namespace Actions {

void setpen(int32_t red, int32_t green, int32_t blue, double transparency, int32_t size);
void moveto(int32_t x, int32_t y);
void lineto(int32_t x, int32_t y);
void putpixel(int32_t x, int32_t y);
void erase(int32_t red, int32_t green, int32_t blue, double transparency);
void savecanvas();
void restorecanvas();
// Convert the point in place between screen coordinates and the event
// actor's node coordinates; nothing when either pointer is null.
void screen_to_actor(int32_t* x, int32_t* y);
void actor_to_screen(int32_t* x, int32_t* y);

}  // namespace Actions
