/*
 * Reads path records and computes the curve's point for any frame. Read fills the key array,
 * PositionAt picks the two keys around the frame and blends them, and PointAt, XAt and YAt round
 * its result to whole pixels. RetimeByLength measures the curve through PointAt and writes new
 * frames into the same keys, so later positions follow the new timing. The path owns its key
 * array.
 */
#include "engine/path.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/actor.h"
#include "sprite/body_reader.h"

namespace {

// A key of the record: five doubles, the linear flag, the frame and four
// bytes of padding.
bool ReadKey(BodyReader& reader, PathKey& key) {
  uint8_t bytes[kPathKeyBytes];
  if (!reader.Bytes(bytes, kPathKeyBytes)) {
    return false;
  }
  const auto doubleAt = [&](int offset) {
    uint64_t bits = 0;
    // Built from the highest byte down, so the little-endian record reads alike on every host.
    for (int i = 7; i >= 0; --i) {
      bits = (bits << 8) | bytes[offset + i];
    }
    return std::bit_cast<double>(bits);
  };
  key.x = doubleAt(0);
  key.y = doubleAt(8);
  key.tension = doubleAt(16);
  key.continuity = doubleAt(24);
  key.bias = doubleAt(32);
  key.linear = static_cast<int16_t>(bytes[40] | (bytes[41] << 8));
  key.frame = static_cast<uint16_t>(bytes[42] | (bytes[43] << 8));
  return true;
}

// A quotient whose divisor is 0 counts as 0: keys that share a frame make
// no tangent of their own.
double Ratio(double numerator, double denominator) {
  return denominator != 0.0 ? numerator / denominator : 0.0;
}

}  // namespace

Path::Path(const String& name) : name_(name) {}

Path::~Path() { delete[] keys_; }

// Everything is read into locals and moved into the members only after the end byte, so each
// failure leaves the old path whole.
bool Path::Read(SDL_RWops* stream) {
  BodyReader reader(stream);
  String name;
  uint16_t dimensions = 0;
  uint16_t keyCount = 0;
  uint16_t frameCount = 0;
  uint8_t reserved[sizeof reserved_] = {};
  uint16_t value0 = 0;
  uint16_t value1 = 0;
  int32_t value2 = 0;
  int32_t startX = 0;
  int32_t startY = 0;
  if (!reader.PlainString(name) || !reader.U16(dimensions) || !reader.U16(keyCount) ||
      !reader.U16(frameCount) || !reader.Bytes(reserved, sizeof reserved) || !reader.U16(value0) ||
      !reader.U16(value1) || !reader.I32(value2) || !reader.I32(startX) || !reader.I32(startY)) {
    return false;
  }
  // The keys and the end byte must be there before anything is allocated.
  if (uint64_t{keyCount} * kPathKeyBytes + 1 > reader.Left()) {
    // Two keys need 2 * 48 + 1 = 97 bytes left.
    return reader.Fail("Path record's keys run past its data");
  }
  // At least one element is allocated, so a path without keys has an array as well.
  PathKey* keys = new (std::nothrow) PathKey[keyCount > 0 ? keyCount : 1];
  if (keys == nullptr) {
    return reader.Fail("Path record's keys cannot be allocated");
  }
  uint8_t endByte = 0;
  for (uint16_t i = 0; i < keyCount; ++i) {
    if (!ReadKey(reader, keys[i])) {
      delete[] keys;
      return false;
    }
  }
  if (!reader.U8(endByte)) {
    delete[] keys;
    return false;
  }
  delete[] keys_;
  keys_ = keys;
  keyCount_ = keyCount;
  frameCount_ = frameCount;
  dimensions_ = dimensions;
  name_ = name;
  std::memcpy(reserved_, reserved, sizeof reserved_);
  recordValue0_ = value0;
  recordValue1_ = value1;
  recordValue2_ = value2;
  startX_ = startX;
  startY_ = startY;
  return true;
}

void Path::PositionAt(int32_t frame, double& x, double& y) const {
  x = 0.0;
  y = 0.0;
  if (keyCount_ == 0) {
    return;
  }
  if (keyCount_ == 1) {
    x = keys_[0].x;
    y = keys_[0].y;
    return;
  }
  const int32_t last = keyCount_ - 1;
  const double t = std::min<double>(frame, keys_[last].frame);
  // The segment whose end key is the first reached at or after t; keys out
  // of order end the search at the last segment.
  int32_t i = 0;
  // With keys at frames 0, 10, 20 and 30, frame 15 gives i = 1 and u = 0.5; frame 10 stays in the
  // first segment with u = 1.
  if (last >= 2 && t > keys_[1].frame) {
    i = 1;
    while (i + 1 < last && t > keys_[i + 1].frame) {
      ++i;
    }
  }
  const PathKey& p = keys_[i];
  const PathKey& q = keys_[i + 1];
  // The outer neighbours shape the tangents. At either end of the path the index is held inside
  // the array, so r is p or s is q.
  const PathKey& r = keys_[std::max(i - 1, 0)];
  const PathKey& s = keys_[std::min(i + 2, last)];
  const double span = static_cast<double>(q.frame) - p.frame;
  const double u = Ratio(t - p.frame, span);

  const double pq[2] = {q.x - p.x, q.y - p.y};
  const double pv[2] = {p.x, p.y};
  const double qv[2] = {q.x, q.y};
  double out[2];
  if (q.linear != 0) {
    for (int c = 0; c < 2; ++c) {
      out[c] = pv[c] + pq[c] * u;
    }
  } else {
    // Hermite weights: at u = 0 only h00 is 1 and the point is p, at u = 1 only h01 is 1 and it is
    // q. At 0.5 they are 0.5, 0.5, 0.125 and -0.125.
    const double u2 = u * u;
    const double u3 = u2 * u;
    const double h00 = 2 * u3 - 3 * u2 + 1;
    const double h01 = -2 * u3 + 3 * u2;
    const double h10 = u3 - 2 * u2 + u;
    const double h11 = u3 - u2;
    // With tension, continuity and bias all 0 each weight is 1; a tension of 1 makes that key's
    // weights 0 and its tangent vanish.
    const double a = (1 + p.continuity) * (1 + p.bias) * (1 - p.tension);
    const double b = (1 - p.continuity) * (1 - p.bias) * (1 - p.tension);
    const double c = (1 + q.continuity) * (1 - q.bias) * (1 - q.tension);
    const double d = (1 + q.bias) * (1 - q.continuity) * (1 - q.tension);
    const double rv[2] = {r.x, r.y};
    const double sv[2] = {s.x, s.y};
    for (int k = 0; k < 2; ++k) {
      // A key at frame 0 has no earlier segment, so its tangent comes from this one alone.
      // Elsewhere the tangent is scaled for uneven spacing: for keys at 0, 10 and 30, the segment
      // from 10 has the factor 20 / 30.
      const double outgoing = p.frame == 0
                                  ? (a + b) * pq[k] * 0.5
                                  : ((pv[k] - rv[k]) * a + pq[k] * b) *
                                        Ratio(span, static_cast<double>(q.frame) - r.frame);
      // The same one-sided rule for a key at the path's final frame.
      const double incoming = q.frame == frameCount_
                                  ? (c + d) * pq[k] * 0.5
                                  : ((sv[k] - qv[k]) * c + pq[k] * d) *
                                        Ratio(span, static_cast<double>(s.frame) - p.frame);
      out[k] = qv[k] * h01 + pv[k] * h00 + outgoing * h10 + incoming * h11;
    }
  }
  x = out[0];
  y = out[1];
}

int32_t Path::XAt(int32_t frame) const {
  int32_t x = 0;
  int32_t y = 0;
  PointAt(frame, x, y);
  return x;
}

int32_t Path::YAt(int32_t frame) const {
  int32_t x = 0;
  int32_t y = 0;
  PointAt(frame, x, y);
  return y;
}

void Path::PointAt(int32_t frame, int32_t& x, int32_t& y) const {
  double px = 0.0;
  double py = 0.0;
  PositionAt(frame, px, py);
  x = SaturatingToInt(px);
  y = SaturatingToInt(py);
}

// The first match wins. A result of 0 means either key 0 or no key at that frame.
int32_t Path::KeyAtFrame(int32_t frame) const {
  for (uint16_t i = 0; i < keyCount_; ++i) {
    if (keys_[i].frame == frame) {
      return i;
    }
  }
  return 0;
}

void Path::SetStart(int32_t x, int32_t y) {
  startX_ = x;
  startY_ = y;
}

void Path::SetKeyPosition(int32_t index, int32_t x, int32_t y) {
  if (index < 0 || index >= keyCount_) {
    return;
  }
  keys_[index].x = x;
  keys_[index].y = y;
}

// Measures the length up to each key, then gives the inner keys frames in proportion. The first
// and last keys keep theirs, so two keys or fewer leave nothing to do.
void Path::RetimeByLength() {
  if (keyCount_ <= 2) {
    return;
  }
  double* lengths = new (std::nothrow) double[keyCount_]();
  if (lengths == nullptr) {
    return;
  }
  double length = 0.0;
  int32_t px = 0;
  int32_t py = 0;
  PointAt(0, px, py);
  for (int32_t f = 1; f <= frameCount_; ++f) {
    int32_t x = 0;
    int32_t y = 0;
    PointAt(f, x, y);
    const double dx = static_cast<double>(x) - px;
    const double dy = static_cast<double>(y) - py;
    length += std::sqrt(dx * dx + dy * dy);
    px = x;
    py = y;
    for (uint16_t k = 1; k < keyCount_; ++k) {
      if (keys_[k].frame == f) {
        lengths[k] = length;
        // Of keys sharing a frame only the first gets a length; the others keep 0 and are moved on
        // by the ordering step below.
        break;
      }
    }
  }
  // A path that does not move has no length to share out.
  if (length > 0.0) {
    for (uint16_t k = 1; k + 1 < keyCount_; ++k) {
      // A key 25 along a length of 100, in a path of 40 frames, lands on frame 10.
      const double share = static_cast<double>(frameCount_) * lengths[k] * (1.0 / length);
      uint16_t frame = static_cast<uint16_t>(static_cast<uint32_t>(share));
      if (keys_[k - 1].frame >= frame) {
        // Keeps inner frames rising: after a key at 12, a share of 9 becomes 13.
        frame = static_cast<uint16_t>(keys_[k - 1].frame + 1);
      }
      keys_[k].frame = frame;
    }
  }
  delete[] lengths;
}
