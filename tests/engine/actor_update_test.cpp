// The per-frame update of an actor and the exchange of its block with
// scripts: what a script sees before it runs and what its writes do after.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/action_records.h"
#include "engine/actor.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "engine/text_display.h"
#include "sprite/nodes.h"
#include "tests/engine/actor_fixture.h"

namespace {

// Plays the part of a script by hand: UpdateVarsBeforeScript fills the block, the test writes to
// Vars(), and ApplyVarsAfterScript carries the writes over to the actor. Other tests dispatch
// frame ticks, which move only actors that have been activated, or call RunWaitingActions to match
// queued records against the frame in the block. A test that exchanges the block twice has to call
// UpdateVarsBeforeScript again in between, so that the second round starts from the state the
// first one left.
class ActorUpdateTest : public ActorFixture {};

TEST_F(ActorUpdateTest, MovementSinceTheLastFrameShowsAsVelocityUntilTheScriptEnds) {
  Actor* actor = Make("mover");
  actor->SetPosition(10, 10, false);
  actor->UpdateVarsBeforeScript();
  EXPECT_EQ(actor->Vars()->xvelocity, 0) << "nothing saved yet";
  EXPECT_EQ(actor->Vars()->xprevious, 10) << "no earlier place than where it stands";
  EXPECT_EQ(actor->Vars()->yprevious, 10);
  // Gives the next update a place to measure from. The actor then goes from 10 to 13, which reads
  // as a velocity of 3 to the right and an angle of 0.
  actor->SavePreviousPosition();
  actor->SetPosition(13, 10, false);
  actor->UpdateVarsBeforeScript();
  EXPECT_EQ(actor->Vars()->xvelocity, 3);
  EXPECT_EQ(actor->Vars()->angle, 0);
  EXPECT_EQ(actor->Vars()->xprevious, 10);
  // The derived velocity only reports a move already made. If it stayed in the block, the next
  // tick would move the actor by another 3.
  actor->ApplyVarsAfterScript();
  EXPECT_EQ(actor->Vars()->xvelocity, 0) << "a derived velocity left alone is not kept";
}

struct AngleRow {
  const char* name;
  double xvelocity;
  double yvelocity;
  // In degrees from 0 up to 360, counted from the right and turning towards the top of the screen.
  double angle;
};

// Joins the actor fixture with the parameter interface, so the test body can use both Make and
// GetParam.
class ActorAngleTest : public ActorUpdateTest, public ::testing::WithParamInterface<AngleRow> {};

TEST_P(ActorAngleTest, AngleFollowsTheVelocityWithYDown) {
  Actor* actor = Make("mover");
  // No position has been saved, so the update takes no velocity from movement and works out the
  // angle from the values written here.
  actor->Vars()->xvelocity = GetParam().xvelocity;
  actor->Vars()->yvelocity = GetParam().yvelocity;
  actor->UpdateVarsBeforeScript();
  EXPECT_NEAR(actor->Vars()->angle, GetParam().angle, 1e-9);
  EXPECT_NEAR(actor->Vars()->diretional_velocity,
              std::hypot(GetParam().xvelocity, GetParam().yvelocity), 1e-12);
}

// Y grows downwards, so a yvelocity of -2 points up and gives 90. For (1, 1) the direction is 45
// degrees below the right, which is -45 and shows as 315. The row names become part of the test
// names, so they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Directions, ActorAngleTest,
                         ::testing::Values(AngleRow{"resting", 0, 0, 0}, AngleRow{"up", 0, -2, 90},
                                           AngleRow{"down", 0, 2, 270},
                                           AngleRow{"left", -1, 0, 180},
                                           AngleRow{"downRight", 1, 1, 315}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ActorUpdateTest, AScriptSettingTheAngleSetsBothVelocities) {
  Actor* actor = Make("mover");
  actor->UpdateVarsBeforeScript();
  // The speed of 4 is split by the angle: x becomes 4 * cos(90 degrees), a remainder near 2.4e-16,
  // and y becomes -4 * sin(90 degrees), exactly -4. The minus turns an upward angle into a falling
  // y.
  actor->Vars()->diretional_velocity = 4;
  actor->Vars()->angle = 90;
  actor->ApplyVarsAfterScript();
  EXPECT_NEAR(actor->Vars()->xvelocity, 0, 1e-12);
  EXPECT_NE(actor->Vars()->xvelocity, 0) << "cos of pi/2 is not exactly 0";
  EXPECT_EQ(actor->Vars()->yvelocity, -4);
}

TEST_F(ActorUpdateTest, PositionWinsOverScreenPosition) {
  Actor* actor = Make("mover");
  actor->UpdateVarsBeforeScript();
  // Both forms of the position are changed at once. The 40 in x decides, and the 90 in xscreen is
  // overwritten to agree with it.
  actor->Vars()->x = 40;
  actor->Vars()->xscreen = 90;
  actor->ApplyVarsAfterScript();
  EXPECT_EQ(actor->GetNode()->GetX(0), 40);
  EXPECT_EQ(actor->Vars()->xscreen, 40);
  // Starts a new exchange with x and xscreen in agreement. Now only yscreen is changed, so the
  // screen position is the one that moves the actor.
  actor->UpdateVarsBeforeScript();
  actor->Vars()->yscreen = 25;
  actor->ApplyVarsAfterScript();
  EXPECT_EQ(actor->GetNode()->GetY(0), 25);
}

TEST_F(ActorUpdateTest, HostileDoublesSaturateInsteadOfFaulting) {
  Actor* actor = Make("mover");
  actor->UpdateVarsBeforeScript();
  // Converting NaN or a double outside the range of the integer type is undefined in C++, so
  // values have to be limited before the conversion. NaN becomes 0 and 1e30 becomes the colour
  // limit of 255; for y and animpos it is enough that nothing faults.
  actor->Vars()->x = std::nan("");
  actor->Vars()->y = -INFINITY;
  actor->Vars()->r = 1e30;
  actor->Vars()->animpos = -1e30;
  actor->ApplyVarsAfterScript();
  EXPECT_EQ(actor->GetNode()->GetX(0), 0);
  EXPECT_EQ(actor->Vars()->r, 255);
}

TEST_F(ActorUpdateTest, TextNumberTakesTheWidthOfTheCreationText) {
  AddFont("letters");
  Actor* label = Make("label");
  struct Row {
    const char* creation;
    double number;
    const char* shown;
  };
  // "ABC" gives a width of 3, so 7 is filled up to "007". An empty text gives no width and the
  // number keeps six decimals. In the last row "-1" already fills the width of 2 with its sign.
  for (const Row& row : {Row{"ABC", 7, "007"}, Row{"", 2.5, "2.500000"}, Row{"AB", -1, "-1"}}) {
    SCOPED_TRACE(row.shown);
    // A new display is made for each row, because the width comes from the text it was created
    // with and not from the text it shows now.
    label->SetTextDisplay(label->CreateTextDisplay(String(row.creation), 0, 0, 1, 255, 255, 255,
                                                   String("letters"), 0, 0));
    label->UpdateVarsBeforeScript();
    label->Vars()->textNumber = row.number;
    label->ApplyVarsAfterScript();
    EXPECT_STREQ(label->Vars()->text, row.shown);
  }
  // A width longer than the buffer stays inside it.
  const std::string wide(200, 'A');
  // Asks for a width of 200 digits. The result is cut to 63 characters, which with the terminator
  // make 64 bytes.
  label->SetTextDisplay(label->CreateTextDisplay(String(wide.c_str()), 0, 0, 1, 255, 255, 255,
                                                 String("letters"), 0, 0));
  label->UpdateVarsBeforeScript();
  label->Vars()->textNumber = 1;
  label->ApplyVarsAfterScript();
  EXPECT_EQ(std::strlen(label->Vars()->text), 63u);
}

TEST_F(ActorUpdateTest, AFullTextFieldIsShownButNotCopiedBack) {
  AddFont("letters");
  Actor* label = Make("label");
  label->SetTextDisplay(
      label->CreateTextDisplay(String("AB"), 0, 0, 1, 255, 255, 255, String("letters"), 0, 0));
  label->UpdateVarsBeforeScript();
  // Fills the field to its last byte and leaves no terminator, so reading it has to stop at the
  // size of the field instead of looking for a 0.
  std::memset(label->Vars()->text, 'C', kMaxScriptText);
  label->ApplyVarsAfterScript();
  ASSERT_NE(label->GetTextDisplay(), nullptr);
  EXPECT_EQ(label->GetTextDisplay()->GetText().Length(), 256);
  // Writing the text back with a terminator would have put a 0 in this last byte.
  EXPECT_EQ(label->Vars()->text[255], 'C') << "left as the script wrote it";
}

TEST_F(ActorUpdateTest, MoveToStraightUpIsExactAndStopsOnTheTarget) {
  Actor* actor = Make("mover");
  actor->SetPosition(10, 100, false);
  actor->MoveTo(10, 40, -5);
  // Exactly 0, unlike the velocity a script gets by setting the angle to 90. A small remainder
  // here would let the actor drift sideways from its line.
  EXPECT_EQ(actor->Vars()->xvelocity, 0);
  EXPECT_EQ(actor->Vars()->yvelocity, -5);
  EXPECT_TRUE(actor->IsMovingTo());
  game_->SetGameMode(true, false);
  actor->Activate();
  // The way from 100 to 40 is 60 pixels, and at 5 a tick it takes 12 ticks. The last one has to
  // land on 40, end the move and clear the velocity, or the actor would go on past the target.
  for (int i = 0; i < 12; ++i) {
    Dispatch(UserEvent(kFrameTickEvent));
  }
  EXPECT_FALSE(actor->IsMovingTo());
  EXPECT_EQ(actor->Vars()->y, 40);
  EXPECT_EQ(actor->Vars()->yvelocity, 0);
}

TEST_F(ActorUpdateTest, TheTickMovesActorsInPlayByTheirVelocity) {
  Actor* moving = Make("moving");
  Actor* resting = Make("resting");
  game_->SetGameMode(true, false);
  moving->Activate();
  // Written straight to the block without an exchange, since the tick reads the velocity from
  // there. Two ticks move the actor by 2 * 2 = 4 and 2 * -1 = -2.
  moving->Vars()->xvelocity = 2;
  moving->Vars()->yvelocity = -1;
  resting->Vars()->xvelocity = 2;
  Dispatch(UserEvent(kFrameTickEvent));
  Dispatch(UserEvent(kFrameTickEvent));
  EXPECT_EQ(moving->GetNode()->GetX(0), 4);
  EXPECT_EQ(moving->GetNode()->GetY(0), -2);
  EXPECT_EQ(resting->GetNode()->GetX(0), 0) << "not in play";
  // The tick also saves the position, from which the next UpdateVarsBeforeScript can work out the
  // movement.
  EXPECT_TRUE(moving->HasSavedPosition());
}

TEST_F(ActorUpdateTest, FollowingTheMouseTakesTheChosenAxes) {
  Actor* follower = Make("follower");
  follower->SetPosition(5, 6, false);
  follower->SetFollowMode(kFollowX);
  // Only x is taken, so the actor goes from (5, 6) to (100, 6). The next call, in y mode, keeps
  // that 100 and takes y alone.
  follower->FollowMouse(100, 200);
  EXPECT_EQ(follower->GetNode()->GetX(0), 100);
  EXPECT_EQ(follower->GetNode()->GetY(0), 6);
  follower->SetFollowMode(kFollowY);
  follower->FollowMouse(1, 2);
  EXPECT_EQ(follower->GetNode()->GetX(0), 100);
  EXPECT_EQ(follower->GetNode()->GetY(0), 2);
  follower->SetFollowMode(kFollowNone);
  follower->FollowMouse(9, 9);
  EXPECT_EQ(follower->GetNode()->GetX(0), 100);
}

TEST_F(ActorUpdateTest, AnActorOutOfViewWithoutRegionsIsDeletedAtTheNextTick) {
  Actor* view = Make("view", kViewActor);
  Actor* inside = Make("inside");
  Actor* outside = Make("outside");
  game_->SetGameMode(true, false);
  inside->Activate();
  outside->Activate();
  // Far beyond the view on both axes. The other actor stays where it was made, so that only one of
  // the two is out of view.
  outside->SetPosition(5000, 5000, false);
  engine_->GetSceneTree()->Update();
  Dispatch(UserEvent(kFrameTickEvent));
  EXPECT_TRUE(inside->IsInView());
  // Taken between the two ticks, while the actor still exists: the first tick finds it out of view
  // and the second deletes it. After that its pointer must not be used, so the check goes through
  // the reference.
  const ActorRef gone = RefTo(outside);
  Dispatch(UserEvent(kFrameTickEvent));
  EXPECT_FALSE(game_->IsLive(gone));
  EXPECT_TRUE(game_->IsLive(RefTo(inside)));
  EXPECT_TRUE(game_->IsLive(RefTo(view)));
}

// Records waiting for frames: a record that only waits, with its frames.
class WaitingActionTest : public ActorUpdateTest {
protected:
  // The base set-up has to come first, because Make needs the game it starts.
  void SetUp() override {
    ActorUpdateTest::SetUp();
    actor_ = Make("waiter");
    table_ = new EventTable();
    // Lets matching records run. The last test makes an actor without a table to show the other
    // case.
    actor_->AttachEventTable(table_);
  }

  // Builds a record that matches when the animation shows one of the given frames. Each frame
  // takes two bytes, of which only the first is written, so frames have to stay below 256. Records
  // queued with the same tick form one group.
  ActionRecord* Record(std::vector<uint16_t> frames, uint32_t tick, bool clearQueue = false) {
    records_.emplace_back(new ActionRecord());
    // Stays valid when the vector grows, since that moves the owning pointers and not the records
    // themselves.
    ActionRecord* record = records_.back().get();
    record->SetU8(record_field::kExecutionMode, kWaitForFrames);
    record->SetU8(record_field::kClearQueue, clearQueue ? 1 : 0);
    record->SetU8(record_field::kFrameCount, static_cast<uint8_t>(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
      record->SetU8(record_field::kFrames + 2 * i, static_cast<uint8_t>(frames[i]));
    }
    record->dispatchTime = tick;
    return record;
  }

  // Puts the frame straight into the block, so the tests need no sprite or running animation, and
  // then lets the queue look at it once.
  void ShowFrame(int32_t frame) {
    actor_->Vars()->animpos = frame;
    actor_->RunWaitingActions();
  }

  Actor* actor_ = nullptr;
  EventTable* table_ = nullptr;
  // Owns the records. The queue is given plain pointers, so they have to live until the test is
  // over, even after they have run.
  std::vector<std::unique_ptr<ActionRecord>> records_;
};

TEST_F(WaitingActionTest, ARecordRunsWhenOneOfItsFramesShows) {
  actor_->QueueWaitingAction(Record({3, 5}, 1));
  // Frame 4 lies between 3 and 5 but is neither of them: the frames are a list of single values,
  // not a range.
  ShowFrame(4);
  EXPECT_EQ(actor_->WaitingActionCount(), 1u);
  ShowFrame(5);
  EXPECT_EQ(actor_->WaitingActionCount(), 0u);
}

TEST_F(WaitingActionTest, ARecordOfADispatchGroupDropsTheOthers) {
  // Both records have tick 7 when queued and so belong to one group. Frame 5 is never shown, so
  // the second can only leave because the first has run.
  ActionRecord* first = Record({3}, 7);
  ActionRecord* second = Record({5}, 7);
  actor_->QueueWaitingAction(first);
  actor_->QueueWaitingAction(second);
  // The shared records are dispatched again for another actor meanwhile;
  // the group still goes by the tick each was queued with.
  first->dispatchTime = 99;
  second->dispatchTime = 99;
  ShowFrame(3);
  EXPECT_EQ(actor_->WaitingActionCount(), 0u) << "the second record went with its group";
}

TEST_F(WaitingActionTest, RecordsOfDifferentDispatchesWaitApart) {
  // The ticks differ, so frame 3 takes out this record alone and the other goes on waiting for
  // frame 5.
  actor_->QueueWaitingAction(Record({3}, 1));
  actor_->QueueWaitingAction(Record({5}, 2));
  ShowFrame(3);
  EXPECT_EQ(actor_->WaitingActionCount(), 1u);
  ShowFrame(5);
  EXPECT_EQ(actor_->WaitingActionCount(), 0u);
}

TEST_F(WaitingActionTest, AClearingRecordEmptiesTheQueueAndItsGroups) {
  actor_->QueueWaitingAction(Record({3}, 1));
  actor_->QueueWaitingAction(Record({4}, 1));
  // Drops the two records of tick 1 and then queues itself, which leaves a count of 1 and not 3 or
  // 0.
  actor_->QueueWaitingAction(Record({6}, 2, true));
  EXPECT_EQ(actor_->WaitingActionCount(), 1u);
  actor_->QueueWaitingAction(Record({8}, 3));
  ShowFrame(6);
  EXPECT_EQ(actor_->WaitingActionCount(), 1u) << "no stale group of tick 1 or 2 remains";
  ShowFrame(8);
  EXPECT_EQ(actor_->WaitingActionCount(), 0u);
}

TEST_F(WaitingActionTest, WithoutATableAMatchingRecordGoesWithoutRunning) {
  Actor* bare = Make("bare");
  // Frame 0 matches an actor whose animation position has not been touched. The record is taken
  // off the queue even though there is no table to run it with; otherwise it would wait for good.
  bare->QueueWaitingAction(Record({0}, 1));
  bare->RunWaitingActions();
  EXPECT_EQ(bare->WaitingActionCount(), 0u);
}

}  // namespace
