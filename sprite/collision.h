// Collision masks: one bit per pixel of a frame or canvas, and the counts of
// pixel positions where two masks (or a mask and a rectangle) are both set.
#pragma once

#include <cstdint>
#include <memory>

#include "sprite/geometry.h"

// Pixel x of a row is bit 31 - (x % 32) of word x / 32, so the leftmost
// pixel of each word is its most significant bit. Bits beyond the width in
// the last word of a row stay 0.
class CollisionMask {
public:
  // All bits 0. A negative size, or one whose bits cannot be allocated,
  // gives a mask without rows, which counts nothing.
  CollisionMask(Fixed xScale, Fixed yScale, int32_t width, int32_t height);
  CollisionMask(const CollisionMask&) = delete;
  CollisionMask& operator=(const CollisionMask&) = delete;
  ~CollisionMask();

  // The first word of row i, or null outside the rows.
  uint32_t* GetRow(int32_t i);
  const uint32_t* GetRow(int32_t i) const;
  int32_t GetWordsPerRow() const { return wordsPerRow_; }
  int32_t GetRows() const { return rows_; }
  int32_t GetWidth() const { return width_; }
  Fixed GetScaleX() const { return scaleX_; }
  Fixed GetScaleY() const { return scaleY_; }
  bool IsSet(int32_t x, int32_t y) const;

  // This mask is the left node's; b, the right node's, lies over it shifted
  // right by dx (0 or more) and down by dy. The overlap rectangle only gives
  // the extent counted. The number of positions where both are set.
  int32_t CountOverlap(const CollisionMask& b, int32_t dx, int32_t dy, const Rect& overlap) const;
  // The set bits of the whole words that hold columns ax to ax + width - 1,
  // rows ay on for the height of the rectangle: a count on whole words, so
  // set pixels beside the rectangle within those words count too.
  int32_t CountInRect(int32_t ax, int32_t ay, const Rect& overlap) const;

private:
  // A word of a row; any index outside the row reads as a zero word.
  uint32_t WordAt(const uint32_t* row, int64_t index) const {
    return index >= 0 && index < wordsPerRow_ ? row[index] : 0u;
  }

  int32_t wordsPerRow_ = 0;
  int32_t rows_ = 0;
  int32_t width_ = 0;
  std::unique_ptr<uint32_t[]> bits_;
  Fixed scaleX_;
  Fixed scaleY_;
};

// Sets the bits of one row of a mask, pixel by pixel from the left. Nothing
// is written past the row's last word.
class MaskCursor {
public:
  // The first pixel of a row of wordCount words.
  void Start(uint32_t* row, int32_t wordCount);
  void Advance();
  void SetAndAdvance();
  // Sets n consecutive pixels, whole words at a time where it can.
  void SetRun(int32_t n);
  // Moves n pixels on without setting them.
  void Skip(int32_t n);

  // The index of the current word within the row and of the current bit
  // (31 for the leftmost pixel of a word).
  int32_t WordIndex() const { return word_; }
  int32_t BitIndex() const { return bit_; }

private:
  void SetCurrent() {
    if (word_ >= 0 && word_ < wordCount_) {
      row_[word_] |= 1u << bit_;
    }
  }

  uint32_t* row_ = nullptr;
  int32_t wordCount_ = 0;
  int32_t word_ = 0;
  int32_t bit_ = 31;
};
