/*
 * Drives a scene tree through a sprite engine that paints a small software screen, and checks
 * sibling order, repainting, hit tests, queries, lookups, reparenting and inherited transforms.
 * The fixture reads two solid sprites, builds the engine on the screen and borrows the tree from
 * it. Tests then add nodes through the helpers, change them, draw a frame and compare pixels,
 * bounds or hit lists with worked-out values. Drawing matters to the order of calls, because
 * changes reach the screen with a frame. Sibling order is also checked against a separate list
 * model fed the same random changes.
 */
#include "sprite/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sprite/nodes.h"
#include "sprite/sprite_engine.h"
#include "tests/sprite/scene_fixtures.h"

namespace {

// These come to 0xF800 and 0x001F. An unscaled, untinted sprite leaves exactly these values on the
// screen, so tests compare pixels for equality.
constexpr uint16_t kRed = Rgb565(255, 0, 0);
constexpr uint16_t kBlue = Rgb565(0, 0, 255);

class SceneTest : public ::testing::Test {
protected:
  // Runs before each test, so each starts with an empty scene on a black screen. The screen must
  // exist before the engine, which is given a bare pointer to it.
  void SetUp() override {
    red_ = ReadSprite(SpriteOf("red", {SolidImage(10, 10, Pixel565(255, 0, 0))}));
    blue_ = ReadSprite(SpriteOf("blue", {SolidImage(10, 10, Pixel565(0, 0, 255))}));
    screen_ = MakeScreen();
    engine_ = std::make_unique<SpriteEngine>(screen_.get());
    tree_ = engine_->GetSceneTree();
  }

  // Without a parent the node ends up beneath the tree's second root. Nodes come from new and
  // tests do not delete them directly: removal goes through tree_->DeleteNode.
  SpriteNode* AddSprite(SpriteResource* sprite, int32_t x, int32_t y, SceneNode* parent = nullptr,
                        int32_t depth = 0) {
    SpriteNode* node = new SpriteNode(sprite, nullptr);
    node->SetPosition(x, y, kAllWindows);
    node->SetDepth(depth);
    tree_->AddNode(parent, node);
    return node;
  }

  // A plain node has no picture and no valid bounds of its own. It serves to move, hide, scale or
  // tint the nodes beneath it.
  SceneNode* AddPlain(int32_t x, int32_t y, SceneNode* parent = nullptr, int32_t depth = 0) {
    SceneNode* node = new SceneNode();
    node->SetPosition(x, y, kAllWindows);
    node->SetDepth(depth);
    tree_->AddNode(parent, node);
    return node;
  }

  // The names of a node's children, in list order.
  static std::string ChildNames(SceneNode* parent) {
    // Names are joined without a separator, so the result is only unambiguous with one-letter
    // names, as in "bacd".
    std::string out;
    ChildListIterator walk = parent->GetChildIterator();
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      out += walk.Current()->GetName().Text();
    }
    return out;
  }

  // Flags of 0 ask for the topmost node alone. Null stands for no hit as well as for an unexpected
  // longer list.
  SceneNode* HitOne(int32_t x, int32_t y) {
    SceneNodeList hits;
    int window = 0;
    tree_->HitTest(x, y, 0, hits, window);
    return hits.Count() == 1 ? *hits.At(0) : nullptr;
  }

  // Members are destroyed in reverse order, so the engine goes before the screen and the sprites
  // whose pointers it and its nodes were given. Keep engine_ declared after them.
  std::unique_ptr<SpriteResource> red_;
  std::unique_ptr<SpriteResource> blue_;
  SurfaceHandle screen_;
  std::unique_ptr<SpriteEngine> engine_;
  SceneTree* tree_ = nullptr;
};

TEST_F(SceneTest, EqualDepthKeepsInsertionOrderTheLaterOnTop) {
  SpriteNode* first = AddSprite(red_.get(), 10, 10);
  SpriteNode* second = AddSprite(blue_.get(), 15, 15);
  engine_->Draw();
  // Red covers 10 to 19 and blue 15 to 24 on both axes. Point 12 lies in red only, while 16 and 19
  // lie in both and show which is on top.
  EXPECT_EQ(PixelAt(screen_.get(), 12, 12), kRed);
  EXPECT_EQ(PixelAt(screen_.get(), 16, 16), kBlue);
  EXPECT_EQ(PixelAt(screen_.get(), 19, 19), kBlue);
  // Hit tests must agree with the painting order: what is seen at a point is what is hit.
  EXPECT_EQ(HitOne(16, 16), second);
  EXPECT_EQ(HitOne(11, 11), first);

  // A greater depth draws the first on top.
  first->SetDepth(1);
  engine_->Draw();
  EXPECT_EQ(PixelAt(screen_.get(), 16, 16), kRed);
  EXPECT_EQ(HitOne(16, 16), first);
}

TEST_F(SceneTest, SetDepthMovesAmongSiblingsOfEqualDepth) {
  struct Row {
    const char* name;
    std::vector<int32_t> depths;  // of nodes a, b, c, d, added in that order
    int moved;
    int32_t depth;
    const char* order;
  };
  // In the first row a rises from 0 to 5, passes b at 3 and stops before c, the first sibling not
  // below 5, giving "bacd". In the third, d sinks from 5 to 4, passes c and b, and stops after a
  // at 3, giving "adbc".
  const Row rows[] = {
      {"raised to a later depth goes before its equals", {0, 3, 5, 5}, 0, 5, "bacd"},
      {"lowered to an earlier depth goes after its equals", {3, 5, 5, 7}, 3, 5, "abcd"},
      {"lowered below an equal group goes after the lower", {3, 5, 5, 5}, 3, 4, "adbc"},
      {"lowered to the bottom goes first", {3, 5, 5, 5}, 2, -1, "cabd"},
      {"raised to the top goes last", {1, 2, 3, 4}, 0, 9, "bcda"},
  };
  for (const Row& row : rows) {
    SceneNode* parent = AddPlain(0, 0);
    std::vector<SceneNode*> nodes;
    for (size_t i = 0; i < row.depths.size(); ++i) {
      SceneNode* node = new SceneNode();
      // The index gives the letter: 0 is a, 1 is b, and so on, which ties the names to the order
      // of adding.
      node->SetName(String(std::string(1, static_cast<char>('a' + i)).c_str()));
      node->SetDepth(row.depths[i]);
      tree_->AddNode(parent, node);
      nodes.push_back(node);
    }
    nodes[row.moved]->SetDepth(row.depth);
    EXPECT_EQ(ChildNames(parent), row.order) << row.name;
    // Takes the four children along with the parent, so the next row starts without them.
    tree_->DeleteNode(parent);
  }
}

// The order of a child list kept by the rules alone: a new or re-parented
// node goes after its siblings of equal depth; a node whose depth changes
// goes before the equals of its new depth when it rises and after them
// when it sinks, and stays put when no sibling lies between.
struct OrderModel {
  // The depth is stored here and not asked of the node, so the model stays independent of the code
  // under test.
  struct Child {
    SceneNode* node;
    int32_t depth;
  };
  std::vector<Child> children;

  void Add(SceneNode* node, int32_t depth) {
    // Looking for the first strictly greater depth places the child after its equals: adding 3 to
    // depths 0, 3, 3, 5 inserts at index 3.
    auto at = std::find_if(children.begin(), children.end(),
                           [depth](const Child& c) { return c.depth > depth; });
    children.insert(at, {node, depth});
  }
  // Hands back the depth so that a move between parents can pass it on to Add. The node must be in
  // the list, since the search result is used unchecked.
  int32_t Remove(SceneNode* node) {
    auto at = std::find_if(children.begin(), children.end(),
                           [node](const Child& c) { return c.node == node; });
    const int32_t depth = at->depth;
    children.erase(at);
    return depth;
  }
  void SetDepth(SceneNode* node, int32_t depth) {
    size_t i = 0;
    // Ends only when the node is found, so the node must be a child here.
    while (children[i].node != node) {
      ++i;
    }
    // Setting the same depth again must not shift the node among its equals.
    if (children[i].depth == depth) {
      return;
    }
    Child moved{node, depth};
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    // After the erase, i is the index of the sibling that followed the node. The scan passes only
    // smaller depths and so stops before the equals of the new one.
    size_t stop = i;
    while (stop < children.size() && children[stop].depth < depth) {
      ++stop;
    }
    // No later sibling was passed, so the node may have to sink instead. Passing only greater
    // depths leaves it after its equals. As the list is sorted, at most one of the two scans moves
    // it; if neither does, it returns to its old index.
    if (stop == i) {
      while (stop > 0 && children[stop - 1].depth > depth) {
        --stop;
      }
    }
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(stop), moved);
  }
  std::vector<SceneNode*> Order() const {
    std::vector<SceneNode*> out;
    for (const Child& c : children) {
      out.push_back(c.node);
    }
    return out;
  }
};

// Reads the real list as node pointers, in the same form as OrderModel::Order, so the two compare
// directly.
std::vector<SceneNode*> ChildOrder(SceneNode* parent) {
  std::vector<SceneNode*> out;
  ChildListIterator walk = parent->GetChildIterator();
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    out.push_back(walk.Current());
  }
  return out;
}

// Long runs of additions, depth changes, deletions and moves between two
// parents, with few distinct depths so that equal depths abound: both child
// lists keep the order the rules give, step by step.
TEST_F(SceneTest, ChildOrderFollowsTheDepthRulesThroughMixedChanges) {
  // A fixed seed repeats the same run each time, so a failing step can be reproduced.
  std::mt19937 random(7);
  // Takes the remainder of the raw generator output, because the standard fixes that output but
  // leaves the results of its distributions to each library. The argument must be above zero.
  auto pick = [&random](int32_t below) {
    return static_cast<int32_t>(random() % static_cast<uint32_t>(below));
  };
  SceneNode* parents[2] = {AddPlain(0, 0), AddPlain(0, 0)};
  OrderModel models[2];
  std::vector<std::pair<SceneNode*, int>> live;  // node, index of its parent
  for (int step = 0; step < 3000; ++step) {
    // With fewer than eight nodes the step always adds one, so the other actions have something to
    // work on. Otherwise 0 to 3 add, 4 to 6 change a depth, 7 and 8 move a node, and 9 deletes
    // one.
    const int32_t action = live.size() < 8 ? 0 : pick(10);
    // Gives -3 to 3, so negative depths are covered too.
    const int32_t depth = pick(7) - 3;
    if (action <= 3) {
      const int side = pick(2);
      SceneNode* node = new SceneNode();
      // A depth set before the node is in a tree only counts when it is added.
      node->SetDepth(depth);
      tree_->AddNode(parents[side], node);
      models[side].Add(node, depth);
      live.push_back({node, side});
    } else {
      const size_t which = static_cast<size_t>(pick(static_cast<int32_t>(live.size())));
      // The binding is a copy of the entry, which is why a move writes the new side back through
      // live[which].
      auto [node, side] = live[which];
      if (action <= 6) {
        node->SetDepth(depth);
        models[side].SetDepth(node, depth);
      } else if (action <= 8) {
        const int other = 1 - side;
        ASSERT_EQ(tree_->Reparent(parents[other], node), 1);
        // Remove runs first and supplies the depth. The moved node keeps that depth but lands
        // after its equals in the new list, just like an added one.
        models[other].Add(node, models[side].Remove(node));
        live[which].second = other;
      } else {
        tree_->DeleteNode(node);
        models[side].Remove(node);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(which));
      }
    }
    // Both parents are compared after each step, so a change that disturbs the other list is
    // caught at once.
    for (int side = 0; side < 2; ++side) {
      ASSERT_EQ(ChildOrder(parents[side]), models[side].Order())
          << "parent " << side << " after step " << step;
    }
  }
}

TEST_F(SceneTest, AHiddenParentHidesItsSubtreeWhichIsStillTransformed) {
  SceneNode* parent = AddPlain(50, 50);
  SpriteNode* child = AddSprite(red_.get(), 10, 10, parent);
  engine_->Draw();
  EXPECT_EQ(PixelAt(screen_.get(), 60, 60), kRed);

  parent->SetVisible(0, kAllWindows);
  // Moved while hidden: the child's screen place must go from 50 + 10 = 60 to 70 + 10 = 80
  // although nothing is painted.
  parent->SetPosition(70, 50, kAllWindows);
  engine_->Draw();
  EXPECT_EQ(PixelAt(screen_.get(), 60, 60), 0);
  EXPECT_EQ(PixelAt(screen_.get(), 80, 60), 0);
  EXPECT_EQ(HitOne(81, 61), nullptr);
  // The child's own visibility was not changed; the answer comes from its parent.
  EXPECT_FALSE(child->IsVisibleInTree(0));
  EXPECT_EQ(FixedToInt(child->GetCompositeTransform(0).x), 80);
  // Both corners are inclusive, so ten pixels from 80 end at 89.
  EXPECT_EQ(child->GetBounds(0), Rect(80, 60, 89, 69));

  parent->SetVisible(1, kAllWindows);
  engine_->Draw();
  EXPECT_EQ(PixelAt(screen_.get(), 80, 60), kRed);
  EXPECT_EQ(HitOne(81, 61), child);
}

TEST_F(SceneTest, AHiddenNodeIsPaintedOverAtTheNextFrame) {
  SpriteNode* node = AddSprite(red_.get(), 30, 40);
  engine_->Draw();
  node->SetVisible(0, kAllWindows);
  GrowArray<Rect> presented;
  engine_->Draw(&presented);
  // Exactly one area is expected, the one the node covered. The assertion must stop the test on an
  // empty list, because the next line reads its first entry.
  ASSERT_EQ(presented.Count(), 1u);
  EXPECT_EQ(*presented.At(0), Rect(30, 40, 39, 49));
  EXPECT_EQ(CountOther(screen_.get(), 30, 40, 39, 49, 0), 0);
  // Once painted over, it adds nothing more while hidden.
  node->SetPosition(100, 100, kAllWindows);
  // The array still holds the earlier rectangle, so an empty result also shows that Draw replaces
  // its contents.
  engine_->Draw(&presented);
  EXPECT_TRUE(presented.IsEmpty());
}

// Whoever brings a node's transform up to date between frames (the game
// reads screen places and sizes through it), the frame still repaints the
// area the node left.
TEST_F(SceneTest, ANodeRecomputedBetweenFramesHasItsOldAreaPaintedOver) {
  struct Row {
    const char* name;
    // Changes the node and brings its transform up to date; true when it
    // deleted the node.
    bool (*change)(SceneTree* tree, SpriteNode* node);
  };
  const Row rows[] = {
      {"moved",
       [](SceneTree*, SpriteNode* node) {
         node->SetPosition(60, 70, kAllWindows);
         node->ComputeTransform(0);
         return false;
       }},
      {"moved twice",
       [](SceneTree*, SpriteNode* node) {
         // This place is never painted. The second update must not let it replace 30, 40 as the
         // area to clean, since that is where the screen still shows the sprite.
         node->SetPosition(45, 40, kAllWindows);
         node->ComputeTransform(0);
         node->SetPosition(60, 70, kAllWindows);
         node->ComputeTransform(0);
         return false;
       }},
      {"moved and hidden",
       [](SceneTree*, SpriteNode* node) {
         node->SetPosition(60, 70, kAllWindows);
         node->ComputeTransform(0);
         // The node will not be painted at its new place, but its old area still has to be
         // cleaned.
         node->SetVisible(0, kAllWindows);
         return false;
       }},
      {"moved and deleted",
       [](SceneTree* tree, SpriteNode* node) {
         node->SetPosition(60, 70, kAllWindows);
         node->ComputeTransform(0);
         // The node is gone before the next frame, so the area to clean must outlive it.
         tree->DeleteNode(node);
         return true;
       }},
  };
  for (const Row& row : rows) {
    SpriteNode* node = AddSprite(red_.get(), 30, 40);
    engine_->Draw();
    const bool deleted = row.change(tree_, node);
    engine_->Draw();
    EXPECT_EQ(CountOther(screen_.get(), 30, 40, 39, 49, 0), 0) << row.name;
    // The reference is painted in full on a fresh screen. Comparing each pixel finds leftovers of
    // the old place as well as gaps at the new one.
    SurfaceHandle whole = MakeScreen();
    engine_->DrawWhole(whole.get());
    int stale = 0;
    for (int y = 0; y < screen_->h; ++y) {
      for (int x = 0; x < screen_->w; ++x) {
        stale += PixelAt(screen_.get(), x, y) != PixelAt(whole.get(), x, y) ? 1 : 0;
      }
    }
    EXPECT_EQ(stale, 0) << row.name;
    // The last row has already deleted its node, so the pointer must not be used again.
    if (!deleted) {
      tree_->DeleteNode(node);
    }
    // Cleans up after the removed node, so that the next row begins on a black screen.
    engine_->Draw();
  }
}

TEST_F(SceneTest, ADeletedNodeIsPaintedOver) {
  SpriteNode* node = AddSprite(blue_.get(), 5, 5);
  engine_->Draw();
  tree_->DeleteNode(node);
  engine_->Draw();
  EXPECT_EQ(CountOther(screen_.get(), 5, 5, 14, 14, 0), 0);
}

TEST_F(SceneTest, HitTestsListTheTopmostOrEveryNode) {
  SceneNode* parent = AddSprite(red_.get(), 0, 0);
  SpriteNode* below = AddSprite(red_.get(), 2, 2, parent);
  SpriteNode* above = AddSprite(blue_.get(), 4, 4, parent);
  engine_->Draw();
  SceneNodeList hits;
  int window = -1;
  // The sprites start at 0, 2 and 4 and are ten pixels wide, so 5, 5 lies in all three. The list
  // runs from the top down: the later sibling, the earlier one, then their parent.
  tree_->HitTest(5, 5, kHitEveryNode, hits, window);
  EXPECT_EQ(window, 0);
  ASSERT_EQ(hits.Count(), 3u);
  EXPECT_EQ(*hits.At(0), above);
  EXPECT_EQ(*hits.At(1), below);
  EXPECT_EQ(*hits.At(2), parent);
  tree_->HitTest(5, 5, 0, hits, window);
  ASSERT_EQ(hits.Count(), 1u);
  EXPECT_EQ(*hits.At(0), above);
  // The last column is 239, so 240 is just outside the screen. No window is found, and the hit
  // left from the call before must be cleared.
  tree_->HitTest(240, 5, 0, hits, window);
  EXPECT_EQ(window, -1);
  EXPECT_TRUE(hits.IsEmpty());
}

TEST_F(SceneTest, APointOnAWindowBorderSelectsItTheLowerIndexWinning) {
  // The two windows share the square from 50 to 99, so points there must be settled by index.
  const Rect windows[2] = {Rect(0, 0, 99, 99), Rect(50, 50, 239, 319)};
  engine_->Init(screen_.get(), 2, windows);
  engine_->Draw();
  struct Row {
    int32_t x;
    int32_t y;
    int window;
  };
  // The corner 99, 99 belongs to both windows and goes to 0, while 100, 99 is one column past the
  // first. The point 200, 10 is right of the first and above the second, so it is in neither.
  const Row rows[] = {{99, 99, 0}, {50, 50, 0}, {100, 99, 1}, {239, 319, 1}, {200, 10, -1}};
  for (const Row& row : rows) {
    SceneNodeList hits;
    // Starts at a value no row expects, so the test fails if HitTest leaves it unset.
    int window = 7;
    tree_->HitTest(row.x, row.y, 0, hits, window);
    EXPECT_EQ(window, row.window) << row.x << "," << row.y;
  }
}

TEST_F(SceneTest, RectangleQueriesGoBySubtreeBounds) {
  SceneNode* group = AddPlain(0, 0);
  SpriteNode* left = AddSprite(red_.get(), 0, 0, group);
  SpriteNode* right = AddSprite(blue_.get(), 100, 0, group);
  engine_->Draw();
  GrowArray<VisualNode*> found;
  int window = -1;
  // The sprites cover columns 0 to 9 and 100 to 109, so this rectangle meets only the right one.
  tree_->QueryRect(nullptr, Rect(105, 5, 106, 6), kHitEveryNode, found, window);
  EXPECT_EQ(window, 0);
  // The right node, then the group (whose subtree meets the rectangle: a
  // plain node lists as null), then the second root.
  ASSERT_EQ(found.Count(), 3u);
  EXPECT_EQ(*found.At(0), right);
  EXPECT_EQ(*found.At(1), nullptr);
  EXPECT_EQ(*found.At(2), nullptr);

  // The rectangle meets both sprites, but without the flag only the topmost is listed: right,
  // which was added later. Starting from group lists what lies beneath it and not group itself.
  tree_->QueryRect(group, Rect(0, 0, 200, 5), 0, found, window);
  ASSERT_EQ(found.Count(), 1u);
  EXPECT_EQ(*found.At(0), right);
  tree_->QueryRect(group, Rect(0, 0, 200, 5), kHitEveryNode, found, window);
  ASSERT_EQ(found.Count(), 2u);
  EXPECT_EQ(*found.At(1), left);
  // Lies wholly outside the 240 by 320 screen, hence no window.
  tree_->QueryRect(nullptr, Rect(500, 500, 600, 600), 0, found, window);
  EXPECT_EQ(window, -1);
  EXPECT_TRUE(found.IsEmpty());
}

// A point or a rectangle over a chain of nodes, each the child of the one
// before, finds them deepest first however deep the chain goes; a walk that
// called itself for every level would run out of stack, so the case runs in
// a child process.
TEST_F(SceneTest, HitTestsAndQueriesWalkAChainAsDeepAsAGameMakes) {
  constexpr uint32_t kDepth = 200000;
  EXPECT_EXIT(
      {
        std::vector<SceneNode*> chain;
        SceneNode* parent = nullptr;
        for (uint32_t i = 0; i < kDepth; ++i) {
          // Each offset is 0, so all nodes cover the same square and one point hits the whole
          // chain.
          parent = AddSprite(i % 2 == 0 ? red_.get() : blue_.get(), 0, 0, parent);
          chain.push_back(parent);
        }
        engine_->Draw();
        SceneNodeList hits;
        int window = -1;
        tree_->HitTest(5, 5, 0, hits, window);
        const bool topmost = hits.Count() == 1 && *hits.At(0) == chain.back();
        tree_->HitTest(5, 5, kHitEveryNode, hits, window);
        bool every = hits.Count() == kDepth;
        for (uint32_t i = 0; every && i < kDepth; ++i) {
          // The chain is stored from the top parent down and the hits from the deepest up, so hit
          // 0 pairs with entry 199999. The loop's condition also keeps it from reading a list of
          // the wrong length.
          every = *hits.At(i) == chain[kDepth - 1 - i];
        }
        GrowArray<VisualNode*> found;
        tree_->QueryRect(nullptr, Rect(0, 0, 3, 3), kHitEveryNode, found, window);
        // Every node of the chain, deepest first, then the second root.
        bool listed = found.Count() == kDepth + 1 && *found.At(kDepth) == nullptr;
        for (uint32_t i = 0; listed && i < kDepth; ++i) {
          listed = *found.At(i) == chain[kDepth - 1 - i];
        }
        tree_->QueryRect(chain.front(), Rect(0, 0, 3, 3), 0, found, window);
        const bool first = found.Count() == 1 && *found.At(0) == chain.back();
        std::exit(topmost && every && listed && first ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SceneTest, NamesAndIdsAreFiledOnlyWhileTheyCanBeRemoved) {
  // Name and id are set while the node is outside the tree, so adding it must file both.
  SceneNode* node = new SceneNode();
  node->SetName(String("early"));
  node->SetId(7);
  tree_->AddNode(nullptr, node);
  EXPECT_EQ(tree_->FindByName(String("early")), node);
  EXPECT_EQ(tree_->FindById(7), node);

  // Renaming a node in the tree has to drop the old entry as well as file the new one.
  node->SetName(String("later"));
  EXPECT_EQ(tree_->FindByName(String("early")), nullptr);
  EXPECT_EQ(tree_->FindByName(String("later")), node);

  // An empty name and the id -1 are never filed, so a deleted node leaves
  // no entry behind under them.
  node->SetName(String(""));
  node->SetId(-1);
  EXPECT_EQ(tree_->FindByName(String("later")), nullptr);
  EXPECT_EQ(tree_->FindById(7), nullptr);
  tree_->DeleteNode(node);
  EXPECT_EQ(tree_->FindByName(String("")), nullptr);
  EXPECT_EQ(tree_->FindById(-1), nullptr);

  SceneNode* parent = AddPlain(0, 0);
  SceneNode* child = new SceneNode();
  child->SetName(String("child"));
  child->SetId(3);
  tree_->AddNode(parent, child);
  // Deleting the parent deletes the child too, so the child's name and id must also leave the
  // lookups.
  tree_->DeleteNode(parent);
  EXPECT_EQ(tree_->FindByName(String("child")), nullptr);
  EXPECT_EQ(tree_->FindById(3), nullptr);
}

TEST_F(SceneTest, ReparentingRefusesCyclesAndFilesTheNodeAgain) {
  SceneNode* a = AddPlain(10, 0);
  SceneNode* b = AddPlain(0, 0, a);
  SpriteNode* c = AddSprite(red_.get(), 5, 5, b);
  c->SetName(String("c"));
  engine_->Draw();
  // The new parent comes first. The refusals are, in turn, a node under its child, under a deeper
  // descendant, under itself, under the parent it already has, and under null, which AddNode does
  // accept.
  EXPECT_EQ(tree_->Reparent(b, a), 0);
  EXPECT_EQ(tree_->Reparent(c, a), 0);
  EXPECT_EQ(tree_->Reparent(a, a), 0);
  EXPECT_EQ(tree_->Reparent(b, c), 0);
  EXPECT_EQ(tree_->Reparent(nullptr, c), 0);

  SceneNode* other = AddPlain(100, 100);
  engine_->Draw();
  EXPECT_EQ(tree_->Reparent(other, c), 1);
  EXPECT_EQ(c->GetParent(), other);
  EXPECT_EQ(tree_->FindByName(String("c")), c);
  // The node has left its old parent's list, so it is not reachable from two places.
  EXPECT_EQ(b->HasChildren(), false);
  // The reparenting drew a frame at once; the node keeps its old screen
  // place until something invalidates it.
  EXPECT_EQ(PixelAt(screen_.get(), 16, 6), kRed);
  c->Invalidate(kAllWindows);
  engine_->Draw();
  // The old place was 10 + 0 + 5 = 15 across and 5 down; the new one is 100 + 5 = 105 both ways.
  // Each probe is one pixel inside the sprite.
  EXPECT_EQ(PixelAt(screen_.get(), 16, 6), 0);
  EXPECT_EQ(PixelAt(screen_.get(), 106, 106), kRed);
}

TEST_F(SceneTest, CompositeTransformsAndColoursFollowTheParents) {
  SceneNode* parent = AddPlain(100, 50);
  parent->SetScale(FixedFromInt(2), FixedFromInt(2), kAllWindows);
  SceneNode* child = AddPlain(10, 5, parent);
  ColorTransform parentTint;
  parentTint.Set(255, 200, 255, 0, 255, 0, 128);
  ColorTransform childTint;
  childTint.Set(255, 200, 128, 0, 255, 0, 255);
  parent->SetColorTransform(parentTint, kAllWindows);
  child->SetColorTransform(childTint, kAllWindows);
  parent->SetQuality(2, kAllWindows);
  engine_->Draw();

  const NodeTransform& t = child->GetCompositeTransform(0);
  // The parent's scale also stretches the child's offset: 100 + 10 * 2 = 120, and 50 + 5 * 2 = 60
  // for y.
  EXPECT_EQ(t.x.raw, FixedFromInt(120));
  EXPECT_EQ(t.y.raw, FixedFromInt(60));
  EXPECT_EQ(t.xScale.raw, FixedFromInt(2));
  const ColorTransform& c = child->GetCompositeColorTransform(0);
  // Adders wrap around and are not capped: 400 becomes 144.
  EXPECT_EQ(c.adder.red, (200 + 200) % 256);
  EXPECT_EQ(c.multiplier.green, 255 * 128 / 255);
  EXPECT_EQ(c.GetAlpha(), 128);
  // Scaled, an own quality of 0 inherits the parent's 2; unscaled it is 1.
  EXPECT_EQ(child->GetEffectiveQuality(0), 2);
  parent->SetScale(kFixedOne, kFixedOne, kAllWindows);
  engine_->Draw();
  EXPECT_EQ(child->GetEffectiveQuality(0), 1);

  FixedPoint local;
  // The scale is back to one, so the child now sits at 100 + 10 = 110 and 50 + 5 = 55, which
  // leaves 5 and 3.
  child->ScreenToLocal(115, 58, local, 0);
  EXPECT_EQ(local.x.raw, FixedFromInt(5));
  EXPECT_EQ(local.y.raw, FixedFromInt(3));
}

TEST_F(SceneTest, AFadedParentBlendsItsChildrenOverTheFill) {
  SceneNode* parent = AddPlain(0, 0);
  ColorTransform fade;
  // Only the plain parent is faded; the sprite has no fade of its own, so any blending comes down
  // from above.
  fade.SetAlpha(128);
  parent->SetColorTransform(fade, kAllWindows);
  AddSprite(red_.get(), 20, 20, parent);
  engine_->Draw();
  // Red 248 from the 5-6-5 source over black: (248 * 128) >> 8 = 124.
  EXPECT_EQ(PixelAt(screen_.get(), 25, 25), Rgb565(124, 0, 0));
}

TEST_F(SceneTest, SubtreeBoundsGatherTheDescendants) {
  SceneNode* group = AddPlain(0, 0);
  AddSprite(red_.get(), 10, 20, group);
  SceneNode* inner = AddPlain(0, 0, group);
  AddSprite(blue_.get(), 50, 5, inner);
  engine_->Draw();
  EXPECT_FALSE(group->GetBounds(0).IsValid());
  // Red spans 10 to 19 by 20 to 29 and blue 50 to 59 by 5 to 14. Their union is 10, 5 to 59, 29,
  // with blue reached through the plain inner node.
  EXPECT_EQ(group->GetChildBounds(0), Rect(10, 5, 59, 29));
  EXPECT_EQ(tree_->GetSecondRoot()->GetChildBounds(0), Rect(10, 5, 59, 29));
}

TEST_F(SceneTest, InvalidatingTheSecondRootRepaintsTheWholeScene) {
  AddSprite(red_.get(), 0, 0);
  engine_->Draw();
  // White is written behind the engine's back, so it stays wherever the next frame does not
  // repaint.
  FillScreen(screen_.get(), 0xFFFF);
  tree_->GetSecondRoot()->Invalidate(kAllWindows);
  engine_->Draw();
  EXPECT_EQ(CountOther(screen_.get(), 0, 0, 9, 9, kRed), 0);
  // Only the areas of the nodes were dirty.
  EXPECT_EQ(PixelAt(screen_.get(), 10, 10), 0xFFFF);
}

}  // namespace
