/*
 * Checks drawing from single pixels up to whole frames. A PixelWriter is bound to a 16-bit surface
 * or to 32-bit memory and picks a blitter from the source alpha and the colour transform; the
 * tables push one pixel through and compare exact integers, because each shift rounds down. The
 * region tests add rectangles and compare the entries that remain, including what is left when the
 * region overflows. The frame tests join both halves: dirty rectangles go into a region, and Draw
 * repaints them, lists them and empties the region.
 */
#include "sprite/painter.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "sprite/dirty_regions.h"
#include "sprite/nodes.h"
#include "sprite/sprite_engine.h"
#include "tests/sprite/scene_fixtures.h"

namespace {

// A colour transform from its seven values (red multiplier and adder, green,
// blue, alpha), as scripts give them.
ColorTransform Tint(int rm, int ra, int gm, int ga, int bm, int ba, int alpha) {
  ColorTransform t;
  t.Set(rm, ra, gm, ga, bm, ba, alpha);
  return t;
}

const ColorTransform kIdentity;
// Multipliers of 255 with adders of 0 count as no tint, so this picks the plain fade entries and
// not those that tint as well.
const ColorTransform kHalfFade = Tint(255, 0, 255, 0, 255, 0, 128);

// ---------------------------------------------------------------------------
// Blitters into the 16-bit screen. Expected values follow the pipeline by
// hand: 5-6-5 sources decode to (r >> 11) << 3, (p >> 3) & 0xFC, (b & 31) << 3;
// a tint is adder + ((c * multiplier) >> 8); a blend (s * f + d * (255 - f)) >> 8;
// the target keeps (value >> loss) of each field, cut to the field's width.

struct SurfaceBlitCase {
  const char* name;
  bool sourceAlpha;
  // One pixel. Its number of bytes also names the format: 2 for a 5-6-5 pixel, low byte first, 3
  // for rgb and 4 for bgra.
  std::vector<uint8_t> source;
  ColorTransform colors;
  // The pixel already on the screen. It matters where the source is blended or skipped; a plain
  // copy has to overwrite it whatever it holds.
  uint16_t before;
  uint16_t expected;
};

class SurfaceBlitTest : public ::testing::TestWithParam<SurfaceBlitCase> {};

TEST_P(SurfaceBlitTest, OnePixelFollowsThePipeline) {
  const SurfaceBlitCase& c = GetParam();
  SurfaceHandle screen = MakeScreen(1, 1);
  PixelWriter writer;
  writer.InitForSurface(screen.get());
  // Written before the blit, because the blending entries read the target.
  SetPixelAt(screen.get(), 0, 0, c.before);
  Blitter blit = writer.ChooseBlitter(c.sourceAlpha, c.colors);
  ASSERT_NE(blit, nullptr);
  // The vector's size doubles as the bytes per source pixel, and the 1 is the length of the run.
  blit(writer, writer.PixelAddress(0, 0), c.source.data(), static_cast<int32_t>(c.source.size()), 1,
       c.colors);
  EXPECT_EQ(PixelAt(screen.get(), 0, 0), c.expected) << c.name;
}

// The expected words are built field by field so that the arithmetic stays visible: red 200 >> 3
// is 25, green 100 >> 2 is 25 and blue 50 >> 3 is 6. A pixel alpha of 0 skips the target, but a
// product of pixel and transform alpha that rounds to 0 still blends, so red 248 drops to (248 *
// 255) >> 8 = 247. Replacing one rule by the other breaks one of the two cases.
INSTANTIATE_TEST_SUITE_P(
    Entries, SurfaceBlitTest,
    ::testing::Values(
        SurfaceBlitCase{
            "copy keeps screen pixels as they are", false, {0x34, 0x12}, kIdentity, 0xFFFF, 0x1234},
        SurfaceBlitCase{"copy packs rgb", false, PixelRgb(200, 100, 50), kIdentity, 0,
                        (25 << 11) | (25 << 5) | 6},
        SurfaceBlitCase{"copy ignores the alpha of bgra", false, PixelBgra(200, 100, 50, 0),
                        kIdentity, 0, (25 << 11) | (25 << 5) | 6},
        // 0 + (255 * 255 >> 8) = 254; 10 + (128 * 128 >> 8) = 74.
        SurfaceBlitCase{"tint divides by 256", false, PixelRgb(255, 128, 0),
                        Tint(255, 0, 128, 10, 255, 0, 255), 0, (31 << 11) | (18 << 5)},
        // Green 255 + 254 = 509 keeps its own 6 bits and leaves red alone.
        SurfaceBlitCase{"tint overflow stays in its field", false, PixelRgb(0, 255, 0),
                        Tint(255, 0, 255, 255, 255, 0, 255), 0, 63 << 5},
        // 0xFFFF decodes to 248, 252, 248; red 1 + 247, green 251, blue 247.
        SurfaceBlitCase{"tint decodes screen pixels",
                        false,
                        {0xFF, 0xFF},
                        Tint(255, 1, 255, 0, 255, 0, 255),
                        0,
                        (31 << 11) | (62 << 5) | 30},
        // Red (255 * 128) >> 8 = 127; green over 252: (252 * 127) >> 8 = 125.
        SurfaceBlitCase{"fade blends with the transform alpha", false, PixelRgb(255, 0, 0),
                        kHalfFade, 0x07E0, (15 << 11) | (31 << 5)},
        // Red 50 + 99 = 149, then (149 * 128) >> 8 = 74.
        SurfaceBlitCase{"tint then fade", false, PixelRgb(100, 0, 0),
                        Tint(255, 50, 255, 0, 255, 0, 128), 0, 9 << 11},
        SurfaceBlitCase{"pixel alpha 0 leaves the target", true, PixelBgra(255, 0, 0, 0), kIdentity,
                        0x1234, 0x1234},
        SurfaceBlitCase{"pixel alpha 255 writes opaque", true, PixelBgra(255, 0, 0, 255), kIdentity,
                        0x07E0, 0xF800},
        // Red (255 * 100) >> 8 = 99; green (252 * 155) >> 8 = 152.
        SurfaceBlitCase{"pixel alpha blends", true, PixelBgra(255, 0, 0, 100), kIdentity, 0x07E0,
                        (12 << 11) | (38 << 5)},
        SurfaceBlitCase{
            "alpha entry keeps screen pixels", true, {0x34, 0x12}, kIdentity, 0, 0x1234},
        SurfaceBlitCase{"alpha entry tints then blends", true, PixelBgra(100, 0, 0, 128),
                        Tint(255, 50, 255, 0, 255, 0, 255), 0, 9 << 11},
        // Factor (200 * 128) >> 8 = 100.
        SurfaceBlitCase{"product of pixel and transform alpha", true, PixelBgra(255, 0, 0, 200),
                        kHalfFade, 0, 12 << 11},
        // Factor (128 * 255) >> 8 = 127: (255 * 127) >> 8 = 126.
        SurfaceBlitCase{"product for a source without alpha", true, PixelRgb(255, 0, 0), kHalfFade,
                        0, 15 << 11},
        // Factor (1 * 128) >> 8 = 0 still blends: red 248 becomes 247.
        SurfaceBlitCase{"product factor 0 is not skipped", true, PixelBgra(255, 0, 0, 1), kHalfFade,
                        0xF800, 30 << 11},
        // Red 149, factor (255 * 128) >> 8 = 127: (149 * 127) >> 8 = 73.
        SurfaceBlitCase{"tint then product", true, PixelBgra(100, 0, 0, 255),
                        Tint(255, 50, 255, 0, 255, 0, 128), 0, 9 << 11}));

// ---------------------------------------------------------------------------
// Blitters into 32-bit memory pixels (bytes blue, green, red, alpha).

struct MemoryBlitCase {
  const char* name;
  bool sourceAlpha;
  std::vector<uint8_t> source;
  ColorTransform colors;
  // Four bytes in memory order, blue first. The alpha byte is compared too, so a case also fixes
  // what a blitter stores there.
  std::array<uint8_t, 4> before;
  std::array<uint8_t, 4> expected;
};

class MemoryBlitTest : public ::testing::TestWithParam<MemoryBlitCase> {};

TEST_P(MemoryBlitTest, OnePixelFollowsThePipeline) {
  const MemoryBlitCase& c = GetParam();
  // A copy, since the case is const and the writer works directly on these bytes.
  std::array<uint8_t, 4> pixel = c.before;
  PixelWriter writer;
  ASSERT_TRUE(writer.InitForMemory(pixel.data(), 1, 1));
  Blitter blit = writer.ChooseBlitter(c.sourceAlpha, c.colors);
  ASSERT_NE(blit, nullptr);
  blit(writer, writer.PixelAddress(0, 0), c.source.data(), static_cast<int32_t>(c.source.size()), 1,
       c.colors);
  EXPECT_EQ(pixel, c.expected) << c.name;
}

// Results here keep all 8 bits, so rounding shows that the screen would hide. An overflowing tint
// wraps: 255 + 254 = 509, whose low byte is 253. Blending stores its factor as the new alpha and
// does not combine it with the old one: a pixel alpha of 100 over an opaque target leaves 100, and
// 200 with a transform alpha of 128 leaves (200 * 128) >> 8 = 100.
INSTANTIATE_TEST_SUITE_P(
    Entries, MemoryBlitTest,
    ::testing::Values(MemoryBlitCase{"copy keeps bgra with its alpha",
                                     false,
                                     {1, 2, 3, 4},
                                     kIdentity,
                                     {0, 0, 0, 0},
                                     {1, 2, 3, 4}},
                      MemoryBlitCase{"copy of a screen pixel is opaque",
                                     false,
                                     {0xFF, 0xFF},
                                     kIdentity,
                                     {0, 0, 0, 0},
                                     {248, 252, 248, 255}},
                      MemoryBlitCase{"copy of rgb is opaque",
                                     false,
                                     PixelRgb(10, 20, 30),
                                     kIdentity,
                                     {0, 0, 0, 0},
                                     {30, 20, 10, 255}},
                      MemoryBlitCase{"factor 128 of red 255 over 0 gives 127 and alpha 128",
                                     false,
                                     PixelRgb(255, 0, 0),
                                     kHalfFade,
                                     {0, 0, 0, 0},
                                     {0, 0, 127, 128}},
                      MemoryBlitCase{"tint keeps the low byte",
                                     false,
                                     PixelRgb(0, 255, 0),
                                     Tint(255, 0, 255, 255, 255, 0, 255),
                                     {0, 0, 0, 0},
                                     {0, 253, 0, 255}},
                      MemoryBlitCase{"pixel alpha blends and is stored",
                                     true,
                                     PixelBgra(255, 0, 0, 100),
                                     kIdentity,
                                     {0, 252, 0, 255},
                                     {0, 152, 99, 100}},
                      MemoryBlitCase{"pixel alpha 0 leaves the target",
                                     true,
                                     PixelBgra(255, 0, 0, 0),
                                     kIdentity,
                                     {9, 8, 7, 6},
                                     {9, 8, 7, 6}},
                      MemoryBlitCase{"pixel alpha 255 is opaque",
                                     true,
                                     PixelBgra(3, 2, 1, 255),
                                     kIdentity,
                                     {9, 8, 7, 6},
                                     {1, 2, 3, 255}},
                      MemoryBlitCase{"product factor is stored as alpha",
                                     true,
                                     PixelBgra(255, 0, 0, 200),
                                     kHalfFade,
                                     {0, 0, 0, 0},
                                     {0, 0, 99, 100}}));

// Three yes or no questions pick one of eight entries: whether the source has alpha, whether the
// transform tints and whether it fades. One adder of 1 is already a tint, and an alpha below 255
// is a fade.
TEST(BlitterChoice, TransformFlagsAndSourceAlphaPickTheEntry) {
  struct Row {
    const char* name;
    bool sourceAlpha;
    ColorTransform colors;
    int entry;
  };
  const Row rows[] = {
      {"identity", false, kIdentity, kBlitCopy},
      {"tint", false, Tint(200, 0, 255, 0, 255, 0, 255), kBlitTint},
      {"fade", false, kHalfFade, kBlitFade},
      {"tint and fade", false, Tint(255, 9, 255, 0, 255, 0, 10), kBlitTintFade},
      {"identity with alpha", true, kIdentity, kBlitAlpha},
      {"tint with alpha", true, Tint(255, 0, 255, 1, 255, 0, 255), kBlitAlphaTint},
      {"fade with alpha", true, kHalfFade, kBlitAlphaFade},
      {"tint and fade with alpha", true, Tint(0, 0, 0, 0, 0, 0, 0), kBlitAlphaTintFade},
  };
  SurfaceHandle screen = MakeScreen(1, 1);
  PixelWriter writer;
  writer.InitForSurface(screen.get());
  for (const Row& row : rows) {
    // Compares function pointers, so a row checks the choice itself and not what the blitter
    // draws.
    EXPECT_EQ(writer.ChooseBlitter(row.sourceAlpha, row.colors), writer.GetBlitter(row.entry))
        << row.name;
  }
  ColorTransform noFlags;
  // With the identity flag cleared and no tint or fade set, the transform fits none of the entries
  // and the choice is null.
  noFlags.identity = 0;
  EXPECT_EQ(writer.ChooseBlitter(false, noFlags), nullptr);
}

// The first pixel is taken and then every second one after it, so 10, 30 and 50 arrive.
TEST(SteppedBlitter, TakesEveryStepthPixelAsTheCopyConverts) {
  // Six source pixels of red 10, 20, ..., 60; every second one is taken.
  std::vector<uint8_t> source;
  for (int i = 1; i <= 6; ++i) {
    // Alpha 77 shows that this is a copy: memory keeps it as it is, and the screen gets the full
    // colour without blending.
    const std::vector<uint8_t> p = PixelBgra(static_cast<uint8_t>(10 * i), 0, 0, 77);
    source.insert(source.end(), p.begin(), p.end());
  }
  std::array<uint8_t, 12> memory{};
  PixelWriter writer;
  ASSERT_TRUE(writer.InitForMemory(memory.data(), 3, 1));
  // The last three arguments are the bytes per source pixel, the step in pixels and the number of
  // pixels to write.
  writer.GetSteppedBlitter()(writer, memory.data(), source.data(), 4, 2, 3);
  EXPECT_EQ(memory, (std::array<uint8_t, 12>{0, 0, 10, 77, 0, 0, 30, 77, 0, 0, 50, 77}));

  SurfaceHandle screen = MakeScreen(3, 1);
  PixelWriter surface;
  surface.InitForSurface(screen.get());
  surface.GetSteppedBlitter()(surface, surface.PixelAddress(0, 0), source.data(), 4, 2, 3);
  EXPECT_EQ(PixelAt(screen.get(), 0, 0), Rgb565(10, 0, 0));
  EXPECT_EQ(PixelAt(screen.get(), 1, 0), Rgb565(30, 0, 0));
  EXPECT_EQ(PixelAt(screen.get(), 2, 0), Rgb565(50, 0, 0));
}

// Three pixels written from x 1 fill x 1 to 3, so x 0 and x 4 must keep the fill. This holds for
// all run blitters, whichever way they treat alpha and tint.
TEST(SurfaceBlitter, RunsWriteCountPixelsAndNoMore) {
  SurfaceHandle screen = MakeScreen(6, 1);
  FillScreen(screen.get(), 0x0001);
  PixelWriter writer;
  writer.InitForSurface(screen.get());
  // Four pixels for a run of three: a blitter that goes one too far finds a different value to
  // write and is caught at x 4.
  const std::vector<uint8_t> source = {10, 0, 20, 0, 30, 0, 40, 0};
  for (int entry = 0; entry < kRunBlitterCount; ++entry) {
    writer.GetBlitter(entry)(writer, writer.PixelAddress(1, 0), source.data(), 2, 3,
                             Tint(255, 0, 255, 0, 255, 0, 255));
    EXPECT_EQ(PixelAt(screen.get(), 0, 0), 0x0001) << "entry " << entry + 1;
    EXPECT_EQ(PixelAt(screen.get(), 4, 0), 0x0001) << "entry " << entry + 1;
  }
}

TEST(PixelPlotter, PutPixelReplacesWithTheMappedColour) {
  SurfaceHandle screen = MakeScreen(4, 4);
  FillScreen(screen.get(), 0);
  PixelWriter surface;
  surface.InitForSurface(screen.get());
  // The colour has alpha 0 and still replaces the pixel, because plotting does not blend. Its
  // fields are blue, green, red and alpha, so red is 200.
  PixelPlotter(surface).PutPixel(2, 3, Color{8, 16, 200, 0});
  EXPECT_EQ(PixelAt(screen.get(), 2, 3), Rgb565(200, 16, 8));
  EXPECT_EQ(CountOther(screen.get(), 0, 0, 3, 3, 0), 1);

  std::array<Color, 6> pixels{};
  PixelWriter memory;
  ASSERT_TRUE(memory.InitForMemory(pixels.data(), 3, 2));
  PixelPlotter(memory).PutPixel(1, 1, Color{1, 2, 3, 4});
  // Column 1 of row 1 in a block 3 wide is index 1 * 3 + 1 = 4. The neighbour at 3 must stay as it
  // was.
  EXPECT_EQ(pixels[4], (Color{1, 2, 3, 4}));
  EXPECT_EQ(pixels[3], (Color{0, 0, 0, 0}));
}

// 16384 * 4 is 65536, one more than 16 bits can hold, while 16383 * 4 = 65532 still fits. A
// refused block returns false, sets the SDL error and leaves the writer with neither pixels nor a
// surface.
TEST(PixelWriter, RefusesMemoryBlocksSdlCannotDescribe) {
  struct Row {
    const char* name;
    int32_t width;
    int32_t height;
  };
  // SDL 1.2 keeps the pitch in 16 bits: 16384 pixels of 4 bytes do not fit.
  const Row rows[] = {
      {"zero width", 0, 5}, {"negative height", 5, -1}, {"pitch past 16 bits", 16384, 1}};
  std::array<Color, 4> pixels{};
  for (const Row& row : rows) {
    PixelWriter writer;
    // Clears any older message, so that the text found below belongs to this refusal.
    SDL_ClearError();
    EXPECT_FALSE(writer.InitForMemory(pixels.data(), row.width, row.height)) << row.name;
    EXPECT_STRNE(SDL_GetError(), "") << row.name;
    EXPECT_EQ(writer.Pixels(), nullptr) << row.name;
    EXPECT_EQ(writer.Surface(), nullptr) << row.name;
  }
  PixelWriter widest;
  std::vector<Color> row(16383);
  EXPECT_TRUE(widest.InitForMemory(row.data(), 16383, 1));
  EXPECT_EQ(widest.Pitch(), 16383 * 4);
}

// SDL encodes a surface asking for run-length acceleration at its first
// blit; from then on its pixels must be locked before they are touched.
void MakeRunLengthEncoded(SDL_Surface* surface) {
  // These assertions leave only this helper when they fail; the calling test carries on.
  ASSERT_EQ(SDL_SetColorKey(surface, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0x1234), 0);
  SurfaceHandle target = MakeScreen(surface->w, surface->h);
  // The target is thrown away; the blit is done for the encoding it triggers.
  ASSERT_EQ(SDL_BlitSurface(surface, nullptr, target.get(), nullptr), 0);
  ASSERT_TRUE(SDL_MUSTLOCK(surface));
}

TEST(SurfaceLock, LocksOnlyWhatMustBeLockedAndTakesThePixelsAfterLocking) {
  SurfaceHandle screen = MakeScreen(8, 8);
  MakeRunLengthEncoded(screen.get());
  PixelWriter writer;
  writer.InitForSurface(screen.get());
  // Takes away the pointer from the setup, so a valid one inside the block can only have been read
  // after locking.
  writer.SetPixels(nullptr);
  {
    SurfaceLock lock(writer);
    EXPECT_TRUE(lock.Ready());
    EXPECT_EQ(screen->locked, 1u);
    EXPECT_EQ(writer.Pixels(), screen->pixels);
  }
  EXPECT_EQ(screen->locked, 0u);
  // The pointer is dropped again on unlocking, because the pixels of an encoded surface may not be
  // used outside the lock.
  EXPECT_EQ(writer.Pixels(), nullptr);

  SurfaceHandle plain = MakeScreen(8, 8);
  PixelWriter direct;
  direct.InitForSurface(plain.get());
  {
    SurfaceLock lock(direct);
    EXPECT_TRUE(lock.Ready());
    // A surface that need not be locked keeps its lock count at 0, and the writer's pointer
    // outlives the block.
    EXPECT_EQ(plain->locked, 0u);
  }
  EXPECT_EQ(direct.Pixels(), plain->pixels);
}

TEST(LinearPool, HandsOutBlocksUntilOneDoesNotFit) {
  LinearPool pool(100);
  uint8_t* first = static_cast<uint8_t*>(pool.Alloc(60));
  ASSERT_NE(first, nullptr);
  // Blocks follow each other without a header or padding, and 60 + 40 uses up the 100 bytes
  // exactly.
  EXPECT_EQ(pool.Alloc(40), first + 60);
  EXPECT_EQ(pool.Alloc(1), nullptr);

  LinearPool other(100);
  EXPECT_NE(other.Alloc(10), nullptr);
  // 10 + 91 is one byte too many. A caller therefore cannot go on with smaller requests after a
  // failure, even though 90 bytes were left.
  EXPECT_EQ(other.Alloc(91), nullptr);
  // The request that did not fit exhausted the pool.
  EXPECT_EQ(other.Alloc(1), nullptr);
}

// ---------------------------------------------------------------------------
// Dirty regions

std::vector<Rect> Entries(const DirtyRegion& region) {
  // Returns the entries in a fixed order, by top, left, bottom and right, so tests do not depend
  // on how the region stores them.
  std::vector<Rect> out;
  for (int32_t i = 0; i < region.Count(); ++i) {
    out.push_back(region.RectAt(i));
  }
  std::sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.y0, a.x0, a.y1, a.x1) < std::tie(b.y0, b.x0, b.y1, b.x1);
  });
  return out;
}

// Comparing text makes a failed check print the coordinates on both sides.
std::string Describe(const std::vector<Rect>& rects) {
  std::string out;
  for (const Rect& r : rects) {
    out += "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + "," + std::to_string(r.x1) +
           "," + std::to_string(r.y1) + ")";
  }
  return out;
}

struct RegionCase {
  const char* name;
  // The order counts: each rectangle is compared with the entries left by those before it.
  std::vector<Rect> added;
  std::vector<Rect> expected;  // sorted by top, then left
};

class DirtyRegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(DirtyRegionTest, AddingKeepsTheEntriesDisjoint) {
  const RegionCase& c = GetParam();
  DirtyRegion region;
  // Set before anything is added, because the clip cuts each new rectangle and also fixes the grid
  // of blocks.
  region.SetClip(Rect(0, 0, 239, 319));
  for (const Rect& r : c.added) {
    region.AddRect(r);
  }
  EXPECT_EQ(Describe(Entries(region)), Describe(c.expected)) << c.name;
}

// The outcome depends on how many sides of an overlapping entry the new rectangle sticks out over.
// Over one side, (20,0,40,10) against (0,0,29,29) keeps its columns 30 to 40. Over two, both
// become their bounding box, which may cover more than was added. Over three, the old entry is
// cut: it loses rows 10 to 20 and begins at 21. Edges are inclusive, hence the step of one past
// each cut.
INSTANTIATE_TEST_SUITE_P(
    Rules, DirtyRegionTest,
    ::testing::Values(
        RegionCase{"a contained rectangle is dropped",
                   {{0, 0, 29, 29}, {10, 10, 19, 19}},
                   {{0, 0, 29, 29}}},
        RegionCase{"equal columns merge", {{0, 0, 9, 9}, {0, 5, 9, 20}}, {{0, 0, 9, 20}}},
        RegionCase{"equal rows merge", {{0, 0, 9, 9}, {5, 0, 20, 9}}, {{0, 0, 20, 9}}},
        RegionCase{"one side beyond keeps only the part beside",
                   {{0, 0, 29, 29}, {20, 0, 40, 10}},
                   {{0, 0, 29, 29}, {30, 0, 40, 10}}},
        RegionCase{
            "left and right beyond merge", {{10, 0, 20, 29}, {0, 10, 50, 20}}, {{0, 0, 50, 29}}},
        RegionCase{"two adjacent sides beyond merge",
                   {{10, 10, 20, 20}, {15, 15, 25, 25}},
                   {{10, 10, 25, 25}}},
        RegionCase{"three sides beyond cut the entry",
                   {{10, 10, 30, 30}, {0, 0, 40, 20}},
                   {{0, 0, 40, 20}, {10, 21, 30, 30}}},
        RegionCase{"a containing rectangle swallows entries",
                   {{10, 10, 12, 12}, {100, 100, 101, 101}, {0, 0, 200, 200}},
                   {{0, 0, 200, 200}}},
        RegionCase{"a rectangle outside the window vanishes", {{300, 0, 310, 10}}, {}},
        RegionCase{"a rectangle across the edge is clipped", {{-5, -5, 5, 5}}, {{0, 0, 5, 5}}}));

TEST(DirtyRegion, BlockMasksFollowTheGridOfTheClip) {
  // 240 x 320: blocks of 30 x 80.
  const BlockGrid grid = BlockGrid::For(Rect(0, 0, 239, 319));
  EXPECT_EQ(grid.blockWidth, 30);
  EXPECT_EQ(grid.blockHeight, 80);
  DirtyRect r;
  // Columns 35 / 30 = 1 to 95 / 30 = 3 lie in block row 85 / 80 = 1. Bits 1 to 3 make 0xE, and
  // each row takes 8 bits, hence the shift by 8.
  r.rect = Rect(35, 85, 95, 90);
  r.ComputeMask(grid);
  EXPECT_EQ(r.mask, 0xEu << 8);
  r.rect = Rect(0, 0, 239, 319);
  r.ComputeMask(grid);
  EXPECT_EQ(r.mask, 0xFFFFFFFFu);

  // A region without a clip still has block sizes above zero, so dividing by them is defined.
  const DirtyRegion fresh;
  EXPECT_EQ(fresh.GetGrid().blockWidth, 11);
  EXPECT_EQ(fresh.GetGrid().blockHeight, 21);
}

TEST(DirtyRegion, OverflowOnSmallBlocksGivesOneBoundingRectangle) {
  DirtyRegion region;
  region.SetClip(Rect(0, 0, 239, 319));
  Rect all;
  for (int i = 0; i < DirtyRegion::kCapacity + 1; ++i) {
    // The dots are 3 apart in both directions, so none touch or merge and each adds one entry.
    const Rect dot(3 * (i % 64), 3 * (i / 64), 3 * (i % 64), 3 * (i / 64));
    region.AddRect(dot);
    // A default rectangle is not valid, so the first dot replaces it; uniting with it would bring
    // in coordinates that no dot has.
    if (all.IsValid()) {
      all.Unite(dot);
    } else {
      all = dot;
    }
    // The count climbs to the capacity, and the next dot folds everything into one rectangle. That
    // dot is at (0, 6), which gives the bottom edge of 6.
    ASSERT_EQ(region.Count(), i < DirtyRegion::kCapacity ? i + 1 : 1);
  }
  EXPECT_EQ(region.RectAt(0), all);
  EXPECT_EQ(all, Rect(0, 0, 189, 6));
}

TEST(DirtyRegion, OverflowOnLargeBlocksGivesBlockRowsAndBlocks) {
  // 320 x 240: blocks of 40 x 60. 128 dots fill every block of the top
  // row; the 129th lies in the block of column 2, row 2.
  DirtyRegion region;
  region.SetClip(Rect(0, 0, 319, 239));
  for (int i = 0; i < DirtyRegion::kCapacity; ++i) {
    region.AddRect(Rect(5 * (i % 64), 2 * (i / 64), 5 * (i % 64), 2 * (i / 64)));
  }
  ASSERT_EQ(region.Count(), DirtyRegion::kCapacity);
  region.AddRect(Rect(100, 130, 100, 130));
  // On overflow exact rectangles give way to whole blocks. The top row is full and becomes one
  // rectangle 320 wide and 60 high, although the dots lie on y 0 and 2 alone. The last dot becomes
  // its block: columns from 100 / 40 = 2 and rows from 130 / 60 = 2.
  EXPECT_EQ(Describe(Entries(region)), Describe({Rect(0, 0, 319, 59), Rect(80, 120, 119, 179)}));
}

TEST(DirtyRegion, AFullMaskOnOverflowGivesTheClip) {
  DirtyRegion region;
  region.SetClip(Rect(0, 0, 319, 239));
  // One dot in each of the 32 blocks, then others until the region is full.
  for (int i = 0; i < DirtyRegion::kCapacity + 1; ++i) {
    const int block = i % 32;
    // Each further round of 32 moves two pixels to the right, so dots within a block stay apart
    // and keep their own entries.
    const int x = 40 * (block % 8) + 2 * (i / 32);
    const int y = 60 * (block / 8);
    region.AddRect(Rect(x, y, x, y));
  }
  ASSERT_EQ(region.Count(), 1);
  // All 32 bits are set, so the blocks together cover the whole clip and a single rectangle is
  // enough.
  EXPECT_EQ(region.RectAt(0), Rect(0, 0, 319, 239));
}

// ---------------------------------------------------------------------------
// Frames of the sprite engine

class EngineFrameTest : public ::testing::Test {
protected:
  void SetUp() override {
    screen_ = MakeScreen();
    ASSERT_NE(screen_, nullptr);
    // White is neither the black background nor the red sprite, so a pixel that was not painted
    // can be told apart.
    FillScreen(screen_.get(), kScribble);
    red_ = ReadSprite(SpriteOf("red", {SolidImage(4, 4, Pixel565(255, 0, 0))}));
    engine_ = std::make_unique<SpriteEngine>(screen_.get());
  }

  static constexpr uint16_t kScribble = 0xFFFF;

  // Declared ahead of the engine so that it is destroyed after it, while nodes in the engine's
  // tree may still point at the sprite.
  std::unique_ptr<SpriteResource> red_;
  SurfaceHandle screen_;
  std::unique_ptr<SpriteEngine> engine_;
};

TEST_F(EngineFrameTest, FirstFramePaintsTheWholeWindow) {
  GrowArray<Rect> presented;
  engine_->Draw(&presented);
  ASSERT_EQ(presented.Count(), 1u);
  EXPECT_EQ(*presented.At(0), Rect(0, 0, 239, 319));
  EXPECT_EQ(CountOther(screen_.get(), 0, 0, 239, 319, Rgb565(0, 0, 0)), 0);
  // Draw has to empty the region, or the next frame would paint the same area again.
  EXPECT_EQ(engine_->GetRegion(0).Count(), 0);
}

TEST_F(EngineFrameTest, AnUnchangedFrameFillsDrawsAndPresentsNothing) {
  engine_->Draw();
  FillScreen(screen_.get(), kScribble);
  GrowArray<Rect> presented;
  // A leftover entry, to show that Draw clears the list it is given even when there is nothing to
  // present.
  presented.PushBack(Rect(1, 1, 1, 1));
  engine_->Draw(&presented);
  EXPECT_TRUE(presented.IsEmpty());
  EXPECT_EQ(CountOther(screen_.get(), 0, 0, 239, 319, kScribble), 0);
}

TEST_F(EngineFrameTest, OnlyDirtyRectanglesAreRepainted) {
  engine_->Draw();
  FillScreen(screen_.get(), kScribble);
  engine_->InvalidateRect(Rect(10, 10, 19, 29), 0);
  GrowArray<Rect> presented;
  engine_->Draw(&presented);
  ASSERT_EQ(presented.Count(), 1u);
  EXPECT_EQ(*presented.At(0), Rect(10, 10, 19, 29));
  EXPECT_EQ(CountOther(screen_.get(), 10, 10, 19, 29, 0), 0);
  // Ten columns by twenty rows changed; a larger number would mean painting outside the dirty
  // rectangle.
  EXPECT_EQ(CountOther(screen_.get(), 0, 0, 239, 319, kScribble), 10 * 20);
}

TEST_F(EngineFrameTest, AMovedSpriteRepaintsItsOldAndNewArea) {
  SpriteNode* node = new SpriteNode(red_.get(), nullptr);
  node->SetPosition(20, 20, kAllWindows);
  engine_->GetSceneTree()->AddNode(nullptr, node);
  engine_->Draw();
  EXPECT_EQ(CountOther(screen_.get(), 20, 20, 23, 23, Rgb565(255, 0, 0)), 0);

  FillScreen(screen_.get(), kScribble);
  // The sprite is 4 x 4, so the old area ends at x 23 and the new one begins at 30. They do not
  // overlap and stay two entries.
  node->SetPosition(30, 21, kAllWindows);
  GrowArray<Rect> presented;
  engine_->Draw(&presented);
  ASSERT_EQ(presented.Count(), 2u);
  EXPECT_EQ(Describe(Entries(engine_->GetRegion(0))), "");
  std::vector<Rect> areas = {*presented.At(0), *presented.At(1)};
  // Sorted by x, as the order in which the rectangles are presented is not part of what is tested.
  std::sort(areas.begin(), areas.end(), [](const Rect& a, const Rect& b) { return a.x0 < b.x0; });
  EXPECT_EQ(Describe(areas), Describe({Rect(20, 20, 23, 23), Rect(30, 21, 33, 24)}));
  EXPECT_EQ(CountOther(screen_.get(), 20, 20, 23, 23, 0), 0);
  EXPECT_EQ(CountOther(screen_.get(), 30, 21, 33, 24, Rgb565(255, 0, 0)), 0);
  // Two areas of 16 pixels; the gap between them keeps the scribble.
  EXPECT_EQ(CountOther(screen_.get(), 0, 0, 239, 319, kScribble), 32);
}

TEST_F(EngineFrameTest, DrawingALockedScreenLeavesItUnlocked) {
  MakeRunLengthEncoded(screen_.get());
  // A new engine is made on the encoded surface, because the one from SetUp was bound to the
  // screen before it needed locking.
  engine_ = std::make_unique<SpriteEngine>(screen_.get());
  SpriteNode* node = new SpriteNode(red_.get(), nullptr);
  node->SetPosition(5, 6, kAllWindows);
  engine_->GetSceneTree()->AddNode(nullptr, node);
  engine_->Draw();
  EXPECT_EQ(screen_->locked, 0u);
  // The test has to lock the screen itself before it reads pixels, since drawing has already
  // released its own lock.
  ASSERT_EQ(SDL_LockSurface(screen_.get()), 0);
  EXPECT_EQ(PixelAt(screen_.get(), 5, 6), Rgb565(255, 0, 0));
  EXPECT_EQ(PixelAt(screen_.get(), 4, 6), 0);
  SDL_UnlockSurface(screen_.get());
}

TEST_F(EngineFrameTest, WindowsAreCutToTheScreen) {
  const Rect windows[2] = {Rect(-10, -10, 99, 99), Rect(200, 300, 400, 400)};
  // Setting up the engine again with two windows marks each of them dirty in full, so the next
  // frame would paint both completely.
  engine_->Init(screen_.get(), 2, windows);
  EXPECT_EQ(engine_->GetWindowCount(), 2);
  EXPECT_EQ(engine_->GetWindowRect(0), Rect(0, 0, 99, 99));
  EXPECT_EQ(engine_->GetWindowRect(1), Rect(200, 300, 239, 319));
  EXPECT_EQ(engine_->GetRegion(1).Count(), 1);
  EXPECT_EQ(engine_->GetRegion(1).RectAt(0), Rect(200, 300, 239, 319));
  // The width is that of window 0 after cutting, 0 to 99, and not the 240 of the surface.
  EXPECT_EQ(engine_->ScreenWidth(), 100);
}

}  // namespace
