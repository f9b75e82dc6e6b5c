/*
 * Sets up the root area of the scene, passes size changes on to the area nodes and snaps points to
 * the editing grid. The constructor takes the screen size from Game, creates the canvas and lays
 * the area over the screen. SetGrid and the zoom supply what Snap needs; it scales the spacing and
 * leaves the arithmetic for each coordinate to SnapToGrid.
 */
#include "engine/axis.h"

#include <cmath>

#include "engine/activation_canvas.h"
#include "engine/game.h"
#include "sprite/nodes.h"

namespace {

constexpr int32_t kAxisSize = 1000;

// Floor division: the quotient rounded toward negative infinity.
int64_t FloorDivide(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  // C++ division drops the fraction toward zero, so an inexact quotient of mixed signs is one too
  // high: -7 / 20 gives 0 and becomes -1, while -40 / 20 stays -2.
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) {
    --quotient;
  }
  return quotient;
}

int32_t ClampToInt(int64_t value) {
  if (value > INT32_MAX) {
    return INT32_MAX;
  }
  if (value < INT32_MIN) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

AxisActor::AxisActor()
    : Actor(String("Axis"), nullptr, kAreaActor, kAxisSize, kAxisSize, false, nullptr) {
  screenWidth_ = Game::ScreenWidth();
  screenHeight_ = Game::ScreenHeight();
  // The game's design size is not kept by the game file, so the game is as
  // big as the screen.
  gameWidth_ = screenWidth_;
  gameHeight_ = screenHeight_;
  canvas_ = new ActivationCanvas(screenWidth_, screenHeight_);
  if (AreaNode* area = GetAreaNode()) {
    area->SetPositionAndSize(screenWidth_ / 2, screenHeight_ / 2, kAxisSize, kAxisSize);
    area->SetDepth(0);
    area->SetFullScreen(true);
    area->SetScreenSize(screenWidth_, screenHeight_);
  }
  SetTransparency(0.0);
}

AxisActor::~AxisActor() {
  delete canvas_;
  canvas_ = nullptr;
}

void AxisActor::SetScreenSize(int32_t width, int32_t height) {
  screenWidth_ = width;
  screenHeight_ = height;
  if (AreaNode* area = GetAreaNode()) {
    area->SetScreenSize(width, height);
  }
  if (canvas_ != nullptr) {
    if (AreaNode* area = canvas_->GetAreaNode()) {
      area->SetScreenSize(width, height);
    }
  }
}

void AxisActor::SetGameSize(int32_t width, int32_t height) {
  gameWidth_ = width;
  gameHeight_ = height;
  if (SceneNode* node = GetNode()) {
    node->Invalidate(0);
  }
}

void AxisActor::SetGrid(uint8_t snapOn, uint8_t gridOn, int32_t width, int32_t height) {
  snapOn_ = snapOn;
  gridOn_ = gridOn;
  gridWidth_ = width;
  gridHeight_ = height;
}

int32_t SnapToGrid(int32_t value, int32_t spacing, int32_t offset) {
  // The 64-bit arithmetic keeps extreme coordinates from overflowing before the clamp. With value
  // 47, spacing 20 and offset 5, 42 / 20 gives 2 and the lower line is 45; 47 is below the
  // midpoint 55 and snaps to 45, while 55 itself goes up to 65.
  const int64_t lower =
      FloorDivide(int64_t{value} - offset, spacing) * int64_t{spacing} + int64_t{offset};
  if (value < static_cast<double>(lower) + spacing * 0.5) {
    return ClampToInt(lower);
  }
  return ClampToInt(lower + spacing);
}

void AxisActor::Snap(int32_t& x, int32_t& y) {
  if (gridOn_ != 1 || snapOn_ != 1) {
    return;
  }
  const int32_t gx = SaturatingToInt(gridWidth_ * zoom_);
  const int32_t gy = SaturatingToInt(gridHeight_ * zoom_);
  // A small zoom can shrink the spacing to 0, and the remainders and divisions below need a
  // divisor of at least 1.
  if (gx < 1 || gy < 1) {
    return;
  }
  SceneNode* node = GetNode();
  const int32_t originX = node != nullptr ? node->GetX(0) : 0;
  const int32_t originY = node != nullptr ? node->GetY(0) : 0;
  x = SnapToGrid(x, gx, originX % gx);
  y = SnapToGrid(y, gy, originY % gy);
}

bool IsGameOwnedActor(const Actor* actor) {
  Game* game = Game::Existing();
  AxisActor* axis = game != nullptr ? game->GetAxis() : nullptr;
  if (actor == nullptr) {
    return false;
  }
  return actor == axis || actor == TheActivationCanvas();
}
