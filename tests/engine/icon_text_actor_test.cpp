// The actors made for records of the game data: the two built-in
// animations they carry, the view they become, and how they answer the
// stylus while the game is edited.
#include <gtest/gtest.h>

#include <string>

#include "engine/actor.h"
#include "engine/game.h"
#include "engine/icon_text_actor.h"
#include "sprite/sprite_resource.h"
#include "tests/engine/actor_fixture.h"

namespace {

// Makes actors through the inherited NewRecordActor and checks what comes out: a sprite gets two
// extra animations on top of its own, the view flag overrides the kind passed in, and a canvas
// handled by the mouse never becomes the resize target. Each test builds its own actor; the last
// one also reads and sets the resize target held by the shared game_.
class IconTextActorFixture : public ActorFixture {};

TEST_F(IconTextActorFixture, RecordActorsCarryTheBuiltInIconAndText) {
  AddSprite("hero", {AnimationOf("walk", {SolidFrame(4, 4)})});
  Actor* hero = NewRecordActor(String("hero"), nullptr, false, kSpriteActor, 0, 0);
  // A null actor also casts to null, so this assertion stops the test before hero is dereferenced.
  ASSERT_NE(dynamic_cast<IconTextActor*>(hero), nullptr);
  EXPECT_TRUE(hero->IsTemplate());
  EXPECT_FALSE(hero->IsEditorOnly());
  const struct {
    const char* name;
    const char* file;
  } kBuiltIns[] = {{"icon", "quoriconActor.gif"}, {"text", "quoriconText.bmp"}};
  for (const auto& builtIn : kBuiltIns) {
    EXPECT_TRUE(hero->HasAnimation(String(builtIn.name))) << builtIn.name;
    SpriteAnimation* animation = hero->GetSpriteResource()->FindAnimation(String(builtIn.name));
    ASSERT_NE(animation, nullptr) << builtIn.name;
    EXPECT_STREQ(animation->GetFileName().Text(), builtIn.file) << builtIn.name;
    EXPECT_EQ(animation->GetAttribute(0), 1) << builtIn.name;
    EXPECT_EQ(animation->GetAttribute(1), 1) << builtIn.name;
    EXPECT_EQ(animation->GetAttribute(2), -1) << builtIn.name;
    EXPECT_EQ(animation->GetAttribute(3), -1) << builtIn.name;
  }
  EXPECT_EQ(hero->AnimationCount(), 0) << "the built-ins are not the actor's own";
  ASSERT_NE(hero->GetSpriteNode(), nullptr) << "the sprite node exists from the start";
  EXPECT_STREQ(hero->GetSpriteNode()->GetAnimation()->GetName().Text(), "walk")
      << "the resource's own first animation shows";
  EXPECT_EQ(hero->GetPathOriginX(), 0);

  Actor* area = NewRecordActor(String("zone"), nullptr, false, kAreaActor, 0, 0);
  EXPECT_FALSE(area->HasAnimation(String("icon"))) << "only sprites take animations";
}

TEST_F(IconTextActorFixture, AViewRecordIsAViewWhateverItsKind) {
  // The third argument is what makes this a view: kCanvasActor is passed as the kind, yet GetKind
  // answers kViewActor.
  Actor* view = NewRecordActor(String("view"), nullptr, true, kCanvasActor, 4, 4);
  EXPECT_EQ(view->GetKind(), kViewActor);
  EXPECT_TRUE(view->IsView());
}

TEST_F(IconTextActorFixture, WhileEditedEveryTemplateDragsAndShowsItsCursor) {
  Actor* zone = NewRecordActor(String("zone"), nullptr, false, kCanvasActor, 40, 40);
  zone->SetCursor(String("hand.bmp"), 0, 0, 0, 0);
  // A corner of a canvas would make it the resize target; a template drags.
  EXPECT_EQ(zone->OnMouseButtonDown(0, 0, 1), 1);
  EXPECT_EQ(game_->ResizeTarget(), nullptr);
  EXPECT_EQ(zone->GetCursor(), &zone->GetCursorSpec()) << "even with values of 0";
  EXPECT_EQ(zone->GetTooltip(), nullptr);
  // The press left no resize target, so one is set by hand; otherwise the null check after the
  // release would hold even if OnMouseButtonUp cleared nothing.
  game_->SetResizeTarget(zone);
  zone->OnMouseButtonUp(0, 0, 1);
  EXPECT_EQ(game_->ResizeTarget(), nullptr);
}

}  // namespace
