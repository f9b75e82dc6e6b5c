// The top object of the sprite engine: the screen and its view windows, the
// scene tree, the resource store, and the incremental frame that repaints
// and presents only the dirty rectangles.
#pragma once

#include <cstdint>

#include "sprite/dirty_regions.h"
#include "sprite/geometry.h"
#include "sprite/painter.h"
#include "sprite/scene.h"
#include "utils/containers.h"

struct SDL_Surface;
class ResourceStore;

class SpriteEngine {
public:
  // One window covering the whole screen.
  explicit SpriteEngine(SDL_Surface* screen);
  SpriteEngine(const SpriteEngine&) = delete;
  SpriteEngine& operator=(const SpriteEngine&) = delete;
  // Deletes every node, then the resource store.
  ~SpriteEngine();

  // Sets the screen and the windows up again (after a change of video mode
  // too): each window is cut to the screen and painted whole at the next
  // frame. A count outside 1 to 6 is taken as 1 window covering the screen.
  void Init(SDL_Surface* screen, int windowCount, const Rect* windows);
  // An empty store in place of the old one. Whatever still points into the
  // old store (nodes, actors) must be gone before.
  void RenewResourceStore();

  // One frame: the tree catches up with every change, the dirty rectangles
  // are filled with the window colour, redrawn and presented. When a list
  // is given it receives the rectangles presented.
  void Draw(GrowArray<Rect>* updates = nullptr);
  void UpdateScreen(const GrowArray<Rect>& updates);
  // Adds the rectangle to the window's dirty region (-1: every window).
  void InvalidateRect(const Rect& rect, int window);
  // The scene as the last frame left it, painted whole into another 16-bit
  // surface of the screen's size: each window filled and every node drawn
  // over it. Neither the screen nor the dirty regions are touched, so an
  // incremental frame can be checked against it.
  void DrawWhole(SDL_Surface* target);

  SceneTree* GetSceneTree() const { return tree_; }
  ResourceStore* GetResourceStore() const { return store_; }
  int GetWindowCount() const { return windowCount_; }
  const Rect& GetWindowRect(int i) const { return windows_[i]; }
  const Rect& GetScreenRect() const { return screenRect_; }
  DirtyRegion& GetRegion(int i) { return regions_[i]; }
  const DirtyRegion& GetRegion(int i) const { return regions_[i]; }
  PixelWriter& GetPixelWriter() { return writer_; }
  SDL_Surface* GetScreen() const { return screen_; }
  // The size of window 0.
  int32_t ScreenWidth() const { return windows_[0].Width(); }
  int32_t ScreenHeight() const { return windows_[0].Height(); }

private:
  SDL_Surface* screen_ = nullptr;
  int windowCount_ = 1;
  DirtyRegion regions_[kMaxWindows];
  Rect windows_[kMaxWindows];
  Rect screenRect_;
  SceneTree* tree_ = nullptr;
  ResourceStore* store_ = nullptr;
  PixelWriter writer_;
  uint8_t fill_[kMaxWindows] = {1, 1, 1, 1, 1, 1};
  Color fillColors_[kMaxWindows] = {};
};
