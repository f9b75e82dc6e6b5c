// The actions: every action kind run from a record of a written table, the
// target rule and its variants, and the edge cases of the engine functions
// that scripts call directly.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/executor.h"
#include "engine/registries.h"
#include "tests/engine/event_fixture.h"
#include "tests/engine/game_harness.h"
#include "tools/actor_writer.h"
#include "tools/game_writer.h"
#include "tools/resource_writer.h"
#include "tools/sprite_writer.h"

namespace {

using ActionsTest = EventFixture;

// Runs the records by pressing keys 1, 2, ... on the actor: record i is
// filed under key i + 1.
std::vector<ActionRecordSpec> OnKeys(std::vector<ActionRecordSpec> records) {
  // Whatever event a record came with is overwritten here, so a record that needs another trigger
  // has to be filed with When or Runs instead. Four records end up on keys 1 to 4.
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].event = OnKeyDown(static_cast<int32_t>(i + 1));
  }
  return records;
}

// The keys build on one another: each press starts from the animation state that the press before
// it left on the same actor.
TEST_F(ActionsTest, AnimationStatesAndDirections) {
  LoadTable("hero", OnKeys({ChangeAnimationDirectionAction("Event Actor", kStopped),
                            ChangeAnimationDirectionAction("Event Actor", kBackward),
                            ChangeAnimationAction("Event Actor", "walk", kForward),
                            ChangeAnimationAction("Event Actor", "walk", Actions::kCustom)}));
  Actor* hero = MakeArea("hero", 0, 0);
  hero->OnKeyDown(1, 0);
  EXPECT_EQ(hero->GetAnimationPlay(), 0);
  hero->OnKeyDown(2, 0);
  EXPECT_EQ(hero->GetAnimationPlay(), -1);
  EXPECT_FALSE(hero->IsAnimationForward());
  hero->OnKeyDown(3, 0);
  EXPECT_TRUE(hero->IsAnimationForward());
  // Key 3 left the animation playing forward. With the state put to 0 by hand, the 0 expected
  // after key 4 shows that the refused record did not start it again.
  hero->SetAnimationPlay(0);
  hero->OnKeyDown(4, 0);
  EXPECT_EQ(hero->GetAnimationPlay(), 0) << "CUSTOM is refused";
}

// The two functions treat the same target name differently: changing the animation by name returns
// 0 for the collide actor, while changing only the direction returns 1 and stops it.
TEST_F(ActionsTest, ChangeAnimationHasNoCollideActorStep) {
  LoadTable("hero", {});
  Actor* hero = MakeArea("hero", 0, 0);
  Actor* wall = MakeArea("wall", 0, 0);
  // Both results start at -1, which neither call is expected to return, so a body that never ran
  // cannot pass for a refusal.
  int animation = -1;
  int direction = -1;
  InAction(hero, wall, [&] {
    animation = Actions::ChangeAnimation("Collide Actor", "walk", kStopped);
    direction = Actions::ChangeAnimationDirection("Collide Actor", kStopped);
  });
  EXPECT_EQ(animation, 0);
  EXPECT_EQ(direction, 1);
  EXPECT_EQ(wall->GetAnimationPlay(), 0) << "the direction reached the collide actor";
}

// One actor takes ten records in key order. Several checks depend on the state left by the key
// before, so the presses cannot be reordered freely.
TEST_F(ActionsTest, StateActionsOnTheirTargets) {
  LoadTable(
      "hero",
      OnKeys({CollisionStateAction("Event Actor", 0), ChangeTransparencyAction("Event Actor", 0.5),
              VisibilityStateAction("hero", 2), FollowMouseAction("Event Actor", 1),
              FollowMouseAction("Event Actor", 4), ChangeZDepthAction("Event Actor", 30000),
              EventEnableAction("Event Actor", kEventDrawActor, false),
              EventEnableAction("Event Actor", kEventDrawActor, true),
              EventEnableAction("Event Actor", 4096 | 8192, false),
              ChangeCursorAction("Event Actor", "hand.bmp", 2, 3, 4, 5)}));
  Actor* hero = MakeArea("hero", 0, 0);
  hero->OnKeyDown(1, 0);
  EXPECT_FALSE(hero->IsCollisionEnabled());
  hero->OnKeyDown(2, 0);
  EXPECT_NEAR(hero->GetTransparency(), 0.5, 0.01);
  hero->OnKeyDown(3, 0);
  EXPECT_EQ(hero->GetNode()->GetVisible(0), 2);
  hero->OnKeyDown(4, 0);
  EXPECT_EQ(hero->GetFollowMode(), 1);
  hero->OnKeyDown(5, 0);
  // The 1 is still the mode set by key 4: a refused axis leaves the earlier mode standing instead
  // of clearing it.
  EXPECT_EQ(hero->GetFollowMode(), 1) << "axis 4 is refused";
  hero->OnKeyDown(6, 0);
  EXPECT_EQ(hero->GetNode()->GetDepth(), 30000);
  hero->OnKeyDown(7, 0);
  EXPECT_EQ(hero->EnabledEvents() & kEventDrawActor, 0u);
  hero->OnKeyDown(8, 0);
  EXPECT_NE(hero->EnabledEvents() & kEventDrawActor, 0u);
  hero->OnKeyDown(9, 0);
  // Key 7 cleared the draw bit and key 8 set it again, so the mask is full before key 9. 4096 |
  // 8192 has two bits set, and the whole request is dropped: neither bit is cleared.
  EXPECT_EQ(hero->EnabledEvents(), 0xFFFFFFFFu) << "a combination of bits is refused";
  hero->OnKeyDown(10, 0);
  EXPECT_STREQ(hero->GetCursorSpec().spriteName.Text(), "hand.bmp");
  // The four numbers of the record, 2, 3, 4 and 5, are kept in order, so checking the first and
  // the last is enough to notice a shift.
  EXPECT_EQ(hero->GetCursorSpec().values[0], 2);
  EXPECT_EQ(hero->GetCursorSpec().values[3], 5);
}

TEST_F(ActionsTest, PositionActions) {
  LoadTable("hero", OnKeys({MoveToAction("Event Actor", 100, 20, 4),
                            ToAnteriorPositionAction("Event Actor"),
                            ChangeParentAction("Event Actor", "wall"),
                            ChangePathAction("Event Actor", "no such path", 0),
                            ChangePathAction("Event Actor", "no such path", 3)}));
  Actor* hero = MakeArea("hero", 10, 20);
  Actor* wall = MakeArea("wall", 50, 50);
  hero->OnKeyDown(1, 0);
  EXPECT_TRUE(hero->IsMovingTo());
  // The way from (10, 20) to (100, 20) is purely horizontal, so the whole speed of 4 goes into x
  // and none into y.
  EXPECT_DOUBLE_EQ(hero->Vars()->xvelocity, 4.0);
  EXPECT_DOUBLE_EQ(hero->Vars()->yvelocity, 0.0);
  // This has to come before SetPosition: it stores (10, 20), the place that key 2 returns to. No
  // tick has run since key 1, so the move has not yet carried the actor away.
  hero->SavePreviousPosition();
  hero->SetPosition(30, 40, false);
  hero->OnKeyDown(2, 0);
  EXPECT_DOUBLE_EQ(hero->Vars()->x, 10.0);
  EXPECT_DOUBLE_EQ(hero->Vars()->y, 20.0);
  hero->OnKeyDown(3, 0);
  EXPECT_EQ(hero->GetParent(), wall);
  // An origin of -1, -1 serves as a marker: if it is gone after the key press, the action wrote a
  // new origin.
  hero->SetPathOrigin(-1, -1);
  hero->OnKeyDown(4, 0);
  // A path name that is not found leaves the actor without a path, yet the action still goes
  // through and takes the actor's present place as the origin.
  EXPECT_EQ(hero->GetXPath(), nullptr);
  EXPECT_EQ(hero->GetPathOriginX(), hero->GetNode()->GetX(0)) << "the path starts from here";
  hero->SetPathOrigin(-1, -1);
  // This differs from key 4 only in the axis, so the untouched marker shows that the axis alone
  // stops the action before the origin is written.
  hero->OnKeyDown(5, 0);
  EXPECT_EQ(hero->GetPathOriginX(), -1) << "axis 3 is refused";
}

// A bare name reaches each active actor of that name, whereas a name with a number reaches only
// the one with that clone index.
TEST_F(ActionsTest, TargetsByNameActOnActorsInPlayOnly) {
  LoadTable("boss", {When(OnKeyDown(1), CollisionStateAction("ship", 0)),
                     When(OnKeyDown(2), CollisionStateAction("ship.2", 0)),
                     When(OnKeyDown(3), CollisionStateAction("nobody", 0))});
  Actor* boss = MakeArea("boss", 0, 0);
  Actor* inPlay = MakeArea("ship", 0, 0);
  Actor* resting = MakeArea("ship", 0, 0, 10, 10, false);
  Actor* third = MakeArea("ship", 0, 0);
  // The indexes are given by hand so that "ship.2" picks out exactly one of three actors that
  // share a name.
  third->SetCloneIndex(2);
  inPlay->SetCloneIndex(0);
  resting->SetCloneIndex(1);
  boss->OnKeyDown(1, 0);
  EXPECT_FALSE(inPlay->IsCollisionEnabled());
  EXPECT_TRUE(resting->IsCollisionEnabled());
  EXPECT_FALSE(third->IsCollisionEnabled());
  // Key 1 switched both off. They are switched on again so that the effect of key 2 on one of them
  // can be told from what key 1 left behind.
  third->SetCollisionState(true);
  inPlay->SetCollisionState(true);
  boss->OnKeyDown(2, 0);
  EXPECT_FALSE(third->IsCollisionEnabled());
  EXPECT_TRUE(inPlay->IsCollisionEnabled());
  // Outside any action nothing is the event actor.
  EXPECT_EQ(Actions::CollisionState("Event Actor", 0), 0);
  // The return value tells whether a target was found: 0 for a role nobody holds, an unknown name
  // or a null name, and 1 once a ship in play was reached.
  EXPECT_EQ(Actions::CollisionState("Collide Actor", 0), 0);
  EXPECT_EQ(Actions::CollisionState("nobody", 0), 0);
  EXPECT_EQ(Actions::CollisionState("ship", 0), 1);
  EXPECT_EQ(Actions::CollisionState(nullptr, 0), 0);
}

// Destruction has two stages: the action hides the actor and queues a request, and
// ProcessDeferredRequests deletes it. An actor can therefore destroy itself from its own key
// record without vanishing in the middle of it.
TEST_F(ActionsTest, DestroyActorHidesNowAndDeletesAtTheNextTick) {
  LoadTable("hero", OnKeys({DestroyActorAction("Event Actor"), DestroyActorAction("rock"),
                            DestroyActorAction("tree.4")}));
  LoadTable("rock", {Runs(OnDestroy(), "rock goes")});
  Actor* hero = MakeArea("hero", 0, 0);
  Actor* rock = MakeArea("rock", 0, 0);
  Actor* tree = MakeArea("tree", 0, 0);
  tree->SetCloneIndex(4);
  game_->SetGameMode(true, false);
  // The references are taken while the actors still exist. After the deferred requests have run,
  // the plain pointers dangle, and IsLive on a reference is the way to ask about them.
  const ActorRef rockRef = RefTo(rock);
  const ActorRef treeRef = RefTo(tree);
  const ActorRef heroRef = RefTo(hero);
  hero->OnKeyDown(2, 0);
  EXPECT_EQ(rock->GetNode()->GetVisible(0), 0);
  EXPECT_TRUE(game_->IsLive(rockRef)) << "deleted at the next tick";
  hero->OnKeyDown(3, 0);
  hero->OnKeyDown(2, 0);  // queued twice: deleted once
  // The hero goes last because the other records are run by pressing keys on it.
  hero->OnKeyDown(1, 0);
  game_->ProcessDeferredRequests();
  EXPECT_FALSE(game_->IsLive(rockRef));
  EXPECT_FALSE(game_->IsLive(treeRef));
  EXPECT_FALSE(game_->IsLive(heroRef));
  // A single entry proves that the second request for the rock neither deleted it again nor ran
  // its destroy record twice.
  EXPECT_EQ(scripts_.log, std::vector<std::string>{"rock goes@rock.0"});
}

TEST_F(ActionsTest, DestroyActorSparesTheView) {
  // The view needs the kViewActor type, so it is built directly instead of through MakeArea and
  // entered in made_ by hand.
  Actor* view = new Actor(String("view"), nullptr, kViewActor, 0, 0, false, nullptr);
  made_.push_back(RefTo(view));
  view->Activate();
  LoadTable("view", {When(OnKeyDown(1), DestroyActorAction("Event Actor"))});
  // The result is ignored: the call is made for its effect on the view, whose table was loaded
  // only after the actor itself was made.
  GetEventTable(view);
  game_->SetGameMode(true, false);
  // The count is compared with its own earlier value, so requests that were already waiting do not
  // disturb the test.
  const uint32_t before = game_->PendingRequestCount();
  view->OnKeyDown(1, 0);
  EXPECT_EQ(game_->PendingRequestCount(), before);
  // The call returns 1 even though nothing is queued, so its result alone does not tell that an
  // actor will be deleted.
  EXPECT_EQ(Actions::DestroyActor("view"), 1) << "a name spares its view";
  EXPECT_EQ(game_->PendingRequestCount(), before);
}

TEST_F(ActionsTest, CreateActorPlacesACopyAndAnnouncesIt) {
  LoadTable("hero", OnKeys({CreateActorAction("shot", "", "", "", 5, -5, false),
                            CreateActorAction("shot", "", "", "", 5, -5, true),
                            CreateActorAction("shot", "", "hero", "", 3, 4, false),
                            CreateActorAction("nobody", "", "", "", 0, 0, true)}));
  LoadTable("shot", {Runs(OnCreate(), "created")});
  Actor* hero = MakeArea("hero", 40, 30);
  // The template is out of play. It only supplies what the copies take over, here the depth and
  // the event table.
  Actor* shotTemplate = MakeArea("shot", 0, 0, 10, 10, false);
  // An unusual depth, so that finding it on a shot shows that it was copied from the template.
  shotTemplate->GetNode()->SetDepth(1234);
  game_->SetGameMode(true, false);
  UpdateScene();
  struct Row {
    const char* what;
    int32_t key;
    double x;
    double y;
    Actor* parent;
  };
  // With the hero at (40, 30), an offset of (5, -5) gives (45, 25), and the same numbers marked
  // absolute stay (5, -5). Under a parent, (3, 4) is kept as it is and the hero's place is not
  // added to it.
  const Row rows[] = {
      {"relative to the event actor", 1, 45, 25, nullptr},
      {"absolute", 2, 5, -5, nullptr},
      {"in the parent's coordinates", 3, 3, 4, hero},
  };
  for (const Row& row : rows) {
    // Emptied on each turn, so the check at the end of the loop sees exactly one creation event,
    // that of the new shot.
    scripts_.log.clear();
    const uint32_t before = game_->LiveActorCount();
    hero->OnKeyDown(row.key, 0);
    ASSERT_EQ(game_->LiveActorCount(), before + 1) << row.what;
    Actor* shot = nullptr;
    // The list under this name also holds the template and the shots of earlier rows. The walk
    // runs to the end on purpose: the last entry is taken as the newest copy.
    LinkedListIterator<Actor*> walk(ActorsByName().Find(String("shot")));
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      shot = *walk.Current();
    }
    made_.push_back(RefTo(shot));
    EXPECT_TRUE(shot->IsActive()) << row.what;
    EXPECT_DOUBLE_EQ(shot->Vars()->x, row.x) << row.what;
    EXPECT_DOUBLE_EQ(shot->Vars()->y, row.y) << row.what;
    EXPECT_EQ(shot->GetNode()->GetDepth(), 1234) << row.what;
    // The pointers are compared: a copy shares its template's table and does not get one of its
    // own.
    EXPECT_EQ(shot->GetEventTable(), shotTemplate->GetEventTable()) << row.what;
    if (row.parent != nullptr) {
      EXPECT_EQ(shot->GetParent(), row.parent) << row.what;
    }
    EXPECT_EQ(scripts_.log, std::vector<std::string>{"created@shot.0"}) << row.what;
  }
  const uint32_t before = game_->LiveActorCount();
  hero->OnKeyDown(4, 0);
  EXPECT_EQ(game_->LiveActorCount(), before) << "no template";
  // Without an event actor (global code) a relative place is absolute.
  Actor* made = Actions::CreateActor("shot", "", "", "", 7, 8, 0);
  ASSERT_NE(made, nullptr);
  made_.push_back(RefTo(made));
  EXPECT_DOUBLE_EQ(made->Vars()->x, 7.0);
  // A null name gives no actor at all, just as the unknown name on key 4 added none.
  EXPECT_EQ(Actions::CreateActor(nullptr, "", "", "", 0, 0, 1), nullptr);
}

// Three ships are made and one is out of play, which leaves 2. A name with a number counts only
// that clone, and a name whose actors are all out of play counts as 0, like one that does not
// exist.
TEST_F(ActionsTest, ActorCountCountsActorsInPlay) {
  MakeArea("ship", 0, 0);
  MakeArea("ship", 0, 0, 10, 10, false);
  Actor* last = MakeArea("ship", 0, 0);
  last->SetCloneIndex(7);
  MakeArea("ghost", 0, 0, 10, 10, false);
  EXPECT_EQ(Actions::ActorCount("ship"), 2);
  EXPECT_EQ(Actions::ActorCount("ghost"), 0);
  EXPECT_EQ(Actions::ActorCount("ship.7"), 1);
  EXPECT_EQ(Actions::ActorCount("nobody.1"), 0);
  EXPECT_EQ(Actions::ActorCount("nobody"), 0);
}

TEST_F(ActionsTest, CollisionFreeProbesAndPutsTheActorBack) {
  Actor* hero = MakeArea("hero", 0, 0);
  MakeArea("wall", 100, 100, 20, 20);
  MakeArea("ghost", 200, 200, 20, 20, false);
  const Rect before = hero->GetNode()->GetBounds(0);
  // The wall starts at (100, 100) and is 20 by 20, so (105, 105) lies inside it, while (50, 50) is
  // well clear.
  EXPECT_EQ(Actions::CollisionFree("hero", 105, 105), 0);
  EXPECT_EQ(Actions::CollisionFree("hero", 50, 50), 1);
  EXPECT_EQ(Actions::CollisionFree("hero", 205, 205), 1) << "actors out of play do not count";
  // When no actor can be found to probe with, the place is reported as free, so a 1 does not prove
  // that the named actor exists.
  EXPECT_EQ(Actions::CollisionFree("nobody", 105, 105), 1);
  EXPECT_EQ(Actions::CollisionFree("Collide Actor", 105, 105), 1);
  // The actor is back where it was for every later test of the frame.
  const Rect after = hero->GetNode()->GetBounds(0);
  EXPECT_EQ(after.x0, before.x0);
  EXPECT_EQ(after.y0, before.y0);
  EXPECT_EQ(after.x1, before.x1);
  EXPECT_DOUBLE_EQ(hero->Vars()->x, 0.0);
}

// The door would accept an activation from any actor, so the 0 and the empty log come from the
// missing sender and not from a record that failed to match.
TEST_F(ActionsTest, ActivationNeedsASender) {
  LoadTable("door", {Runs(OnActivationEvent("Any Actor"), "opened")});
  MakeArea("door", 0, 0);
  EXPECT_EQ(Actions::SendActivationEvent("door.0"), 0) << "no event actor sends";
  EXPECT_TRUE(scripts_.log.empty());
}

TEST_F(ActionsTest, ConversionsFromScriptDoublesSaturate) {
  Actor* hero = MakeArea("hero", 0, 0);
  struct Row {
    double depth;
    int32_t expected;
  };
  const Row rows[] = {
      {0.5, 30000},
      {1e12, std::numeric_limits<int32_t>::max()},
      {-1e12, std::numeric_limits<int32_t>::min()},
      {std::nan(""), 0},
  };
  for (const Row& row : rows) {
    // A script gives the depth as a fraction, and 0.5 comes out as 30000. Converting a double
    // outside the int32_t range is undefined in C++, so huge values have to be clamped to the
    // nearest limit and NaN needs a value of its own, 0.
    EXPECT_EQ(Actions::ChangeZDepth("hero", row.depth), 1);
    EXPECT_EQ(hero->GetNode()->GetDepth(), row.expected) << row.depth;
  }
  // Volumes beyond the range play nothing here (no such file) and convert
  // without fault.
  EXPECT_EQ(Actions::PlaySound("no such sound.wav", 1e300, 1, 0), 0);
  EXPECT_EQ(Actions::PlaySound("no such sound.wav", std::nan(""), 1, 0), 0);
  EXPECT_EQ(Actions::PlayMusic(nullptr, 1.0, 1, 0), 0);
}

TEST_F(ActionsTest, SoundAndMusicRecordsReachTheGamesPlayer) {
  // Neither file exists: the records run, and nothing plays.
  LoadTable("hero", OnKeys({PlaySoundAction("missing.wav", 128, 2, -100),
                            PlayMusicAction("missing.mod", 64, 1, 0)}));
  Actor* hero = MakeArea("hero", 0, 0);
  hero->OnKeyDown(1, 0);
  hero->OnKeyDown(2, 0);
  // Two records ran but only one entry is cached: the failed sound takes a place in the cache, and
  // the music file does not.
  EXPECT_EQ(game_->CachedSoundCount(), 1u) << "the failed sound is remembered";
}

TEST_F(ActionsTest, ExitAndLoadGamePushTheirEvents) {
  // The queue is emptied first, since events left from starting up would spoil both the count and
  // the order checked below.
  DrainEvents();
  EXPECT_EQ(Actions::ExitGame(), 1);
  EXPECT_EQ(Actions::LoadGame("other.dat"), 1);
  SDL_Event events[4];
  // The buffer has room for four events although two are expected, so a surplus event would show
  // up in the count. SDL_GETEVENT also removes them, which keeps them from later tests.
  const int count = SDL_PeepEvents(events, 4, SDL_GETEVENT, SDL_ALLEVENTS);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(events[0].type, SDL_QUIT);
  EXPECT_EQ(events[1].type, kReloadEvent);
  EXPECT_STREQ(game_->ReloadPath().Text(), "other.dat");
}

}  // namespace

// ---------------------------------------------------------------------------
// Through a written game

// A sprite entry of one animation whose frames are solid squares.
ResourceEntrySpec SquareSprite(const ResourceStoreBuilder& store, const std::string& name,
                               int32_t id, const std::string& animation, int32_t size, int frames) {
  // The name of the single animation is what the actor records and OnAnimationFinish refer to, so
  // it has to match theirs exactly.
  SpriteSpec sprite;
  sprite.name = name;
  sprite.id = id;
  AnimationSpec shown;
  shown.name = animation;
  shown.id = 1;
  for (int f = 0; f < frames; ++f) {
    ImageSpec image;
    image.width = size;
    image.height = size;
    // The segment's ends are both inclusive: a size of 10 runs from 0 to 9. Green rises by 60 a
    // frame, so frames 0 and 1 differ; from the sixth frame on, 300 would wrap to 44 in the
    // uint8_t.
    LineSpec line;
    line.segments.push_back(
        SolidSegment(0, size - 1, Pixel565(200, static_cast<uint8_t>(f * 60), 0)));
    // The same full-width line is repeated once for each row, which turns it into a square.
    for (int32_t y = 0; y < size; ++y) {
      image.lines.push_back(line);
    }
    shown.frames.push_back(image);
  }
  sprite.animations.push_back(shown);
  ResourceEntrySpec entry;
  entry.name = name;
  entry.type = kWrittenSpriteType;
  // The payload is packed with the image level and string form of the given store, so the entry
  // belongs in that store or in one with the same settings.
  entry.body = SpritePayload(sprite, store.ImageLevel(), store.StringForm());
  entry.packVersion = 23;
  return entry;
}

ActorRecordSpec SpriteRecord(const std::string& name, int32_t x, int32_t y,
                             const std::string& animation, bool createAtStart = true) {
  ActorRecordSpec actor;
  actor.name = name;
  actor.x = x;
  actor.y = y;
  actor.animations = {PlainAnimation(animation)};
  actor.currentAnimation = animation;
  actor.createAtStart = createAtStart ? 1 : 0;
  return actor;
}

// Each test starts from a freshly written program that the harness loads and runs for one tick.
// From then on the tests work through keys, the mouse and ticks, so records run by way of the
// game's own events and not by direct calls.
class PlayedGameTest : public ::testing::Test {
protected:
  static constexpr int32_t kSpace = 32;
  static constexpr int32_t kRight = 275;

  std::vector<uint8_t> Program() {
    ResourceStoreBuilder store("VYRI", "2.1.2");
    store.Add(SquareSprite(store, "hero", 1, "walk", 10, 2));
    store.Add(SquareSprite(store, "rock", 2, "rest", 10, 1));
    store.Add(SquareSprite(store, "shot", 3, "fly", 4, 1));
    GameSpec game;
    game.file.version = 23;
    game.file.frameRate = 30;
    // The shot is the one actor not created at the start, so a shot in play must come from one of
    // the Create Actor records below.
    game.actors = {ViewActorRecord(), SpriteRecord("hero", 20, 40, "walk"),
                   SpriteRecord("rock", 100, 40, "rest"), SpriteRecord("shot", 0, 0, "fly", false)};
    EventTableSpec hero;
    hero.actorName = "hero";
    // Two records answer the same collision with the rock. Destroying it is deferred, so the
    // hero's text can still be set by the second one.
    hero.records = {
        When(OnKeyDown(kSpace), CreateActorAction("shot", "fly", "", "", 12, 3, false)),
        When(OnKeyDown(kRight), MoveToAction("Event Actor", 200, 40, 10)),
        When(OnKeyUp(kRight), ChangeTransparencyAction("Event Actor", 0.25)),
        When(OnCollision("rock", true), DestroyActorAction("Collide Actor")),
        When(OnCollision("rock", true), SetTextAction("Event Actor", "HIT", "no font")),
        When(OnMouseButtonDown(kWrittenLeftButton), ChangeZDepthAction("Event Actor", 600)),
        When(OnAnimationFinish("walk"),
             ChangeAnimationDirectionAction("Event Actor", kWrittenStopped)),
    };
    EventTableSpec rock;
    rock.actorName = "rock";
    // The absolute place (150, 150) tells this shot apart from those of the space key, which
    // appear beside the hero.
    rock.records = {When(OnDestroy(), CreateActorAction("shot", "fly", "", "", 150, 150, true))};
    EventTableSpec shot;
    shot.actorName = "shot";
    // Changing the visibility leaves a trace on the shot itself, by which a test can see that its
    // creation record ran.
    shot.records = {When(OnCreate(), VisibilityStateAction("Event Actor", kWrittenNotDrawn))};
    game.eventTables = {hero, rock, shot};
    return GameProgramBytes(store, game);
  }

  void SetUp() override {
    // A failed assertion here makes GoogleTest skip the test body, so the tests can use hero_
    // without checking it for null.
    ASSERT_EQ(harness_.StartError(), "");
    ASSERT_TRUE(harness_.Load(Program())) << SDL_GetError();
    hero_ = harness_.Find("hero");
    ASSERT_NE(hero_, nullptr);
    ASSERT_TRUE(hero_->IsActive());
    ASSERT_TRUE(harness_.Tick());
  }

  // ActorsNamed can also return shots that are out of play, so the active ones are picked out
  // before they are counted.
  std::vector<Actor*> ShotsInPlay() const {
    std::vector<Actor*> shots;
    for (Actor* shot : harness_.ActorsNamed("shot")) {
      if (shot->IsActive()) {
        shots.push_back(shot);
      }
    }
    return shots;
  }

  GameHarness harness_{HarnessScripts::kOff};
  // The game owns the hero; this is only a pointer looked up after loading, and it is not deleted
  // here.
  Actor* hero_ = nullptr;
};

TEST_F(PlayedGameTest, KeysCreateActorsWhereTheirCreatorIs) {
  ASSERT_TRUE(harness_.KeyDown(kSpace));
  ASSERT_TRUE(harness_.KeyUp(kSpace));
  const std::vector<Actor*> shots = ShotsInPlay();
  ASSERT_EQ(shots.size(), 1u);
  // The place is compared with where the hero is now instead of fixed numbers; from its starting
  // place (20, 40) it would be (32, 43).
  EXPECT_DOUBLE_EQ(GameHarness::X(shots[0]), GameHarness::X(hero_) + 12);
  EXPECT_DOUBLE_EQ(GameHarness::Y(shots[0]), GameHarness::Y(hero_) + 3);
  // Its own Create Actor records ran.
  EXPECT_EQ(shots[0]->GetNode()->GetVisible(0), 2);
  // Its table is held once for each actor that has it.
  EventTable* table = shots[0]->GetEventTable();
  ASSERT_NE(table, nullptr);
  // The total under the name is used and not the number of shots in play, because a shot out of
  // play holds the table as well.
  EXPECT_EQ(table->ReferenceCount(), static_cast<int32_t>(harness_.CountNamed("shot")));
}

TEST_F(PlayedGameTest, MovingIntoTheRockDestroysItOnceAndItsDestroyEventRuns) {
  ASSERT_TRUE(harness_.KeyDown(kRight));
  EXPECT_TRUE(hero_->IsMovingTo());
  bool gone = false;
  // From x 20 to the rock at x 100 with squares 10 wide, the hero needs about seven or eight steps
  // of 10. Twenty ticks leave room and still end the test if they never meet.
  for (int i = 0; i < 20 && !gone; ++i) {
    ASSERT_TRUE(harness_.Tick());
    gone = harness_.Find("rock") == nullptr;
  }
  ASSERT_TRUE(gone) << "the rock was never destroyed";
  EXPECT_STREQ(hero_->GetText().Text(), "HIT");
  ASSERT_TRUE(harness_.KeyUp(kRight));
  EXPECT_NEAR(hero_->GetTransparency(), 0.25, 0.01);
  // The rock's Destroy Actor record made a shot at its absolute place.
  const std::vector<Actor*> shots = ShotsInPlay();
  // Exactly one shot means that the rock's destroy event ran once, even if the collision was
  // noticed in more than one frame.
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_DOUBLE_EQ(GameHarness::X(shots[0]), 150.0);
  // A destroyed actor is never made again from its record.
  ASSERT_TRUE(harness_.Tick(3));
  EXPECT_EQ(harness_.Find("rock"), nullptr);
}

TEST_F(PlayedGameTest, TheStylusAndTheEndOfAnAnimationReachTheirRecords) {
  // Both squares of the walk are 10 pixels wide, and an offset of 5 from the hero's position is
  // meant to land the click on it.
  const int32_t x = static_cast<int32_t>(GameHarness::X(hero_)) + 5;
  const int32_t y = static_cast<int32_t>(GameHarness::Y(hero_)) + 5;
  ASSERT_TRUE(harness_.MouseDown(x, y));
  ASSERT_TRUE(harness_.MouseUp(x, y));
  EXPECT_EQ(hero_->GetNode()->GetDepth(), 600);
  // The walk animation ends within a few frames and stops the hero.
  for (int i = 0; i < 60 && hero_->GetAnimationPlay() != 0; ++i) {
    ASSERT_TRUE(harness_.Tick());
  }
  EXPECT_EQ(hero_->GetAnimationPlay(), 0);
}

TEST_F(PlayedGameTest, AShotPutInPlayFromItsRecordHoldsItsTableOnce) {
  // With no shot of the game left, the next one is put in play straight
  // from its record, which the loading attached to its table already.
  for (Actor* shot : harness_.ActorsNamed("shot")) {
    delete shot;
  }
  ASSERT_EQ(harness_.CountNamed("shot"), 0u);
  ASSERT_TRUE(harness_.KeyDown(kSpace));
  const std::vector<Actor*> shots = ShotsInPlay();
  ASSERT_EQ(shots.size(), 1u);
  // Attaching the table a second time on creation would give 2 here, and the table would then
  // outlive the shot deleted below.
  EXPECT_EQ(shots[0]->GetEventTable()->ReferenceCount(), 1);
  // It goes with its table once it goes, so a reload starts afresh.
  delete shots[0];
  // The shot was the only holder, so deleting it brings the count from 1 to 0 and the registry no
  // longer finds the table.
  EXPECT_EQ(GetEventTableRegistry().Find(String("shot")), nullptr);
}
