/*
 * Builds sprite payloads in memory from spec structs, parses them with the real reader, and checks
 * the resulting animations, frames, pixel segments, bounds, collision masks and drawing. Two
 * builder functions supply a sample sprite whose numbers recur in the expectations, and the damage
 * tables alter one detail of that sample before it is serialised. The shared fixture sets the
 * string form and image format level that both the writer and the reader depend on, so a test must
 * have those set before it parses anything. The reader reports failure through the SDL error
 * string, which is therefore cleared before a read and inspected after it. Other tests cover frame
 * timing, the attribute records that come from the game file, and lookup by name, id and node.
 */
#include "sprite/sprite_resource.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sprite/body_reader.h"
#include "sprite/collision.h"
#include "sprite/nodes.h"
#include "sprite/painter.h"
#include "tools/byte_writer.h"
#include "tools/sprite_writer.h"
#include "utils/game_data.h"

namespace {

// Must agree with the SetLengthPrefixedStrings(true) call in SetUp. The payload writer is told the
// form by argument, while the reader takes it from the global setting.
constexpr GameStringForm kForm = GameStringForm::kLengthPrefixed;

class SpriteReadTest : public ::testing::Test {
protected:
  // These settings live outside the test object, so they are set again for each test. Level 2 is
  // the format that carries pixel lines, and tests that write another level change it themselves
  // before parsing.
  void SetUp() override {
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(false);
    SetImageFormatLevel(2);
    SDL_ClearError();
  }
  void TearDown() override { SetImageFormatLevel(0); }

  // Reads a sprite payload as the factory would, from a body of exactly its
  // bytes.
  std::unique_ptr<SpriteResource> Read(const std::vector<uint8_t>& bytes) {
    // An error left by earlier code would be taken for a failure of this read, since failed_ is
    // derived from the error string alone.
    SDL_ClearError();
    // The stream handle is local and is gone when Read returns, so the callers' checks run on what
    // the resource keeps after its source has been released.
    StreamHandle stream = OpenMemoryStream(bytes);
    auto sprite =
        std::make_unique<SpriteResource>(stream.get(), static_cast<uint32_t>(bytes.size()));
    failed_ = SDL_GetError()[0] != '\0';
    return sprite;
  }

  // Refers to the latest Read call. Tests that construct a SpriteResource directly do not update
  // it and look at SDL_GetError themselves.
  bool failed_ = false;
};

// Row 0 covers columns 3-5 with 2-byte pixels and 7-8 with 4-byte alpha pixels whose alpha is 0.
// Row 1 covers columns 0-1 with 3-byte pixels and column 9 with alpha 200. Segment ends are
// inclusive, so this gives 3 + 2 + 2 + 1 = 8 covered pixels. The hit, mask and damage tests rely
// on these exact columns.
ImageSpec TwoRowImage() {
  ImageSpec image;
  image.flags = 0x1A5;  // level 2 keeps the low byte
  image.offsetX = -5;
  image.offsetY = -2;
  image.width = 10;
  image.height = 2;
  image.stepX = 7;
  image.stepY = -3;
  LineSpec row0;
  row0.segments.push_back(SolidSegment(3, 5, Pixel565(255, 0, 0)));
  row0.segments.push_back(SolidSegment(7, 8, PixelBgra(1, 2, 3, 0), true));
  LineSpec row1;
  row1.flags = 0x40;
  row1.segments.push_back(SolidSegment(0, 1, PixelRgb(10, 20, 30)));
  SegmentSpec faded = SolidSegment(9, 9, PixelBgra(9, 8, 7, 200), true);
  row1.segments.push_back(faded);
  image.lines = {row0, row1};
  return image;
}

// The two walk frames differ in stepX alone, 7 against 9, so a test can tell that the second
// record was read from its right position. The idle animation has no frames and follows walk,
// which makes it a check on the stream position after the frames as well as the empty case.
SpriteSpec TwoAnimationSprite() {
  SpriteSpec sprite;
  sprite.name = "hero";
  sprite.id = -4;
  AnimationSpec walk;
  walk.name = "walk";
  walk.id = 11;
  walk.frames = {TwoRowImage(), TwoRowImage()};
  walk.frames[1].stepX = 9;
  AnimationSpec idle;
  idle.name = "idle";
  idle.id = 12;
  sprite.animations = {walk, idle};
  return sprite;
}

TEST_F(SpriteReadTest, Level2PayloadGivesAnimationsFramesLinesAndPixels) {
  std::unique_ptr<SpriteResource> sprite = Read(SpritePayload(TwoAnimationSprite(), 2, kForm));
  ASSERT_FALSE(failed_) << SDL_GetError();
  EXPECT_STREQ(sprite->GetName().Text(), "hero");
  // The id is written as -4 and read back unsigned, so the expected value is 0xFFFFFFFC.
  EXPECT_EQ(sprite->GetId(), static_cast<uint32_t>(-4));
  ASSERT_EQ(sprite->GetAnimationCount(), 2);
  SpriteAnimation* walk = sprite->FindAnimation(String("walk"));
  ASSERT_NE(walk, nullptr);
  // Name, slot, index and id lookups have to lead to the same animation objects, because callers
  // may mix them freely.
  EXPECT_EQ(*sprite->AnimationSlot(0), walk);
  EXPECT_EQ(sprite->FindAnimationById(12), sprite->AnimationAt(1));
  EXPECT_EQ(sprite->FindAnimationById(13), nullptr);
  EXPECT_EQ(walk->GetId(), 11);
  ASSERT_EQ(walk->GetFrameCount(), 2);
  EXPECT_EQ(sprite->AnimationAt(1)->GetFrameCount(), 0);
  // An animation read from a resource waits for the game file's attributes.
  EXPECT_EQ(walk->GetFileName().Length(), 0);
  EXPECT_EQ(walk->GetFrameRate(), 0);

  const RunLengthImage* frame = walk->FrameAt(0);
  EXPECT_EQ(frame->GetFlags(), 0xA5u);
  EXPECT_EQ(frame->GetOffsetX(), -5);
  EXPECT_EQ(frame->GetOffsetY(), -2);
  EXPECT_EQ(frame->GetWidth(), 10);
  EXPECT_EQ(frame->GetHeight(), 2);
  EXPECT_EQ(frame->GetStepX(), 7);
  EXPECT_EQ(frame->GetStepY(), -3);
  EXPECT_EQ(walk->FrameAt(1)->GetStepX(), 9);
  ASSERT_NE(frame->Lines(), nullptr);
  const ImageLine* row0 = frame->LineAt(0);
  const ImageLine* row1 = frame->LineAt(1);
  ASSERT_EQ(row0->segmentCount, 2);
  EXPECT_EQ(row1->flags, 0x40);
  EXPECT_EQ(row0->segments[0].Start(), 3);
  EXPECT_EQ(row0->segments[0].End(), 5);
  EXPECT_EQ(row0->segments[0].BytesPerPixel(), 2);
  EXPECT_FALSE(row0->segments[0].HasAlpha());
  EXPECT_TRUE(row0->segments[1].HasAlpha());
  EXPECT_EQ(row0->segments[1].BytesPerPixel(), 4);
  // Red in 5-6-5 is 0xF800, stored low byte first.
  EXPECT_EQ(row0->segments[0].pixels[0], 0x00);
  EXPECT_EQ(row0->segments[0].pixels[1], 0xF8);
  EXPECT_EQ(row1->segments[0].pixels[0], 10);
  EXPECT_EQ(row1->segments[0].pixels[2], 30);
  EXPECT_EQ(row1->segments[1].pixels[3], 200);
  // Row 2 is one past the last row of a two-row image, and the accessor answers null for it.
  EXPECT_EQ(frame->LineAt(2), nullptr);
  // The count is still 0 although the image has 8 covered pixels. It is filled in when a collision
  // mask is built, as the mask test further down shows.
  EXPECT_EQ(frame->GetOpaquePixelCount(), 0);
}

// A record at any level but 2 is exactly 26 bytes and has no lines.
TEST_F(SpriteReadTest, PlainLevelRecordTakesTwentySixBytesAndHasNoLines) {
  // The level has to change before the read, because the fixture selected 2 and the record carries
  // no lines at level 0. TearDown puts it at 0 whatever the test chose.
  SetImageFormatLevel(0);
  std::vector<uint8_t> bytes = SpritePayload(TwoAnimationSprite(), 0, kForm);
  // "hero", id, count; "walk", id, count, two records; "idle", id, count.
  const size_t name = 2 + 5;
  // A four-letter name takes 7 bytes, so the total is 15 for the sprite, 15 + 52 for walk and 15
  // for idle, which makes 97.
  EXPECT_EQ(bytes.size(), name + 8 + (name + 8 + 2 * 26) + (name + 8));
  const size_t payload = bytes.size();
  // This byte lies beyond the size handed to the constructor. Reading it back afterwards proves
  // that the parser stopped exactly at the end of its payload, neither short of it nor past it.
  bytes.push_back(0x77);
  StreamHandle stream = OpenMemoryStream(bytes);
  SDL_ClearError();
  SpriteResource resource(stream.get(), static_cast<uint32_t>(payload));
  ASSERT_STREQ(SDL_GetError(), "");
  uint8_t tail = 0;
  ASSERT_EQ(SDL_RWread(stream.get(), &tail, 1, 1), 1);
  EXPECT_EQ(tail, 0x77);
  ASSERT_EQ(resource.GetAnimationCount(), 2);
  EXPECT_EQ(resource.AnimationAt(1)->GetId(), 12);
  const RunLengthImage* frame = resource.AnimationAt(0)->FrameAt(0);
  EXPECT_EQ(frame->GetFlags(), 0x1A5u);
  EXPECT_EQ(frame->GetWidth(), 10);
  EXPECT_EQ(frame->GetStepY(), -3);
  EXPECT_EQ(frame->Lines(), nullptr);
  // The point falls on column 3 of row 0, which is a hit at level 2. Without lines there is
  // nothing to hit, even inside the image's bounds.
  EXPECT_FALSE(frame->HitTest(-5 + 3, -2));
}

// One point to probe in the first walk frame, in node-local coordinates, with the expected answer.
// The name becomes the test's suffix, so it has to be unique in its table and made of letters and
// digits.
struct HitRow {
  const char* name;
  int32_t x;
  int32_t y;
  bool hit;
};

class HitTestTable : public SpriteReadTest, public ::testing::WithParamInterface<HitRow> {};

// Local coordinates are relative to the node's origin: the image's top-left
// pixel is at (offset x, offset y) = (-5, -2).
TEST_P(HitTestTable, SegmentsDecidePixelHits) {
  std::unique_ptr<SpriteResource> sprite = Read(SpritePayload(TwoAnimationSprite(), 2, kForm));
  const HitRow row = GetParam();
  EXPECT_EQ(sprite->AnimationAt(0)->HitTestFrame(0, row.x, row.y), row.hit);
}

// A point maps to a column by subtracting the offset: x = -2 gives -2 - (-5) = 3, the first column
// of the segment 3-5, and y = -2 gives row 0. Column 7 is covered by a segment but its alpha is 0,
// so it does not count as a hit, while column 9 of row 1 with alpha 200 does. The last three rows
// land on column -1, row 2 and row -1, just outside the 10 by 2 image.
INSTANTIATE_TEST_SUITE_P(Points, HitTestTable,
                         ::testing::Values(HitRow{"SegmentStart", -5 + 3, -2, true},
                                           HitRow{"SegmentEnd", -5 + 5, -2, true},
                                           HitRow{"JustPastSegment", -5 + 6, -2, false},
                                           HitRow{"BeforeSegment", -5 + 2, -2, false},
                                           HitRow{"AlphaZeroPixel", -5 + 7, -2, false},
                                           HitRow{"ThreeBytePixel", -5 + 1, -1, true},
                                           HitRow{"AlphaPixel", -5 + 9, -1, true},
                                           HitRow{"LeftOfImage", -6, -1, false},
                                           HitRow{"BelowImage", -5 + 1, 0, false},
                                           HitRow{"AboveImage", -5 + 3, -3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpriteReadTest, HitTestOutsideTheFramesIsFalse) {
  std::unique_ptr<SpriteResource> sprite = Read(SpritePayload(TwoAnimationSprite(), 2, kForm));
  // The point itself would hit frame 0, so the false results here come from the frame index: 2
  // equals the frame count and -1 lies below the range.
  EXPECT_FALSE(sprite->AnimationAt(0)->HitTestFrame(2, -2, -2));
  EXPECT_FALSE(sprite->AnimationAt(0)->HitTestFrame(-1, -2, -2));
  EXPECT_FALSE(sprite->AnimationAt(1)->HitTestFrame(0, 0, 0));
  // Starts as a valid rectangle so that the check below can tell a rectangle that was made invalid
  // from one that was left untouched.
  Rect bounds(1, 2, 3, 4);
  sprite->AnimationAt(1)->ImageBounds(0, NodeTransform(), bounds);
  EXPECT_FALSE(bounds.IsValid());
}

// A way to spoil one image. The function receives the sample's first walk frame before
// serialisation, and a plain function pointer is enough because the lambdas in the table capture
// nothing.
struct BadImageRow {
  const char* name;
  void (*damage)(ImageSpec&);
};

class BadImageTest : public SpriteReadTest, public ::testing::WithParamInterface<BadImageRow> {};

// An inconsistent block costs the image its lines, but the resource reads
// on: the next frame is found in its place.
TEST_P(BadImageTest, ImageKeepsNoLinesAndTheNextFrameReadsInPlace) {
  SpriteSpec sprite = TwoAnimationSprite();
  GetParam().damage(sprite.animations[0].frames[0]);
  std::unique_ptr<SpriteResource> resource = Read(SpritePayload(sprite, 2, kForm));
  ASSERT_FALSE(failed_) << SDL_GetError();
  const SpriteAnimation* walk = resource->AnimationAt(0);
  ASSERT_EQ(walk->GetFrameCount(), 2);
  const RunLengthImage* bad = walk->FrameAt(0);
  EXPECT_EQ(bad->Lines(), nullptr);
  EXPECT_FALSE(bad->HitTest(-5 + 3, -2));
  // The second frame's stepX of 9 and its intact lines show that reading resumed at the right byte
  // after the damaged block.
  const RunLengthImage* next = walk->FrameAt(1);
  EXPECT_EQ(next->GetStepX(), 9);
  ASSERT_NE(next->Lines(), nullptr);
  EXPECT_TRUE(next->HitTest(-5 + 4, -2));
  // The name "idle" has 4 letters. Finding it means that the position was still right after both
  // walk frames.
  EXPECT_EQ(resource->AnimationAt(1)->GetName().Length(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, BadImageTest,
    ::testing::Values(BadImageRow{"SegmentPastWidth",
                                  [](ImageSpec& i) {
                                    // With width 10 the last column is 9, so an inclusive end of
                                    // 10 is one pixel too far.
                                    i.lines[0].segments[1] = SolidSegment(7, 10, Pixel565(1, 2, 3));
                                  }},
                      BadImageRow{"StartAfterEnd",
                                  [](ImageSpec& i) {
                                    // Overriding the packed info changes what the record claims
                                    // while the segment's pixel bytes stay as built. Here the
                                    // claimed range runs backwards, from 5 to 3.
                                    i.lines[0].segments[0].infoOverride =
                                        SegmentInfo(5, 3, 2, false);
                                  }},
                      BadImageRow{"SegmentsOverlap",
                                  [](ImageSpec& i) {
                                    // The first segment ends at column 5 inclusive, so a second
                                    // one that starts at 5 shares that column. Segments in a row
                                    // have to be disjoint as well as ascending.
                                    i.lines[0].segments[1] = SolidSegment(5, 6, Pixel565(1, 2, 3));
                                  }},
                      BadImageRow{"SegmentsDescend",
                                  [](ImageSpec& i) {
                                    std::swap(i.lines[0].segments[0], i.lines[0].segments[1]);
                                  }},
                      BadImageRow{"OneBytePixels",
                                  [](ImageSpec& i) {
                                    // Together with the five-byte case this brackets the accepted
                                    // pixel sizes: the sample image loads with 2, 3 and 4 bytes
                                    // per pixel.
                                    i.lines[0].segments[0].infoOverride =
                                        SegmentInfo(3, 5, 1, false);
                                  }},
                      BadImageRow{"FiveBytePixels",
                                  [](ImageSpec& i) {
                                    i.lines[0].segments[0].infoOverride =
                                        SegmentInfo(3, 5, 5, false);
                                  }},
                      BadImageRow{"SegmentCountPastBlock",
                                  [](ImageSpec& i) { i.lines[1].segmentCountOverride = 500; }},
                      BadImageRow{"PixelsPastBlock",
                                  [](ImageSpec& i) { i.lines[1].segments[1].pixels.resize(1); }},
                      BadImageRow{"HeightPastBlock", [](ImageSpec& i) { i.height = 40; }},
                      BadImageRow{"NegativeHeight", [](ImageSpec& i) { i.height = -1; }},
                      BadImageRow{"HugeWidth", [](ImageSpec& i) { i.width = 0x40000000; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A negative width clears the height too, although the stored height of 2 was valid. The mask for
// such an image is still an object, with no rows, so callers need not treat it as a missing mask.
TEST_F(SpriteReadTest, NegativeOrHugeSizeBecomesAnEmptyImage) {
  SpriteSpec sprite = TwoAnimationSprite();
  sprite.animations[0].frames[0].width = -3;
  std::unique_ptr<SpriteResource> resource = Read(SpritePayload(sprite, 2, kForm));
  ASSERT_FALSE(failed_);
  const RunLengthImage* frame = resource->AnimationAt(0)->FrameAt(0);
  EXPECT_EQ(frame->GetWidth(), 0);
  EXPECT_EQ(frame->GetHeight(), 0);
  CollisionMask* mask = resource->AnimationAt(0)->CollisionMaskFor(kFixedOne, kFixedOne, 0);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->GetRows(), 0);
}

// A way to spoil the counts or block sizes of the whole sprite, which unlike the image damage must
// make the read fail.
struct BadCountRow {
  const char* name;
  void (*damage)(SpriteSpec&);
};

class BadCountTest : public SpriteReadTest, public ::testing::WithParamInterface<BadCountRow> {};

// Counts that the body cannot hold fail the resource before anything is
// sized by them; so does a block longer than the body.
TEST_P(BadCountTest, ResourceFailsCleanly) {
  SpriteSpec sprite = TwoAnimationSprite();
  GetParam().damage(sprite);
  std::unique_ptr<SpriteResource> resource = Read(SpritePayload(sprite, 2, kForm));
  EXPECT_TRUE(failed_);
  // Walks whatever the failed read left behind. A resource that reports an error must still have
  // counts that match its contents, so that each frame it claims can be reached and queried.
  for (int32_t i = 0; i < resource->GetAnimationCount(); ++i) {
    const SpriteAnimation* animation = resource->AnimationAt(i);
    for (int32_t f = 0; f < animation->GetFrameCount(); ++f) {
      animation->FrameAt(f)->HitTest(0, 0);
    }
  }
  EXPECT_LE(resource->GetAnimationCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, BadCountTest,
    ::testing::Values(
        BadCountRow{"NegativeAnimationCount", [](SpriteSpec& s) { s.animationCountOverride = -1; }},
        BadCountRow{"AnimationCountPastBody",
                    [](SpriteSpec& s) { s.animationCountOverride = 0x20000000; }},
        BadCountRow{"AnimationCountOneTooMany",
                    [](SpriteSpec& s) { s.animationCountOverride = 3; }},
        BadCountRow{"NegativeFrameCount",
                    [](SpriteSpec& s) { s.animations[0].frameCountOverride = -7; }},
        BadCountRow{"FrameCountPastBody",
                    [](SpriteSpec& s) { s.animations[1].frameCountOverride = 0x7FFFFFFF; }},
        BadCountRow{"BlockPastBody",
                    [](SpriteSpec& s) { s.animations[0].frames[1].blockSizeOverride = 0x10000; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpriteReadTest, EmptyBlockGivesAnImageWithBoundsButNoLines) {
  SpriteSpec sprite = TwoAnimationSprite();
  sprite.animations[0].frames[0].lines.clear();
  std::unique_ptr<SpriteResource> resource = Read(SpritePayload(sprite, 2, kForm));
  ASSERT_FALSE(failed_);
  RunLengthImage* frame = resource->AnimationAt(0)->FrameAt(0);
  EXPECT_EQ(frame->Lines(), nullptr);
  Rect bounds;
  frame->ImageBounds(NodeTransform(), bounds);
  // Bounds are inclusive: the right edge is -5 + 10 - 1 = 4 and the bottom is -2 + 2 - 1 = -1.
  // They come from the size and offsets, so they do not need any lines.
  EXPECT_EQ(bounds, Rect(-5, -2, 4, -1));
  CollisionMask* mask = frame->BuildCollisionMask(kFixedOne, kFixedOne);
  // The mask takes its size from the image's height, not from the lines, so it has two rows with
  // nothing set.
  EXPECT_EQ(mask->GetRows(), 2);
  EXPECT_FALSE(mask->IsSet(3, 0));
  EXPECT_EQ(frame->GetOpaquePixelCount(), 0);
}

// Every covered pixel is set, 4-byte pixels of alpha 0 included, and the
// opaque count becomes the covered area.
TEST_F(SpriteReadTest, CollisionMaskCoversEverySegmentPixel) {
  std::unique_ptr<SpriteResource> resource = Read(SpritePayload(TwoAnimationSprite(), 2, kForm));
  SpriteAnimation* walk = resource->AnimationAt(0);
  // A scale other than one on either axis rules out a mask here: x is halved while y is unscaled,
  // and the answer is null.
  EXPECT_EQ(walk->CollisionMaskFor(kFixedHalf, kFixedOne, 0), nullptr);
  CollisionMask* mask = walk->CollisionMaskFor(kFixedOne, kFixedOne, 0);
  ASSERT_NE(mask, nullptr);
  // The second request has to return the same object, so the mask is kept by the frame and not
  // built anew for each query.
  EXPECT_EQ(walk->CollisionMaskFor(kFixedOne, kFixedOne, 0), mask);
  // Columns 7 and 8 of row 0 are set although their alpha is 0. A mask test can therefore report a
  // collision at a pixel where HitTest answers false.
  const bool expected[2][10] = {{0, 0, 0, 1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 0, 0, 0, 0, 1}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(mask->IsSet(x, y), expected[y][x]) << x << "," << y;
    }
  }
  EXPECT_EQ(walk->FrameAt(0)->GetOpaquePixelCount(), 3 + 2 + 2 + 1);
}

struct BoundsRow {
  const char* name;
  NodeTransform transform;
  Rect expected;
};

class ImageBoundsTable : public SpriteReadTest, public ::testing::WithParamInterface<BoundsRow> {};

TEST_P(ImageBoundsTable, BoundsFollowTheTransform) {
  // The sprite is read again for each row, so the bounds cannot depend on a transform used
  // earlier.
  std::unique_ptr<SpriteResource> resource = Read(SpritePayload(TwoAnimationSprite(), 2, kForm));
  Rect bounds;
  resource->AnimationAt(0)->ImageBounds(0, GetParam().transform, bounds);
  EXPECT_EQ(bounds, GetParam().expected);
}

// Positions and scales are 16.16 fixed point, so 0x10000 is one and 0x8000 is a half.
NodeTransform Transform(int32_t x, int32_t y, int32_t xScale, int32_t yScale) {
  NodeTransform t;
  t.Set(x, y, xScale, yScale);
  return t;
}

// Offsets (-5, -2), size 10 by 2. Scaled bounds round with 0x800.
INSTANTIATE_TEST_SUITE_P(
    Transforms, ImageBoundsTable,
    ::testing::Values(BoundsRow{"AtOrigin", Transform(0, 0, 0x10000, 0x10000), Rect(-5, -2, 4, -1)},
                      BoundsRow{"Moved",
                                Transform(FixedFromInt(20), FixedFromInt(30), 0x10000, 0x10000),
                                Rect(15, 28, 24, 29)},
                      BoundsRow{"FractionTruncates", Transform(0x14FFFF, 0, 0x10000, 0x10000),
                                Rect(15, -2, 24, -1)},
                      BoundsRow{"DoubleScale",
                                Transform(FixedFromInt(20), FixedFromInt(30), 0x20000, 0x20000),
                                Rect(10, 26, 29, 29)},
                      BoundsRow{"HalfScale", Transform(FixedFromInt(20), 0, 0x8000, 0x8000),
                                Rect(17, -1, 21, -1)}),
    [](const auto& info) { return std::string(info.param.name); });

struct DueRow {
  const char* name;
  int16_t frameRate;
  int period;  // every how many calls a frame is due
};

class FrameTimerTable : public ::testing::TestWithParam<DueRow> {};

// The first call is due at once, and then one call in every period. Running three periods shows
// that the timer keeps its rhythm after it wraps, and not just on the first cycle.
TEST_P(FrameTimerTable, DueCallsFollowTheRate) {
  SpriteAnimation animation(String("a"), String(""), 0, 0, 0, 0, GetParam().frameRate);
  const int period = GetParam().period;
  for (int call = 0; call < 3 * period; ++call) {
    EXPECT_EQ(animation.FrameDue(30.0), call % period == 0) << "call " << call;
  }
}

// The period is the 30.0 passed to FrameDue divided by the rate: 30 / 15 = 2 and 30 / 10 = 3. A
// rate of -5000 stands for half a frame per second, and 30 / 0.5 gives 60 calls.
INSTANTIATE_TEST_SUITE_P(Rates, FrameTimerTable,
                         ::testing::Values(DueRow{"Thirty", 30, 1}, DueRow{"Fifteen", 15, 2},
                                           DueRow{"Ten", 10, 3}, DueRow{"ZeroIsThirty", 0, 1},
                                           DueRow{"HalfPerSecond", -5000, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpriteAnimationTest, ZeroRateIsStoredAsThirty) {
  SpriteAnimation animation(String("a"), String("a.bmp"), 1, 2, 3, 4, 0);
  // The rate is read after a FrameDue call. An animation that came from a resource and has not
  // been timed yet still reports 0, as the level 2 payload test checks.
  animation.FrameDue(30.0);
  EXPECT_EQ(animation.GetFrameRate(), 30);
  EXPECT_STREQ(animation.GetFileName().Text(), "a.bmp");
  // Attributes are indexed from 0 in the order of the constructor's arguments, so index 2 is the
  // value 3.
  EXPECT_EQ(animation.GetAttribute(2), 3);
}

struct AttributeRow {
  const char* name;
  int32_t version;
  int16_t expectedRate;
};

class AttributeTable : public ::testing::TestWithParam<AttributeRow> {};

// The frame rate is stored from game-file version 8 on; before, it is 30.
TEST_P(AttributeTable, ReadsNamesAttributesAndRate) {
  // This suite does not derive from SpriteReadTest, so it has to choose the string form itself
  // before it writes and reads names.
  SetLengthPrefixedStrings(true);
  SetScrambledStrings(false);
  ByteWriter writer;
  const int16_t values[6] = {-1, 2, 300, -400, 55, 66};
  WriteAnimationAttributes(writer, "jump", "jump.png", values, 12, GetParam().version);
  // A marker right after the record. At version 7 a reader that still took a frame rate would
  // swallow this byte, and the check on the tail would fail.
  writer.U8(0x5C);
  StreamHandle stream = writer.OpenStream();
  SpriteAnimation animation(String("old"), String(""), 0, 0, 0, 0, 0);
  ASSERT_TRUE(animation.ReadAttributes(stream.get(), GetParam().version));
  EXPECT_STREQ(animation.GetName().Text(), "jump");
  EXPECT_STREQ(animation.GetFileName().Text(), "jump.png");
  EXPECT_EQ(animation.GetAttribute(0), -1);
  EXPECT_EQ(animation.GetAttribute(3), -400);
  EXPECT_EQ(animation.GetFrameRate(), GetParam().expectedRate);
  uint8_t tail = 0;
  SDL_RWread(stream.get(), &tail, 1, 1);
  EXPECT_EQ(tail, 0x5C);
}

// The two versions on either side of the boundary. The writer gets a rate of 12 both times, but it
// comes back from version 8 on, while version 7 yields the default of 30.
INSTANTIATE_TEST_SUITE_P(Versions, AttributeTable,
                         ::testing::Values(AttributeRow{"Version7", kFirstFrameRateVersion - 1, 30},
                                           AttributeRow{"Version8", kFirstFrameRateVersion, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpriteAnimationTest, ShortAttributeRecordFails) {
  ByteWriter writer;
  const int16_t values[6] = {1, 2, 3, 4, 5, 6};
  WriteAnimationAttributes(writer, "jump", "jump.png", values, 12, 8);
  std::vector<uint8_t> bytes = writer.Bytes();
  // One byte less cuts into the end of the record, after both strings have been written in full.
  bytes.resize(bytes.size() - 1);
  StreamHandle stream = OpenMemoryStream(bytes);
  SpriteAnimation animation(String("old"), String(""), 0, 0, 0, 0, 0);
  SDL_ClearError();
  EXPECT_FALSE(animation.ReadAttributes(stream.get(), 8));
  EXPECT_STRNE(SDL_GetError(), "");
  // The new name was readable, yet the old one is still in place. A failed read must not leave the
  // animation half updated.
  EXPECT_STREQ(animation.GetName().Text(), "old");
}

TEST(SpriteResourceTest, LaterAnimationOfTheSameNameOrIdReplacesTheEarlierInTheMaps) {
  SpriteResource resource(String("made"));
  EXPECT_EQ(resource.GetAnimationCount(), 0);
  EXPECT_FALSE(resource.HasScaled());
  // Neither animation is given an id, so both have 0 and they clash in the id map as well as in
  // the name map. The first one stays reachable by index, because the list keeps both.
  auto* first = new SpriteAnimation(String("run"), String(""), 0, 0, 0, 0, 30);
  auto* second = new SpriteAnimation(String("run"), String(""), 0, 0, 0, 0, 15);
  resource.AddAnimation(first);
  resource.AddAnimation(second);
  EXPECT_EQ(resource.GetAnimationCount(), 2);
  EXPECT_EQ(resource.FindAnimation(String("run")), second);
  EXPECT_EQ(resource.FindAnimationById(0), second);
  EXPECT_EQ(resource.AnimationAt(0), first);
  EXPECT_EQ(resource.AnimationAt(2), nullptr);
}

// Drawing into a memory writer: 4-byte pixels copy unchanged under the
// identity, only the columns inside the clip are written, and each segment's
// alpha flag picks the blitter.
class RunLengthDrawTest : public SpriteReadTest {
protected:
  static constexpr int kWidth = 12;
  static constexpr int kHeight = 4;

  void SetUp() override {
    SpriteReadTest::SetUp();
    // The fill value differs from the sprite's pixels, so an untouched target pixel can be
    // recognised. The writer works directly on this buffer, so the vector must not be resized
    // between here and Release.
    pixels_.assign(kWidth * kHeight, 0x01020304u);
    ASSERT_TRUE(writer_.InitForMemory(pixels_.data(), kWidth, kHeight));
  }
  void TearDown() override {
    writer_.Release();
    SpriteReadTest::TearDown();
  }
  uint32_t At(int x, int y) const { return pixels_[y * kWidth + x]; }

  std::vector<uint32_t> pixels_;
  PixelWriter writer_;
};

TEST_F(RunLengthDrawTest, ClippedSegmentsStartInsideTheFirstVisibleOne) {
  SpriteSpec sprite;
  sprite.name = "s";
  AnimationSpec animation;
  animation.name = "a";
  ImageSpec image;
  image.width = 6;
  image.height = 2;
  LineSpec row;
  SegmentSpec opaque;
  opaque.start = 0;
  opaque.end = 2;
  opaque.bytesPerPixel = 4;
  // Three distinct pixels, so that a copy starting at the wrong one shows. Byte 0 is the low byte
  // of the 32-bit value, which makes the second pixel 0xFF222120.
  opaque.pixels = {0x10, 0x11, 0x12, 0xFF, 0x20, 0x21, 0x22, 0xFF, 0x30, 0x31, 0x32, 0xFF};
  row.segments.push_back(opaque);
  row.segments.push_back(SolidSegment(4, 5, PixelBgra(0x40, 0x41, 0x42, 0), true));
  image.lines = {row, row};
  animation.frames.push_back(image);
  sprite.animations.push_back(animation);
  std::unique_ptr<SpriteResource> resource = Read(SpritePayload(sprite, 2, kForm));
  ASSERT_FALSE(failed_);

  NodeTransform at;
  // Placed at x = -1, image columns 0-2 fall on target columns -1 to 1 and columns 4-5 on 3-4.
  // Target column 2 is the gap between the segments.
  at.Set(FixedFromInt(-1), FixedFromInt(1), kFixedOne, kFixedOne);
  resource->AnimationAt(0)->DrawFrame(writer_, 0, at, ColorTransform(), Rect(0, 0, kWidth - 1, 1));
  // Column -1 lies left of the target; the copy starts at the segment's second
  // pixel. Alpha-0 pixels of the alpha segment leave the target unchanged.
  EXPECT_EQ(At(0, 1), 0xFF222120u);
  EXPECT_EQ(At(1, 1), 0xFF323130u);
  EXPECT_EQ(At(2, 1), 0x01020304u);
  EXPECT_EQ(At(3, 1), 0x01020304u);
  EXPECT_EQ(At(4, 1), 0x01020304u);
  // Row 2 of the target is outside the clip.
  EXPECT_EQ(At(0, 2), 0x01020304u);
  // The image starts at target row 1, so row 0 stays untouched even though it is inside the clip.
  EXPECT_EQ(At(0, 0), 0x01020304u);

  // A scaled transform draws nothing.
  at.Set(FixedFromInt(0), FixedFromInt(2), 0x20000, kFixedOne);
  resource->AnimationAt(0)->DrawFrame(writer_, 0, at, ColorTransform(), Rect(0, 0, kWidth - 1, 3));
  EXPECT_EQ(At(0, 2), 0x01020304u);
}

}  // namespace

namespace {

// Only an unscaled sprite node has a mask: its current frame's.
TEST_F(SpriteReadTest, SpriteNodeMaskIsThatOfItsCurrentFrame) {
  std::unique_ptr<SpriteResource> resource = Read(SpritePayload(TwoAnimationSprite(), 2, kForm));
  SpriteNode node(resource.get(), nullptr);
  node.SetFrame(1);
  CollisionMask* mask = resource->CollisionMaskFor(&node, 0);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask, resource->AnimationAt(0)->FrameAt(1)->GetCollisionMask());
  // Masks are built per frame on demand: asking for the node's current frame, 1, leaves frame 0
  // without one.
  EXPECT_EQ(resource->AnimationAt(0)->FrameAt(0)->GetCollisionMask(), nullptr);
  // A node that is not a sprite, a null node and a sprite whose resource has no animations all get
  // null, so callers have to handle a missing mask.
  SceneNode plain;
  EXPECT_EQ(resource->CollisionMaskFor(&plain, 0), nullptr);
  EXPECT_EQ(resource->CollisionMaskFor(nullptr, 0), nullptr);
  SpriteResource empty(String("none"));
  SpriteNode bare(&empty, nullptr);
  EXPECT_EQ(empty.CollisionMaskFor(&bare, 0), nullptr);
}

}  // namespace
