// The canvas functions of scripts: each hands its arguments to the event
// actor's pen. The two conversions read and write the script's ints in
// place, so both pointers are checked for all four bytes first.
#include <array>

#include "binding/builtins.h"
#include "binding/pointer_arguments.h"
#include "engine/pen.h"

namespace {

Value* SetPen(Value* result) {
  Actions::setpen(intArgument(0), intArgument(1), intArgument(2), doubleArgument(3),
                  intArgument(4));
  return returnInt(result, 0);
}

Value* MovePen(Value* result) {
  Actions::moveto(intArgument(0), intArgument(1));
  return returnInt(result, 0);
}

Value* LineTo(Value* result) {
  Actions::lineto(intArgument(0), intArgument(1));
  return returnInt(result, 0);
}

Value* PutPixel(Value* result) {
  Actions::putpixel(intArgument(0), intArgument(1));
  return returnInt(result, 0);
}

Value* Erase(Value* result) {
  Actions::erase(intArgument(0), intArgument(1), intArgument(2), doubleArgument(3));
  return returnInt(result, 0);
}

Value* SaveCanvas(Value* result) {
  Actions::savecanvas();
  return returnInt(result, 0);
}

Value* RestoreCanvas(Value* result) {
  Actions::restorecanvas();
  return returnInt(result, 0);
}

template <void (*Convert)(int32_t*, int32_t*)>
Value* ConvertPoint(Value* result) {
  PointedPair<int32_t> point;
  if (point.Read(0)) {
    Convert(&point.first, &point.second);
    point.Write();
  }
  return returnInt(result, 0);
}

const std::array<BindingBuiltin, 9> kRows{{
    {"setpen", SetPen},
    {"moveto", MovePen},
    {"lineto", LineTo},
    {"screen_to_actor", ConvertPoint<Actions::screen_to_actor>},
    {"actor_to_screen", ConvertPoint<Actions::actor_to_screen>},
    {"erase", Erase},
    {"putpixel", PutPixel},
    {"savecanvas", SaveCanvas},
    {"restorecanvas", RestoreCanvas},
}};

}  // namespace

std::span<const BindingBuiltin> CanvasBuiltins() { return kRows; }
