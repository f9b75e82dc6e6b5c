/*
 * Exercises canvases from pixel storage to the screen: creating, resizing, backing up and reading
 * pixels, drawing them at different scales, deriving collision masks and plotting lines. Drawing
 * tests build a canvas, fill in known colours, draw it through a PixelWriter into a plain memory
 * block and compare exact pixel values. Line tests do without that block and point the writer
 * straight at the canvas's own pixels. Expected values are worked out by hand or by a small helper
 * that repeats the rounding, so a change in rounding shows up as a failure. Tests that read pixel
 * records set the global game format version first and put it back to 0 afterwards.
 */
#include "sprite/canvas_resource.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sprite/canvas_lines.h"
#include "sprite/collision.h"
#include "sprite/nodes.h"
#include "sprite/painter.h"
#include "sprite/sprite_engine.h"
#include "tools/byte_writer.h"
#include "tools/canvas_writer.h"
#include "utils/game_data.h"

namespace {

Color Rgba(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  Color color;
  color.Set(red, green, blue, alpha);
  return color;
}

// Position arguments are whole pixels and are converted here, while the scales are passed on as
// they come, in 16.16 fixed point: 0x20000 is a scale of 2 and 0x6666 about 0.4.
NodeTransform Place(int32_t x, int32_t y, Fixed xScale = kFixedOne, Fixed yScale = kFixedOne) {
  NodeTransform t;
  t.Set(FixedFromInt(x), FixedFromInt(y), xScale, yScale);
  return t;
}

// A block of 32-bit memory pixels with a writer over it, filled with a
// colour no canvas test writes.
class MemoryTarget {
public:
  // The writer works on the vector's own storage, so pixels_ must never be resized while the
  // writer is in use. The result of the initialisation is kept because a constructor cannot return
  // it; tests read it through ok().
  MemoryTarget(int32_t width, int32_t height)
      : width_(width), pixels_(width * height, Background()) {
    ok_ = writer_.InitForMemory(pixels_.data(), width, height);
  }
  ~MemoryTarget() { writer_.Release(); }

  static Color Background() { return Rgba(1, 2, 3, 4); }
  bool ok() const { return ok_; }
  PixelWriter& writer() { return writer_; }
  // Row-major lookup without a range check: in a target 8 wide, (3, 2) is element 19. Callers must
  // stay inside the target.
  const Color& At(int32_t x, int32_t y) const { return pixels_[y * width_ + x]; }
  const std::vector<Color>& Pixels() const { return pixels_; }

private:
  int32_t width_;
  std::vector<Color> pixels_;
  PixelWriter writer_;
  bool ok_ = false;
};

// The alpha flag decides the initial alpha byte: 0 when the canvas has alpha, 255 when it has
// none, with black in both cases.
TEST(PixelBufferTest, NewCanvasIsBlackTransparentWithAlphaAndOpaqueWithout) {
  CanvasResource withAlpha(String("a"), 3, 2, true);
  CanvasResource without(String("b"), 3, 2, false);
  EXPECT_TRUE(withAlpha.GetPixels().HasAlpha());
  EXPECT_FALSE(without.GetPixels().HasAlpha());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(withAlpha.GetPixels().PixelAt(x, y), Rgba(0, 0, 0, 0));
      EXPECT_EQ(without.GetPixels().PixelAt(x, y), Rgba(0, 0, 0, 255));
    }
  }
  // Ids are handed out in order of construction, so the two canvases must be created one directly
  // after the other for this to hold.
  EXPECT_EQ(without.GetId(), withAlpha.GetId() + 1);
  EXPECT_EQ(withAlpha.TypeCode(), 4u);
  EXPECT_STREQ(withAlpha.TypeName().Text(), "Canvas");
  EXPECT_EQ(withAlpha.AsCanvasResource(), &withAlpha);
}

TEST(PixelBufferTest, ImpossibleSizesGiveAnEmptyBuffer) {
  // The three pairs cover a zero side, a negative side and a product that overflows: 0x10000 times
  // 0x10000 is 2 to the power 32, which becomes 0 in 32 bits although both sides are positive.
  for (auto size : {std::pair{0, 5}, std::pair{5, -1}, std::pair{0x10000, 0x10000}}) {
    CanvasResource canvas(String("c"), size.first, size.second, true);
    EXPECT_EQ(canvas.GetWidth(), 0);
    EXPECT_EQ(canvas.GetHeight(), 0);
    EXPECT_EQ(canvas.IsOpaqueAt(0, 0), 0);
    MemoryTarget target(4, 4);
    // An empty canvas can still be drawn and queried: the draw leaves the target's background as
    // it was, and the opacity test above answers 0 instead of indexing pixels that do not exist.
    canvas.Draw(target.writer(), Place(0, 0), ColorTransform(), Rect(0, 0, 3, 3), 1);
    EXPECT_EQ(target.At(0, 0), MemoryTarget::Background());
  }
}

// Resizing keeps the old pixels at the top left and fills the rest with
// black of alpha 1; below 15 pixels in either direction nothing changes.
TEST(PixelBufferTest, ResizeKeepsTheTopLeftAndFillsTheRest) {
  CanvasResource canvas(String("c"), 16, 16, true);
  canvas.GetPixels().PixelAt(15, 15) = Rgba(9, 8, 7, 6);
  canvas.GetPixels().PixelAt(3, 2) = Rgba(1, 1, 1, 1);
  // One side below the limit is enough to refuse the whole call: the height of 100 would be
  // acceptable, but the width of 14 is not, so both sides stay at 16.
  canvas.Resize(14, 100);
  EXPECT_EQ(canvas.GetWidth(), 16);
  EXPECT_EQ(canvas.GetHeight(), 16);
  // Grows one side and shrinks the other in a single call. Row 15 goes, and with it the marked
  // pixel (15, 15), while columns 16 to 19 are new.
  canvas.Resize(20, 15);
  ASSERT_EQ(canvas.GetWidth(), 20);
  ASSERT_EQ(canvas.GetHeight(), 15);
  EXPECT_EQ(canvas.GetPixels().PixelAt(3, 2), Rgba(1, 1, 1, 1));
  // The alpha byte tells old from new: (15, 14) was in the old canvas and keeps alpha 0, whereas
  // (16, 0) lies in an added column and has the fill's alpha of 1.
  EXPECT_EQ(canvas.GetPixels().PixelAt(15, 14), Rgba(0, 0, 0, 0));
  EXPECT_EQ(canvas.GetPixels().PixelAt(16, 0), Rgba(0, 0, 0, 1));
  EXPECT_EQ(canvas.GetPixels().PixelAt(19, 14), Rgba(0, 0, 0, 1));
  // The pixel count of this size does not fit in 32 bits. The request must be turned down before
  // anything is replaced, so the 20 by 15 canvas survives.
  canvas.Resize(0x7FFFFFFF, 0x7FFFFFFF);
  EXPECT_EQ(canvas.GetWidth(), 20);
}

TEST(PixelBufferTest, BackupsRestoreOnceAndResizeDropsThem) {
  CanvasResource canvas(String("c"), 16, 16, false);
  canvas.GetPixels().PixelAt(4, 4) = Rgba(10, 20, 30, 40);
  canvas.SaveBackup(1);
  canvas.GetPixels().PixelAt(4, 4) = Rgba(99, 99, 99, 99);
  // Slots are independent. Only slot 1 was saved, so asking for slot 0 reports failure and must
  // leave the changed pixel alone.
  EXPECT_FALSE(canvas.RestoreBackup(0));
  EXPECT_EQ(canvas.GetPixels().PixelAt(4, 4), Rgba(99, 99, 99, 99));
  EXPECT_TRUE(canvas.RestoreBackup(1));
  EXPECT_EQ(canvas.GetPixels().PixelAt(4, 4), Rgba(10, 20, 30, 40));
  canvas.GetPixels().PixelAt(4, 4) = Rgba(5, 5, 5, 5);
  // A successful restore uses the copy up, so a second one from the same slot fails and the pixel
  // written in between stays.
  EXPECT_FALSE(canvas.RestoreBackup(1));
  EXPECT_EQ(canvas.GetPixels().PixelAt(4, 4), Rgba(5, 5, 5, 5));

  // A copy of the old size must never be restored into the new pixels.
  canvas.SaveBackup(0);
  canvas.SaveBackup(1);
  canvas.Resize(15, 15);
  EXPECT_FALSE(canvas.GetPixels().HasBackup(0));
  EXPECT_FALSE(canvas.RestoreBackup(1));
}

struct ReadRow {
  const char* name;
  int32_t version;
};

// The format version is global state that the pixel reader and the writing helper both depend on.
// Setting it in SetUp and resetting it in TearDown keeps one case's version from leaking into the
// next test.
class CanvasReadTest : public ::testing::TestWithParam<ReadRow> {
protected:
  void SetUp() override { SetGameFormatVersion(GetParam().version); }
  void TearDown() override { SetGameFormatVersion(0); }
};

TEST_P(CanvasReadTest, PixelsExpandAndOnlyTheAlphaFlagIsKept) {
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 3 * 2; ++i) {
    // Stored pixels have blue first and red third, so the constant 200 comes back as red. Pixel
    // (2, 1) is number 1 * 3 + 2 = 5, stored as 50, 5, 200, 250 and read as Rgba(200, 5, 50, 250).
    pixels.insert(pixels.end(), {static_cast<uint8_t>(10 * i), static_cast<uint8_t>(i), 200,
                                 static_cast<uint8_t>(255 - i)});
  }
  ByteWriter writer;
  WriteCanvasPixels(writer, 0x3, 3, 2, pixels, GetParam().version);
  // A marker word right behind the record. Reading it back at the end proves that the pixel reader
  // consumed exactly its own bytes, which matters because records follow each other without any
  // search for the next start.
  writer.U32(0xCAFEF00D);
  StreamHandle stream = writer.OpenStream();
  // The canvas starts out with another size, no alpha and a saved backup, so the test also shows
  // that a read replaces all three: size and alpha flag come from the record, and the 16 by 16
  // backup can no longer be restored.
  CanvasResource canvas(String("c"), 16, 16, false);
  canvas.SaveBackup(1);
  SDL_ClearError();
  ASSERT_EQ(canvas.ReadPixels(stream.get()), 1) << SDL_GetError();
  EXPECT_EQ(canvas.GetPixels().GetFlags(), 1u);
  EXPECT_EQ(canvas.GetWidth(), 3);
  EXPECT_EQ(canvas.GetHeight(), 2);
  EXPECT_EQ(canvas.GetPixels().PixelAt(0, 0), Rgba(200, 0, 0, 255));
  EXPECT_EQ(canvas.GetPixels().PixelAt(2, 1), Rgba(200, 5, 50, 250));
  EXPECT_FALSE(canvas.RestoreBackup(1));
  uint32_t next = 0;
  SDL_RWread(stream.get(), &next, 4, 1);
  EXPECT_EQ(next, 0xCAFEF00Du);
}

// Describes one kind of damage and what is left afterwards. The number in kind selects the case in
// the switch of the test body, so the two must be kept in step.
struct BadPixelsRow {
  const char* name;
  int kind;
  bool sizeChanges;  // the buffer takes the new size (zero-filled)
  bool nextRecordInPlace;
};

class BadCanvasPixels : public ::testing::TestWithParam<BadPixelsRow> {
protected:
  void SetUp() override { SetGameFormatVersion(20); }
  void TearDown() override { SetGameFormatVersion(0); }
};

// Whatever is wrong, the read gives 0, the buffer stays usable and, where
// the packed bytes are there, the next record is read in its place.
TEST_P(BadCanvasPixels, ReadFailsKeepingAValidBuffer) {
  const std::vector<uint8_t> good = SolidCanvasPixels(2, 2, 1, 2, 3, 4);
  ByteWriter writer;
  // Cases 0 to 2 carry sizes that must be refused before unpacking. In case 2 the product 0x10000
  // * 0x10001 wraps to 0x10000 in 32 bits and would look like a reasonable size. Case 3 claims far
  // more packed bytes than the stream holds, and case 4 has the right length but bytes that do not
  // unpack.
  switch (GetParam().kind) {
    case 0: WriteRawCanvasPixels(writer, 1, 0, 5, {1, 2, 3}); break;
    case 1: WriteRawCanvasPixels(writer, 1, 4, -2, {1, 2, 3}); break;
    case 2: WriteRawCanvasPixels(writer, 1, 0x10000, 0x10001, {1, 2, 3}); break;
    case 3: WriteRawCanvasPixels(writer, 1, 2, 2, {1, 2, 3}, 0x7FFFFFF0); break;
    case 4: WriteRawCanvasPixels(writer, 1, 2, 2, std::vector<uint8_t>(12, 0xFF)); break;
    case 5:
      // Packed for 2 by 2, stored as 3 by 3: the expansion comes up short.
      WriteCanvasPixels(writer, 1, 2, 2, good, 20);
      // Overwrites the stored width and height after packing, leaving the packed bytes as they
      // are. They unpack to 2 * 2 * 4 = 16 bytes while a 3 by 3 buffer needs 36.
      writer.PatchU32(4, 3);
      writer.PatchU32(8, 3);
      break;
  }
  writer.U32(0xCAFEF00D);
  StreamHandle stream = writer.OpenStream();
  CanvasResource canvas(String("c"), 16, 16, false);
  canvas.GetPixels().PixelAt(0, 0) = Rgba(7, 7, 7, 7);
  // Clears any older message, so that the non-empty error text checked below can only come from
  // this read.
  SDL_ClearError();
  EXPECT_EQ(canvas.ReadPixels(stream.get()), 0);
  EXPECT_STRNE(SDL_GetError(), "");
  // Where the damage shows depends on the step reached. A bad size or length is noticed before the
  // buffer is touched, so the old pixels remain; a failed expansion comes after the new buffer is
  // in place, which is then all zero.
  if (GetParam().sizeChanges) {
    EXPECT_NE(canvas.GetWidth(), 16);
    EXPECT_EQ(canvas.GetPixels().PixelAt(0, 0), Rgba(0, 0, 0, 0));
  } else {
    EXPECT_EQ(canvas.GetWidth(), 16);
    EXPECT_EQ(canvas.GetPixels().PixelAt(0, 0), Rgba(7, 7, 7, 7));
  }
  uint32_t next = 0;
  const int got = SDL_RWread(stream.get(), &next, 4, 1);
  // With an oversized packed length there is no telling where the record ends, so nothing is left
  // to read afterwards. In the other cases the reader has to skip the packed bytes even though it
  // fails.
  if (GetParam().nextRecordInPlace) {
    ASSERT_EQ(got, 1);
    EXPECT_EQ(next, 0xCAFEF00Du);
  } else {
    EXPECT_EQ(got, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, BadCanvasPixels,
                         ::testing::Values(BadPixelsRow{"ZeroWidth", 0, false, true},
                                           BadPixelsRow{"NegativeHeight", 1, false, true},
                                           BadPixelsRow{"SizeOverflows", 2, false, true},
                                           BadPixelsRow{"PackedLengthPastData", 3, false, false},
                                           BadPixelsRow{"GarbagePacked", 4, true, true},
                                           BadPixelsRow{"ExpandsShort", 5, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Methods, CanvasReadTest,
                         ::testing::Values(ReadRow{"Lzo", 19}, ReadRow{"Ucl", 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// With alpha, any value above 0 counts as opaque, even 1. Without alpha the stored byte is ignored
// and every position inside counts. Positions outside give 0 for both, and 3 is already outside a
// 3 by 3 canvas.
TEST(CanvasResourceTest, OpaqueTestFollowsAlpha) {
  CanvasResource withAlpha(String("a"), 3, 3, true);
  CanvasResource without(String("b"), 3, 3, false);
  withAlpha.GetPixels().PixelAt(1, 1) = Rgba(0, 0, 0, 1);
  without.GetPixels().PixelAt(1, 1) = Rgba(0, 0, 0, 0);
  const struct {
    int x, y, withAlpha, without;
  } rows[] = {{1, 1, 1, 1}, {0, 0, 0, 1}, {2, 2, 0, 1}, {3, 0, 0, 0}, {-1, 1, 0, 0}, {1, 3, 0, 0}};
  for (const auto& row : rows) {
    EXPECT_EQ(withAlpha.IsOpaqueAt(row.x, row.y), row.withAlpha) << row.x << "," << row.y;
    EXPECT_EQ(without.IsOpaqueAt(row.x, row.y), row.without) << row.x << "," << row.y;
  }
}

// A canvas without alpha under the identity copies its pixels unchanged,
// alpha byte included, so the target shows the resampled source exactly.
class CanvasDrawTest : public ::testing::Test {
protected:
  // Pixel (x, y) of the source: a distinct colour per position.
  static Color Source(int x, int y) {
    // The casts wrap for larger canvases: 40 * 7 + 1 = 281 becomes 25. The blue byte, x * 16 + y,
    // still tells positions apart as long as both coordinates stay below 16.
    return Rgba(static_cast<uint8_t>(40 * x + 1), static_cast<uint8_t>(40 * y + 2),
                static_cast<uint8_t>(x * 16 + y), 255);
  }
  void Fill(CanvasResource& canvas) {
    for (int y = 0; y < canvas.GetHeight(); ++y) {
      for (int x = 0; x < canvas.GetWidth(); ++x) {
        canvas.GetPixels().PixelAt(x, y) = Source(x, y);
      }
    }
  }
};

TEST_F(CanvasDrawTest, UnscaledDrawCopiesTheClippedRows) {
  CanvasResource canvas(String("c"), 3, 2, false);
  Fill(canvas);
  MemoryTarget target(8, 4);
  ASSERT_TRUE(target.ok());
  // Clip rectangles include their right and bottom ends. The canvas covers columns 2 to 4 and rows
  // 1 to 2, and the clip starts at column 3, so source column 0 is cut off and target column 3
  // must show source column 1.
  canvas.Draw(target.writer(), Place(2, 1), ColorTransform(), Rect(3, 0, 7, 3), 1);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 3 && x <= 4 && y >= 1 && y <= 2;
      EXPECT_EQ(target.At(x, y), inside ? Source(x - 2, y - 1) : MemoryTarget::Background())
          << x << "," << y;
    }
  }
}

TEST_F(CanvasDrawTest, NearestDoublesEachPixel) {
  CanvasResource canvas(String("c"), 2, 2, false);
  Fill(canvas);
  MemoryTarget target(4, 4);
  canvas.Draw(target.writer(), Place(0, 0, 0x20000, 0x20000), ColorTransform(), Rect(0, 0, 3, 3),
              1);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(target.At(x, y), Source(x / 2, y / 2)) << x << "," << y;
    }
  }
}

// top = ((p * (65536 - f)) >> 16) + (f * q) / 65536, per byte.
int Interpolate(int p, int q, int64_t f) {
  return static_cast<int>(((p * (65536 - f)) >> 16) + (f * q) / 65536);
}

// With a height of 1 there is no second source row to blend with, so the vertical step has to be 0
// and all three target rows come out alike. Horizontally the source spans one gap over four
// pixels: at x = 3 the fraction is 49152 of 65536, which turns 40 into 30.
TEST_F(CanvasDrawTest, BilinearOnARowOneHighNeverReadsBelowIt) {
  CanvasResource canvas(String("c"), 2, 1, false);
  canvas.GetPixels().PixelAt(0, 0) = Rgba(0, 0, 0, 255);
  canvas.GetPixels().PixelAt(1, 0) = Rgba(40, 100, 200, 255);
  MemoryTarget target(4, 3);
  canvas.Draw(target.writer(), Place(0, 0, 0x20000, 0x30000), ColorTransform(), Rect(0, 0, 3, 2),
              2);
  // Step x = (1 << 16) / 4 per target pixel; step y is 0.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int64_t f = x * 16384;
      EXPECT_EQ(target.At(x, y), Rgba(static_cast<uint8_t>(Interpolate(0, 40, f)),
                                      static_cast<uint8_t>(Interpolate(0, 100, f)),
                                      static_cast<uint8_t>(Interpolate(0, 200, f)),
                                      static_cast<uint8_t>(Interpolate(255, 255, f))))
          << x << "," << y;
    }
  }
}

// Neither direction has a neighbour to blend with here, so both steps are 0 and the colour must
// come back without any rounding loss.
TEST_F(CanvasDrawTest, BilinearOnASinglePixelRepeatsIt) {
  CanvasResource canvas(String("c"), 1, 1, false);
  canvas.GetPixels().PixelAt(0, 0) = Rgba(11, 22, 33, 255);
  MemoryTarget target(3, 3);
  canvas.Draw(target.writer(), Place(0, 0, 0x30000, 0x30000), ColorTransform(), Rect(0, 0, 2, 2),
              2);
  for (const Color& pixel : target.Pixels()) {
    EXPECT_EQ(pixel, Rgba(11, 22, 33, 255));
  }
}

// At half scale each target pixel averages a 2 by 2 block, leaving out the
// pixels whose alpha is 0; a block of only such pixels gives transparent
// black.
TEST_F(CanvasDrawTest, BoxAverageLeavesOutTransparentPixels) {
  CanvasResource canvas(String("c"), 4, 2, false);
  Fill(canvas);
  canvas.GetPixels().PixelAt(1, 1) = Rgba(250, 250, 250, 0);
  for (int x = 2; x < 4; ++x) {
    for (int y = 0; y < 2; ++y) {
      // Clears the whole right-hand block, which leaves the average nothing to divide by. That
      // block must still be written as transparent black; the target's background would not pass.
      canvas.GetPixels().PixelAt(x, y).alpha = 0;
    }
  }
  MemoryTarget target(2, 1);
  canvas.Draw(target.writer(), Place(0, 0, kFixedHalf, kFixedHalf), ColorTransform(),
              Rect(0, 0, 1, 0), 0);
  const Color a = Source(0, 0);
  const Color b = Source(1, 0);
  const Color c = Source(0, 1);
  // Three of the four pixels count, so the divisor is 3 and not 4: red is (1 + 41 + 1) / 3 = 14,
  // rounded down. The sums are done in int, so they cannot wrap at 255.
  EXPECT_EQ(target.At(0, 0), Rgba(static_cast<uint8_t>((a.red + b.red + c.red) / 3),
                                  static_cast<uint8_t>((a.green + b.green + c.green) / 3),
                                  static_cast<uint8_t>((a.blue + b.blue + c.blue) / 3), 255));
  EXPECT_EQ(target.At(1, 0), Rgba(0, 0, 0, 0));
}

// The scales lie on either side of one half, with 0x6666 about 0.4 and 0x9999 about 0.6. Quality 1
// gives nearest and quality 2 bilinear whatever the scale in these rows, while quality 0 takes the
// box average for the small scale and bilinear for the larger one.
struct QualityRow {
  const char* name;
  Fixed scale;
  int32_t quality;
  int method;  // 0 nearest, 1 bilinear, 2 box average
};

class ResamplingChoice : public CanvasDrawTest, public ::testing::WithParamInterface<QualityRow> {};

// The quality and the scales pick the method: the scaled draw gives exactly
// what that method gives.
TEST_P(ResamplingChoice, QualityAndScalePickTheMethod) {
  CanvasResource canvas(String("c"), 10, 10, false);
  Fill(canvas);
  canvas.GetPixels().PixelAt(3, 3).alpha = 0;
  const NodeTransform t = Place(0, 0, GetParam().scale, GetParam().scale);
  const Rect clip(0, 0, 9, 9);
  MemoryTarget drawn(10, 10);
  canvas.Draw(drawn.writer(), t, ColorTransform(), clip, GetParam().quality);
  // The elements are built in place from the temporaries, as C++17 guarantees. A real copy would
  // carry a writer that still points at the pixels of the object it was copied from.
  MemoryTarget methods[3] = {MemoryTarget(10, 10), MemoryTarget(10, 10), MemoryTarget(10, 10)};
  canvas.GetPixels().DrawNearest(methods[0].writer(), t, ColorTransform(), clip);
  canvas.GetPixels().DrawBilinear(methods[1].writer(), t, ColorTransform(), clip);
  canvas.GetPixels().DrawBoxAverage(methods[2].writer(), t, ColorTransform(), clip);
  for (int m = 0; m < 3; ++m) {
    const bool same = std::memcmp(drawn.Pixels().data(), methods[m].Pixels().data(),
                                  drawn.Pixels().size() * sizeof(Color)) == 0;
    // Works in both directions: the draw must equal the expected method and differ from the other
    // two. The test image therefore has to look different under all three methods, or a correct
    // choice would fail here as well.
    EXPECT_EQ(same, m == GetParam().method) << "method " << m;
  }
}

INSTANTIATE_TEST_SUITE_P(Qualities, ResamplingChoice,
                         ::testing::Values(QualityRow{"SmallInherited", 0x6666, 0, 2},
                                           QualityRow{"SmallOwnThree", 0x6666, 3, 2},
                                           QualityRow{"LargerThanHalf", 0x9999, 0, 1},
                                           QualityRow{"SmallQualityTwo", 0x6666, 2, 1},
                                           QualityRow{"SmallQualityOne", 0x6666, 1, 0},
                                           QualityRow{"LargeQualityOne", 0x9999, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Collision masks

TEST(CanvasMaskTest, AlphaMasksAreCachedPerScaleAndDroppedByChanges) {
  // Three pixels get alpha values of 255, 1 and 128, and each sets its bit, so the mask follows
  // the same rule as the opacity test: anything above 0 counts.
  CanvasResource canvas(String("c"), 3, 2, true);
  canvas.GetPixels().PixelAt(0, 0).alpha = 255;
  canvas.GetPixels().PixelAt(2, 0).alpha = 1;
  canvas.GetPixels().PixelAt(1, 1).alpha = 128;
  CollisionMask* unscaled = canvas.CollisionMaskForScale(kFixedOne, kFixedOne);
  ASSERT_NE(unscaled, nullptr);
  const bool expected[2][3] = {{1, 0, 1}, {0, 1, 0}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(unscaled->IsSet(x, y), expected[y][x]) << x << "," << y;
    }
  }
  // Asking again for the same scale returns the very same object. The mask belongs to the canvas,
  // so callers do not delete it.
  EXPECT_EQ(canvas.CollisionMaskForScale(kFixedOne, kFixedOne), unscaled);

  // At double scale the nearest copy doubles every pixel.
  CollisionMask* doubled = canvas.CollisionMaskForScale(0x20000, 0x20000);
  ASSERT_NE(doubled, nullptr);
  EXPECT_NE(doubled, unscaled);
  EXPECT_EQ(doubled->GetWidth(), 6);
  EXPECT_EQ(doubled->GetRows(), 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(doubled->IsSet(x, y), expected[y / 2][x / 2]) << x << "," << y;
    }
  }
  EXPECT_EQ(doubled->GetScaleX(), Fixed(0x20000));
  EXPECT_EQ(canvas.GetMaskCount(), 2u);
  // A change of the pixels outdates the masks of all scales at once, as their bits were taken from
  // alpha. The pointers obtained above are not used after this.
  canvas.Changed();
  EXPECT_EQ(canvas.GetMaskCount(), 0u);
}

// Without alpha every pixel's bit is set, and none beyond the width, which
// whole-word counts would take for pixels.
TEST(CanvasMaskTest, MaskWithoutAlphaSetsEveryPixelOnly) {
  // A width of 33 needs a second word for a single pixel. The leftmost pixel sits in the highest
  // bit, so that word must be 0x80000000 with its other 31 bits clear. The pixel with alpha 0
  // still sets its bit.
  CanvasResource canvas(String("c"), 33, 2, false);
  canvas.GetPixels().PixelAt(0, 0).alpha = 0;
  CollisionMask* mask = canvas.CollisionMaskForScale(kFixedOne, kFixedOne);
  ASSERT_NE(mask, nullptr);
  ASSERT_EQ(mask->GetWordsPerRow(), 2);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(mask->GetRow(y)[0], 0xFFFFFFFFu);
    EXPECT_EQ(mask->GetRow(y)[1], 0x80000000u);
  }
  // Pixel changes keep the masks of a canvas without alpha.
  canvas.Changed();
  EXPECT_EQ(canvas.GetMaskCount(), 1u);
  // Resizing does not.
  canvas.Resize(40, 20);
  EXPECT_EQ(canvas.GetMaskCount(), 0u);
}

// A 16-bit surface with 5 red, 6 green and 5 blue bits and no alpha. The caller owns it and has to
// free it.
SDL_Surface* MakeScreen() {
  return SDL_CreateRGBSurface(SDL_SWSURFACE, 32, 32, 16, 0xF800, 0x07E0, 0x001F, 0);
}

// Every node showing the canvas is redrawn after a change; nodes leave the
// canvas's list when they are deleted.
TEST(CanvasMaskTest, ChangesInvalidateEveryNodeShowingTheCanvas) {
  SDL_Surface* screen = MakeScreen();
  ASSERT_NE(screen, nullptr);
  {
    // The inner scope ends the engine's life before the surface it draws on is freed. Inside it
    // the canvas is destroyed before the engine, so both nodes have to be deleted by hand first.
    SpriteEngine engine(screen);
    CanvasResource canvas(String("c"), 4, 4, true);
    CanvasNode* first = new CanvasNode(&canvas, nullptr);
    CanvasNode* second = new CanvasNode(&canvas, nullptr);
    // Nodes join the canvas's list when they are constructed, before they are added to any tree.
    EXPECT_EQ(canvas.GetNodeCount(), 2);
    engine.GetSceneTree()->AddNode(nullptr, first);
    engine.GetSceneTree()->AddNode(nullptr, second);
    // Drawing brings both nodes up to date. Without it they could not be seen to turn invalid
    // through the change below.
    engine.Draw();
    EXPECT_FALSE(first->IsInvalid(0));
    EXPECT_FALSE(second->IsInvalid(0));
    EXPECT_EQ(canvas.CollisionMaskFor(first, 0),
              canvas.CollisionMaskForScale(kFixedOne, kFixedOne));
    canvas.Changed();
    EXPECT_TRUE(first->IsInvalid(0));
    EXPECT_TRUE(second->IsInvalid(0));
    engine.GetSceneTree()->DeleteNode(first);
    EXPECT_EQ(canvas.GetNodeCount(), 1);
    engine.GetSceneTree()->DeleteNode(second);
    EXPECT_EQ(canvas.GetNodeCount(), 0);
  }
  SDL_FreeSurface(screen);
}

// ---------------------------------------------------------------------------
// Lines

class LineTest : public ::testing::Test {
protected:
  static constexpr int kSize = 12;

  // The canvas has alpha, so it starts as transparent black, which Written() relies on to tell
  // untouched pixels from plotted ones.
  LineTest() : canvas_(String("lines"), kSize, kSize, true) {}
  void SetUp() override {
    ASSERT_TRUE(writer_.InitForMemory(canvas_.GetPixels().Pixels(), kSize, kSize));
  }
  void TearDown() override { writer_.Release(); }

  // The default clip ends at 12, one past the last column and row of the canvas, so these lines
  // also test that nothing is plotted on that edge.
  void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
            Rect clip = Rect(0, 0, kSize, kSize)) {
    DrawLine(writer_, clip, x0, y0, x1, y1, pen_, pen_, width);
  }
  std::set<std::pair<int, int>> Written() const {
    std::set<std::pair<int, int>> points;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const Color& pixel = canvas_.GetPixels().PixelAt(x, y);
        // The pen's alpha of 128 has to arrive unchanged, so a line that blended with the canvas
        // would fail. A pixel that is neither pen nor untouched is reported here with its
        // position.
        if (pixel == pen_) {
          points.insert({x, y});
        } else {
          EXPECT_EQ(pixel, Rgba(0, 0, 0, 0)) << x << "," << y;
        }
      }
    }
    return points;
  }

  CanvasResource canvas_;
  PixelWriter writer_;
  Color pen_ = Rgba(200, 100, 50, 128);
};

using Points = std::set<std::pair<int, int>>;

Points Row(int y, int from, int to) {
  Points points;
  for (int x = from; x <= to; ++x) {
    points.insert({x, y});
  }
  return points;
}

Points Column(int x, int from, int to) {
  Points points;
  for (int y = from; y <= to; ++y) {
    points.insert({x, y});
  }
  return points;
}

// The expected pixels are a set, so the order of plotting and repeated writes to one pixel are not
// checked.
struct LineRow {
  const char* name;
  int32_t x0, y0, x1, y1;
  Points expected;
};

class LineTable : public LineTest, public ::testing::WithParamInterface<LineRow> {};

// Width 1 lines on a 12 by 12 canvas clipped to (0, 0, 12, 12): the clip's
// right and bottom ends pass the clipping but are never plotted.
TEST_P(LineTable, WritesExactlyTheWalkedPixels) {
  const LineRow& row = GetParam();
  Line(row.x0, row.y0, row.x1, row.y1, 1);
  EXPECT_EQ(Written(), row.expected);
}

// The minor coordinate is rounded to the nearest pixel with halves going up. In XMajor y is 0.3 *
// x, so x = 4 gives 1.2 and row 1, while x = 5 gives 1.5 and row 2. In YMajor the roles are
// swapped and each row gets one pixel.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineTable,
    ::testing::Values(
        LineRow{"Horizontal", 2, 5, 8, 5, Row(5, 2, 8)},
        LineRow{"Backwards", 8, 5, 2, 5, Row(5, 2, 8)},
        LineRow{"XMajor",
                0,
                0,
                10,
                3,
                {{0, 0},
                 {1, 0},
                 {2, 1},
                 {3, 1},
                 {4, 1},
                 {5, 2},
                 {6, 2},
                 {7, 2},
                 {8, 2},
                 {9, 3},
                 {10, 3}}},
        LineRow{"YMajor", 1, 1, 3, 6, {{1, 1}, {1, 2}, {2, 3}, {2, 4}, {3, 5}, {3, 6}}},
        LineRow{"SinglePoint", 4, 4, 4, 4, {{4, 4}}}, LineRow{"EntirelyAbove", 0, -5, 11, -1, {}},
        LineRow{"EntirelyRight", 13, 0, 20, 11, {}},
        LineRow{"ClippedLeft", -5, 2, 5, 2, Row(2, 0, 5)},
        LineRow{"ClippedRight", 5, 3, 30, 3, Row(3, 5, 11)},
        LineRow{"ClippedTop", 3, -4, 3, 4, Column(3, 0, 4)},
        LineRow{"ClippedBottom", 4, 5, 4, 20, Column(4, 5, 11)},
        LineRow{"ClippedDiagonal", -2, -2, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        LineRow{"OnTheExclusiveEdge", 12, 0, 12, 11, {}},
        // Coordinates far beyond 46 000 overflow 32-bit products; the clip
        // still finds the visible part and the walk stays short.
        LineRow{"HugeHorizontal", -2000000000, 7, 2000000000, 7, Row(7, 0, 11)},
        LineRow{"HugeDiagonal",
                -2000000000,
                -2000000000,
                2000000000,
                2000000000,
                {{0, 0},
                 {1, 1},
                 {2, 2},
                 {3, 3},
                 {4, 4},
                 {5, 5},
                 {6, 6},
                 {7, 7},
                 {8, 8},
                 {9, 9},
                 {10, 10},
                 {11, 11}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClipLineTest, HugeCoordinatesClipOntoTheRectangle) {
  // The difference of the two x values is 4294967294, which does not fit in 32 bits. ClipLine
  // changes the end points in place and lets the line end on 100, the rectangle's inclusive right
  // end. For y only the range is checked.
  int32_t x0 = -2147483647, y0 = 5, x1 = 2147483647, y1 = 6;
  ASSERT_TRUE(ClipLine(Rect(0, 0, 100, 100), x0, y0, x1, y1));
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 100);
  EXPECT_GE(y0, 5);
  EXPECT_LE(y1, 6);
}

// Along the last column a width-2 brush writes one pixel per point: it stops
// at its second offset, (1, 0), which lies on the exclusive edge.
TEST_F(LineTest, WideBrushStopsAtTheRightEdge) {
  // Five points with a four-pixel brush leave just five pixels. Stopping drops the later offsets
  // of that point too, even those that would have fallen inside the canvas.
  Line(11, 2, 11, 6, 2);
  EXPECT_EQ(Written(), Column(11, 2, 6));
}

TEST_F(LineTest, WideBrushCoversItsRings) {
  Line(2, 2, 2, 2, 3);
  // The first four points form a 2 by 2 block and the other five an angle around it. The angle
  // starts one row down and ends at row 5, so (2, 4) and (3, 4) stay empty inside the shape.
  EXPECT_EQ(Written(),
            (Points{{2, 2}, {3, 2}, {3, 3}, {2, 3}, {4, 3}, {4, 4}, {4, 5}, {3, 5}, {2, 5}}));
}

// The pixel counts are squares from 1 to 49, since each further ring adds two more pixels than the
// one before. Zero and negative widths are treated like 2, and everything from 16 up to the tested
// 1000 gets the full brush.
TEST(PenBrushTest, RingsByWidth) {
  const struct {
    int32_t width;
    int32_t pixels;
  } rows[] = {{1, 1},  {0, 4},   {2, 4},   {-3, 4},  {3, 9},   {4, 16},   {7, 16},
              {8, 25}, {12, 25}, {13, 36}, {15, 36}, {16, 49}, {1000, 49}};
  for (const auto& row : rows) {
    EXPECT_EQ(PenBrush::ForWidth(row.width).count, row.pixels) << "width " << row.width;
  }
  const PenBrush full = PenBrush::ForWidth(16);
  // The last ring has 13 offsets, from index 36 to index 48, the end of the full 49. These checks
  // pin where it starts and where it ends.
  EXPECT_EQ(full.offsets[48].dx, 0);
  EXPECT_EQ(full.offsets[48].dy, 21);
  EXPECT_EQ(full.offsets[36].dx, 6);
  EXPECT_EQ(full.offsets[36].dy, 15);
}

TEST(LineColorTest, LerpAndDistance) {
  EXPECT_DOUBLE_EQ(PointDistance(0, 0, 3, 4), 5.0);
  EXPECT_FALSE(ColorsDiffer(Rgba(1, 2, 3, 4), Rgba(1, 2, 3, 4)));
  EXPECT_TRUE(ColorsDiffer(Rgba(1, 2, 3, 4), Rgba(1, 2, 3, 5)));
  // Each channel moves a quarter of the way, alpha included, and fractions are dropped: blue goes
  // from 200 to 200.25 and stays 200, alpha from 255 to 205.
  EXPECT_EQ(ColorLerp(Rgba(0, 100, 200, 255), Rgba(100, 0, 201, 55), 0.25), Rgba(25, 75, 200, 205));
}

TEST_F(LineTest, DifferentEndColoursBlendAlongTheLine) {
  const Color from = Rgba(0, 0, 0, 255);
  const Color to = Rgba(100, 0, 0, 255);
  DrawLine(writer_, Rect(0, 0, kSize, kSize), 0, 0, 10, 0, from, to, 1);
  EXPECT_EQ(canvas_.GetPixels().PixelAt(0, 0), from);
  EXPECT_EQ(canvas_.GetPixels().PixelAt(10, 0), to);
  // Four tenths of the way along, so red is 0.4 * 100 = 40. Both ends must hit their own colour
  // exactly.
  EXPECT_EQ(canvas_.GetPixels().PixelAt(4, 0), Rgba(40, 0, 0, 255));
}

}  // namespace
