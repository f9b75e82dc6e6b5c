/*
 * Counts the pixel positions where two scene nodes touch, and derives from such counts the
 * direction in which a contact grows. Collide rules pairs out with cheap tests, from node kind and
 * bounds to visibility and alpha, before it asks the nodes' resources for masks. CountOverlap then
 * compares two masks word by word, while CountInRect handles a mask against a plain rectangle.
 * CollisionDirection runs Collide at four neighbouring positions and puts the node back.
 * MaskCursor writes mask rows in the bit order that the counting reads, most significant bit
 * first.
 */
#include "sprite/collision.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <new>

#include "sprite/nodes.h"
#include "sprite/resources.h"
#include "sprite/scene.h"
#include "sprite/sprite_engine.h"

namespace {

int32_t Saturate(int64_t count) {
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

}  // namespace

// The size fields are set last, once the allocation has succeeded, so each early return leaves
// rows_ at 0 and GetRow answers null for any index. A width of 33 takes (33 + 31) / 32 = 2 words
// per row.
CollisionMask::CollisionMask(Fixed xScale, Fixed yScale, int32_t width, int32_t height)
    : scaleX_(xScale), scaleY_(yScale) {
  if (width <= 0 || height <= 0) {
    return;
  }
  const int64_t wordsPerRow = (static_cast<int64_t>(width) + 31) / 32;
  const int64_t words = wordsPerRow * height;
  if (words > INT32_MAX) {
    return;
  }
  bits_.reset(new (std::nothrow) uint32_t[static_cast<size_t>(words)]());
  if (!bits_) {
    return;
  }
  wordsPerRow_ = static_cast<int32_t>(wordsPerRow);
  rows_ = height;
  width_ = width;
}

CollisionMask::~CollisionMask() = default;

uint32_t* CollisionMask::GetRow(int32_t i) {
  if (i < 0 || i >= rows_) {
    return nullptr;
  }
  return bits_.get() + static_cast<size_t>(i) * wordsPerRow_;
}

const uint32_t* CollisionMask::GetRow(int32_t i) const {
  return const_cast<CollisionMask*>(this)->GetRow(i);
}

// Pixel x = 33 is bit 31 - 1 = 30 of word 1. The range test on x must come before the word is
// read, since GetRow checks just the row.
bool CollisionMask::IsSet(int32_t x, int32_t y) const {
  const uint32_t* row = GetRow(y);
  if (row == nullptr || x < 0 || x >= width_) {
    return false;
  }
  return ((row[x / 32] >> (31 - x % 32)) & 1u) != 0;
}

// With dx = 40, first is 1 and g is 8: word 0 of b covers the low 24 bits of this mask's word 1,
// and its last 8 bits spill into the top of word 2.
int32_t CollisionMask::CountOverlap(const CollisionMask& b, int32_t dx, int32_t dy,
                                    const Rect& overlap) const {
  if (dx < 0) {
    return 0;
  }
  const int32_t g = dx % 32;
  const int64_t first = dx / 32;
  const int64_t span = (static_cast<int64_t>(dx) + overlap.Width() - 1) / 32 - first + 1;
  // Shifted off a word boundary, b reaches into one word more than it has, hence the + 1. The same
  // bound keeps other[j - 1] inside b's row.
  const int64_t k = std::min<int64_t>(span, std::min<int64_t>(wordsPerRow_, b.wordsPerRow_ + 1));
  int64_t sum = 0;
  const int32_t height = overlap.Height();
  for (int32_t i = 0; i < height; ++i) {
    // A negative dy puts b's top above this mask: with dy = -3, row 0 here meets row 3 of b.
    const int64_t rowA = dy >= 0 ? static_cast<int64_t>(i) + dy : i;
    const int64_t rowB = rowA - dy;
    if (rowA > INT32_MAX || rowB > INT32_MAX) {
      break;
    }
    const uint32_t* a = GetRow(static_cast<int32_t>(rowA));
    const uint32_t* other = b.GetRow(static_cast<int32_t>(rowB));
    if (a == nullptr || other == nullptr) {
      break;
    }
    for (int64_t j = 0; j < k; ++j) {
      const uint32_t word = WordAt(a, first + j);
      // At g = 0 nothing spills over from the previous word, and a shift by 32 would be undefined.
      if (j > 0 && g != 0) {
        sum += std::popcount(word & (other[j - 1] << (32 - g)));
      }
      if (j < b.wordsPerRow_) {
        sum += std::popcount(word & (other[j] >> g));
      }
    }
  }
  return Saturate(sum);
}

int32_t CollisionMask::CountInRect(int32_t ax, int32_t ay, const Rect& overlap) const {
  // Words and rows outside the mask count nothing, so only the part of the
  // range that lies inside it is walked.
  const int64_t firstWord = std::max<int64_t>(ax / 32, 0);
  const int64_t lastWord =
      std::min<int64_t>((static_cast<int64_t>(ax) + overlap.Width() - 1) / 32, wordsPerRow_ - 1);
  const int64_t firstRow = std::max<int64_t>(ay, 0);
  const int64_t lastRow = std::min<int64_t>(static_cast<int64_t>(ay) + overlap.Height() - 1,
                                            static_cast<int64_t>(rows_) - 1);
  int64_t sum = 0;
  for (int64_t y = firstRow; y <= lastRow; ++y) {
    const uint32_t* row = GetRow(static_cast<int32_t>(y));
    for (int64_t j = firstWord; j <= lastWord; ++j) {
      sum += std::popcount(row[j]);
    }
  }
  return Saturate(sum);
}

void MaskCursor::Start(uint32_t* row, int32_t wordCount) {
  row_ = row;
  wordCount_ = row != nullptr ? wordCount : 0;
  word_ = 0;
  bit_ = 31;
}

void MaskCursor::Advance() {
  if (bit_ == 0) {
    bit_ = 31;
    ++word_;
  } else {
    --bit_;
  }
}

void MaskCursor::SetAndAdvance() {
  SetCurrent();
  Advance();
}

// Single steps lead to a word boundary, whole words follow, and single steps finish. From bit 3, a
// run of 70 takes 4 pixels, 2 words and 2 pixels. The position moves on even past the row's end,
// where nothing is written.
void MaskCursor::SetRun(int32_t n) {
  while (n > 0 && bit_ != 31) {
    SetAndAdvance();
    --n;
  }
  while (n >= 32) {
    if (word_ >= 0 && word_ < wordCount_) {
      row_[word_] = 0xFFFFFFFFu;
    }
    ++word_;
    n -= 32;
  }
  while (n > 0) {
    SetAndAdvance();
    --n;
  }
}

// From bit 5 a skip of 40 gives 5 - 8 = -3, which wraps to bit 29 of the next word; 40 / 32 adds
// one word more.
void MaskCursor::Skip(int32_t n) {
  if (n <= 0) {
    return;
  }
  bit_ -= n % 32;
  if (bit_ < 0) {
    bit_ += 32;
    ++word_;
  }
  word_ += n / 32;
}

int32_t VisualNode::Collide(VisualNode* a, VisualNode* b, int window) {
  if (a == nullptr || b == nullptr) {
    return 0;
  }
  const auto solid = [](VisualNode* node) {
    return node->AsSpriteNode() != nullptr || node->AsCanvasNode() != nullptr ||
           node->HasRectangleCollision();
  };
  if (!solid(a) || !solid(b)) {
    return 0;
  }
  const Rect& boundsA = a->GetBounds(window);
  const Rect& boundsB = b->GetBounds(window);
  if (!boundsA.Intersects(boundsB)) {
    return 0;
  }
  if (!a->IsVisibleInTree(window) || !b->IsVisibleInTree(window)) {
    return 0;
  }
  if (a->GetCompositeColorTransform(window).GetAlpha() == 0 ||
      b->GetCompositeColorTransform(window).GetAlpha() == 0) {
    return 0;
  }
  // Of two nodes that start in the same column, the second is the left one.
  VisualNode* left = boundsA.x0 < boundsB.x0 ? a : b;
  VisualNode* right = left == a ? b : a;
  const Rect& l = left->GetBounds(window);
  const Rect& r = right->GetBounds(window);
  Rect overlap = l;
  overlap.Intersect(r);
  if (!overlap.IsValid() || overlap.Area() == 0) {
    return 0;
  }
  const bool leftRect = left->HasRectangleCollision();
  const bool rightRect = right->HasRectangleCollision();
  if (leftRect && rightRect) {
    return overlap.Area();
  }
  const auto maskOf = [window](VisualNode* node) -> CollisionMask* {
    Resource* resource = node->GetResource();
    return resource != nullptr ? resource->CollisionMaskFor(node, window) : nullptr;
  };
  if (rightRect || leftRect) {
    VisualNode* masked = rightRect ? left : right;
    const CollisionMask* mask = maskOf(masked);
    if (mask == nullptr) {
      return 0;
    }
    // Mask column 0 and row 0 lie at the node's bounds corner, so the overlap is shifted into mask
    // coordinates.
    const Rect& bounds = masked->GetBounds(window);
    return mask->CountInRect(overlap.x0 - bounds.x0, overlap.y0 - bounds.y0, overlap);
  }
  const CollisionMask* maskLeft = maskOf(left);
  const CollisionMask* maskRight = maskOf(right);
  if (maskLeft == nullptr || maskRight == nullptr) {
    return 0;
  }
  // The left node was chosen by x0, so the dx passed here is 0 or more, as CountOverlap needs to
  // count anything.
  return maskLeft->CountOverlap(*maskRight, r.x0 - l.x0, r.y0 - l.y0, overlap);
}

// Compares the counts one pixel to either side on each axis. With 12 to the right and 4 to the
// left, dx is 8: the overlap grows to the right. Equal counts give 0, also when nothing touches.
void VisualNode::CollisionDirection(VisualNode* node, SceneNode* other, int32_t& dx, int32_t& dy) {
  dx = 0;
  dy = 0;
  if (node == nullptr || other == nullptr) {
    return;
  }
  const int32_t x = node->GetX(0);
  const int32_t y = node->GetY(0);
  SpriteEngine* engine = node->GetEngine();
  SceneTree* tree = engine != nullptr ? engine->GetSceneTree() : nullptr;
  GrowArray<SceneNode*> touched;
  const auto probe = [&](int32_t px, int32_t py) {
    node->SetPosition(px, py, kAllWindows);
    node->ComputeBounds(0);
    int32_t count = Collide(node, other->AsVisualNode(), 0);
    // The children of other are tried just when other itself gives no overlap.
    if (count == 0 && tree != nullptr) {
      count = tree->CollideWithChildren(node, other, touched, 0);
    }
    return count;
  };
  const int32_t right = probe(x + 1, y);
  const int32_t left = probe(x - 1, y);
  const int32_t down = probe(x, y + 1);
  const int32_t up = probe(x, y - 1);
  dx = right - left;
  dy = down - up;
  // The probes really move the node, so its position and its bounds in window 0 must be put back.
  node->SetPosition(x, y, kAllWindows);
  node->ComputeBounds(0);
}
