// The value types behind every screen area, position, scale and tint of the
// sprite engine: Rect, Color, Fixed, NodeTransform and ColorTransform. Dirty
// regions, hit tests and blending rely on their exact arithmetic, so every
// operation here wraps in 32 bits where the stored data would, and nothing
// clamps unless said so.
#pragma once

#include <cstdint>

struct SDL_Rect;
struct SDL_PixelFormat;

namespace geometry_detail {
// Two's-complement wrapping, without relying on signed overflow.
constexpr int32_t Wrap(uint32_t value) { return static_cast<int32_t>(value); }
constexpr int32_t WrapAdd(int32_t a, int32_t b) {
  return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t WrapSubtract(int32_t a, int32_t b) {
  return Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
}  // namespace geometry_detail

// ---------------------------------------------------------------------------
// Rect: columns x0 to x1 and rows y0 to y1, both ends inclusive.

struct Rect {
  int32_t x0 = -1;
  int32_t y0 = -1;
  int32_t x1 = -2;
  int32_t y1 = -2;

  // The empty value (-1, -1, -2, -2): invalid, and read as "nothing yet" by
  // every accumulator of rectangles.
  constexpr Rect() = default;
  constexpr Rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
      : x0(left), y0(top), x1(right), y1(bottom) {}

  constexpr void SetEmpty() { *this = Rect(); }

  constexpr int32_t Width() const {
    return geometry_detail::WrapAdd(geometry_detail::WrapSubtract(x1, x0), 1);
  }
  constexpr int32_t Height() const {
    return geometry_detail::WrapAdd(geometry_detail::WrapSubtract(y1, y0), 1);
  }
  // 32 bits, as stored: a product that does not fit wraps.
  constexpr int32_t Area() const {
    return geometry_detail::Wrap(static_cast<uint32_t>(Width()) * static_cast<uint32_t>(Height()));
  }

  constexpr bool IsValid() const { return x1 >= x0 && y1 >= y0; }

  // Touching edges overlap, since ends are inclusive. Validity is not
  // tested: an invalid operand can still report an overlap.
  constexpr bool Intersects(const Rect& other) const {
    return !(other.x1 < x0 || x1 < other.x0 || other.y1 < y0 || y1 < other.y0);
  }

  constexpr bool Contains(int32_t x, int32_t y) const {
    return x0 <= x && x <= x1 && y0 <= y && y <= y1;
  }

  // The result may be invalid; callers test it.
  constexpr void Intersect(const Rect& other) {
    x0 = x0 > other.x0 ? x0 : other.x0;
    y0 = y0 > other.y0 ? y0 : other.y0;
    x1 = x1 < other.x1 ? x1 : other.x1;
    y1 = y1 < other.y1 ? y1 : other.y1;
  }

  // The empty value takes part in the minimum and maximum like any other, so
  // an accumulator that is still invalid must be assigned, not united.
  constexpr void Unite(const Rect& other) {
    x0 = x0 < other.x0 ? x0 : other.x0;
    y0 = y0 < other.y0 ? y0 : other.y0;
    x1 = x1 > other.x1 ? x1 : other.x1;
    y1 = y1 > other.y1 ? y1 : other.y1;
  }

  // For SDL_FillRect and SDL_UpdateRects: the position as signed 16-bit
  // values and the size as unsigned 16-bit values, each cut to its width.
  SDL_Rect ToSDLRect() const;

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// ---------------------------------------------------------------------------
// Color: four bytes in memory order blue, green, red, alpha, the order of
// 32-bit pixels in memory and of the colour words of a ColorTransform.

struct Color {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t alpha;

  constexpr void Set(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    blue = b;
    green = g;
    red = r;
    alpha = a;
  }

  // The surface pixel value of this colour; the alpha byte takes no part.
  uint32_t MapRGB(const SDL_PixelFormat* format) const;

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

static_assert(sizeof(Color) == 4, "a Color is one 32-bit pixel");

// ---------------------------------------------------------------------------
// Fixed: a signed 32-bit number with 16 fraction bits (1.0 is 0x10000).
//
// The arithmetic is given once, on raw 32-bit values; the Fixed wrapper
// converts to and from its raw value implicitly so the two mix freely. Its
// +, -, * and / are deleted: plain int arithmetic on raw values would be
// wrong for * and / and would overflow instead of wrapping for + and -.

constexpr int32_t kFixedFractionBits = 16;

constexpr int32_t FixedFromInt(int32_t n) {
  return geometry_detail::Wrap(static_cast<uint32_t>(n) << kFixedFractionBits);
}
// Rounds toward minus infinity: -0.5 gives -1.
constexpr int32_t FixedToInt(int32_t v) { return v >> kFixedFractionBits; }
// Adds 1/32 (0x800), not 1/2, before the shift: a value rounds up only when
// its fraction is at least 31/32. Every screen coordinate derived from a
// transform goes through here, so drawing, hit testing and collision agree.
constexpr int32_t FixedRoundToInt(int32_t v) {
  return geometry_detail::WrapAdd(v, 0x800) >> kFixedFractionBits;
}
constexpr int32_t FixedAdd(int32_t a, int32_t b) { return geometry_detail::WrapAdd(a, b); }
constexpr int32_t FixedSubtract(int32_t a, int32_t b) {
  return geometry_detail::WrapSubtract(a, b);
}
constexpr int32_t FixedMul(int32_t a, int32_t b) {
  return geometry_detail::Wrap(static_cast<uint32_t>(
      (static_cast<int64_t>(a) * static_cast<int64_t>(b)) >> kFixedFractionBits));
}
// Truncates toward zero. The divisor is a node scale and never 0 here; a 0
// divisor still gives 0 rather than a fault.
constexpr int32_t FixedDiv(int32_t a, int32_t b) {
  return b == 0 ? 0
                : geometry_detail::Wrap(static_cast<uint32_t>(
                      (static_cast<int64_t>(a) * (int64_t{1} << kFixedFractionBits)) /
                      static_cast<int64_t>(b)));
}
constexpr int32_t FixedMultiplyByInt(int32_t f, int32_t n) { return FixedMul(f, FixedFromInt(n)); }
constexpr double FixedToDouble(int32_t v) { return static_cast<double>(v) / 65536.0; }

struct Fixed {
  int32_t raw = 0;

  constexpr Fixed() = default;
  constexpr Fixed(int32_t rawValue) : raw(rawValue) {}
  constexpr operator int32_t() const { return raw; }

  static constexpr Fixed FromInt(int32_t n) { return Fixed(FixedFromInt(n)); }

  constexpr Fixed Add(Fixed other) const { return Fixed(FixedAdd(raw, other.raw)); }
  constexpr Fixed Subtract(Fixed other) const { return Fixed(FixedSubtract(raw, other.raw)); }
  constexpr Fixed Multiply(Fixed other) const { return Fixed(FixedMul(raw, other.raw)); }
  constexpr Fixed MultiplyByInt(int32_t n) const { return Fixed(FixedMultiplyByInt(raw, n)); }
  constexpr Fixed Divide(Fixed other) const { return Fixed(FixedDiv(raw, other.raw)); }
  constexpr int32_t Round() const { return FixedRoundToInt(raw); }
  constexpr int32_t ToInt() const { return FixedToInt(raw); }
  constexpr double ToDouble() const { return FixedToDouble(raw); }

  friend Fixed operator+(Fixed, Fixed) = delete;
  friend Fixed operator-(Fixed, Fixed) = delete;
  friend Fixed operator*(Fixed, Fixed) = delete;
  friend Fixed operator/(Fixed, Fixed) = delete;
};

static_assert(sizeof(Fixed) == 4, "a Fixed is one 32-bit word");

inline constexpr Fixed kFixedOne{0x10000};
inline constexpr Fixed kFixedHalf{0x8000};

struct FixedPoint {
  Fixed x;
  Fixed y;
};

// ---------------------------------------------------------------------------
// NodeTransform: position and scale of a scene node in one view window.

struct NodeTransform {
  Fixed x{0};
  Fixed y{0};
  Fixed xScale = kFixedOne;
  Fixed yScale = kFixedOne;

  constexpr void Set(Fixed newX, Fixed newY, Fixed newXScale, Fixed newYScale) {
    x = newX;
    y = newY;
    xScale = newXScale;
    yScale = newYScale;
  }

  // False only when both scales are exactly 1.0.
  constexpr bool IsScaled() const {
    return xScale.raw != kFixedOne.raw || yScale.raw != kFixedOne.raw;
  }

  // Turns this (a child's local values) into screen values under the
  // parent's screen transform.
  constexpr void Compose(const NodeTransform& parent) {
    if (!parent.IsScaled()) {
      x = FixedAdd(x, parent.x);
      y = FixedAdd(y, parent.y);
      return;
    }
    x = FixedAdd(parent.x, FixedMul(parent.xScale, x));
    y = FixedAdd(parent.y, FixedMul(parent.yScale, y));
    xScale = FixedMul(parent.xScale, xScale);
    yScale = FixedMul(parent.yScale, yScale);
  }

  friend constexpr bool operator==(const NodeTransform& a, const NodeTransform& b) {
    return a.x.raw == b.x.raw && a.y.raw == b.y.raw && a.xScale.raw == b.xScale.raw &&
           a.yScale.raw == b.yScale.raw;
  }
};

// ---------------------------------------------------------------------------
// ColorTransform: a per-channel tint (multiplier, then adder) with an alpha.
// The flags are always derived from the values by UpdateFlags.

struct ColorTransform {
  uint8_t identity = 1;
  uint8_t hasAlpha = 0;
  uint8_t hasColor = 0;
  // Blue, green and red multipliers; 255 leaves a channel unchanged. The
  // alpha byte has no meaning and stays 0.
  Color multiplier{255, 255, 255, 0};
  // Blue, green and red adders; the alpha byte is the transform's alpha
  // (0 transparent to 255 opaque).
  Color adder{0, 0, 0, 255};

  // The identity.
  constexpr ColorTransform() = default;

  // Keeps the low byte of each value.
  constexpr void Set(int32_t redMultiplier, int32_t redAdder, int32_t greenMultiplier,
                     int32_t greenAdder, int32_t blueMultiplier, int32_t blueAdder, int32_t alpha) {
    multiplier.red = static_cast<uint8_t>(redMultiplier);
    multiplier.green = static_cast<uint8_t>(greenMultiplier);
    multiplier.blue = static_cast<uint8_t>(blueMultiplier);
    adder.red = static_cast<uint8_t>(redAdder);
    adder.green = static_cast<uint8_t>(greenAdder);
    adder.blue = static_cast<uint8_t>(blueAdder);
    adder.alpha = static_cast<uint8_t>(alpha);
    UpdateFlags();
  }

  constexpr void SetAlpha(int32_t alpha) {
    adder.alpha = static_cast<uint8_t>(alpha);
    UpdateFlags();
  }
  constexpr uint8_t GetAlpha() const { return adder.alpha; }

  constexpr void UpdateFlags() {
    const bool colored = multiplier.red != 255 || multiplier.green != 255 ||
                         multiplier.blue != 255 || adder.red != 0 || adder.green != 0 ||
                         adder.blue != 0;
    const bool faded = adder.alpha != 255;
    identity = (!colored && !faded) ? 1 : 0;
    hasAlpha = faded ? 1 : 0;
    hasColor = colored ? 1 : 0;
  }

  // Compares the colour words only (the alpha is part of the adder), never
  // the flags.
  static constexpr bool Differs(const ColorTransform& a, const ColorTransform& b) {
    return !(a.multiplier == b.multiplier) || !(a.adder == b.adder);
  }

  // Applies the parent's tint first and this (the child's) on its result:
  // the child's multiplier scales the parent's adder. Adders wrap in 8 bits.
  constexpr void Compose(const ColorTransform& parent) {
    ComposeChannel(multiplier.red, adder.red, parent.multiplier.red, parent.adder.red);
    ComposeChannel(multiplier.green, adder.green, parent.multiplier.green, parent.adder.green);
    ComposeChannel(multiplier.blue, adder.blue, parent.multiplier.blue, parent.adder.blue);
    adder.alpha = static_cast<uint8_t>(parent.adder.alpha * adder.alpha / 255);
    UpdateFlags();
  }

private:
  static constexpr void ComposeChannel(uint8_t& childMultiplier, uint8_t& childAdder,
                                       uint8_t parentMultiplier, uint8_t parentAdder) {
    const int32_t oldMultiplier = childMultiplier;
    childMultiplier = static_cast<uint8_t>(parentMultiplier * oldMultiplier / 255);
    childAdder = static_cast<uint8_t>(childAdder + parentAdder * oldMultiplier / 255);
  }
};

// How a tint acts on one 8-bit channel value of a source pixel: the adder
// plus the product shifted right by 8 (dividing by 256, so 255 under
// multiplier 255 becomes 254). Not clamped: the result can reach 509. A
// memory target stores the low byte of it; a surface target masks each
// packed field to its width.
constexpr int32_t TintChannel(int32_t value, uint8_t multiplier, uint8_t adder) {
  return adder + ((value * multiplier) >> 8);
}

// Blends a source value s over a destination value d with alpha A as
// (s * A + d * (255 - A)) >> 8. Not clamped either: a tinted source above
// 255 carries over into the result.
constexpr int32_t BlendChannel(int32_t source, int32_t destination, uint8_t alpha) {
  return (source * alpha + destination * (255 - alpha)) >> 8;
}

// The byte a 32-bit memory pixel keeps of an unclamped channel value.
constexpr uint8_t StoredChannelByte(int32_t value) { return static_cast<uint8_t>(value); }
