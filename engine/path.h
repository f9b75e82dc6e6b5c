// Paths: named curves through key points, each key reached at a given
// frame. Actors follow a path on one axis or both, one frame a tick, at the
// path's point plus their own path origin. Between keys the curve is a
// Kochanek-Bartels (tension, continuity, bias) cubic Hermite spline, or a
// straight line where the key that ends a segment asks for one.
#pragma once

#include <cstdint>

#include "utils/string.h"

struct SDL_RWops;

// One key point as stored: 48 bytes in the record.
struct PathKey {
  double x = 0.0;
  double y = 0.0;
  double tension = 0.0;
  double continuity = 0.0;
  double bias = 0.0;
  // Non-zero: the segment that ends at this key is a straight line.
  int16_t linear = 0;
  uint16_t frame = 0;
};

inline constexpr uint32_t kPathKeyBytes = 48;

class Path {
public:
  // An empty path of two dimensions without keys.
  explicit Path(const String& name);
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;
  virtual ~Path();

  // Reads a path record at the stream's position, replacing the name and
  // the keys. The key count is bounded by the bytes left; on a short or
  // impossible record SDL's error text is set, the path is left as it was
  // and the result is false.
  bool Read(SDL_RWops* stream);

  // The point at the frame, clamped to the last key's frame. Without keys
  // the point is (0, 0); keys out of order, or sharing frames, still give a
  // point and never lead past the key array.
  void PositionAt(int32_t frame, double& x, double& y) const;
  // The same truncated toward zero (saturating at the int32 range).
  int32_t XAt(int32_t frame) const;
  int32_t YAt(int32_t frame) const;
  void PointAt(int32_t frame, int32_t& x, int32_t& y) const;

  int32_t FrameCount() const { return frameCount_; }
  // The index of the key reached at that frame, or 0.
  int32_t KeyAtFrame(int32_t frame) const;

  // Editing: the start point, and a key's offset (other indexes are
  // ignored).
  void SetStart(int32_t x, int32_t y);
  void SetKeyPosition(int32_t index, int32_t x, int32_t y);
  // After a key was moved: the inner keys are retimed so that each is
  // reached at the share of the frames that its share of the length gives.
  void RetimeByLength();

  const String& GetName() const { return name_; }
  uint16_t GetKeyCount() const { return keyCount_; }
  const PathKey& KeyAt(uint16_t index) const { return keys_[index]; }
  uint16_t GetDimensions() const { return dimensions_; }
  int32_t GetStartX() const { return startX_; }
  int32_t GetStartY() const { return startY_; }

private:
  PathKey* keys_ = nullptr;
  uint16_t keyCount_ = 0;
  uint16_t frameCount_ = 0;
  // Stored by the record; the curve always has exactly x and y.
  uint16_t dimensions_ = 2;
  String name_;
  // Kept from the record, without use in the player.
  uint8_t reserved_[16] = {};
  uint16_t recordValue0_ = 0;
  uint16_t recordValue1_ = 0;
  int32_t recordValue2_ = 0;
  int32_t startX_ = 0;
  int32_t startY_ = 0;
};
