// The axis: the world origin and root actor under which every parentless
// actor hangs. Its area sits at the centre of the screen and covers it; it
// knows the screen and game sizes, the editing zoom and the grid that points
// placed with the stylus snap to while a game is edited. It owns the
// activation-events canvas.
#pragma once

#include <cstdint>

#include "engine/actor.h"

class ActivationCanvas;

class AxisActor : public Actor {
public:
  // Made once by the game, which records it only after this returns, so
  // that neither the axis nor its canvas hangs under the axis.
  AxisActor();
  ~AxisActor() override;

  // Both the axis area and the canvas area cover the new screen.
  void SetScreenSize(int32_t width, int32_t height);
  void SetGameSize(int32_t width, int32_t height);
  // The values stored in the game file, in the order it stores them.
  void SetGrid(uint8_t snapOn, uint8_t gridOn, int32_t width, int32_t height);
  // Moves the point to the nearest grid line on each axis while both the
  // grid and snapping are on. Grid lines pass through the axis position.
  void Snap(int32_t& x, int32_t& y);

  double Zoom() const { return zoom_; }
  void SetZoom(double zoom) { zoom_ = zoom; }
  int32_t ScreenWidthValue() const { return screenWidth_; }
  int32_t ScreenHeightValue() const { return screenHeight_; }
  int32_t GameWidth() const { return gameWidth_; }
  int32_t GameHeight() const { return gameHeight_; }
  bool GridOn() const { return gridOn_ != 0; }
  bool SnapOn() const { return snapOn_ != 0; }
  int32_t GridWidth() const { return gridWidth_; }
  int32_t GridHeight() const { return gridHeight_; }
  ActivationCanvas* Canvas() const { return canvas_; }

  const CursorSpec* GetCursor() override { return nullptr; }
  int EditorHook(int value) override { return value; }

private:
  double zoom_ = 1.0;
  int32_t screenWidth_ = 0;
  int32_t gameWidth_ = 0;
  int32_t screenHeight_ = 0;
  int32_t gameHeight_ = 0;
  uint8_t gridOn_ = 0;
  uint8_t snapOn_ = 1;
  int32_t gridWidth_ = 20;
  int32_t gridHeight_ = 20;
  ActivationCanvas* canvas_ = nullptr;
};

// The lower grid line at or below the point for a grid of that spacing
// whose lines pass through the offset, or the line above it when the point
// lies in the upper half of the cell. The spacing is at least 1.
int32_t SnapToGrid(int32_t value, int32_t spacing, int32_t offset);

// Whether the actor is the axis or its canvas: both belong to the game for
// its whole life, and nothing a game does deletes them.
bool IsGameOwnedActor(const Actor* actor);
