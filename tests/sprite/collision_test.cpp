/*
 * Checks collision counting on two levels: first bit masks on their own, then scene nodes that are
 * tested against each other through those masks. Masks are written as rows of text and compared
 * through their overlap counts. The node tests place small sprites, areas and a canvas in a scene,
 * draw it, and compare the number of shared pixels with a count worked out from the positions.
 * Because a moved node is drawn before it is tested, the order in each test is to set the
 * position, draw and then collide.
 */
#include "sprite/collision.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sprite/nodes.h"
#include "sprite/sprite_engine.h"
#include "tests/sprite/scene_fixtures.h"

namespace {

// A mask whose rows are given as strings: '#' set, anything else clear.
std::unique_ptr<CollisionMask> MaskOf(const std::vector<std::string>& rows) {
  // The first row sets the width for the whole mask, so all rows should have the same length. An
  // empty list gives a mask of 0 by 0.
  const int32_t width = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
  auto mask = std::make_unique<CollisionMask>(kFixedOne, kFixedOne, width,
                                              static_cast<int32_t>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y) {
    MaskCursor cursor;
    cursor.Start(mask->GetRow(static_cast<int32_t>(y)), mask->GetWordsPerRow());
    for (char c : rows[y]) {
      if (c == '#') {
        cursor.SetAndAdvance();
      } else {
        cursor.Advance();
      }
    }
  }
  return mask;
}

std::unique_ptr<CollisionMask> SolidMask(int32_t width, int32_t height) {
  return MaskOf(std::vector<std::string>(static_cast<size_t>(height), std::string(width, '#')));
}

TEST(MaskCursor, RunsSetWholeWordsAndStayInsideTheRow) {
  CollisionMask mask(kFixedOne, kFixedOne, 96, 2);
  MaskCursor cursor;
  cursor.Start(mask.GetRow(0), mask.GetWordsPerRow());
  // Bits run from the highest to the lowest, so after 30 steps the cursor is at bit 31 - 30 = 1.
  // The run of 40 then takes the 2 bits left in this word, all 32 of the next and the top 6 of the
  // third.
  cursor.Skip(30);
  EXPECT_EQ(cursor.WordIndex(), 0);
  EXPECT_EQ(cursor.BitIndex(), 1);
  cursor.SetRun(40);
  EXPECT_EQ(mask.GetRow(0)[0], 0x3u);
  EXPECT_EQ(mask.GetRow(0)[1], 0xFFFFFFFFu);
  EXPECT_EQ(mask.GetRow(0)[2], 0xFC000000u);
  // From column 70 this leads to column 103, beyond the 96 columns of the row. The position still
  // moves on, since skipping writes nothing.
  cursor.Skip(33);
  EXPECT_EQ(cursor.WordIndex(), 3);
  EXPECT_EQ(cursor.BitIndex(), 31 - (103 - 96));

  // A run past the row's last word writes nothing beyond it.
  cursor.Start(mask.GetRow(1), 1);
  // The cursor is told that the row has one word, although the mask has three, so the limit tested
  // is the one given to Start.
  cursor.SetRun(100);
  EXPECT_EQ(mask.GetRow(1)[0], 0xFFFFFFFFu);
  EXPECT_EQ(mask.GetRow(1)[1], 0u);
  EXPECT_EQ(mask.GetRow(1)[2], 0u);
}

TEST(CollisionMask, RowsAndBitsFollowTheWidth) {
  CollisionMask mask(kFixedHalf, kFixedOne, 33, 3);
  EXPECT_EQ(mask.GetWordsPerRow(), 2);
  EXPECT_EQ(mask.GetRows(), 3);
  EXPECT_EQ(mask.GetScaleX().raw, kFixedHalf.raw);
  EXPECT_EQ(mask.GetRow(-1), nullptr);
  EXPECT_EQ(mask.GetRow(3), nullptr);
  // Rows lie one behind the other in a single block, two words each here, so row 2 starts four
  // words after row 0.
  EXPECT_EQ(mask.GetRow(2), mask.GetRow(0) + 4);

  // A negative width empties the mask altogether: the row count becomes 0 as well, despite the
  // height of 10.
  const CollisionMask empty(kFixedOne, kFixedOne, -4, 10);
  EXPECT_EQ(empty.GetRows(), 0);
  EXPECT_EQ(empty.GetRow(0), nullptr);
}

// The offset dx, dy is the place of the right mask's corner in the left mask, and the overlap is
// given in the left mask's coordinates with inclusive ends. With dx = 40 the right mask's columns
// 0 to 23 meet columns 40 to 63, which gives 24 and needs its bits shifted by 8 within a word.
TEST(CollisionMask, OverlapCountsPositionsWhereBothAreSet) {
  struct Row {
    const char* name;
    std::vector<std::string> left;
    std::vector<std::string> right;
    int32_t dx;
    int32_t dy;
    Rect overlap;
    int32_t count;
  };
  const std::string full33(33, '#');
  const std::string full64(64, '#');
  const Row rows[] = {
      {"two solid 33 x 1 masks side by side", {full33}, {full33}, 1, 0, Rect(1, 0, 32, 0), 32},
      {"a shift across a word boundary", {full64}, {full64}, 40, 0, Rect(40, 0, 63, 0), 24},
      {"holes that do not meet", {"##..", "##.."}, {"..##", "..##"}, 2, 0, Rect(2, 0, 3, 1), 0},
      {"holes that meet in one pixel",
       {"###.", "...."},
       {"#...", "...."},
       2,
       0,
       Rect(2, 0, 3, 1),
       1},
      {"the right mask lower", {"....", "..#."}, {"#...", "...."}, 2, 1, Rect(2, 1, 3, 1), 1},
      {"the right mask higher", {"..#.", "...."}, {"....", "#..."}, 2, -1, Rect(2, 0, 3, 0), 1},
      // Bounds far wider than the mask (a tiled sprite): the words outside
      // the mask count as empty instead of being read.
      {"an offset beyond the left mask's row", {full33}, {full33}, 200, 0, Rect(200, 0, 232, 0), 0},
      {"rows beyond the masks stop the count", {"#", "#"}, {"#", "#"}, 0, 0, Rect(0, 0, 0, 9), 2},
  };
  for (const Row& row : rows) {
    auto left = MaskOf(row.left);
    auto right = MaskOf(row.right);
    EXPECT_EQ(left->CountOverlap(*right, row.dx, row.dy, row.overlap), row.count) << row.name;
  }
}

// Here ax and ay give the first mask column and row, while the overlap supplies only the size.
// Every word touched counts in full: columns 10 to 40 touch both words in two rows, so 4 * 32 =
// 128 bits count although only 62 pixels are covered.
TEST(CollisionMask, RectangleCountsWholeWords) {
  auto mask = SolidMask(64, 2);
  struct Row {
    const char* name;
    int32_t ax;
    int32_t ay;
    Rect overlap;
    int32_t count;
  };
  const Row rows[] = {
      {"the right half of a row", 32, 0, Rect(32, 0, 63, 0), 32},
      {"columns 40 to 50 count the whole second word", 40, 0, Rect(40, 0, 50, 0), 32},
      {"two rows across both words", 10, 0, Rect(10, 0, 40, 1), 128},
      {"rows below the mask count nothing", 0, 1, Rect(0, 0, 5, 4), 32},
      {"columns beyond the mask count nothing", 100, 0, Rect(100, 0, 300, 1), 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(mask->CountInRect(row.ax, row.ay, row.overlap), row.count) << row.name;
  }
}

// ---------------------------------------------------------------------------
// Nodes

class CollideTest : public ::testing::Test {
protected:
  void SetUp() override {
    solid_ = ReadSprite(SpriteOf("solid", {SolidImage(10, 10, Pixel565(255, 0, 0))}));
    // Solid only in its left half (columns 0 to 4).
    ImageSpec half;
    half.width = 10;
    half.height = 10;
    for (int y = 0; y < 10; ++y) {
      LineSpec line;
      line.segments.push_back(SolidSegment(0, 4, Pixel565(0, 255, 0)));
      half.lines.push_back(line);
    }
    leftHalf_ = ReadSprite(SpriteOf("half", {half}));
    screen_ = MakeScreen();
    engine_ = std::make_unique<SpriteEngine>(screen_.get());
    tree_ = engine_->GetSceneTree();
  }

  // The node is handed to the tree, and tests keep a plain pointer to it. Without a parent it is
  // added with a null one, as the other top-level nodes are.
  SpriteNode* AddSprite(SpriteResource* sprite, int32_t x, int32_t y, SceneNode* parent = nullptr) {
    SpriteNode* node = new SpriteNode(sprite, nullptr);
    node->SetPosition(x, y, kAllWindows);
    tree_->AddNode(parent, node);
    return node;
  }

  // The order of these members matters: they are destroyed from last to first, so the engine goes
  // before the screen and the sprites that its nodes use. The tree pointer is borrowed from the
  // engine.
  std::unique_ptr<SpriteResource> solid_;
  std::unique_ptr<SpriteResource> leftHalf_;
  SurfaceHandle screen_;
  std::unique_ptr<SpriteEngine> engine_;
  SceneTree* tree_ = nullptr;
};

TEST_F(CollideTest, SpritesThatTouchByOnePixelCollideAndOnePixelApartDoNot) {
  struct Row {
    const char* name;
    int32_t x;
    int32_t y;
    int32_t count;
  };
  const Row rows[] = {
      {"one shared column", 9, 0, 10},
      {"one column apart", 10, 0, 0},
      {"one shared row", 3, 9, 7},
      {"one row apart", 3, 10, 0},
      {"one shared corner pixel", 9, 9, 1},
      {"diagonally one pixel apart", 10, 9, 0},
      {"same place", 0, 0, 100},
      {"left of the first", -9, 2, 8},
  };
  SpriteNode* a = AddSprite(solid_.get(), 0, 0);
  SpriteNode* b = AddSprite(solid_.get(), 0, 0);
  for (const Row& row : rows) {
    b->SetPosition(row.x, row.y, kAllWindows);
    engine_->Draw();
    EXPECT_EQ(VisualNode::Collide(a, b, 0), row.count) << row.name;
    // Swapping the nodes reverses the sign of the offset between their masks, and the count must
    // not depend on it.
    EXPECT_EQ(VisualNode::Collide(b, a, 0), row.count) << row.name << " (swapped)";
  }
}

TEST_F(CollideTest, OverlappingBoundsWithoutSharedPixelsDoNotCollide) {
  SpriteNode* a = AddSprite(leftHalf_.get(), 0, 0);
  // The bounds share columns 5 to 9, but the first sprite is solid only up to column 4 and the
  // second only from column 5. Moving it one pixel left makes column 4 common to both, over 10
  // rows.
  SpriteNode* b = AddSprite(leftHalf_.get(), 5, 0);
  engine_->Draw();
  EXPECT_EQ(VisualNode::Collide(a, b, 0), 0);
  b->SetPosition(4, 0, kAllWindows);
  engine_->Draw();
  EXPECT_EQ(VisualNode::Collide(a, b, 0), 10);
}

TEST_F(CollideTest, HiddenFadedAndAreaNodesCollideWithNothing) {
  SpriteNode* a = AddSprite(solid_.get(), 0, 0);
  SpriteNode* b = AddSprite(solid_.get(), 5, 5);
  AreaNode* area = new AreaNode(nullptr, 20, 20);
  tree_->AddNode(nullptr, area);
  engine_->Draw();
  // Establishes that the two sprites do collide while visible, with 5 by 5 pixels. The zeros
  // further down would prove nothing otherwise.
  ASSERT_EQ(VisualNode::Collide(a, b, 0), 25);
  EXPECT_EQ(VisualNode::Collide(a, area, 0), 0);

  b->SetVisible(0, kAllWindows);
  engine_->Draw();
  EXPECT_EQ(VisualNode::Collide(a, b, 0), 0);
  // Makes the node visible again first, so that the last check depends on the alpha of 0 alone.
  b->SetVisible(1, kAllWindows);
  ColorTransform clear;
  clear.SetAlpha(0);
  b->SetColorTransform(clear, kAllWindows);
  engine_->Draw();
  EXPECT_EQ(VisualNode::Collide(a, b, 0), 0);
}

TEST_F(CollideTest, RectangleCollisionCountsBoundsOrMaskWords) {
  AreaNode* first = new AreaNode(nullptr, 10, 10);
  AreaNode* second = new AreaNode(nullptr, 10, 10);
  second->SetPosition(7, 6, kAllWindows);
  tree_->AddNode(nullptr, first);
  tree_->AddNode(nullptr, second);
  first->SetRectangleCollision(true);
  second->SetRectangleCollision(true);
  engine_->Draw();
  // 3 columns by 4 rows.
  EXPECT_EQ(VisualNode::Collide(first, second, 0), 12);

  // Against a sprite's mask: the whole words of the rows met count, here
  // the left half of each of the 4 rows of the half-solid sprite.
  SpriteNode* sprite = AddSprite(leftHalf_.get(), 0, 0);
  second->SetPosition(8, 6, kAllWindows);
  engine_->Draw();
  // The area covers columns 8 and 9, where the sprite has no solid pixel, and it still collides.
  // Each of the 4 rows adds the 5 set bits of its whole word.
  EXPECT_EQ(VisualNode::Collide(sprite, second, 0), 4 * 5);
  sprite->SetRectangleCollision(true);
  // With both nodes using rectangles, only the bounds count: 2 shared columns by 4 rows. The
  // switch takes effect without another draw.
  EXPECT_EQ(VisualNode::Collide(sprite, second, 0), 2 * 4);
}

TEST_F(CollideTest, ACanvasCollidesByItsOpaquePixels) {
  CanvasResource canvas(String("dots"), 4, 1, true);
  canvas.GetPixels().PixelAt(1, 0).Set(1, 1, 1, 255);
  canvas.GetPixels().PixelAt(3, 0).Set(1, 1, 1, 9);
  CanvasNode* node = new CanvasNode(&canvas, nullptr);
  node->SetPosition(20, 20, kAllWindows);
  tree_->AddNode(nullptr, node);
  // Columns 14 to 23 meet both opaque pixels (alpha 9 counts), 12 to 21
  // only the first, 11 to 20 none.
  SpriteNode* sprite = AddSprite(solid_.get(), 14, 15);
  engine_->Draw();
  EXPECT_EQ(VisualNode::Collide(node, sprite, 0), 2);
  sprite->SetPosition(12, 15, kAllWindows);
  engine_->Draw();
  EXPECT_EQ(VisualNode::Collide(node, sprite, 0), 1);
  sprite->SetPosition(11, 15, kAllWindows);
  engine_->Draw();
  EXPECT_EQ(VisualNode::Collide(node, sprite, 0), 0);
  // The canvas is local to this test while the tree lives on in the fixture, so the node has to go
  // before the canvas does.
  tree_->DeleteNode(node);
}

TEST_F(CollideTest, CollisionDirectionProbesOnePixelEachWay) {
  SpriteNode* mover = AddSprite(solid_.get(), 0, 0);
  SpriteNode* other = AddSprite(solid_.get(), 8, 3);
  engine_->Draw();
  // Both start at a value that no probe here produces, so the checks show that the call really
  // writes them.
  int32_t dx = 99;
  int32_t dy = 99;
  VisualNode::CollisionDirection(mover, other, dx, dy);
  // Right: 3 columns x 7 rows; left: 1 x 7. Down: 2 x 8; up: 2 x 6.
  EXPECT_EQ(dx, 21 - 7);
  EXPECT_EQ(dy, 16 - 12);
  // The probe moves the node and puts it back. Position and bounds end as they were, but the node
  // is left marked invalid.
  EXPECT_EQ(mover->GetX(0), 0);
  EXPECT_EQ(mover->GetY(0), 0);
  EXPECT_EQ(mover->GetBounds(0), Rect(0, 0, 9, 9));
  EXPECT_TRUE(mover->IsInvalid(0));
  // The probe adds nothing to the dirty region.
  EXPECT_EQ(engine_->GetRegion(0).Count(), 0);
}

TEST_F(CollideTest, ChildrenOfTheOtherNodeAreTestedWhenItHasNoPixelsThere) {
  SceneNode* group = new SceneNode();
  tree_->AddNode(nullptr, group);
  SpriteNode* near = AddSprite(solid_.get(), 5, 0, group);
  AddSprite(solid_.get(), 100, 0, group);
  SpriteNode* touching = AddSprite(solid_.get(), 0, 9, group);
  SpriteNode* mover = AddSprite(solid_.get(), 0, 0);
  engine_->Draw();
  SceneNodeList hit;
  // The near child shares columns 5 to 9 over 10 rows, the touching one a single row of 10. The
  // child at 100 adds nothing and does not enter the list, which keeps the order in which the
  // children were added.
  EXPECT_EQ(tree_->CollideWithChildren(mover, group, hit, 0), 50 + 10);
  ASSERT_EQ(hit.Count(), 2u);
  EXPECT_EQ(*hit.At(0), near);
  EXPECT_EQ(*hit.At(1), touching);

  // The direction probe falls back on the children of a plain node.
  int32_t dx = 0;
  int32_t dy = 0;
  VisualNode::CollisionDirection(mover, group, dx, dy);
  // Right: 6 x 10 of the near child and 9 x 1 of the touching one; left:
  // 4 x 10 and 9 x 1. Down: 5 x 9 and 10 x 2; up: 5 x 9 and nothing.
  EXPECT_EQ(dx, (60 + 9) - (40 + 9));
  EXPECT_EQ(dy, (45 + 20) - (45 + 0));

  mover->SetPosition(200, 200, kAllWindows);
  engine_->Draw();
  // The list still holds the two earlier hits, and the call has to empty it even when it finds
  // nothing.
  EXPECT_EQ(tree_->CollideWithChildren(mover, group, hit, 0), 0);
  EXPECT_TRUE(hit.IsEmpty());
}

}  // namespace
