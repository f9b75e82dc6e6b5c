/*
 * Checks sprite, area, canvas and text box nodes by placing them on a 240 x 320 screen and
 * comparing pixels, bounds and hit tests with values worked out by hand. A test reads a resource
 * from a spec, hands it to Keep, builds a node on it and passes the node to Add, which puts it
 * into the engine's scene tree. Pixels exist only after Draw, so a test draws after a change and
 * before it reads the screen. Nodes refer to their resource by pointer, which is why the fixture
 * holds the resources for the whole test.
 */
#include "sprite/nodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sprite/canvas_lines.h"
#include "sprite/canvas_resource.h"
#include "sprite/sprite_engine.h"
#include "tests/sprite/scene_fixtures.h"

namespace {

constexpr uint16_t kRed = Rgb565(255, 0, 0);
constexpr uint16_t kBlue = Rgb565(0, 0, 255);
constexpr uint16_t kWhite = Rgb565(255, 255, 255);

// Members are destroyed in reverse order of declaration: first the engine, then the screen, then
// the resources. Moving resources_ below engine_ would free sprites and fonts while nodes still
// point at them.
class NodeTest : public ::testing::Test {
protected:
  // The engine takes the screen's raw pointer and the tree belongs to the engine, so the three
  // lines have to run in this order.
  void SetUp() override {
    screen_ = MakeScreen();
    engine_ = std::make_unique<SpriteEngine>(screen_.get());
    tree_ = engine_->GetSceneTree();
  }

  // Sets the position before the node joins the tree and returns the concrete type, so a test can
  // create and place a node in one expression. The node comes from a plain new and is not deleted
  // here: the tree takes it over. A null parent puts it at the top level.
  template <typename Node>
  Node* Add(Node* node, int32_t x, int32_t y, SceneNode* parent = nullptr) {
    node->SetPosition(x, y, kAllWindows);
    tree_->AddNode(parent, node);
    return node;
  }

  // Owned resources outlive the engine and its nodes.
  std::vector<std::unique_ptr<Resource>> resources_;
  SurfaceHandle screen_;
  std::unique_ptr<SpriteEngine> engine_;
  SceneTree* tree_ = nullptr;

  // Moves a resource into the fixture and returns a plain pointer to it. The pointer stays valid
  // when the vector grows, because growing moves the unique_ptr objects and not the resources they
  // own.
  template <typename R>
  R* Keep(std::unique_ptr<R> resource) {
    // Read before the move, since the unique_ptr is null afterwards.
    R* raw = resource.get();
    resources_.push_back(std::move(resource));
    return raw;
  }
};

// ---------------------------------------------------------------------------
// Sprite nodes

// Four frames; frame i steps by (10 (i + 1), i + 1).
SpriteSpec SteppingSprite() {
  std::vector<ImageSpec> frames;
  for (int i = 0; i < 4; ++i) {
    ImageSpec frame = SolidImage(2, 2, Pixel565(255, 0, 0));
    // Frame 0 steps by (10, 1) and frame 3 by (40, 4). As no two frames share a step, the distance
    // a node moves tells which frame supplied it.
    frame.stepX = 10 * (i + 1);
    frame.stepY = i + 1;
    frames.push_back(frame);
  }
  return SpriteOf("stepper", frames);
}

// The frame being left supplies the distance in both directions, and going backwards negates it.
// Forwards from 2 to 3 adds frame 2's (30, 3); backwards from 1 to 0 takes away frame 1's (20, 2).
// A step forwards and one back therefore do not cancel: 0 to 1 adds 10 to x, 1 to 0 takes 20.
TEST_F(NodeTest, StepsMoveByTheFrameLeftAndReportTheEnd) {
  struct Row {
    const char* name;
    bool forwards;
    int32_t from;
    int32_t to;
    // True when the step arrives at the last frame going forwards or at the first going backwards.
    // The wrap that follows reports false, so a caller sees the end once per round.
    bool end;
    int32_t dx;
    int32_t dy;
  };
  const Row rows[] = {
      {"forwards onto the last frame reports the end", true, 2, 3, true, 30, 3},
      {"forwards from the last frame wraps quietly", true, 3, 0, false, 40, 4},
      {"forwards in the middle", true, 0, 1, false, 10, 1},
      {"backwards onto the first frame reports the end", false, 1, 0, true, -20, -2},
      {"backwards from the first frame shows the last", false, 0, 3, false, -10, -1},
  };
  SpriteResource* sprite = Keep(ReadSprite(SteppingSprite()));
  for (const Row& row : rows) {
    // A new node for each row starts from a known position and with its own animation timer, so
    // one row cannot affect the next.
    SpriteNode* node = Add(new SpriteNode(sprite, nullptr), 100, 100);
    node->SetFrame(row.from);
    // Frame rate 0 runs at 30 frames per second: due at every tick of 30.
    EXPECT_EQ(node->Step(row.forwards, 30.0), row.end) << row.name;
    EXPECT_EQ(node->GetFrameIndex(), row.to) << row.name;
    EXPECT_EQ(node->GetX(0), 100 + row.dx) << row.name;
    EXPECT_EQ(node->GetY(0), 100 + row.dy) << row.name;
    tree_->DeleteNode(node);
  }
}

// The first call to Step moves the node at once and the waiting starts after it. Moves fall on
// ticks 0, 2, 4, 6 and 8, which makes 5. The odd number of ticks matters: moves on ticks 1, 3, 5
// and 7 would give 4.
TEST_F(NodeTest, StepsWaitForTheAnimationTimer) {
  std::unique_ptr<SpriteResource> owned = ReadSprite(SteppingSprite());
  SpriteResource* sprite = Keep(std::move(owned));
  // The rate belongs to the animation in the resource, not to the node, so it is set before the
  // node is made.
  SpriteAnimation* animation = sprite->AnimationAt(0);
  // 15 frames per second in a game of 30: every second tick.
  animation->SetAttributes(animation->GetName(), String(""), 0, 0, 0, 0, 15);
  SpriteNode* node = Add(new SpriteNode(sprite, nullptr), 0, 0);
  int moves = 0;
  for (int tick = 0; tick < 9; ++tick) {
    const int32_t before = node->GetX(0);
    node->Step(true, 30.0);
    // A changed x is enough to detect a step, since all four frames have a stepX above zero,
    // including the last one, which is left when the animation wraps.
    moves += node->GetX(0) != before ? 1 : 0;
  }
  EXPECT_EQ(moves, 5);
}

// With no frames there is no valid index to clamp to, so the index stays 0 and a step in either
// direction reports false and leaves the position alone.
TEST_F(NodeTest, AnAnimationWithoutFramesNeverStepsAndKeepsFrameZero) {
  SpriteSpec spec = SpriteOf("empty", {});
  SpriteResource* sprite = Keep(ReadSprite(spec));
  // Makes sure the spec really gave an empty animation; with frames in it the checks below would
  // say nothing about this case.
  ASSERT_EQ(sprite->AnimationAt(0)->GetFrameCount(), 0);
  SpriteNode* node = Add(new SpriteNode(sprite, nullptr), 7, 8);
  node->SetFrame(3);
  EXPECT_EQ(node->GetFrameIndex(), 0);
  EXPECT_FALSE(node->Step(true, 30.0));
  EXPECT_FALSE(node->Step(false, 30.0));
  EXPECT_EQ(node->GetX(0), 7);
  EXPECT_EQ(node->GetY(0), 8);
  engine_->Draw();
  // Nothing is drawn, so the bounds stay an invalid rectangle even after a frame.
  EXPECT_FALSE(node->GetBounds(0).IsValid());
}

// An index past the end becomes the last frame and a negative one becomes 0. Changing the
// animation clamps the current index again: 99 becomes 3 among four frames, then 1 when the node
// switches to the animation with two.
TEST_F(NodeTest, FramesAndAnimationsAreClamped) {
  SpriteSpec spec = SteppingSprite();
  AnimationSpec shorter;
  shorter.name = "short";
  // Differs from the id of the animation that SpriteOf makes, which the end of this test looks up
  // as 1.
  shorter.id = 9;
  shorter.frames = {SolidImage(1, 1, Pixel565(0, 0, 255)), SolidImage(1, 1, Pixel565(0, 0, 255))};
  spec.animations.push_back(shorter);
  SpriteResource* sprite = Keep(ReadSprite(spec));
  SpriteNode* node = Add(new SpriteNode(sprite, nullptr), 0, 0);
  node->SetFrame(99);
  EXPECT_EQ(node->GetFrameIndex(), 3);
  node->SetAnimationByName(String("short"));
  EXPECT_EQ(node->GetAnimation()->GetName().Text(), std::string("short"));
  EXPECT_EQ(node->GetFrameIndex(), 1);
  // A name or an id that is not found leaves the current animation in place. Both lookups run
  // before the check, so either one going wrong shows up.
  node->SetAnimationByName(String("missing"));
  node->SetAnimationById(12345);
  EXPECT_EQ(node->GetAnimation()->GetName().Text(), std::string("short"));
  node->SetFrame(-5);
  EXPECT_EQ(node->GetFrameIndex(), 0);
  node->SetAnimationById(1);
  EXPECT_EQ(node->GetAnimation()->GetName().Text(), std::string("main"));
}

// A frame of 8 x 4: columns 0 to 3 red, 4 to 7 blue.
ImageSpec HalfAndHalf() {
  ImageSpec image;
  image.width = 8;
  image.height = 4;
  for (int y = 0; y < 4; ++y) {
    LineSpec line;
    // Both ends of a segment are inclusive, so 0 to 3 is four pixels and the two segments fill the
    // width of 8 without a gap.
    line.segments.push_back(SolidSegment(0, 3, Pixel565(255, 0, 0)));
    line.segments.push_back(SolidSegment(4, 7, Pixel565(0, 0, 255)));
    image.lines.push_back(line);
  }
  return image;
}

uint16_t TileColour(int offsetFromOrigin) {
  // The remainder of a negative number is negative in C++, so 8 is added and the remainder taken
  // again. Three pixels left of the origin: -3 % 8 is -3, plus 8 is 5, so column 5, which is blue.
  const int column = ((offsetFromOrigin % 8) + 8) % 8;
  return column < 4 ? kRed : kBlue;
}

// Tiles are laid out from the node's own x and not from the window edge. With the node at 3, the
// pixels at x 0 to 2 show columns 5 to 7 of a tile cut by the left edge. At x 239 the offset is
// 236, which is 29 tiles and column 4, so the last tile is cut too.
TEST_F(NodeTest, AHorizontallyTiledNodeFillsTheWindowWidth) {
  SpriteResource* sprite = Keep(ReadSprite(SpriteOf("tile", {HalfAndHalf()})));
  SpriteNode* node = Add(new SpriteNode(sprite, nullptr), 3, 50);
  node->SetTileMode(kTileHorizontal);
  engine_->Draw();
  EXPECT_EQ(node->GetBounds(0), Rect(0, 50, 239, 53));
  // ASSERT stops at the first wrong column; a shifted pattern would otherwise report a failure for
  // many of the 240.
  for (int x = 0; x < 240; ++x) {
    ASSERT_EQ(PixelAt(screen_.get(), x, 50), TileColour(x - 3)) << "column " << x;
    ASSERT_EQ(PixelAt(screen_.get(), x, 53), TileColour(x - 3)) << "column " << x;
  }
  // The rows just above and below stay black, because tiling across must not repeat the frame
  // downwards.
  EXPECT_EQ(CountOther(screen_.get(), 0, 49, 239, 49, 0), 0);
  EXPECT_EQ(CountOther(screen_.get(), 0, 54, 239, 54, 0), 0);
}

TEST_F(NodeTest, AVerticallyTiledNodeFillsTheWindowHeight) {
  SpriteResource* sprite = Keep(ReadSprite(SpriteOf("tile", {HalfAndHalf()})));
  SpriteNode* node = Add(new SpriteNode(sprite, nullptr), 3, 50);
  node->SetTileMode(kTileVertical);
  engine_->Draw();
  // The columns keep the frame's width, 3 to 10, while the rows cover the whole window. All rows
  // of the frame are alike, so each half can be checked as one solid block of 320 rows.
  EXPECT_EQ(node->GetBounds(0), Rect(3, 0, 10, 319));
  EXPECT_EQ(CountOther(screen_.get(), 3, 0, 6, 319, kRed), 0);
  EXPECT_EQ(CountOther(screen_.get(), 7, 0, 10, 319, kBlue), 0);
  EXPECT_EQ(CountOther(screen_.get(), 11, 0, 11, 319, 0), 0);
  EXPECT_EQ(CountOther(screen_.get(), 2, 0, 2, 319, 0), 0);
}

TEST_F(NodeTest, ATiledHitMapsEveryTileOntoTheFrameAroundTheOrigin) {
  // 32 pixels wide, centred on the origin: solid only at local x 8 and -8.
  ImageSpec frame;
  // Local x runs from -16 to 15, so a column of the frame is local x plus 16: column 8 is local -8
  // and column 24 is local 8.
  frame.offsetX = -16;
  frame.width = 32;
  frame.height = 1;
  LineSpec line;
  line.segments.push_back(SolidSegment(8, 8, Pixel565(255, 0, 0)));
  line.segments.push_back(SolidSegment(24, 24, Pixel565(255, 0, 0)));
  frame.lines.push_back(line);
  SpriteResource* sprite = Keep(ReadSprite(SpriteOf("strip", {frame})));
  SpriteNode* node = Add(new SpriteNode(sprite, nullptr), 120, 100);
  node->SetTileMode(kTileHorizontal);
  engine_->Draw();
  struct Row {
    int32_t localX;
    bool hit;
  };
  // A hit takes (local x + 16) modulo 32, kept positive, as the column. 40 gives 56, so column 24,
  // which is solid. -40 gives -24, so column 8, also solid. -41 gives column 7 and 0 gives column
  // 16, both empty.
  const Row rows[] = {{8, true},  {40, true},  {72, true},   {9, false},
                      {-8, true}, {-40, true}, {-41, false}, {0, false}};
  for (const Row& row : rows) {
    SceneNodeList hits;
    EXPECT_EQ(node->HitTest(120 + row.localX, 100, 0, &hits, 0), row.hit) << row.localX;
    // The node puts itself into the list on a hit and leaves the list alone on a miss.
    EXPECT_EQ(hits.Count(), row.hit ? 1u : 0u) << row.localX;
  }
  // Without tiling the frame exists once, so local 40 lies outside it while local 8 still hits.
  // These calls pass a null list because only the yes or no matters.
  node->SetTileMode(kTileNone);
  engine_->Draw();
  EXPECT_FALSE(node->HitTest(120 + 40, 100, 0, nullptr, 0));
  EXPECT_TRUE(node->HitTest(120 + 8, 100, 0, nullptr, 0));
}

// A sprite can be hit without being told so, unlike the area nodes below, which need
// SetHitTestable first. Alpha 0 in the colour transform and a cleared flag each make it miss.
TEST_F(NodeTest, SpriteHitsNeedVisibilityAlphaAndTheFlag) {
  SpriteResource* sprite =
      Keep(ReadSprite(SpriteOf("red", {SolidImage(4, 4, Pixel565(255, 0, 0))})));
  SpriteNode* node = Add(new SpriteNode(sprite, nullptr), 10, 10);
  engine_->Draw();
  EXPECT_TRUE(node->HitTest(11, 11, 0, nullptr, 0));
  ColorTransform clear;
  clear.SetAlpha(0);
  node->SetColorTransform(clear, kAllWindows);
  engine_->Draw();
  EXPECT_FALSE(node->HitTest(11, 11, 0, nullptr, 0));
  // Back to the default transform, so that the miss below can come from the flag alone.
  node->SetColorTransform(ColorTransform(), kAllWindows);
  node->SetHitTestable(0);
  engine_->Draw();
  EXPECT_FALSE(node->HitTest(11, 11, 0, nullptr, 0));
}

TEST_F(NodeTest, ACloneShowsTheSameAnimationAndFrameOnly) {
  SpriteResource* sprite = Keep(ReadSprite(SteppingSprite()));
  SpriteNode* node = Add(new SpriteNode(sprite, nullptr), 40, 50);
  node->SetFrame(2);
  node->SetTileMode(kTileBoth);
  // The clone is in no tree, so the test has to delete it itself.
  std::unique_ptr<SceneNode> copy(node->Clone());
  SpriteNode* sprite2 = copy->AsSpriteNode();
  ASSERT_NE(sprite2, nullptr);
  EXPECT_EQ(sprite2->GetResource(), sprite);
  EXPECT_EQ(sprite2->GetFrameIndex(), 2);
  // Tile mode and position are not copied: the original has kTileBoth and stands at x 40, while
  // the clone starts untiled at 0.
  EXPECT_EQ(sprite2->GetTileMode(), kTileNone);
  EXPECT_EQ(sprite2->GetX(0), 0);
  EXPECT_EQ(sprite2->GetOwner(), nullptr);
}

TEST_F(NodeTest, RunLengthRowsAreClippedAndSwitchBlittersPerSegment) {
  // Row 0: red at columns 0-1, blue at alpha 128 (alpha flag) at 3-4.
  // Row 1: 4-byte pixels of alpha 0 without the alpha flag, so they are
  // opaque: the blitter must switch back after row 0's alpha segment.
  ImageSpec image;
  image.width = 6;
  image.height = 2;
  LineSpec top;
  top.segments.push_back(SolidSegment(0, 1, Pixel565(255, 0, 0)));
  top.segments.push_back(SolidSegment(3, 4, PixelBgra(0, 0, 255, 128), true));
  LineSpec bottom;
  bottom.segments.push_back(SolidSegment(1, 5, PixelBgra(0, 255, 0, 0)));
  image.lines = {top, bottom};
  SpriteResource* sprite = Keep(ReadSprite(SpriteOf("runs", {image})));
  // At x -1 column c of the image lands on screen x c - 1. Column 0 is cut off by the left edge,
  // so the first red segment has to start at its second pixel.
  Add(new SpriteNode(sprite, nullptr), -1, 10);
  engine_->Draw();
  // (255 * 128) >> 8 = 127 over the black fill.
  const uint16_t faded = Rgb565(0, 0, 127);
  const uint16_t green = Rgb565(0, 255, 0);
  // Columns 1 to 5 in turn: red, the gap at column 2, the two blended pixels, and column 5, which
  // has no segment and stays black.
  const uint16_t row0[] = {kRed, 0, faded, faded, 0};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(PixelAt(screen_.get(), x, 10), row0[x]) << "row 0, x " << x;
    EXPECT_EQ(PixelAt(screen_.get(), x, 11), green) << "row 1, x " << x;
  }

  // A dirty rectangle inside the sprite redraws only its own pixels.
  FillScreen(screen_.get(), 0x0841);
  engine_->InvalidateRect(Rect(2, 10, 2, 11), 0);
  engine_->Draw();
  // The blended pixel is the same as before because the rectangle is filled with black before the
  // sprite is drawn. Blended over 0x0841 its blue would be 131 instead of 127, which is 16 instead
  // of 15 in five bits.
  EXPECT_EQ(PixelAt(screen_.get(), 2, 10), faded);
  EXPECT_EQ(PixelAt(screen_.get(), 2, 11), green);
  // The rectangle is one column wide and two rows high, so exactly two pixels may differ from the
  // fill.
  EXPECT_EQ(CountOther(screen_.get(), 0, 0, 239, 319, 0x0841), 2);
}

// ---------------------------------------------------------------------------
// Area nodes

TEST_F(NodeTest, AnAreaIsHitOnABandRoundItsBorder) {
  AreaNode* area = Add(new AreaNode(nullptr, 100, 100, engine_.get()), 0, 0);
  // With the whole area switched off the inside no longer counts and the band round the border
  // decides.
  area->SetWholeArea(false);
  area->SetHitTestable(1);
  engine_->Draw();
  struct Row {
    int32_t tolerance;
    int32_t x;
    int32_t y;
    bool hit;
  };
  // With tolerance 2 the band reaches out to -2 at the left and top and to 101 at the right and
  // bottom. The corner (101, 101) is beyond the edge on both axes and misses. Tolerance 0 still
  // leaves a thin band: y 0 and 1 hit, y 2 does not.
  const Row rows[] = {
      {2, 50, 1, true},     {2, 50, 50, false}, {2, 101, 50, true}, {2, 102, 50, false},
      {2, 50, -2, true},    {2, 50, -3, false}, {2, -2, 50, true},  {2, 50, 101, true},
      {2, 101, 101, false}, {0, 50, 0, true},   {0, 50, 1, true},   {0, 50, 2, false},
      {0, 100, 50, true},   {0, 1, 50, true},   {0, 98, 50, false},
  };
  for (const Row& row : rows) {
    area->SetBorderTolerance(row.tolerance);
    SceneNodeList hits;
    EXPECT_EQ(area->HitTest(row.x, row.y, 0, &hits, 0), row.hit)
        << "tolerance " << row.tolerance << " at " << row.x << "," << row.y;
    EXPECT_EQ(hits.Count(), row.hit ? 1u : 0u);
  }
  // Through the tree only the part of the band inside the bounds is hit.
  area->SetBorderTolerance(2);
  SceneNodeList hits;
  int window = -1;
  // The node itself accepts x 101 at this tolerance, as the table shows, but its bounds end at 99
  // and the tree does not get as far as asking it.
  tree_->HitTest(101, 50, 0, hits, window);
  EXPECT_TRUE(hits.IsEmpty());
  tree_->HitTest(98, 50, 0, hits, window);
  ASSERT_EQ(hits.Count(), 1u);
  EXPECT_EQ(*hits.At(0), area);
}

// A made-up address that serves as an identity. It is compared and not read through here, so there
// need not be an object behind it.
Actor* const kSomeOwner = reinterpret_cast<Actor*>(uintptr_t{0x1000});

// Comparing the owner proves that the node passes on the pointer it was built with; the test on x
// proves that the point arrives as well.
bool OwnerSaysRightHalf(Actor* owner, int32_t x, int32_t) { return owner == kSomeOwner && x >= 50; }

TEST_F(NodeTest, AreaHitsByWholeAreaOrByTheOwner) {
  AreaNode* area = Add(new AreaNode(kSomeOwner, 100, 100), 0, 0);
  engine_->Draw();
  EXPECT_FALSE(area->HitTest(50, 50, 0, nullptr, 0));  // not hit-testable yet
  area->SetHitTestable(1);
  EXPECT_TRUE(area->HitTest(50, 50, 0, nullptr, 0));
  EXPECT_TRUE(area->HitTest(99, 99, 0, nullptr, 0));
  EXPECT_FALSE(area->HitTest(100, 50, 0, nullptr, 0));

  area->SetWholeArea(false);
  area->SetOwnerTest(true);
  EXPECT_FALSE(area->HitTest(60, 50, 0, nullptr, 0));  // no one to ask
  SetOwnerHitTest(OwnerSaysRightHalf);
  EXPECT_TRUE(area->HitTest(60, 50, 0, nullptr, 0));
  EXPECT_FALSE(area->HitTest(40, 50, 0, nullptr, 0));
  // The callback is set through a free function and not on the node, so it would still be in force
  // for tests that run later. The checks above use EXPECT, which carries on after a failure, so
  // this line is reached.
  SetOwnerHitTest(nullptr);
}

// Width and height are judged separately. Resize(10, 30) against a minimum of 20 x 20 refuses the
// width, which stays 50, and takes the height of 30.
TEST_F(NodeTest, AreaSizesBelowTheMinimumAreIgnored) {
  AreaNode* area = Add(new AreaNode(nullptr, 50, 40, engine_.get()), 0, 0);
  area->SetMinimumSize(20, 20);
  area->Resize(10, 30);
  EXPECT_EQ(area->GetWidth(), 50);
  EXPECT_EQ(area->GetHeight(), 30);
  EXPECT_EQ(area->GetBounds(0), Rect(0, 0, 49, 29));
  // A refused size also holds back the position on its axis: width 10 is too small, so x stays 0,
  // while y 6 and height 25 are taken. The bounds then cover rows 6 to 30.
  area->SetPositionAndSize(5, 6, 10, 25);
  EXPECT_EQ(area->GetX(0), 0);
  EXPECT_EQ(area->GetY(0), 6);
  EXPECT_EQ(area->GetBounds(0), Rect(0, 6, 49, 30));

  // Full screen changes the bounds but not the node's own rectangle, which ImageBounds still
  // reports as it was.
  area->SetFullScreen(true);
  area->Invalidate(kAllWindows);
  engine_->Draw();
  EXPECT_EQ(area->GetBounds(0), Rect(0, 0, 239, 319));
  Rect image;
  area->ImageBounds(image, 0);
  EXPECT_EQ(image, Rect(0, 6, 49, 30));
  // The given size replaces the window's at once: 100 x 50 gives inclusive edges at 99 and 49,
  // with no frame drawn in between.
  area->SetScreenSize(100, 50);
  EXPECT_EQ(area->GetBounds(0), Rect(0, 0, 99, 49));
}

// ---------------------------------------------------------------------------
// Canvas nodes

CanvasResource* FourColours(std::vector<std::unique_ptr<Resource>>& keep) {
  auto canvas = std::make_unique<CanvasResource>(String("four"), 2, 2, false);
  canvas->GetPixels().PixelAt(0, 0).Set(255, 0, 0, 255);
  canvas->GetPixels().PixelAt(1, 0).Set(0, 255, 0, 255);
  canvas->GetPixels().PixelAt(0, 1).Set(0, 0, 255, 255);
  canvas->GetPixels().PixelAt(1, 1).Set(255, 255, 255, 255);
  CanvasResource* raw = canvas.get();
  keep.push_back(std::move(canvas));
  return raw;
}

// A scale of 2 turns the 2 x 2 canvas into 4 x 4 pixels, so each source pixel has to appear as a
// solid block of 2 x 2 with no mixing at the seams.
TEST_F(NodeTest, AScaledCanvasIsDrawnWithNearestPixels) {
  CanvasResource* canvas = FourColours(resources_);
  CanvasNode* node = Add(new CanvasNode(canvas, nullptr), 10, 10);
  node->SetScale(FixedFromInt(2), FixedFromInt(2), kAllWindows);
  node->SetQuality(1, kAllWindows);
  engine_->Draw();
  EXPECT_EQ(node->GetBounds(0), Rect(10, 10, 13, 13));
  EXPECT_EQ(CountOther(screen_.get(), 10, 10, 11, 11, kRed), 0);
  EXPECT_EQ(CountOther(screen_.get(), 12, 10, 13, 11, Rgb565(0, 255, 0)), 0);
  EXPECT_EQ(CountOther(screen_.get(), 10, 12, 11, 13, kBlue), 0);
  EXPECT_EQ(CountOther(screen_.get(), 12, 12, 13, 13, kWhite), 0);
  EXPECT_EQ(PixelAt(screen_.get(), 14, 10), 0);
  EXPECT_EQ(PixelAt(screen_.get(), 10, 14), 0);
}

// Changing the quality is enough to have the node drawn again, since the second row expects new
// colours from the same canvas. Nearest shows each of the two pixels twice. The last bilinear
// pixel sits three quarters of the way, at 150, so the full 200 does not appear.
TEST_F(NodeTest, TheEffectiveQualityChoosesTheResampling) {
  auto owned = std::make_unique<CanvasResource>(String("ramp"), 2, 1, false);
  owned->GetPixels().PixelAt(0, 0).Set(0, 0, 0, 255);
  owned->GetPixels().PixelAt(1, 0).Set(200, 0, 0, 255);
  CanvasResource* canvas = Keep(std::move(owned));
  CanvasNode* node = Add(new CanvasNode(canvas, nullptr), 0, 0);
  node->SetScale(FixedFromInt(2), kFixedOne, kAllWindows);
  struct Row {
    const char* name;
    int32_t quality;
    int reds[4];
  };
  // Bilinear steps by (2 - 1) / 4 of a pixel: 0, 50, 100, 150.
  const Row rows[] = {{"nearest", 1, {0, 0, 200, 200}}, {"bilinear", 2, {0, 50, 100, 150}}};
  for (const Row& row : rows) {
    node->SetQuality(row.quality, kAllWindows);
    engine_->Draw();
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(PixelAt(screen_.get(), x, 0), Rgb565(row.reds[x], 0, 0)) << row.name << " " << x;
    }
  }
}

TEST_F(NodeTest, CanvasHitsFollowTheAlphaAndChangesRedraw) {
  auto owned = std::make_unique<CanvasResource>(String("dots"), 3, 1, true);
  owned->GetPixels().PixelAt(0, 0).Set(255, 0, 0, 255);
  owned->GetPixels().PixelAt(2, 0).Set(0, 0, 255, 255);
  CanvasResource* canvas = Keep(std::move(owned));
  CanvasNode* node = Add(new CanvasNode(canvas, nullptr), 50, 60);
  // Building a node on a canvas registers it there, even before a frame is drawn. Clones count as
  // well, and deleting a node takes it off again.
  EXPECT_EQ(canvas->GetNodeCount(), 1);
  engine_->Draw();
  EXPECT_TRUE(node->HitTest(50, 60, 0, nullptr, 0));
  EXPECT_FALSE(node->HitTest(51, 60, 0, nullptr, 0));
  EXPECT_TRUE(node->HitTest(52, 60, 0, nullptr, 0));
  EXPECT_FALSE(node->HitTest(53, 60, 0, nullptr, 0));
  EXPECT_EQ(PixelAt(screen_.get(), 50, 60), kRed);
  EXPECT_EQ(PixelAt(screen_.get(), 51, 60), 0);

  canvas->GetPixels().PixelAt(1, 0).Set(255, 255, 255, 255);
  // Writing into the pixels does not tell the nodes anything; Changed does, and the next frame
  // then shows the new pixel.
  canvas->Changed();
  engine_->Draw();
  EXPECT_EQ(PixelAt(screen_.get(), 51, 60), kWhite);
  EXPECT_TRUE(node->HitTest(51, 60, 0, nullptr, 0));

  std::unique_ptr<SceneNode> copy(node->Clone());
  EXPECT_EQ(canvas->GetNodeCount(), 2);
  copy.reset();
  EXPECT_EQ(canvas->GetNodeCount(), 1);
  tree_->DeleteNode(node);
  EXPECT_EQ(canvas->GetNodeCount(), 0);
}

TEST_F(NodeTest, AClippedCanvasLineIsShownThroughItsNode) {
  auto owned = std::make_unique<CanvasResource>(String("pad"), 20, 20, true);
  CanvasResource* canvas = Keep(std::move(owned));
  CanvasNode* node = Add(new CanvasNode(canvas, nullptr), 100, 200);
  // Draws the node once, so that the invalid state checked further down comes from Changed and not
  // from adding the node.
  engine_->Draw();
  {
    PixelWriter writer;
    ASSERT_TRUE(writer.InitForMemory(canvas->GetPixels().Pixels(), 20, 20));
    // The fields of Color are in the order blue, green, red, alpha, so blue 0 with full green and
    // red is yellow.
    const Color yellow{0, 255, 255, 255};
    // From well left of the canvas to well right of it, on row 5.
    DrawLine(writer, Rect(0, 0, 20, 20), -50, 5, 70, 5, yellow, yellow, 1);
  }
  canvas->Changed();
  EXPECT_TRUE(node->IsInvalid(0));
  engine_->Draw();
  EXPECT_EQ(CountOther(screen_.get(), 100, 205, 119, 205, Rgb565(255, 255, 0)), 0);
  EXPECT_EQ(PixelAt(screen_.get(), 99, 205), 0);
  EXPECT_EQ(PixelAt(screen_.get(), 120, 205), 0);
  // Exactly one row of 20 pixels is coloured, so the parts of the line beyond the canvas did not
  // wrap into neighbouring rows.
  EXPECT_EQ(CountOther(screen_.get(), 100, 200, 119, 219, 0), 20);
}

// ---------------------------------------------------------------------------
// Text boxes

// Glyphs 'a' to 'l': advance 10, line height 12, 6 x 8 white pixels.
FontSpec TwelveLetters() {
  std::vector<GlyphSpec> glyphs(12, GlyphSpec{10, 12, 6, 8});
  return MakeFontSpec("letters", 'a', ' ', glyphs);
}

// A line keeps one slot for each character and a slot is null when that character has no node.
// Count() is therefore the length of the text, and this is the number of letters shown.
int CountGlyphs(const TextLine* line) {
  int count = 0;
  for (uint32_t i = 0; i < line->glyphs.Count(); ++i) {
    count += *line->glyphs.At(i) != nullptr ? 1 : 0;
  }
  return count;
}

// Twelve letters of 10 make 120, centred in 100 at (100 - 120) / 2 = -10. FitLength counts from
// the first letter, so ten letters get nodes and the last two do not, although the line starts
// left of the box. The height of 30 holds two lines of 12.
TEST_F(NodeTest, TextWiderThanTheBoxShowsTheLettersThatFit) {
  FontResource* font = Keep(ReadFont(TwelveLetters()));
  TextBoxNode* box = Add(new TextBoxNode(font, 100, 30, 0, kAlignCentre, nullptr), 20, 40);
  EXPECT_EQ(box->GetLineHeight(), 12);
  EXPECT_EQ(box->GetLineCount(), 2);
  EXPECT_TRUE(box->IsPartNode());
  box->SetText(String("abcdefghijkl"), 0);
  EXPECT_EQ(box->TextLength(0), 12);
  EXPECT_EQ(box->FitLength(0), 10);
  const TextLine* line = box->LineAt(0);
  EXPECT_EQ(line->width, 120);
  ASSERT_NE(line->lineNode, nullptr);
  EXPECT_EQ(line->lineNode->GetX(0), -10);
  EXPECT_EQ(line->glyphs.Count(), 12u);
  EXPECT_EQ(CountGlyphs(line), 10);

  engine_->Draw();
  // Letter i sits at 20 - 10 + 10 i.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(CountOther(screen_.get(), 10 + 10 * i, 40, 15 + 10 * i, 47, kWhite), 0) << i;
    EXPECT_EQ(PixelAt(screen_.get(), 16 + 10 * i, 40), 0) << i;
  }
  // Letters ten and eleven would have been drawn at 110 and 120.
  EXPECT_EQ(CountOther(screen_.get(), 110, 40, 125, 47, 0), 0);

  box->SetText(String("ab"), 1);
  engine_->Draw();
  // Two letters are 20 wide, so the line starts at (100 - 20) / 2 = 40 inside the box, which is 60
  // on the screen.
  EXPECT_EQ(box->LineAt(1)->lineNode->GetX(0), 40);
  EXPECT_EQ(box->LineAt(1)->lineNode->GetY(0), 12);
  EXPECT_EQ(PixelAt(screen_.get(), 60, 52), kWhite);
  EXPECT_EQ(PixelAt(screen_.get(), 70, 52), kWhite);
}

TEST_F(NodeTest, SettingTheSameTextAgainKeepsTheLetters) {
  FontResource* font = Keep(ReadFont(TwelveLetters()));
  TextBoxNode* box = Add(new TextBoxNode(font, 100, 12, 0, kAlignLeft, nullptr), 0, 0);
  box->SetText(String("abc"), 0);
  const SceneNode* lineNode = box->LineAt(0)->lineNode;
  const SpriteNode* first = *box->LineAt(0)->glyphs.At(0);
  box->SetText(String("abc"), 0);
  // The same pointers mean that the nodes were kept and not built again for unchanged text.
  EXPECT_EQ(box->LineAt(0)->lineNode, lineNode);
  EXPECT_EQ(*box->LineAt(0)->glyphs.At(0), first);
  box->SetText(String("abd"), 0);
  EXPECT_EQ(box->TextLength(0), 3);
  EXPECT_EQ(*box->LineText(0), 'a');
  box->SetText(String(""), 0);
  EXPECT_EQ(box->TextLength(0), 0);
  EXPECT_EQ(box->LineAt(0)->lineNode, nullptr);
  EXPECT_FALSE(box->HasChildren());
}

TEST_F(NodeTest, TextBytesAreSignedAndTabsAreSpaces) {
  FontResource* font = Keep(ReadFont(TwelveLetters()));
  TextBoxNode* box = Add(new TextBoxNode(font, 200, 12, 0, kAlignLeft, nullptr), 0, 0);
  // The literal is split because a hex escape takes all hex digits that follow, and the letter b
  // is one.
  box->SetText(String("a\xE9"
                      "b"),
               0);
  const uint16_t* text = box->LineText(0);
  // As a signed byte 0xE9 is -23, which becomes 0xFFE9 when widened to 16 bits. The font has no
  // glyph for it, so its slot stays null and it takes no width: the b follows directly at 10.
  EXPECT_EQ(text[1], 0xFFE9);
  const TextLine* line = box->LineAt(0);
  ASSERT_EQ(line->glyphs.Count(), 3u);
  EXPECT_NE(*line->glyphs.At(0), nullptr);
  EXPECT_EQ(*line->glyphs.At(1), nullptr);
  ASSERT_NE(*line->glyphs.At(2), nullptr);
  EXPECT_EQ((*line->glyphs.At(2))->GetX(0), 10);
  EXPECT_EQ(line->width, 20);

  // A tab is the space code, as wide as the mean advance.
  box->SetText(String("a\tb"), 0);
  EXPECT_EQ(box->LineText(0)[1], 32);
  EXPECT_EQ((*box->LineAt(0)->glyphs.At(2))->GetX(0), 20);
}

// Having a node and taking up width are separate: b, c and d get no node, yet all four letters
// advance by 10 and the line is 40 wide.
TEST_F(NodeTest, OnlyCharactersTheNoneAnimationShowsGetANode) {
  FontSpec spec =
      MakeFontSpec("partial", 'a', ' ', std::vector<GlyphSpec>(4, GlyphSpec{10, 12, 6, 8}), false);
  AnimationSpec none;
  none.name = "NONE";
  none.id = 1;
  // 'a' shows, 'b' has no width; 'c' and 'd' lie beyond the animation.
  none.frames = {GlyphImage({10, 12, 6, 8}), GlyphImage({10, 12, 0, 0})};
  spec.sprite.animations.push_back(none);
  FontResource* font = Keep(ReadFont(spec));
  TextBoxNode* box = Add(new TextBoxNode(font, 200, 12, 0, kAlignLeft, nullptr), 0, 0);
  box->SetText(String("abcd"), 0);
  const TextLine* line = box->LineAt(0);
  ASSERT_EQ(line->glyphs.Count(), 4u);
  EXPECT_NE(*line->glyphs.At(0), nullptr);
  EXPECT_EQ(*line->glyphs.At(1), nullptr);
  EXPECT_EQ(*line->glyphs.At(2), nullptr);
  EXPECT_EQ(*line->glyphs.At(3), nullptr);
  EXPECT_EQ(line->width, 40);
}

TEST_F(NodeTest, LineCountsAndLinesBeyondThem) {
  FontResource* font = Keep(ReadFont(TwelveLetters()));
  struct Row {
    const char* name;
    int32_t height;
    int32_t spacing;
    int32_t lines;
  };
  // The count is the box height divided by the line height plus spacing. 45 / (12 + 3) is 3; a
  // spacing of -12 makes the divisor 0 and -20 makes it -8, and both have to give 0 lines instead
  // of a division by zero or a negative count.
  const Row rows[] = {{"three lines of 12 + 3", 45, 3, 3},
                      {"a negative line height gives no lines", 45, -20, 0},
                      {"a zero line height gives no lines", 45, -12, 0},
                      {"a negative box height gives no lines", -30, 0, 0}};
  for (const Row& row : rows) {
    // Counting lines needs no tree, so these boxes can live on the stack.
    TextBoxNode box(font, 100, row.height, row.spacing, kAlignLeft, nullptr);
    EXPECT_EQ(box.GetLineCount(), row.lines) << row.name;
    EXPECT_EQ(box.GetShownLineCount(), row.lines) << row.name;
  }

  TextBoxNode* box = Add(new TextBoxNode(font, 100, 24, 0, kAlignRight, nullptr), 0, 0);
  box->SetText(String("abc"), 4);
  EXPECT_EQ(box->GetLineCount(), 5);
  EXPECT_EQ(box->TextLength(4), 3);
  EXPECT_EQ(box->LineAt(4)->y, 48);
  // Only the lines the box was made with get letters.
  EXPECT_EQ(box->LineAt(4)->lineNode, nullptr);
  box->SetText(String("abc"), -1);
  EXPECT_EQ(box->GetLineCount(), 5);
  box->SetText(String("ab"), 1);
  EXPECT_EQ(box->LineAt(1)->lineNode->GetX(0), 80);

  // A box's own line copied to a line that has to be added first.
  box->SetText16(box->LineText(1), 40);
  EXPECT_EQ(box->GetLineCount(), 41);
  EXPECT_EQ(box->TextLength(40), 2);
  EXPECT_EQ(box->LineText(40)[1], 'b');
}

TEST_F(NodeTest, AFontWithoutGlyphsLaysOutNothing) {
  FontSpec spec = MakeFontSpec("blank", 'a', ' ', {}, true);
  FontResource* font = Keep(ReadFont(spec));
  TextBoxNode* box = Add(new TextBoxNode(font, 100, 50, 0, kAlignLeft, nullptr), 0, 0);
  EXPECT_EQ(box->GetLineCount(), 0);
  // A box on such a font starts with no lines despite its height of 50, but setting text still
  // adds the line and stores it with width 0.
  box->SetText(String("abc"), 0);
  EXPECT_EQ(box->GetLineCount(), 1);
  EXPECT_EQ(box->LineAt(0)->width, 0);
}

TEST_F(NodeTest, ABoxNarrowerThanTheFirstLetterFitsNone) {
  FontResource* font = Keep(ReadFont(TwelveLetters()));
  TextBoxNode* box = Add(new TextBoxNode(font, 5, 12, 0, kAlignLeft, nullptr), 0, 0);
  box->SetText(String("abc"), 0);
  EXPECT_EQ(box->FitLength(0), 0);
  EXPECT_EQ(CountGlyphs(box->LineAt(0)), 0);
}

TEST_F(NodeTest, AClonedBoxBuildsItsLettersWhenAdded) {
  FontResource* font = Keep(ReadFont(TwelveLetters()));
  TextBoxNode* box = Add(new TextBoxNode(font, 100, 28, 2, kAlignLeft, nullptr), 0, 0);
  ASSERT_EQ(box->GetLineCount(), 2);
  box->SetText(String("abc"), 0);
  box->SetText(String("de"), 1);
  // The clone copies text and spacing but no letter nodes. It is held by a plain pointer because
  // Add hands it to the tree a few lines later.
  TextBoxNode* copy = box->Clone()->AsTextBoxNode();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->LineAt(0)->lineNode, nullptr);
  EXPECT_EQ(copy->GetLineSpacing(), 2);
  Add(copy, 0, 100);
  EXPECT_EQ(CountGlyphs(copy->LineAt(0)), 3);
  EXPECT_EQ(CountGlyphs(copy->LineAt(1)), 2);
  engine_->Draw();
  EXPECT_EQ(PixelAt(screen_.get(), 0, 100), kWhite);
  // The second line starts at 100 + 12 + 2 = 114, and its second letter at x 10.
  EXPECT_EQ(PixelAt(screen_.get(), 10, 114), kWhite);
}

}  // namespace
