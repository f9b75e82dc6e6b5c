/*
 * Paints and presents one frame at a time from a dirty region kept for each window. Init cuts the
 * windows to the screen and marks them whole, and InvalidateRect adds to the regions between
 * frames. Draw first brings the scene tree up to date, then fills and redraws each dirty
 * rectangle, empties the regions and passes the same rectangles to UpdateScreen. DrawWhole takes
 * the same fill and draw steps over whole windows, through a writer of its own.
 */
#include "sprite/sprite_engine.h"

#include <SDL.h>

#include <memory>

#include "sprite/resources.h"

SpriteEngine::SpriteEngine(SDL_Surface* screen) {
  writer_.InitForSurface(screen);
  // The right and bottom edges are inclusive, so a 640 by 480 screen gives corners 0, 0 and 639,
  // 479.
  const Rect whole = screen != nullptr ? Rect(0, 0, screen->w - 1, screen->h - 1) : Rect();
  Init(screen, 1, &whole);
}

SpriteEngine::~SpriteEngine() {
  // The tree goes first because its nodes may still point into the store.
  delete tree_;
  tree_ = nullptr;
  delete store_;
  store_ = nullptr;
  writer_.Release();
}

void SpriteEngine::Init(SDL_Surface* screen, int windowCount, const Rect* windows) {
  writer_.InitForSurface(screen);
  screen_ = screen;
  screenRect_ = screen != nullptr ? Rect(0, 0, screen->w - 1, screen->h - 1) : Rect();
  const bool usable = windows != nullptr && windowCount >= 1 && windowCount <= kMaxWindows;
  windowCount_ = usable ? windowCount : 1;
  for (int i = 0; i < windowCount_; ++i) {
    fill_[i] = 1;
    fillColors_[i].Set(0, 0, 0, 255);
    windows_[i] = usable ? windows[i] : screenRect_;
    windows_[i].Intersect(screenRect_);
    // An existing tree marks a repeated Init: the regions may then hold rectangles of the earlier
    // screen, which must not reach the new one.
    if (tree_ != nullptr) {
      regions_[i].Clear();
    }
    regions_[i].SetClip(windows_[i]);
    regions_[i].AddRect(windows_[i]);
  }
  // The store and the tree outlive a repeated Init, so a change of video mode keeps the loaded
  // resources and the scene.
  if (store_ == nullptr) {
    store_ = new ResourceStore();
  }
  if (tree_ == nullptr) {
    tree_ = new SceneTree(this);
  }
}

void SpriteEngine::RenewResourceStore() {
  delete store_;
  store_ = new ResourceStore();
}

void SpriteEngine::InvalidateRect(const Rect& rect, int window) {
  if (window == kAllWindows) {
    for (int i = 0; i < windowCount_; ++i) {
      regions_[i].AddRect(rect);
    }
  } else if (window >= 0 && window < windowCount_) {
    regions_[window].AddRect(rect);
  }
}

void SpriteEngine::Draw(GrowArray<Rect>* updates) {
  GrowArray<Rect> own;
  GrowArray<Rect>& list = updates != nullptr ? *updates : own;
  SurfaceLock lock(writer_);
  // The update comes before both early returns, so the scene keeps up even in a frame that paints
  // nothing here.
  tree_->Update();
  if (writer_.IsOpenGL()) {
    return;
  }
  list.Clear();
  // A screen that cannot be locked keeps its dirty rectangles for the next
  // frame rather than losing them.
  if (!lock.Ready()) {
    return;
  }
  // The rectangles are copied out first, because the painting loop empties each region and
  // UpdateScreen needs them afterwards.
  for (int i = 0; i < windowCount_; ++i) {
    for (int32_t j = 0; j < regions_[i].Count(); ++j) {
      list.PushBack(regions_[i].RectAt(j));
    }
  }
  bool painted = false;
  for (int i = 0; i < windowCount_; ++i) {
    DirtyRegion& region = regions_[i];
    for (int32_t j = 0; j < region.Count(); ++j) {
      const Rect& rect = region.RectAt(j);
      painted = true;
      if (fill_[i] != 0 && screen_ != nullptr) {
        SDL_Rect area = rect.ToSDLRect();
        SDL_FillRect(screen_, &area, fillColors_[i].MapRGB(screen_->format));
      }
      tree_->DrawRect(rect, writer_, i);
    }
    region.Clear();
  }
  // A locked screen must not be presented.
  lock.Unlock();
  if (painted) {
    UpdateScreen(list);
  }
}

void SpriteEngine::DrawWhole(SDL_Surface* target) {
  if (target == nullptr) {
    return;
  }
  // A local writer leaves writer_ bound to the screen. The lock is declared after it and so is
  // released before the writer is destroyed.
  PixelWriter writer;
  writer.InitForSurface(target);
  SurfaceLock lock(writer);
  if (!lock.Ready()) {
    return;
  }
  for (int i = 0; i < windowCount_; ++i) {
    if (fill_[i] != 0) {
      SDL_Rect area = windows_[i].ToSDLRect();
      SDL_FillRect(target, &area, fillColors_[i].MapRGB(target->format));
    }
    tree_->DrawRect(windows_[i], writer, i);
  }
}

void SpriteEngine::UpdateScreen(const GrowArray<Rect>& updates) {
  if (screen_ == nullptr) {
    return;
  }
  // A buffer swap presents the whole picture, so the list plays no part here.
  if (writer_.IsOpenGL()) {
    SDL_GL_SwapBuffers();
    return;
  }
  // Only the video surface is presented; a plain surface drawn into (as
  // tools and tests do) has nothing to present.
  if (updates.IsEmpty() || screen_ != SDL_GetVideoSurface()) {
    return;
  }
  const uint32_t count = updates.Count();
  std::unique_ptr<SDL_Rect[]> rects(new SDL_Rect[count]);
  for (uint32_t i = 0; i < count; ++i) {
    rects[i] = updates.At(i)->ToSDLRect();
  }
  SDL_UpdateRects(screen_, static_cast<int>(count), rects.get());
}
