/*
 * Collects the areas of a view that need repainting as a small set of rectangles. AddRect cuts a
 * new rectangle to the clip and then trims, merges or drops it against the entries, using block
 * masks to pass over distant ones quickly. When the set is full, Overflow rebuilds it from coarser
 * pieces. The masks depend on the grid, so a rectangle's mask must be recomputed whenever its
 * coordinates change.
 */
#include "sprite/dirty_regions.h"

#include <algorithm>

namespace {

// Both corners belong to a rectangle, so two that share a single edge column or row overlap.
bool Overlap(const Rect& a, const Rect& b) {
  return !(b.x1 < a.x0 || a.x1 < b.x0 || b.y1 < a.y0 || a.y1 < b.y0);
}

bool Encloses(const Rect& outer, const Rect& inner) {
  return outer.x0 <= inner.x0 && inner.x1 <= outer.x1 && outer.y0 <= inner.y0 &&
         inner.y1 <= outer.y1;
}

// The block column (or row) of a coordinate, by the truncating division the
// grid is defined with. Coordinates outside the grid fall into its edge
// blocks, which keeps the masks of overlapping rectangles overlapping.
int32_t BlockIndex(int32_t value, int32_t origin, int32_t size, int32_t last) {
  const int64_t index = (static_cast<int64_t>(value) - origin) / size;
  return static_cast<int32_t>(std::clamp<int64_t>(index, 0, last));
}

uint32_t BlockRowBits(int row) { return 0xFFu << (8 * row); }

}  // namespace

BlockGrid BlockGrid::For(const Rect& clip) {
  BlockGrid grid;
  grid.x = clip.x0;
  grid.y = clip.y0;
  // Rounded up so that 8 columns cover the whole width: 300 pixels give blocks of 38, together
  // 304. The minimum of 1 keeps BlockIndex from dividing by 0.
  grid.blockWidth = std::max<int32_t>(1, (clip.Width() + kColumns - 1) / kColumns);
  grid.blockHeight = std::max<int32_t>(1, (clip.Height() + kRows - 1) / kRows);
  return grid;
}

// With blocks of 10 by 20 at origin 0, x 5 to 25 and y 0 to 25 touch columns 0 to 2 and rows 0 to
// 1: rowByte is 7 and the mask 0x0707.
void DirtyRect::ComputeMask(const BlockGrid& grid) {
  const int32_t c0 = BlockIndex(rect.x0, grid.x, grid.blockWidth, BlockGrid::kColumns - 1);
  const int32_t c1 = BlockIndex(rect.x1, grid.x, grid.blockWidth, BlockGrid::kColumns - 1);
  const int32_t r0 = BlockIndex(rect.y0, grid.y, grid.blockHeight, BlockGrid::kRows - 1);
  const int32_t r1 = BlockIndex(rect.y1, grid.y, grid.blockHeight, BlockGrid::kRows - 1);
  uint32_t rowByte = 0;
  for (int32_t c = c0; c <= c1; ++c) {
    rowByte |= 1u << c;
  }
  mask = 0;
  for (int32_t r = r0; r <= r1; ++r) {
    mask |= rowByte << (8 * r);
  }
}

DirtyRegion::DirtyRegion() { grid_ = BlockGrid::For(Rect(0, 0, 80, 80)); }

void DirtyRegion::SetClip(const Rect& clip) {
  clip_ = clip;
  hasClip_ = true;
  grid_ = BlockGrid::For(clip);
}

void DirtyRegion::RemoveAt(int32_t i) {
  if (count_ > 1) {
    entries_[i] = entries_[count_ - 1];
  }
  --count_;
}

void DirtyRegion::Append(const Rect& rect) {
  if (!rect.IsValid() || count_ >= kCapacity) {
    return;
  }
  DirtyRect& entry = entries_[count_++];
  entry.rect = rect;
  entry.ComputeMask(grid_);
}

void DirtyRegion::AddRect(const Rect& rect) {
  DirtyRect added;
  added.rect = rect;
  if (hasClip_) {
    added.rect.Intersect(clip_);
  }
  if (!added.rect.IsValid()) {
    return;
  }
  added.ComputeMask(grid_);
  Rect& n = added.rect;

  int32_t i = 0;
  while (i < count_) {
    DirtyRect& entry = entries_[i];
    Rect& e = entry.rect;
    if ((entry.mask & added.mask) == 0 || !Overlap(e, n)) {
      ++i;
      continue;
    }
    if (Encloses(e, n)) {
      return;
    }
    // In these cases the union of the two is itself a rectangle, so merging adds no clean area.
    bool merge = Encloses(n, e) || (n.x0 == e.x0 && n.x1 == e.x1) || (n.y0 == e.y0 && n.y1 == e.y1);
    if (!merge) {
      const bool left = n.x0 < e.x0;
      const bool right = n.x1 > e.x1;
      const bool top = n.y0 < e.y0;
      const bool bottom = n.y1 > e.y1;
      // Counts the sides on which the new rectangle sticks out of the entry. One side trims the
      // new one, three trim the entry, and two (a corner or a cross) merge into the bounding box.
      const int sides = left + right + top + bottom;
      if (sides == 1) {
        // The new rectangle keeps only its part beside the entry.
        if (left) {
          // An entry spanning x 10 to 20 cuts a new 5 to 15 down to 5 to 9. The loop then retests
          // the same entry, finds no overlap and moves on.
          n.x1 = e.x0 - 1;
        } else if (right) {
          n.x0 = e.x1 + 1;
        } else if (top) {
          n.y1 = e.y0 - 1;
        } else {
          n.y0 = e.y1 + 1;
        }
        added.ComputeMask(grid_);
        continue;
      }
      if (sides == 3) {
        // The entry keeps only its part beside the new rectangle.
        if (!bottom) {
          e.y0 = n.y1 + 1;
        } else if (!top) {
          e.y1 = n.y0 - 1;
        } else if (!right) {
          e.x0 = n.x1 + 1;
        } else {
          e.x1 = n.x0 - 1;
        }
        entry.ComputeMask(grid_);
        continue;
      }
      merge = true;
    }
    n.Unite(e);
    added.ComputeMask(grid_);
    RemoveAt(i);
    // The grown rectangle may now reach entries already passed, so the scan restarts. Each restart
    // has removed an entry, so the loop ends.
    i = 0;
  }

  if (count_ < kCapacity) {
    entries_[count_++] = added;
    return;
  }
  Overflow(added);
}

// A full region coarsens: large blocks give whole block rows and single
// blocks, small ones a single bounding rectangle. No area is ever lost.
void DirtyRegion::Overflow(const DirtyRect& added) {
  if (hasClip_ && grid_.blockWidth > 32 && grid_.blockHeight > 32) {
    uint32_t mask = added.mask;
    for (int32_t i = 0; i < count_; ++i) {
      mask |= entries_[i].mask;
    }
    // Emptied after the masks are gathered and before Append, which ignores rectangles while the
    // set is full.
    count_ = 0;
    if (mask == 0xFFFFFFFFu) {
      Append(clip_);
      return;
    }
    for (int row = 0; row < BlockGrid::kRows; ++row) {
      if ((mask & BlockRowBits(row)) == BlockRowBits(row)) {
        Rect band(grid_.x, grid_.y + row * grid_.blockHeight, clip_.x1,
                  grid_.y + (row + 1) * grid_.blockHeight - 1);
        band.Intersect(clip_);
        Append(band);
        // Clearing the row's bits keeps the block loop below from adding the same area again.
        mask &= ~BlockRowBits(row);
      }
    }
    for (int j = 0; j < 32; ++j) {
      if ((mask & (1u << j)) != 0) {
        const int32_t x0 = grid_.x + grid_.blockWidth * (j % BlockGrid::kColumns);
        const int32_t y0 = grid_.y + grid_.blockHeight * (j / BlockGrid::kColumns);
        Rect block(x0, y0, x0 + grid_.blockWidth - 1, y0 + grid_.blockHeight - 1);
        // Blocks are rounded up in size, so the last column or row can reach past the clip.
        block.Intersect(clip_);
        Append(block);
      }
    }
    return;
  }
  Rect all = added.rect;
  for (int32_t i = 0; i < count_; ++i) {
    all.Unite(entries_[i].rect);
  }
  count_ = 0;
  Append(all);
}
