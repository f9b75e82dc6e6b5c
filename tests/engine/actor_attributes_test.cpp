// The attribute operations: what each leaves in the scene node and in the
// actor's block.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/actor.h"
#include "engine/game.h"
#include "engine/text_display.h"
#include "sprite/nodes.h"
#include "tests/engine/actor_fixture.h"

namespace {

// Runs the actor's operations one at a time and reads each result back from two places: the scene
// node, which gives whole coordinates, and the block behind Vars(), which can keep fractions.
// Actors come straight from the constructor through Make, so no game data is read. A test that
// needs a sprite or a font puts it in the resource store before making the actor that uses it.
// Several tests apply a second operation to the same actor, to show what a refused, clamped or
// repeated value leaves behind.
class ActorAttributesTest : public ActorFixture {};

TEST_F(ActorAttributesTest, PositionToTheSamePlaceChangesNothing) {
  Actor* actor = Make("box");
  actor->SetPosition(20, 30, false);
  EXPECT_EQ(actor->GetNode()->GetX(0), 20);
  EXPECT_EQ(actor->Vars()->xscreen, 20) << "no axis: the node hangs at the screen origin";
  // 999 is a marker: a repeated SetPosition that did its work again would overwrite it with 20.
  actor->Vars()->xscreen = 999;
  actor->SetPosition(20, 30, false);
  EXPECT_EQ(actor->Vars()->xscreen, 999);
  // The node drops the fraction, so -3.7 becomes -3 and not the -4 of rounding down, while the
  // block keeps 20.9 whole.
  actor->SetPosition(20.9, -3.7, false);
  EXPECT_EQ(actor->GetNode()->GetX(0), 20) << "truncated toward zero";
  EXPECT_EQ(actor->GetNode()->GetY(0), -3);
  EXPECT_EQ(actor->Vars()->x, 20.9);
}

TEST_F(ActorAttributesTest, OutOfRangePositionsSaturate) {
  Actor* actor = Make("box");
  actor->SetPosition(1e300, -1e300, false);
  // The node takes the largest 32-bit value, as its fixed-point field holds it.
  EXPECT_EQ(actor->GetNode()->GetX(0), FixedToInt(FixedFromInt(INT32_MAX)));
  EXPECT_EQ(actor->Vars()->x, 1e300);
  // NaN has no integer value to convert to, so the node must get a defined one, 0.
  actor->SetPosition(std::nan(""), 5, false);
  EXPECT_EQ(actor->GetNode()->GetX(0), 0);
}

// One input for SetRed and the clamped channel value expected both in the block and in the node's
// adder.
struct ColourRow {
  const char* name;
  int32_t value;
  double stored;
};

class ActorColourTest : public ActorAttributesTest,
                        public ::testing::WithParamInterface<ColourRow> {};

// A tint replaces the channel: its multiplier goes to 0 and the adder supplies the value alone, so
// 300 ends as 0 times the source plus 255.
TEST_P(ActorColourTest, ChannelsAreClampedAndTintTheNode) {
  Actor* actor = Make("box");
  actor->SetRed(GetParam().value);
  EXPECT_EQ(actor->Vars()->r, GetParam().stored);
  const ColorTransform& colors = actor->GetNode()->GetColorTransform(0);
  EXPECT_EQ(colors.multiplier.red, 0);
  EXPECT_EQ(colors.adder.red, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Values, ActorColourTest,
                         ::testing::Values(ColourRow{"high", 300, 255}, ColourRow{"low", -5, 0},
                                           ColourRow{"inside", 77, 77}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ActorAttributesTest, TransparencyIsClampedAndDropsTints) {
  Actor* actor = Make("box");
  actor->SetGreen(100);
  // Transparency is the inverse of alpha: 0.5 leaves half of 255, 127.5, which the node holds as
  // 127. The green multiplier back at 255 shows that the earlier SetGreen no longer acts on the
  // node.
  actor->SetTransparency(0.5);
  EXPECT_EQ(actor->GetNode()->GetColorTransform(0).GetAlpha(), 127);
  EXPECT_EQ(actor->GetNode()->GetColorTransform(0).multiplier.green, 255) << "tint dropped";
  actor->SetTransparency(2);
  EXPECT_EQ(actor->Vars()->transp, 1.0);
  EXPECT_EQ(actor->GetNode()->GetColorTransform(0).GetAlpha(), 0);
  EXPECT_EQ(actor->GetTransparency(), 1.0);
  actor->SetTransparency(-1);
  EXPECT_EQ(actor->Vars()->transp, 0.0);
}

TEST_F(ActorAttributesTest, AnimationIndexesCountFromTheThirdSequence) {
  AddSprite("hero", {AnimationOf("walk", {SolidFrame(4, 4), SolidFrame(4, 4)}),
                     AnimationOf("jump", {SolidFrame(4, 4)})});
  Actor* hero = Make("hero", kSpriteActor);
  // The first two places belong to "icon" and "text", so "walk" gets index 0 and "jump" index 1,
  // and the count is 4 - 2 = 2. AnimationNameAt instead takes the place in the full list, where
  // "walk" is at 2.
  for (const char* name : {"icon", "text", "walk", "jump"}) {
    hero->AddAnimation(String(name), String(), 0, 0, 0, 0, 0);
  }
  EXPECT_EQ(hero->AnimationIndex(String("jump")), 1);
  // A reserved sequence gives the same -1 as a name that does not exist, so callers cannot tell
  // the two apart.
  EXPECT_EQ(hero->AnimationIndex(String("icon")), -1);
  EXPECT_EQ(hero->AnimationIndex(String("none")), -1);
  EXPECT_EQ(hero->AnimationCount(), 2);
  EXPECT_STREQ(hero->AnimationNameAt(2).Text(), "walk");
  EXPECT_STREQ(hero->AnimationNameAt(9).Text(), "");
  hero->ChangeAnimation(String("walk"), false);
  EXPECT_EQ(hero->Vars()->nframes, 2);
  EXPECT_EQ(hero->Vars()->animindex, 0);
  // Frame 1 exists in "walk" but not in the one-frame "jump", so the change must bring the index
  // back to 0.
  hero->SetFrame(1);
  hero->ChangeAnimation(String("jump"), true);
  EXPECT_EQ(hero->GetSpriteNode()->GetFrameIndex(), 0) << "clamped to the frames";
  EXPECT_STREQ(hero->GetAnimationName().Text(), "jump");
  // An area actor has no sprite to animate, and AddAnimation reports that by returning false.
  EXPECT_FALSE(Make("box")->AddAnimation(String("walk"), String(), 0, 0, 0, 0, 0));
}

TEST_F(ActorAttributesTest, ViewSizeCentresOnHalvesTruncated) {
  Actor* view = Make("view", kViewActor);
  // Half of 241 is 120.5 and half of 321 is 160.5; both lose the fraction before the sign is
  // applied or after, giving -120 and -160. The path origin moves along with the node.
  view->SetViewSize(241, 321, true);
  EXPECT_EQ(view->GetNode()->GetX(0), -120);
  EXPECT_EQ(view->GetNode()->GetY(0), -160);
  EXPECT_EQ(view->GetPathOriginX(), -120);
  Actor* plain = Make("plain");
  plain->SetViewSize(10, 10, true);
  EXPECT_EQ(plain->GetAreaNode()->GetWidth(), 100) << "only the view";
}

TEST_F(ActorAttributesTest, MassOfASpriteIsItsFramesPixelsBeforeAnyCollisionTest) {
  AddSprite("rock", {AnimationOf("rest", {SolidFrame(3, 2)})});
  Actor* rock = Make("rock", kSpriteActor);
  rock->AddAnimation(String("rest"), String(), 0, 0, 0, 0, 0);
  // A solid 3 x 2 frame has 6 pixels. The mass is asked for first thing, so it cannot depend on a
  // collision test having counted them.
  EXPECT_EQ(rock->GetMass(), 6);
  EXPECT_EQ(Make("region", kWholeRegionActor)->GetMass(), 200 * 200);
  EXPECT_EQ(Make("area")->GetMass(), 100 * 100);
}

// Game data may give an area any size; its width x height is worked out
// wide and held at an int's limits.
TEST_F(ActorAttributesTest, MassOfAnAreaTooLargeForAnIntIsTheLargestInt) {
  Actor* region = Make("region", kWholeRegionActor);
  // The product is 109 times 2^32, so multiplying in 32 bits would wrap to exactly 0 instead of
  // showing up as a large mass.
  region->GetAreaNode()->SetPositionAndSize(0, 0, 65536, 7143424);
  EXPECT_EQ(region->GetMass(), INT32_MAX);
  Actor* area = Make("area");
  // 46341 squared is 2147488281, just above INT32_MAX, and 46340 squared is 2147395600, just below
  // it: the pair pins the limit from both sides.
  area->GetAreaNode()->SetPositionAndSize(0, 0, 46341, 46341);
  EXPECT_EQ(area->GetMass(), INT32_MAX);
  area->GetAreaNode()->SetPositionAndSize(0, 0, 46340, 46340);
  EXPECT_EQ(area->GetMass(), 46340 * 46340);
}

TEST_F(ActorAttributesTest, ChangeParentKeepsTheScreenPlace) {
  Actor* parent = Make("parent");
  parent->SetPosition(50, 30, false);
  Actor* child = Make("child");
  child->SetPosition(70, 50, false);
  // The child has no parent yet, so asking for none gives 1; a completed change gives 3, and a
  // parent that would close a loop is refused with 2.
  EXPECT_EQ(child->ChangeParent(nullptr), 1);
  EXPECT_EQ(child->ChangeParent(parent), 3);
  EXPECT_EQ(child->GetParent(), parent);
  // The child stood at (70, 50) and the parent at (50, 30), so the position relative to the parent
  // becomes (20, 20) while xscreen stays 70.
  EXPECT_EQ(child->GetNode()->GetX(0), 20);
  EXPECT_EQ(child->Vars()->y, 20);
  EXPECT_EQ(child->Vars()->xscreen, 70);
  EXPECT_EQ(child->GetPathOriginX(), 20);
  EXPECT_EQ(parent->ChangeParent(child), 2) << "a parent inside the node's subtree";
}

TEST_F(ActorAttributesTest, PreviousPositionAndFrameAreSavedAndRestored) {
  AddSprite("hero", {AnimationOf("walk", {SolidFrame(4, 4), SolidFrame(4, 4)})});
  Actor* hero = Make("hero", kSpriteActor);
  hero->AddAnimation(String("walk"), String(), 0, 0, 0, 0, 0);
  EXPECT_FALSE(hero->HasSavedPosition());
  hero->SetPosition(5, 6, false);
  hero->SetFrame(1);
  hero->SavePreviousPosition();
  EXPECT_EQ(hero->GetSavedFrame(), 1);
  hero->SetPosition(50, 60, false);
  hero->RestorePreviousPosition();
  EXPECT_EQ(hero->GetNode()->GetX(0), 5);
  EXPECT_EQ(hero->Vars()->y, 6);
}

TEST_F(ActorAttributesTest, ShorterTextsKeepTheBoxAndLongerOnesReplaceIt) {
  AddFont("letters");
  Actor* label = Make("label");
  label->SetTextDisplay(
      label->CreateTextDisplay(String("ABCD"), 0, 0, 1, 255, 255, 255, String("letters"), 3, 4));
  TextDisplay* first = label->GetTextDisplay();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(label->IsCollisionEnabled()) << "a text does not collide";
  // Each glyph advances 10 pixels, so four letters make 40 and the seven below make 70.
  EXPECT_EQ(label->GetWidth(), 40);
  label->SetText(String("AB"));
  EXPECT_EQ(label->GetTextDisplay(), first);
  EXPECT_STREQ(label->Vars()->text, "AB");
  EXPECT_STREQ(label->GetText().Text(), "ABCD") << "the text it was made with";
  // The display may be replaced here, so "first" must not be used from this point on. The new
  // display has to carry over the font values of the old one.
  label->SetText(String("ABCDEFG"));
  ASSERT_NE(label->GetTextDisplay(), nullptr);
  EXPECT_EQ(label->GetTextDisplay()->GetFontValue1(), 3);
  EXPECT_EQ(label->GetWidth(), 70);
  const std::string longText(300, 'A');
  label->SetText(String(longText.c_str()));
  EXPECT_STREQ(label->Vars()->text, "ABCDEFG") << "too long for the block";
  label->SetTextDisplay(nullptr);
  EXPECT_TRUE(label->IsCollisionEnabled());
}

TEST_F(ActorAttributesTest, TilingNeedsASpriteNodeAndSwitchesCollision) {
  Actor* box = Make("box");
  // An area actor has no sprite node, so the mode is ignored and reads back as 0.
  box->SetTiling(3);
  EXPECT_EQ(box->GetTiling(), 0);
  AddSprite("floor", {AnimationOf("tile", {SolidFrame(4, 4)})});
  Actor* floor = Make("floor", kSpriteActor);
  floor->AddAnimation(String("tile"), String(), 0, 0, 0, 0, 0);
  floor->SetTiling(1);
  EXPECT_EQ(floor->GetTiling(), 1);
  EXPECT_FALSE(floor->IsCollisionEnabled());
}

TEST_F(ActorAttributesTest, AnimationDirectionStates) {
  Actor* actor = Make("box");
  actor->ChangeAnimationDirection(kBackward);
  EXPECT_FALSE(actor->IsAnimationForward());
  actor->ChangeAnimationDirection(kStopped);
  EXPECT_EQ(actor->GetAnimationPlay(), 0);
  // An unknown direction must leave the stopped state alone; forward play then reads back as -1,
  // not as a positive number.
  actor->ChangeAnimationDirection(99);
  EXPECT_EQ(actor->GetAnimationPlay(), 0);
  actor->ChangeAnimationDirection(kForward);
  EXPECT_EQ(actor->GetAnimationPlay(), -1);
  EXPECT_TRUE(actor->IsAnimationForward());
}

}  // namespace
