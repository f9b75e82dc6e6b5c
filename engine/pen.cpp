/*
 * Implements drawing on canvas actors, from the script built-ins down to the pixels. Each built-in
 * acts on the current event actor, whose methods do nothing unless it is a canvas actor with a
 * canvas. Colour, size and position live in a pen created on first use and shared by later calls,
 * so setpen and moveto affect the lineto and putpixel that follow. Changes to the pixels end with
 * Changed on the canvas.
 */
#include "engine/pen.h"

#include <algorithm>

#include "engine/actor.h"
#include "engine/executor.h"
#include "sprite/canvas_lines.h"
#include "sprite/canvas_resource.h"
#include "sprite/painter.h"
#include "sprite/scene.h"

namespace {

constexpr int32_t kSmallestPenSize = 1;
constexpr int32_t kLargestPenSize = 15;

// The canvas of a canvas actor, or null for every other actor.
CanvasResource* CanvasOf(const Actor* actor) {
  // The kind is tested as well, so an actor of another kind is refused whatever resource it holds.
  return actor->GetKind() == kCanvasActor ? actor->GetCanvasResource() : nullptr;
}

// Draws through a memory writer over the canvas's own pixel block, whose
// size (not the actor's, which a text display may change) bounds every
// write; the canvas is marked changed afterwards.
template <typename Draw>
void DrawOnCanvas(CanvasResource* canvas, Draw draw) {
  PixelBuffer& pixels = canvas->GetPixels();
  if (pixels.Pixels() != nullptr) {
    PixelWriter writer;
    if (writer.InitForMemory(pixels.Pixels(), pixels.GetWidth(), pixels.GetHeight())) {
      draw(writer, pixels.GetWidth(), pixels.GetHeight());
    }
    // Released whether or not the writer could be set up.
    writer.Release();
  }
  canvas->Changed();
}

// The 16.16 value shifted down to whole pixels, rounding toward minus
// infinity.
int32_t WholePixels(Fixed value) { return value.raw >> 16; }

}  // namespace

// Channels are held to 0 to 255, so 300 becomes 255 and -5 becomes 0. Transparency is turned into
// alpha: 0.25 gives 255 - 63.75, cut to 191, and 1 gives 0.
Color PenColor(int32_t red, int32_t green, int32_t blue, double transparency) {
  const auto channel = [](int32_t value) {
    return static_cast<uint8_t>(std::clamp<int32_t>(value, 0, 255));
  };
  // NaN is no transparency a script can mean; it draws opaque.
  const double t = transparency > 0.0 ? std::min(transparency, 1.0) : 0.0;
  Color color{};
  color.Set(channel(red), channel(green), channel(blue), static_cast<uint8_t>(255.0 - t * 255.0));
  return color;
}

// ---------------------------------------------------------------------------
// The actor's pen operations

namespace {

// Takes the pointer by reference so that the new pen is stored in the actor and its state lasts
// between calls.
CanvasPen& PenOf(CanvasPen*& pen) {
  if (pen == nullptr) {
    pen = new CanvasPen();
  }
  return *pen;
}

}  // namespace

void Actor::SetPen(int32_t red, int32_t green, int32_t blue, double transparency, int32_t size) {
  if (CanvasOf(this) == nullptr) {
    return;
  }
  CanvasPen& pen = PenOf(pen_);
  pen.color = PenColor(red, green, blue, transparency);
  // The pen's position is left alone; sizes outside 1 to 15 go to the nearer limit.
  pen.size = std::clamp(size, kSmallestPenSize, kLargestPenSize);
}

void Actor::MovePen(int32_t x, int32_t y) {
  if (CanvasOf(this) == nullptr) {
    return;
  }
  CanvasPen& pen = PenOf(pen_);
  pen.x = x;
  pen.y = y;
}

// Draws between the pen's position and the given point, clipped to the canvas, then moves the pen
// there, so successive calls form a connected line.
void Actor::LineTo(int32_t x, int32_t y) {
  CanvasResource* canvas = CanvasOf(this);
  if (canvas == nullptr) {
    return;
  }
  CanvasPen& pen = PenOf(pen_);
  DrawOnCanvas(canvas, [&](PixelWriter& writer, int32_t width, int32_t height) {
    DrawLine(writer, Rect(0, 0, width, height), x, y, pen.x, pen.y, pen.color, pen.color, pen.size);
  });
  pen.x = x;
  pen.y = y;
}

void Actor::PutPixel(int32_t x, int32_t y) {
  CanvasResource* canvas = CanvasOf(this);
  if (canvas == nullptr) {
    return;
  }
  const CanvasPen& pen = PenOf(pen_);
  const PixelBuffer& pixels = canvas->GetPixels();
  // The centre must lie on the canvas: at a width of 100, x = 99 draws and x = 100 does not, even
  // if a wide brush would reach the edge.
  if (x < 0 || y < 0 || x >= pixels.GetWidth() || y >= pixels.GetHeight()) {
    return;
  }
  DrawOnCanvas(canvas, [&](PixelWriter& writer, int32_t width, int32_t height) {
    PixelPlotter plotter(writer);
    PlotBrush(plotter, x, y, 0, 0, width, height, PenBrush::ForWidth(pen.size), pen.color);
  });
}

void Actor::EraseCanvas(int32_t red, int32_t green, int32_t blue, double transparency) {
  CanvasResource* canvas = CanvasOf(this);
  if (canvas == nullptr) {
    return;
  }
  // Called for its side effect: erasing also creates the pen, but its colour is not changed by the
  // erase colour.
  PenOf(pen_);
  PixelBuffer& pixels = canvas->GetPixels();
  if (Color* first = pixels.Pixels()) {
    // Both factors are widened first, so the product is not computed in 32-bit int.
    const size_t count =
        static_cast<size_t>(pixels.GetWidth()) * static_cast<size_t>(pixels.GetHeight());
    std::fill(first, first + count, PenColor(red, green, blue, transparency));
  }
  canvas->Changed();
}

void Actor::SaveCanvas() {
  if (CanvasResource* canvas = CanvasOf(this)) {
    // Saving leaves the visible pixels alone, so unlike RestoreCanvas it does not mark the canvas
    // changed.
    canvas->SaveBackup(1);
  }
}

void Actor::RestoreCanvas() {
  if (CanvasResource* canvas = CanvasOf(this)) {
    canvas->RestoreBackup(1);
    canvas->Changed();
  }
}

// ---------------------------------------------------------------------------
// The engine functions of the built-ins

namespace Actions {

namespace {

// Without an event actor the operation is skipped, so the built-ins then have no effect.
template <typename Operation>
void WithEventActor(Operation operation) {
  if (Actor* actor = GetEventActor()) {
    operation(*actor);
  }
}

}  // namespace

void setpen(int32_t red, int32_t green, int32_t blue, double transparency, int32_t size) {
  WithEventActor([&](Actor& a) { a.SetPen(red, green, blue, transparency, size); });
}

void moveto(int32_t x, int32_t y) {
  WithEventActor([&](Actor& a) { a.MovePen(x, y); });
}

void lineto(int32_t x, int32_t y) {
  WithEventActor([&](Actor& a) { a.LineTo(x, y); });
}

void putpixel(int32_t x, int32_t y) {
  WithEventActor([&](Actor& a) { a.PutPixel(x, y); });
}

void erase(int32_t red, int32_t green, int32_t blue, double transparency) {
  WithEventActor([&](Actor& a) { a.EraseCanvas(red, green, blue, transparency); });
}

void savecanvas() {
  WithEventActor([](Actor& a) { a.SaveCanvas(); });
}

void restorecanvas() {
  WithEventActor([](Actor& a) { a.RestoreCanvas(); });
}

// Converts the point in place. Without an event actor or a node both values stay as they were.
// Fractions round down, so -0.5 becomes -1 and pixels left of or above the origin do not merge
// with pixel 0.
void screen_to_actor(int32_t* x, int32_t* y) {
  if (x == nullptr || y == nullptr) {
    return;
  }
  WithEventActor([&](Actor& a) {
    if (const SceneNode* node = a.GetNode()) {
      FixedPoint local;
      node->ScreenToLocal(*x, *y, local, 0);
      *x = WholePixels(local.x);
      *y = WholePixels(local.y);
    }
  });
}

// The opposite conversion, with the same rounding and the same cases that leave the values
// unchanged.
void actor_to_screen(int32_t* x, int32_t* y) {
  if (x == nullptr || y == nullptr) {
    return;
  }
  WithEventActor([&](Actor& a) {
    if (const SceneNode* node = a.GetNode()) {
      FixedPoint screen;
      node->LocalToScreen(*x, *y, screen, 0);
      *x = WholePixels(screen.x);
      *y = WholePixels(screen.y);
    }
  });
}

}  // namespace Actions
