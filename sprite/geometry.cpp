/*
 * Turns a rectangle with inclusive corners into SDL's position and size, and a colour into a
 * surface pixel value.
 */
#include "sprite/geometry.h"

#include <SDL.h>

SDL_Rect Rect::ToSDLRect() const {
  SDL_Rect out;
  out.x = static_cast<Sint16>(x0);
  out.y = static_cast<Sint16>(y0);
  out.w = static_cast<Uint16>(Width());
  out.h = static_cast<Uint16>(Height());
  return out;
}

uint32_t Color::MapRGB(const SDL_PixelFormat* format) const {
  return SDL_MapRGB(format, red, green, blue);
}
