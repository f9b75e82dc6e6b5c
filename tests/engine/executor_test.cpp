// The action executor: the event context around every record, conditional
// blocks, records that wait for animation frames, the script actions with
// and without a script side, Set Text and the Activation Event's sender.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/executor.h"
#include "engine/text_display.h"
#include "tests/engine/event_fixture.h"

namespace {

using ExecutorTest = EventFixture;

std::vector<std::string> Log(std::initializer_list<const char*> lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

// The record is taken by value, so the spec passed in stays as it was and the call can wrap the
// result of Runs or When in place.
ActionRecordSpec InBlock(ActionRecordSpec record) {
  record.insideConditionalBlock = 1;
  return record;
}

// The draw event is raised from inside the collision's script, so two contexts are open at once.
// This is what shows that the inner one is put back to the outer one and not simply cleared.
TEST_F(ExecutorTest, TheContextIsTheRecordsWhileItRunsAndComesBackAfter) {
  LoadTable("hero", {Runs(OnCollision("wall"), "outer")});
  LoadTable("wall", {Runs(OnDrawActor(), "inner")});
  Actor* hero = MakeArea("hero", 0, 0);
  Actor* wall = MakeArea("wall", 0, 0);
  std::vector<std::string> seen;
  scripts_.onRun = [&](const std::string& name, Actor* event, Actor* collide) {
    // Each comparison adds a 1 or a 0, in the order event actor, collide actor, event table.
    // "outer 111 depth 1" therefore means that all three matched what the hook was handed while
    // one context was open.
    seen.push_back(name + " " + std::to_string(GetEventActor() == event) +
                   std::to_string(GetCollideActor() == collide) +
                   std::to_string(GetCurrentEventTable() == event->GetEventTable()) + " depth " +
                   std::to_string(EventContextDepth()));
    if (name == "outer") {
      wall->GetEventTable()->OnDrawActor(wall);
      // The inner event has ended here, so the getters must name hero and wall again, although the
      // inner event was wall's own.
      seen.push_back("back " + std::to_string(GetEventActor() == hero) +
                     std::to_string(GetCollideActor() == wall));
    }
  };
  EXPECT_EQ(EventContextDepth(), 0u);
  hero->OnCollision(wall);
  EXPECT_EQ(seen, Log({"outer 111 depth 1", "inner 111 depth 2", "back 11"}));
  EXPECT_EQ(GetEventActor(), nullptr);
  EXPECT_EQ(GetCollideActor(), nullptr);
  EXPECT_EQ(GetCurrentEventTable(), nullptr);
  EXPECT_EQ(EventContextDepth(), 0u);
}

// The last record is marked as a block member but follows "after", which is not one. It is missing
// from the log even in the row with a true condition, so an ordinary record closes the block for
// the members behind it.
TEST_F(ExecutorTest, ConditionalBlocksRunOnlyAfterATrueConditionThatRan) {
  LoadTable("hero", {
                        When(OnDrawActor(), ConditionalAction("test")),
                        InBlock(Runs(OnDrawActor(), "one")),
                        InBlock(Runs(OnDrawActor(), "two")),
                        Runs(OnDrawActor(), "after"),
                        InBlock(Runs(OnDrawActor(), "stray member")),
                    });
  Actor* hero = MakeArea("hero", 0, 0);
  struct Row {
    const char* what;
    int condition;
    int runs;
    std::vector<std::string> log;
  };
  const Row rows[] = {
      {"true", 1, 1, {"test@hero.0", "one@hero.0", "two@hero.0", "after@hero.0"}},
      {"false", 0, 1, {"test@hero.0", "after@hero.0"}},
      // A condition that did not run leaves an earlier true result behind;
      // the block must not run on it.
      {"true result left by an earlier run", 1, 0, {"test@hero.0", "after@hero.0"}},
  };
  for (const Row& row : rows) {
    scripts_.log.clear();
    scripts_.conditions["test"] = row.condition;
    // The stale result is set to true for each row, before the event. With runs at 0 the condition
    // is logged but leaves no new result, so an executor that looked at the result alone would
    // open the block in the third row.
    scripts_.lastCondition = 1;
    scripts_.runs = row.runs;
    hero->GetEventTable()->OnDrawActor(hero);
    EXPECT_EQ(scripts_.log, row.log) << row.what;
  }
}

TEST_F(ExecutorTest, ABlockEndsAtTheNextConditionAndItsFirstFollowerAlwaysRuns) {
  LoadTable("hero", {
                        When(OnDrawActor(), ConditionalAction("first")),
                        Runs(OnDrawActor(), "follower outside the block"),
                        InBlock(Runs(OnDrawActor(), "member")),
                        InBlock(When(OnDrawActor(), ConditionalAction("second"))),
                        InBlock(Runs(OnDrawActor(), "second's member")),
                    });
  Actor* hero = MakeArea("hero", 0, 0);
  scripts_.conditions["first"] = 1;
  scripts_.conditions["second"] = 0;
  hero->GetEventTable()->OnDrawActor(hero);
  EXPECT_EQ(scripts_.log, Log({"first@hero.0", "follower outside the block@hero.0", "member@hero.0",
                               "follower outside the block@hero.0"}));
}

// The block member is a move and not a script, because a script could not run here in either case
// and would not show whether the block had opened.
TEST_F(ExecutorTest, WithoutAScriptSideScriptsAndConditionsDoNothing) {
  LoadTable("hero", {When(OnDrawActor(), ConditionalAction("test")),
                     InBlock(When(OnDrawActor(), MoveToAction("Event Actor", 100, 0, 5))),
                     Runs(OnDrawActor(), "plain")});
  Actor* hero = MakeArea("hero", 0, 0);
  // Both entries go: one would run the condition's script, the other would give its result. The
  // executor has to check for null before it calls either.
  ScriptSideEntries().runCompiledScript = nullptr;
  ScriptSideEntries().conditionResult = nullptr;
  hero->GetEventTable()->OnDrawActor(hero);
  EXPECT_TRUE(scripts_.log.empty());
  EXPECT_FALSE(hero->IsMovingTo()) << "the block stays shut";
}

TEST_F(ExecutorTest, WaitingRecordsQueueAndRunAtTheirFrameWithTheirBlock) {
  ActionRecordSpec waiting = Runs(OnDrawActor(), "at frame 0");
  waiting.executionMode = 1;
  waiting.waitFrames = {0};
  // The member hangs on a key and the first waiting record on drawing, so each event queues one
  // record and the two cases can be driven apart.
  ActionRecordSpec waitingMember = InBlock(Runs(OnKeyDown(32), "member at frame 0"));
  waitingMember.executionMode = 1;
  waitingMember.waitFrames = {0};
  LoadTable("hero", {waiting, When(OnKeyDown(32), ConditionalAction("test")), waitingMember});
  Actor* hero = MakeArea("hero", 0, 0);
  scripts_.conditions["test"] = 1;
  hero->GetEventTable()->OnDrawActor(hero);
  EXPECT_TRUE(scripts_.log.empty()) << "queued, not run";
  EXPECT_EQ(hero->WaitingActionCount(), 1u);
  // Queuing a record must not leave its context open. The context belongs to the time when the
  // record runs.
  EXPECT_EQ(EventContextDepth(), 0u);
  hero->RunWaitingActions();
  EXPECT_EQ(scripts_.log, Log({"at frame 0@hero.0"}));
  EXPECT_EQ(hero->WaitingActionCount(), 0u);
  // A waiting member of a block is queued when its block runs, and runs
  // when its frame comes although it is a block member.
  scripts_.log.clear();
  hero->GetEventTable()->OnKeyDown(hero, 32, 0);
  EXPECT_EQ(scripts_.log, Log({"test@hero.0"}));
  // The log gains the member but no second "test": the condition was settled when the record was
  // queued and is not asked again when its frame comes.
  hero->RunWaitingActions();
  EXPECT_EQ(scripts_.log, Log({"test@hero.0", "member at frame 0@hero.0"}));
}

TEST_F(ExecutorTest, ActivationEventsGoOnlyForTheirSender) {
  // Both levers share this table, and the action names lever.1 as its sender. The door accepts any
  // actor, so the sender is the one thing that can hold the event back.
  LoadTable("lever", {When(OnKeyDown(32), ActivationEventAction("door.0", "lever.1"))});
  LoadTable("door", {Runs(OnActivationEvent("Any Actor"), "opened")});
  Actor* first = MakeArea("lever", 0, 0);
  Actor* second = MakeArea("lever", 0, 0);
  // Both levers are made under the same name. The clone index makes this one lever.1, while the
  // first still answers as lever.0.
  second->SetCloneIndex(1);
  MakeArea("door", 0, 0);
  first->OnKeyDown(32, 0);
  EXPECT_TRUE(scripts_.log.empty());
  second->OnKeyDown(32, 0);
  EXPECT_EQ(scripts_.log, Log({"opened@door.0"}));
}

TEST_F(ExecutorTest, SetTextGivesAndTakesTheTargetsText) {
  // The key codes 1 to 4 only pick which record runs. Each press fires one Set Text, so its effect
  // can be checked before the next.
  LoadTable("label", {When(OnKeyDown(1), SetTextAction("Event Actor", "score", "font", 3, 4)),
                      When(OnKeyDown(2), SetTextAction("Event Actor", "", "font")),
                      When(OnKeyDown(3), SetTextAction("label", "all of them", "font")),
                      When(OnKeyDown(4), SetTextAction("label.1", "just one", "font"))});
  Actor* label = MakeArea("label", 0, 0);
  Actor* other = MakeArea("label", 0, 0);
  other->SetCloneIndex(1);
  label->OnKeyDown(1, 0);
  ASSERT_NE(label->GetTextDisplay(), nullptr);
  EXPECT_STREQ(label->GetText().Text(), "score");
  EXPECT_STREQ(label->GetTextDisplay()->GetFontName().Text(), "font");
  EXPECT_EQ(label->GetTextDisplay()->GetFontValue1(), 3);
  EXPECT_EQ(label->GetTextDisplay()->GetFontValue2(), 4);
  // An empty text takes the whole text display away, so the getter gives null and not a display
  // with nothing in it.
  label->OnKeyDown(2, 0);
  EXPECT_EQ(label->GetTextDisplay(), nullptr);
  // A name without a clone index reaches both labels, including the one whose display was just
  // removed. With "label.1" below, only that clone changes.
  label->OnKeyDown(3, 0);
  EXPECT_STREQ(label->GetText().Text(), "all of them");
  EXPECT_STREQ(other->GetText().Text(), "all of them");
  label->OnKeyDown(4, 0);
  EXPECT_STREQ(label->GetText().Text(), "all of them");
  EXPECT_STREQ(other->GetText().Text(), "just one");
}

TEST_F(ExecutorTest, UnknownAndInertKindsDoNothing) {
  std::vector<ActionRecordSpec> records;
  for (uint16_t kind : {0, 13, 18, 21, 22, 30, 31, 39, 40, 43, 45, 300}) {
    // Each record keeps the parameters of a working move and changes only its kind. If one of
    // these kinds were taken for a move, hero would start moving and the check at the end would
    // see it.
    ActionRecordSpec record = When(OnDrawActor(), MoveToAction("Event Actor", 10, 10, 1));
    record.kind = kind;
    records.push_back(record);
  }
  LoadTable("hero", records);
  Actor* hero = MakeArea("hero", 0, 0);
  hero->GetEventTable()->OnDrawActor(hero);
  EXPECT_FALSE(hero->IsMovingTo());
}

}  // namespace
