// Actors: their data as construction leaves it, clone numbering, cloning,
// and destruction taking the actor out of everything that could still
// reach it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/actor.h"
#include "engine/deferred_requests.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "engine/registries.h"
#include "engine/sequences.h"
#include "script/address_space.h"
#include "sprite/nodes.h"
#include "tests/engine/actor_fixture.h"

namespace {

// Makes actors through the fixture, changes them through their own methods or the game's, and then
// reads back the blocks, counters, registries and nodes. The tests start in edit mode, and those
// that need play switch with SetGameMode(true, false), which changes how clones are numbered and
// what a deletion does to children. Counters and name lists are shared by the actors of one name,
// so the order of Make and delete within a test decides the numbers it expects.
class ActorTest : public ActorFixture {};

TEST_F(ActorTest, NewBlockShowsItsNameAndTheUncomputedMarkers) {
  Actor* ship = Make("ship");
  const stActorVars* vars = ship->Vars();
  ASSERT_NE(vars, nullptr);
  // Compared without a tolerance: the marker has to be this very double, and a value that had
  // passed through a float would no longer match.
  EXPECT_EQ(vars->angle, -1.12345);
  EXPECT_EQ(vars->animindex, -1);
  EXPECT_STREQ(vars->name, "ship");
  EXPECT_STREQ(vars->clonename, "ship.0");
  EXPECT_EQ(vars->cloneindex, 0);
  // Compares every byte of the two blocks, not just the named fields, so a fresh actor shows no
  // difference between its current and previous state.
  EXPECT_EQ(std::memcmp(ship->Vars(), ship->PreviousVars(), ActorVarsSize()), 0);
  EXPECT_TRUE(ship->IsCollisionEnabled());
  EXPECT_TRUE(ship->CreatesAtStart());
  EXPECT_FALSE(ship->IsActive());
  EXPECT_EQ(ship->GetFollowMode(), kFollowNone);
  EXPECT_EQ(ship->GetAnimationPlay(), -1);
  EXPECT_EQ(ship->EnabledEvents(), 0xFFFFFFFFu);
}

TEST_F(ActorTest, LongNamesAreCutInTheBlockButKeptWhole) {
  const std::string name(40, 'n');
  Actor* actor = Make(name);
  // The name of 40 letters loses 8 of them in the block. The clone name is 42 characters long with
  // ".0", so its field, which holds 41, loses just the final digit.
  EXPECT_EQ(std::strlen(actor->Vars()->name), 32u);
  EXPECT_EQ(std::strlen(actor->Vars()->clonename), 41u);
  EXPECT_STREQ(actor->GetName().Text(), name.c_str());
  EXPECT_STREQ(actor->GetCloneName().Text(), (name + ".0").c_str());
  // The lookup has to use the uncut clone name; the 41 characters in the block end in a dot and
  // would not match it.
  EXPECT_NE(game_->GetActor(String((name + ".0").c_str()), false, false, false), nullptr);
}

TEST_F(ActorTest, CloneIndexesCountUpAndFallBackOutsideGameMode) {
  Actor* first = Make("ship");
  Actor* second = Make("ship");
  Actor* third = Make("ship");
  EXPECT_STREQ(first->GetCloneName().Text(), "ship.0");
  EXPECT_STREQ(second->GetCloneName().Text(), "ship.1");
  EXPECT_STREQ(third->GetCloneName().Text(), "ship.2");
  delete third;
  // The counter holds the highest index in use, not the next free one. With indexes 0 and 1 left
  // it reads 1, and the next ship gets 2 again.
  EXPECT_EQ(*CloneCounters().Find(String("ship")), 1);
  Actor* again = Make("ship");
  EXPECT_EQ(again->GetCloneIndex(), 2);
  delete again;
  delete second;
  delete first;
  // The entry goes with the last actor of the name. Had it stayed behind at 0, the next ship would
  // be numbered 1 instead of 0.
  EXPECT_EQ(CloneCounters().Find(String("ship")), nullptr);
  EXPECT_EQ(Make("ship")->GetCloneIndex(), 0);
}

// Outside game mode a deletion sets the name's counter to the highest clone
// index left, whatever the order of the deletions, and finds it without a
// walk of the name's actors: a crowd of one name goes in time that grows
// with its size.
TEST_F(ActorTest, DeletionsSetTheCounterToTheHighestIndexLeftWithoutWalkingTheName) {
  constexpr int32_t kShips = 1200;
  struct Order {
    const char* name;
    int32_t (*index)(int32_t step);  // the clone index deleted at that step
  };
  const Order orders[] = {
      {"first made first", [](int32_t step) { return step; }},
      {"last made first", [](int32_t step) { return kShips - 1 - step; }},
      {"from the middle out",
       [](int32_t step) {
         // Even steps go up from the middle and odd steps go down: 600, 599, 601, 598 and so on,
         // ending with 1199 and 0. Each index comes up exactly once, so no ship is deleted twice.
         return step % 2 == 0 ? kShips / 2 + step / 2 : kShips / 2 - 1 - step / 2;
       }},
  };
  for (const Order& order : orders) {
    std::vector<Actor*> ships;
    for (int32_t i = 0; i < kShips; ++i) {
      ships.push_back(Make("ship"));
    }
    ASSERT_EQ(ships.back()->GetCloneIndex(), kShips - 1) << order.name;
    // A plain model of the indexes still in use. The set is ordered, so its last element is the
    // value the counter should have after each deletion.
    std::set<int32_t> left;
    for (int32_t i = 0; i < kShips; ++i) {
      left.insert(i);
    }
    // The step count keeps running across the orders, so each one is measured as a difference from
    // its own start.
    const uint64_t stepsBefore = CloneIndexSearchSteps();
    for (int32_t step = 0; step < kShips; ++step) {
      const int32_t index = order.index(step);
      delete ships[static_cast<size_t>(index)];
      left.erase(index);
      const int32_t* counter = CloneCounters().Find(String("ship"));
      if (left.empty()) {
        EXPECT_EQ(counter, nullptr) << order.name;
      } else if (counter == nullptr || *counter != *left.rbegin()) {
        ADD_FAILURE() << order.name << ": step " << step;
        // Stops at the first mismatch, so one wrong counter does not report a failure for each of
        // the remaining steps.
        break;
      }
    }
    // Allows two search steps per deletion, 2400 in all. Walking the ships that are left at each
    // deletion would take about 1200 * 1199 / 2, or 719400.
    EXPECT_LE(CloneIndexSearchSteps() - stepsBefore, 2u * kShips) << order.name;
  }
  // An index a copy took over counts as its own.
  Actor* first = Make("ship");
  // This one gets index 1. Deleting it after the first has moved to 7 must leave the counter at 7,
  // although only index 0 was ever handed out to the first by counting.
  Actor* second = Make("ship");
  first->SetCloneIndex(7);
  delete second;
  EXPECT_EQ(*CloneCounters().Find(String("ship")), 7);
  // Lowering the index does not touch the counter, which still reads 7, so the third ship becomes
  // 8. Deleting that ship looks for the highest index left and finds 3.
  first->SetCloneIndex(3);
  Actor* third = Make("ship");
  EXPECT_EQ(third->GetCloneIndex(), 8) << "the counter stays until a deletion";
  delete third;
  EXPECT_EQ(*CloneCounters().Find(String("ship")), 3);
}

TEST_F(ActorTest, GameModeActorsStartAtCloneIndexZero) {
  // Takes index 0 in edit mode, so counting on would give the next ship 1. The ship made in game
  // mode still has to start at 0.
  Make("ship");
  game_->SetGameMode(true, false);
  Actor* running = Make("ship");
  EXPECT_EQ(running->GetCloneIndex(), 0);
  EXPECT_STREQ(running->Vars()->clonename, "ship.0");
}

// Scripts may write the name fields of a block; the registries go by the
// engine's own copies.
TEST_F(ActorTest, ScriptWritesToTheIdentityFieldsChangeNothing) {
  Actor* ship = Make("ship");
  // Keeps the list for "ship" in being after the first one is deleted, so the count of 1 below
  // shows that a single entry was taken out and not the whole list.
  Make("ship");
  std::strcpy(ship->Vars()->name, "boat");
  std::strcpy(ship->Vars()->clonename, "boat.7");
  ship->Vars()->cloneindex = 7;
  EXPECT_EQ(game_->FindActorByCloneIndex(String("ship"), 0), ship);
  EXPECT_EQ(game_->GetActor(String("ship.0"), false, false, false), ship);
  EXPECT_EQ(game_->GetActor(String("boat.7"), false, false, false), nullptr);
  // The destructor must look up the engine's own name. Going by the "boat" in the block, it would
  // miss the list for "ship" and leave a dangling pointer there.
  delete ship;
  ASSERT_NE(ActorsByName().Find(String("ship")), nullptr);
  EXPECT_EQ(ActorsByName().Find(String("ship"))->Count(), 1u) << "the freed actor left its list";
  EXPECT_EQ(ActorsByName().Find(String("boat")), nullptr);
}

TEST_F(ActorTest, DestructionPurgesEveryRegistryWhateverTheActorsState) {
  game_->SetGameMode(true, false);
  Actor* doomed = Make("doomed");
  Actor* other = Make("other");
  ASSERT_FALSE(doomed->IsActive());
  game_->AddToCollisionSet(doomed);
  // Stays in the collision set, so the count of 1 after the deletion shows that the purge takes
  // out the dead actor alone.
  game_->AddToCollisionSet(other);
  game_->MarkCollisionPair(ActorPair{doomed, other});
  // Contacts are stored by ordered pair, so the actor is entered once on each side and both
  // entries have to go.
  GetContactSet().Insert(CollisionPair{doomed, other}, 1);
  GetContactSet().Insert(CollisionPair{other, doomed}, 1);
  // The three requests name the doomed actor on one side, on the other and on both. A request that
  // the surviving actor takes part in is dropped as well, since carrying it out would reach freed
  // memory.
  game_->QueueRequest(doomed, other, 5, 6);
  game_->QueueRequest(other, doomed, 7, 8);
  game_->QueueRequest(doomed, doomed, kRequestDelete, kRequestDelete);
  delete doomed;
  EXPECT_EQ(game_->CollisionSetCount(), 1u);
  EXPECT_EQ(GetContactSet().Count(), 0u);
  EXPECT_EQ(game_->PendingRequestCount(), 0u);
  // A new actor, perhaps at the same address, inherits none of it.
  Actor* newcomer = Make("doomed");
  EXPECT_FALSE(game_->InCollisionSet(newcomer));
  EXPECT_FALSE(game_->HasCollisionPair(ActorPair{other, newcomer}));
  EXPECT_EQ(GetContactSet().Find(CollisionPair{newcomer, other}), nullptr);
}

TEST_F(ActorTest, ChildrenOfADeletedActorMoveUnderTheAxisAndStayDrawn) {
  for (bool gameMode : {false, true}) {
    SCOPED_TRACE(gameMode ? "game mode" : "edit mode");
    game_->SetGameMode(gameMode, false);
    Actor* parent = Make("parent");
    parent->SetPosition(50, 30, false);
    // An actor that is not in play, as a hidden template would be.
    Actor* child = Make("child", kAreaActor, parent);
    child->SetPosition(10, 10, false);
    child->SetPathOrigin(10, 10);
    delete parent;
    // The child's node hung under the parent's node, so it has to be moved to another place in the
    // tree before the parent's node goes.
    ASSERT_TRUE(NodeInTree(child->GetNode()));
    EXPECT_EQ(child->GetParent(), nullptr) << "the axis of this fixture is none";
    // The parent's place is added to the child's own: 50 + 10 gives 60 across and 30 + 10 gives 40
    // down. The path origin started at the same (10, 10) and has to shift by the same amount, or
    // the child would jump when it next follows its path.
    if (gameMode) {
      // It keeps its place on the screen, and the block and path origin
      // follow it into the new coordinates.
      EXPECT_EQ(child->GetNode()->GetX(0), 60);
      EXPECT_EQ(child->Vars()->x, 60);
      EXPECT_EQ(child->Vars()->y, 40);
      EXPECT_EQ(child->GetPathOriginX(), 60);
      EXPECT_EQ(child->GetPathOriginY(), 40);
    }
    // Removes the child by hand so that the second round starts without any actor of either name.
    delete child;
  }
}

TEST_F(ActorTest, DeletingTheViewLeavesTheGameWithoutOne) {
  Actor* view = Make("view", kViewActor);
  EXPECT_TRUE(view->IsView());
  EXPECT_EQ(game_->GetViewActor(), view);
  EXPECT_EQ(view->GetAreaNode()->GetWidth(), 240);
  // Half of the width of 240 to the left, so the view is centred on the point it stands at.
  EXPECT_EQ(view->GetAreaNode()->GetX(0), -120);
  // Gives the game a second pointer to the view, which the deletion has to clear along with the
  // view actor itself.
  game_->SetResizeTarget(view);
  game_->SetGameMode(true, false);
  Actor* mover = Make("mover");
  mover->Activate();
  delete view;
  EXPECT_EQ(game_->GetViewActor(), nullptr);
  EXPECT_EQ(game_->ResizeTarget(), nullptr);
  // The frame tick and the visibility check skip their view work.
  EXPECT_TRUE(Dispatch(UserEvent(kFrameTickEvent)));
  // Without a view there is nothing to be out of, so the tick must not delete the mover for having
  // left it.
  EXPECT_TRUE(game_->IsLive(RefTo(mover)));
}

TEST_F(ActorTest, RegionAreasAreSetUpForEditing) {
  Actor* region = Make("region", kWholeRegionActor);
  AreaNode* area = region->GetAreaNode();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->GetWidth(), 200);
  EXPECT_EQ(area->GetDepth(), 60500);
  EXPECT_TRUE(area->IsWholeArea());
  EXPECT_TRUE(area->HasRectangleCollision());
  EXPECT_EQ(area->GetBorderTolerance(), 3);
  ASSERT_NE(region->GetCursor(), nullptr);
  EXPECT_STREQ(region->GetCursor()->spriteName.Text(), "quorcursorMao.bmp");
  EXPECT_EQ(region->GetCursor()->values[2], 7);
  // Both kinds are regions, but only the whole region is marked as a whole area; the flag depends
  // on the kind of actor.
  EXPECT_FALSE(Make("border", kBorderRegionActor)->GetAreaNode()->IsWholeArea());
  game_->SetGameMode(true, false);
  EXPECT_EQ(region->GetCursor(), nullptr) << "no region cursor in game mode";
  EXPECT_EQ(Make("plain")->GetCursor(), nullptr) << "no cursor image set";
}

TEST_F(ActorTest, CanvasActorsShareTheirCanvasUntilTheLastGoes) {
  Actor* first = Make("board", kCanvasActor, nullptr, 30, 20);
  CanvasResource* canvas = first->GetCanvasResource();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->GetWidth(), 30);
  // Reads the last pixel of a canvas of 30 by 20, which shows that the pixels cover the full size.
  // A new canvas is black with an alpha of 1, not 0.
  const Color pixel = canvas->GetPixels().PixelAt(29, 19);
  EXPECT_EQ(pixel.alpha, 1);
  EXPECT_EQ(pixel.red, 0);
  // The canvas is found by the actor's name, so the size of 5 by 5 asked for here is ignored and
  // the existing one of 30 by 20 is shared.
  Actor* second = Make("board", kCanvasActor, nullptr, 5, 5);
  EXPECT_EQ(second->GetCanvasResource(), canvas);
  EXPECT_EQ(canvas->GetUseCount(), 2u);
  // Canvases are centred in the view when made.
  EXPECT_EQ(first->GetNode()->GetX(0), 120 - 15);
  delete first;
  // The use count drops from 2 to 1 with the first actor and the canvas stays. After the second
  // delete the test only asks the store about the pointer and no longer reads through it.
  EXPECT_TRUE(engine_->GetResourceStore()->Contains(canvas));
  delete second;
  EXPECT_FALSE(engine_->GetResourceStore()->Contains(canvas));
}

TEST_F(ActorTest, SequencesGoWithTheLastActorOfTheName) {
  AddSprite("ship", {AnimationOf("fly", {SolidFrame(4, 4)})});
  Actor* first = Make("ship", kSpriteActor);
  Actor* second = Make("ship", kSpriteActor);
  EXPECT_TRUE(first->AddAnimation(String("fly"), String(), 0, 0, 0, 0, 0));
  ActorSequenceSet* set = first->GetSequences();
  // Both ships point to one set, so the animation added through the first belongs to the second as
  // well and must outlast the first.
  ASSERT_EQ(set, second->GetSequences());
  EXPECT_EQ(set->ordered.Count(), 1u);
  delete first;
  EXPECT_EQ(set->ordered.Count(), 1u);
  delete second;
  // The set itself outlives its actors and is only emptied, which is why it can still be read
  // after both deletes.
  EXPECT_EQ(set->ordered.Count(), 0u);
  EXPECT_EQ(set->liveActors, 0);
}

TEST_F(ActorTest, RunTimeCopyKeepsTheCloneIndexAndTakesThePlace) {
  AddSprite("ship", {AnimationOf("fly", {SolidFrame(4, 4)})});
  Actor* source = Make("ship", kSpriteActor);
  source->AddAnimation(String("fly"), String(), 0, 0, 0, 0, 0);
  // Set to something other than 0, since a new actor in game mode would start at 0 and a lost
  // index would go unnoticed.
  source->SetCloneIndex(4);
  source->SetPosition(33, 44, false);
  source->SetTransparency(0.5);
  source->SetActivationSenderCount(2);
  game_->SetGameMode(true, false);
  Actor* copy = source->Clone(false);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, source);
  EXPECT_TRUE(copy->IsActive());
  EXPECT_EQ(copy->GetCloneIndex(), 4);
  EXPECT_STREQ(copy->Vars()->clonename, "ship.4");
  EXPECT_EQ(copy->GetNode()->GetX(0), 33);
  EXPECT_EQ(copy->GetPathOriginY(), 44);
  // 0.5 * 255 is 127.5, so a transparency held in 255 steps cannot come back exactly; the
  // tolerance allows one step.
  EXPECT_NEAR(copy->GetTransparency(), 0.5, 1.0 / 255);
  EXPECT_EQ(copy->GetActivationSenderCount(), 2u);
}

TEST_F(ActorTest, AppendedGamePutsTheActorItselfInPlay) {
  Actor* resting = Make("ship");
  resting->SetTemplate(true);
  resting->GetNode()->SetVisible(0, kAllWindows);
  game_->SetEmbeddedGame(true);
  // With an embedded game no copy is made. Clone returns the actor it was called on, after
  // clearing its template mark, making it active and showing its node.
  EXPECT_EQ(resting->Clone(false), resting);
  EXPECT_TRUE(resting->IsActive());
  EXPECT_FALSE(resting->IsTemplate());
  EXPECT_EQ(resting->GetNode()->GetVisible(0), 1);
  // The flag belongs to the game and not to the actor, so it is put back before the fixture tears
  // the game down.
  game_->SetEmbeddedGame(false);
}

TEST_F(ActorTest, ActivationSendersCountUntilTheGivenNumber) {
  Actor* gate = Make("gate");
  // With two senders needed, "a.0" counts as the first, its repeat is ignored, and "b.0" completes
  // the count. That also clears the senders, so the next "b.0" is the first of a new round.
  gate->SetActivationSenderCount(2);
  EXPECT_FALSE(gate->CountActivationSender(String("a.0")));
  EXPECT_FALSE(gate->CountActivationSender(String("a.0"))) << "one sender counts once";
  EXPECT_TRUE(gate->CountActivationSender(String("b.0")));
  EXPECT_FALSE(gate->CountActivationSender(String("b.0"))) << "the count starts over";
}

TEST_F(ActorTest, BlocksGrowWithTheUserVariablesAndKeepTheHead) {
  // Every actor is resized in turn: the later ones still have blocks of the
  // old size when the module's size has changed.
  Actor* ship = Make("ship");
  Actor* boat = Make("boat");
  ship->Vars()->x = 12.5;
  boat->Vars()->y = -3;
  for (Actor* actor : {ship, boat}) {
    actor->ResizeVarBlocks(kActorVarsHeadSize + 264);
  }
  EXPECT_EQ(ActorVarsSize(), kActorVarsHeadSize + 264);
  EXPECT_EQ(ship->Vars()->x, 12.5);
  EXPECT_EQ(boat->Vars()->y, -3);
  // The user variables are read from byte 496 of the block, so index 263 is the last of the 264
  // bytes added.
  const unsigned char* user = reinterpret_cast<const unsigned char*>(boat->Vars()) + 496;
  EXPECT_EQ(user[263], 0) << "added bytes read as 0";
  // Growing a block may move it, and the new one must again lie where scripts can address it.
  EXPECT_TRUE(inScriptRegion(ship->Vars(), ActorVarsSize()));
  // Brings the previous block level with the current one. Comparing them at the new size shows
  // that both were grown, not just the one scripts write to.
  boat->UpdateVarsBeforeScript();
  EXPECT_EQ(std::memcmp(boat->Vars(), boat->PreviousVars(), ActorVarsSize()), 0);
  // Shrinks both actors back to the bare head, which also sets the shared size back. The fields of
  // the head have to survive this direction too.
  for (Actor* actor : {ship, boat}) {
    actor->ResizeVarBlocks(kActorVarsHeadSize);
  }
  EXPECT_STREQ(boat->Vars()->name, "boat");
}

}  // namespace
