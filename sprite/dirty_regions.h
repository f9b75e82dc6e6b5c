// The set of rectangles of one view window that still have to be repainted.
// Rectangles are kept mostly disjoint, so that no pixel is painted twice in a
// frame, and a full set coarsens instead of losing area.
#pragma once

#include <cstdint>

#include "sprite/geometry.h"

// The clip rectangle cut into 8 columns and 4 rows of blocks. A block mask
// has bit j for the block in column j % 8 and row j / 8, so rectangles that
// share no block can be passed over without comparing coordinates.
struct BlockGrid {
  int32_t x = 0;
  int32_t y = 0;
  int32_t blockWidth = 11;
  int32_t blockHeight = 21;

  static constexpr int kColumns = 8;
  static constexpr int kRows = 4;

  static BlockGrid For(const Rect& clip);
};

struct DirtyRect {
  Rect rect;
  uint32_t mask = 0;

  void ComputeMask(const BlockGrid& grid);
};

class DirtyRegion {
public:
  static constexpr int kCapacity = 128;

  // No clip yet, and the grid of the rectangle (0, 0, 80, 80).
  DirtyRegion();

  // Rectangles added later are cut to the clip; the grid follows it.
  void SetClip(const Rect& clip);
  const Rect& GetClip() const { return clip_; }
  bool HasClip() const { return hasClip_; }
  const BlockGrid& GetGrid() const { return grid_; }

  void AddRect(const Rect& rect);
  void Clear() { count_ = 0; }
  int32_t Count() const { return count_; }
  const Rect& RectAt(int32_t i) const { return entries_[i].rect; }
  const DirtyRect& EntryAt(int32_t i) const { return entries_[i]; }
  // The last entry takes the removed one's place.
  void RemoveAt(int32_t i);

private:
  void Append(const Rect& rect);
  void Overflow(const DirtyRect& added);

  DirtyRect entries_[kCapacity];
  Rect clip_;
  bool hasClip_ = false;
  int32_t count_ = 0;
  BlockGrid grid_;
};
