// Actor timers: the delays, the callback on SDL's timer thread and the timer
// events it pushes, delivery on the main thread, the Create Timer and Destroy
// Timer actions, and every way a timer ends.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/actions.h"
#include "engine/frame_tick.h"
#include "engine/main_loop.h"
#include "engine/timers.h"
#include "tests/engine/event_fixture.h"
#include "tests/engine/game_harness.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "utils/mutex_guard.h"
#include "utils/platform/platform.h"

namespace {

// Events that only take room in SDL's queue.
constexpr uint8_t kFillerEvent = SDL_USEREVENT + 6;

class TimerTest : public EventFixture {
protected:
  void SetUp() override {
    EventFixture::SetUp();
    DrainEvents();
    RealFps().store(30);
  }
  void TearDown() override {
    EventFixture::TearDown();
    DrainEvents();
  }

  // Hands every queued timer event to the game; how many there were.
  int DeliverQueued() {
    SDL_Event events[64];
    SDL_PumpEvents();
    const int count = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_EVENTMASK(kActorTimerEvent));
    for (int i = 0; i < count; ++i) {
      Dispatch(events[i]);
    }
    return count > 0 ? count : 0;
  }

  // Delivers timer events as they come until done says so or a second has
  // gone.
  template <typename Done>
  void DeliverUntil(Done done) {
    const uint32_t end = SDL_GetTicks() + 1000;
    while (!done() && SDL_GetTicks() < end) {
      DeliverQueued();
      SDL_Delay(2);
    }
  }

  // A record that presses key n creates a timer; the timer records log.
  Actor* TimedActor(const std::string& name, uint16_t milliseconds,
                    const std::string& target = "Event Actor") {
    LoadTable(name,
              {When(OnKeyDown(1), CreateTimerAction(target, "tick", milliseconds)),
               When(OnKeyDown(2), DestroyTimerAction("tick")), Runs(OnTimer("tick"), "tick")});
    return MakeArea(name, 0, 0);
  }

  // Pushes events until SDL's queue refuses one, as a slow frame while
  // other timers run leaves it; how many it took.
  static int FillEventQueue() {
    SDL_Event filler{};
    filler.type = kFillerEvent;
    int count = 0;
    while (count < 1000 && SDL_PushEvent(&filler) == 0) {
      ++count;
    }
    return count;
  }
  static void DropFillers() {
    SDL_Event events[128];
    while (SDL_PeepEvents(events, 128, SDL_GETEVENT, SDL_EVENTMASK(kFillerEvent)) > 0) {
    }
  }

  // The actor's timer that is not other; null when it has none.
  static ActorTimer* TimerOf(Actor* actor, const ActorTimer* other = nullptr) {
    HashTableIterator<ActorTimer*, char> walk(actor->Timers());
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      if (*walk.Key() != other) {
        return *walk.Key();
      }
    }
    return nullptr;
  }

  // Fires the timer as SDL's timer thread would; the next interval.
  static Uint32 Fire(const ActorTimer* timer) {
    return ActorTimerCallback(10, reinterpret_cast<void*>(uintptr_t{timer->serial}));
  }

  int TickCount() const {
    int count = 0;
    for (const std::string& line : scripts_.log) {
      count += line.rfind("tick@", 0) == 0 ? 1 : 0;
    }
    return count;
  }
};

TEST_F(TimerTest, DelaysOfEachType) {
  Actor* owner = MakeArea("owner", 0, 0);
  ActorTimer random(owner, 500, kTimerRepeatForever, 1, 200);
  for (int i = 0; i < 200; ++i) {
    const uint32_t delay = random.NextDelay();
    ASSERT_GE(delay, 200u);
    ASSERT_LE(delay, 500u);
  }
  // A minimum above the interval leaves no random part.
  ActorTimer inverted(owner, 100, kTimerRepeatForever, 1, 300);
  EXPECT_EQ(inverted.NextDelay(), 300u);
  ActorTimer fixed(owner, 40, kTimerRepeatForever, 2, 300);
  EXPECT_EQ(fixed.NextDelay(), 40u);
}

TEST_F(TimerTest, TheCallbackCountsDownAndRaisesTheFrameToAFloor) {
  Actor* owner = MakeArea("owner", 0, 0);
  ActorTimer* timer = new ActorTimer(owner, 10, 1, 2, 0);
  owner->Timers().Insert(timer, 1);
  void* param = reinterpret_cast<void*>(uintptr_t{timer->serial});
  RealFps().store(20);
  EXPECT_EQ(ActorTimerCallback(10, param), 50u) << "never faster than a frame";
  EXPECT_EQ(timer->remaining, 0);
  EXPECT_EQ(ActorTimerCallback(10, param), 0u) << "run out";
  EXPECT_TRUE(timer->runOut);
  SDL_Event events[4];
  ASSERT_EQ(SDL_PeepEvents(events, 4, SDL_GETEVENT, SDL_EVENTMASK(kActorTimerEvent)), 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(events[0].user.data1), timer->serial);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(events[0].user.data2), owner->Serial());
  // The last event takes the record away without delivering it.
  const uint32_t live = LiveTimerCount();
  Dispatch(events[1]);
  EXPECT_EQ(LiveTimerCount(), live - 1);
  EXPECT_EQ(owner->Timers().Count(), 0u);
  EXPECT_EQ(ActorTimerCallback(10, param), 0u) << "a record that is gone";
}

TEST_F(TimerTest, ACountOfNDeliversNTimesAndStops) {
  game_->AddTimer(String("tick"), 10, 3, 2, 0);
  Actor* hero = TimedActor("hero", 10);
  hero->OnKeyDown(1, 0);
  EXPECT_EQ(hero->Timers().Count(), 1u);
  EventTable* table = hero->GetEventTable();
  EXPECT_EQ(table->TimerEntryCount(), 1u);
  DeliverUntil([&] { return hero->Timers().Count() == 0; });
  EXPECT_EQ(TickCount(), 3);
  EXPECT_EQ(table->TimerEntryCount(), 0u);
  EXPECT_EQ(table->TimerKeyCount(), 0u);
  EXPECT_EQ(LiveTimerCount(), 0u);
}

TEST_F(TimerTest, EventsQueuedBeforeTheCountRunsOutAreAllDelivered) {
  // The timer thread may run a count out while the main thread is still
  // behind: every firing queued before the last event is still delivered.
  game_->AddTimer(String("tick"), 10, 3, 2, 0);
  Actor* hero = TimedActor("hero", 60000);
  hero->OnKeyDown(1, 0);
  ASSERT_EQ(hero->Timers().Count(), 1u);
  HashTableIterator<ActorTimer*, char> walk(hero->Timers());
  walk.Begin();
  void* param = reinterpret_cast<void*>(uintptr_t{(*walk.Key())->serial});
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(ActorTimerCallback(10, param), 0u) << "firing " << i;
  }
  EXPECT_EQ(ActorTimerCallback(10, param), 0u) << "run out";
  EXPECT_EQ(DeliverQueued(), 4);
  EXPECT_EQ(TickCount(), 3);
  EXPECT_EQ(hero->Timers().Count(), 0u);
  EXPECT_EQ(hero->GetEventTable()->TimerKeyCount(), 0u);
}

TEST_F(TimerTest, ATimerWhoseEventsFoundTheQueueFullEndsAndStartsAgain) {
  game_->AddTimer(String("tick"), 10, 1, 2, 0);
  Actor* hero = TimedActor("hero", 10);
  EventTable* table = hero->GetEventTable();
  ASSERT_GT(FillEventQueue(), 0);
  hero->OnKeyDown(1, 0);
  ActorTimer* first = TimerOf(hero);
  ASSERT_NE(first, nullptr);
  // The firing and the last event both find no room.
  const uint32_t end = SDL_GetTicks() + 2000;
  for (bool done = false; !done && SDL_GetTicks() < end; SDL_Delay(2)) {
    MutexGuard guard(ActorTimerMutex());
    done = first->runOut;
  }
  hero->OnKeyDown(1, 0);
  EXPECT_EQ(hero->Timers().Count(), 2u) << "the name starts again while the queue is full";
  DropFillers();
  DeliverUntil([&] { return hero->Timers().Count() == 0; });
  EXPECT_EQ(hero->Timers().Count(), 0u) << "no timer is left behind";
  EXPECT_EQ(LiveTimerCount(), 0u);
  EXPECT_EQ(table->TimerEntryCount(), 0u);
  EXPECT_EQ(table->TimerKeyCount(), 0u);
  // With room in the queue the name delivers once more.
  const int before = TickCount();
  hero->OnKeyDown(1, 0);
  DeliverUntil([&] { return hero->Timers().Count() == 0; });
  EXPECT_EQ(TickCount() - before, 1);
}

TEST_F(TimerTest, CreatingARunningTimerAgainKeepsIt) {
  Actor* hero = TimedActor("hero", 5000);
  hero->OnKeyDown(1, 0);
  hero->OnKeyDown(1, 0);
  EXPECT_EQ(hero->Timers().Count(), 1u);
  EXPECT_EQ(hero->GetEventTable()->TimerEntryCount(), 1u);
}

TEST_F(TimerTest, DestroyTimerTakesTheRecordAndItsSdlTimer) {
  Actor* hero = TimedActor("hero", 5);
  hero->OnKeyDown(1, 0);
  ASSERT_EQ(LiveTimerCount(), 1u);
  hero->OnKeyDown(2, 0);
  EXPECT_EQ(LiveTimerCount(), 0u);
  EXPECT_EQ(hero->Timers().Count(), 0u);
  EXPECT_EQ(hero->GetEventTable()->TimerEntryCount(), 0u);
  EXPECT_EQ(hero->GetEventTable()->TimerKeyCount(), 0u);
  // Events already queued find nothing.
  SDL_Delay(30);
  DeliverQueued();
  EXPECT_EQ(TickCount(), 0);
  // The name can be used again.
  hero->OnKeyDown(1, 0);
  EXPECT_EQ(hero->Timers().Count(), 1u);
}

TEST_F(TimerTest, ATimerTheActorNoLongerWantsGoesWithItsEntryAndKey) {
  Actor* hero = TimedActor("hero", 5);
  hero->SetEventsEnabled(kEventTimer, false);
  hero->OnKeyDown(1, 0);
  DeliverUntil([&] { return hero->Timers().Count() == 0; });
  EXPECT_EQ(hero->Timers().Count(), 0u);
  EXPECT_EQ(hero->GetEventTable()->TimerEntryCount(), 0u);
  EXPECT_EQ(hero->GetEventTable()->TimerKeyCount(), 0u) << "no stale key blocks the name";
  hero->SetEventsEnabled(kEventTimer, true);
  hero->OnKeyDown(1, 0);
  EXPECT_EQ(hero->Timers().Count(), 1u) << "a new timer starts";
}

TEST_F(TimerTest, AnEntryFiledInAnotherTableGoesWithItsTimer) {
  // The boss's record starts the minion's timer: the boss's table files it,
  // so the minion's own table has no entry and the first firing ends it.
  Actor* boss = TimedActor("boss", 5, "minion");
  Actor* minion = MakeArea("minion", 0, 0);
  boss->OnKeyDown(1, 0);
  ASSERT_EQ(minion->Timers().Count(), 1u);
  EXPECT_EQ(boss->GetEventTable()->TimerEntryCount(), 1u);
  DeliverUntil([&] { return minion->Timers().Count() == 0; });
  EXPECT_EQ(minion->Timers().Count(), 0u);
  EXPECT_EQ(boss->GetEventTable()->TimerEntryCount(), 0u);
  EXPECT_EQ(boss->GetEventTable()->TimerKeyCount(), 0u);
}

TEST_F(TimerTest, LongNamesAreCutOnceOnTheWayIn) {
  const std::string longName(60, 'n');
  Actor* hero = MakeArea("hero", 0, 0);
  LoadTable("hero", {});
  GetEventTable(hero);
  int created = 0;
  int destroyed = 0;
  InAction(hero, nullptr, [&] {
    created = Actions::CreateTimer("Event Actor", longName.c_str(), 5000);
    EXPECT_EQ(hero->GetEventTable()->TimerKeyCount(), 1u);
    EXPECT_TRUE(hero->GetEventTable()->HasTimerKey(TimerKey(longName.c_str(), hero->Serial())));
    destroyed = Actions::DestroyTimer(longName.c_str());
  });
  EXPECT_EQ(created, 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(hero->Timers().Count(), 0u);
  EXPECT_EQ(hero->GetEventTable()->TimerKeyCount(), 0u);
  EXPECT_EQ(TimerKey(longName.c_str(), 0x2A).Text(), std::string(31, 'n') + "00000000002A");
}

TEST_F(TimerTest, TimerActionsNeedTheirContext) {
  EXPECT_EQ(Actions::CreateTimer("Event Actor", "tick", 10), 0) << "no table outside actions";
  EXPECT_EQ(Actions::DestroyTimer("tick"), 0);
  // An actor name whose actors are all out of play acts on nothing.
  LoadTable("hero", {When(OnKeyDown(1), CreateTimerAction("ghost", "tick", 10))});
  Actor* hero = MakeArea("hero", 0, 0);
  Actor* ghost = MakeArea("ghost", 0, 0, 10, 10, false);
  int result = -1;
  InAction(hero, nullptr, [&] { result = Actions::CreateTimer("ghost", "tick", 10); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ghost->Timers().Count(), 0u);
}

TEST_F(TimerTest, DestroyingAnActorLeavesNoTimerThatReachesIt) {
  Actor* hero = TimedActor("hero", 5);
  hero->OnKeyDown(1, 0);
  SDL_Delay(30);
  delete hero;
  EXPECT_EQ(LiveTimerCount(), 0u);
  // Its queued events find no record.
  DeliverQueued();
  SDL_Delay(30);
  EXPECT_EQ(DeliverQueued(), 0);
  EXPECT_EQ(TickCount(), 0);
}

TEST_F(TimerTest, AnEventForAnotherRecordOrActorIsIgnored) {
  Actor* hero = TimedActor("hero", 5000);
  Actor* other = MakeArea("other", 0, 0);
  hero->OnKeyDown(1, 0);
  ASSERT_EQ(hero->Timers().Count(), 1u);
  HashTableIterator<ActorTimer*, char> walk(hero->Timers());
  walk.Begin();
  ActorTimer* timer = *walk.Key();
  SDL_Event event{};
  event.type = kActorTimerEvent;
  // The right record for the wrong actor, and a record that never was.
  event.user.data1 = reinterpret_cast<void*>(uintptr_t{timer->serial});
  event.user.data2 = reinterpret_cast<void*>(uintptr_t{other->Serial()});
  Dispatch(event);
  event.user.data1 = reinterpret_cast<void*>(uintptr_t{timer->serial + 1000});
  event.user.data2 = reinterpret_cast<void*>(uintptr_t{hero->Serial()});
  Dispatch(event);
  EXPECT_EQ(TickCount(), 0);
  event.user.data1 = reinterpret_cast<void*>(uintptr_t{timer->serial});
  Dispatch(event);
  EXPECT_EQ(TickCount(), 1);
}

// A timer's actions may run script code for seconds; the timer thread, which
// takes the same mutex for every timer it fires, must not wait for them.
TEST_F(TimerTest, ATimersActionsRunWithTheTimerMutexLetGo) {
  Actor* hero = TimedActor("hero", 5);
  hero->OnKeyDown(1, 0);
  std::atomic<bool> taken{false};
  bool takenInRun = false;
  std::thread other;
  scripts_.onRun = [&](const std::string&, Actor*, Actor*) {
    if (other.joinable()) {
      return;
    }
    // Another thread takes the mutex as the timer thread would.
    other = std::thread([&] {
      MutexGuard guard(ActorTimerMutex());
      taken = true;
    });
    const uint32_t end = SDL_GetTicks() + 1000;
    while (!taken && SDL_GetTicks() < end) {
      SDL_Delay(1);
    }
    takenInRun = taken;
  };
  DeliverUntil([&] { return TickCount() > 0; });
  // Held through the run, the mutex lets the other thread go only after it.
  if (other.joinable()) {
    other.join();
  }
  ASSERT_GE(TickCount(), 1);
  EXPECT_TRUE(takenInRun);
}

// SDL keeps its timers in one list, the newest first, and stops a timer by
// looking for it from the front. This stand-in does the same and counts the
// timers it looks at.
struct SdlTimerList {
  static std::vector<uintptr_t>& Ids() {  // the newest last
    static std::vector<uintptr_t> ids;
    return ids;
  }
  static uint64_t& Looked() {
    static uint64_t looked = 0;
    return looked;
  }
  static SDL_TimerID Add(Uint32, SDL_NewTimerCallback, void*) {
    static uintptr_t next = 0x1000;
    Ids().push_back(next += 16);
    return reinterpret_cast<SDL_TimerID>(Ids().back());
  }
  static SDL_bool Remove(SDL_TimerID timer) {
    std::vector<uintptr_t>& ids = Ids();
    for (size_t i = ids.size(); i-- > 0;) {
      ++Looked();
      if (ids[i] == reinterpret_cast<uintptr_t>(timer)) {
        ids.erase(ids.begin() + static_cast<long>(i));
        return SDL_TRUE;
      }
    }
    return SDL_FALSE;
  }
};

class TimerTeardownTest : public TimerTest {
protected:
  void SetUp() override {
    TimerTest::SetUp();
    saved_ = ActorSdlTimerCalls();
    ActorSdlTimerCalls() = SdlTimerCalls{&SdlTimerList::Add, &SdlTimerList::Remove};
    SdlTimerList::Ids().clear();
    SdlTimerList::Looked() = 0;
  }
  void TearDown() override {
    TimerTest::TearDown();
    ActorSdlTimerCalls() = saved_;
  }

  SdlTimerCalls saved_{};
};

TEST_F(TimerTeardownTest, LeavingPlayStopsEveryTimerInTimeThatGrowsWithTheirNumber) {
  constexpr uint32_t kActors = 1500;
  game_->SetGameMode(true, false);
  LoadTable("hero", {When(OnKeyDown(1), CreateTimerAction("Event Actor", "tick", 5000)),
                     Runs(OnTimer("tick"), "tick")});
  for (uint32_t i = 0; i < kActors; ++i) {
    MakeArea("hero", 0, 0)->OnKeyDown(1, 0);
  }
  ASSERT_EQ(LiveTimerCount(), kActors);
  ASSERT_EQ(SdlTimerList::Ids().size(), kActors);
  game_->SetGameMode(false, false);
  EXPECT_EQ(LiveTimerCount(), 0u);
  EXPECT_TRUE(SdlTimerList::Ids().empty()) << "every SDL timer is stopped";
  EXPECT_LE(SdlTimerList::Looked(), 2 * uint64_t{kActors});
}

TEST_F(TimerTeardownTest, ATimerFiringWhileItsStopWaitsReachesNothingAndKeepsItsId) {
  Actor* hero = TimedActor("hero", 5000);
  hero->OnKeyDown(1, 0);
  const ActorTimer* timer = TimerOf(hero);
  ASSERT_NE(timer, nullptr);
  void* const param = reinterpret_cast<void*>(uintptr_t{timer->serial});
  {
    TimerRemovalBatch batch;
    delete hero;
    EXPECT_EQ(LiveTimerCount(), 0u);
    EXPECT_EQ(SdlTimerList::Ids().size(), 1u) << "stopped as the batch ends";
    // SDL would drop a timer whose callback gives 0 and hand its id on.
    EXPECT_NE(ActorTimerCallback(10, param), 0u);
    EXPECT_EQ(DeliverQueued(), 0);
  }
  EXPECT_TRUE(SdlTimerList::Ids().empty());
  EXPECT_EQ(ActorTimerCallback(10, param), 0u) << "a late firing ends the timer";
  EXPECT_EQ(TickCount(), 0);
}

// SDL gives the id of a timer it has dropped to the next timer it starts:
// here every SDL timer gets the same id, and the test fires them itself.
struct ReuseCase {
  const char* name;
  bool otherClone;     // the second timer is another clone's
  const char* second;  // the second timer's name
};

class ReusedSdlIdTest : public TimerTest, public ::testing::WithParamInterface<ReuseCase> {
protected:
  void SetUp() override {
    TimerTest::SetUp();
    saved_ = ActorSdlTimerCalls();
    ActorSdlTimerCalls().add = [](Uint32, SDL_NewTimerCallback, void*) {
      return reinterpret_cast<SDL_TimerID>(uintptr_t{0x5D1});
    };
    ActorSdlTimerCalls().remove = [](SDL_TimerID) { return SDL_TRUE; };
  }
  void TearDown() override {
    TimerTest::TearDown();
    ActorSdlTimerCalls() = saved_;
  }

  SdlTimerCalls saved_{};
};

TEST_P(ReusedSdlIdTest, EachTimerRunsItsOwnRecordsAndEndsOnlyItself) {
  const ReuseCase& c = GetParam();
  game_->AddTimer(String("one"), 10, 1, 2, 0);
  LoadTable("hero", {When(OnKeyDown(1), CreateTimerAction("Event Actor", "one", 10)),
                     When(OnKeyDown(2), CreateTimerAction("Event Actor", "rep", 10)),
                     Runs(OnTimer("one"), "one"), Runs(OnTimer("rep"), "rep")});
  Actor* first = MakeArea("hero", 0, 0);
  Actor* second = c.otherClone ? MakeArea("hero", 0, 0) : first;
  EventTable* table = first->GetEventTable();
  first->OnKeyDown(1, 0);
  ActorTimer* one = TimerOf(first);
  ASSERT_NE(one, nullptr);
  EXPECT_NE(Fire(one), 0u);
  EXPECT_EQ(Fire(one), 0u) << "run out: SDL drops the timer and frees its id";
  // Both events of "one" still wait when the second timer starts.
  second->OnKeyDown(std::string(c.second) == "one" ? 1 : 2, 0);
  ActorTimer* reused = TimerOf(second, one);
  ASSERT_NE(reused, nullptr);
  ASSERT_EQ(reused->sdlTimer, one->sdlTimer);
  EXPECT_EQ(DeliverQueued(), 2);
  EXPECT_EQ(scripts_.log, std::vector<std::string>{"one@hero.0"}) << c.name;
  EXPECT_EQ(first->Timers().Count(), c.otherClone ? 0u : 1u) << c.name;
  EXPECT_NE(Fire(reused), 0u);
  EXPECT_EQ(DeliverQueued(), 1);
  const std::string secondLine = std::string(c.second) + "@" + second->GetCloneName().Text();
  EXPECT_EQ(scripts_.log, (std::vector<std::string>{"one@hero.0", secondLine})) << c.name;
  EXPECT_EQ(second->Timers().Count(), 1u) << c.name << ": the second timer goes on";
  EXPECT_EQ(table->TimerEntryCount(), 1u) << c.name;
  EXPECT_EQ(table->TimerKeyCount(), 1u) << c.name;
  // The first actor can start "one" again.
  const uint32_t before = first->Timers().Count();
  first->OnKeyDown(1, 0);
  EXPECT_EQ(first->Timers().Count(), before + 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Reuses, ReusedSdlIdTest,
                         ::testing::Values(ReuseCase{"same_actor_other_name", false, "rep"},
                                           ReuseCase{"other_clone_same_name", true, "one"},
                                           ReuseCase{"other_clone_other_name", true, "rep"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Delays that come out 0: a random time from a minimum of 0, or an interval
// of 0.
struct ZeroDelayCase {
  const char* name;
  int32_t interval;
  int32_t minimum;
  int32_t type;
};

class ZeroDelayTest : public TimerTest, public ::testing::WithParamInterface<ZeroDelayCase> {};

TEST_P(ZeroDelayTest, AForeverTimerWaitsAtLeastAFrameAndNeverStops) {
  const ZeroDelayCase& c = GetParam();
  SeedRuntimeRand(1);
  Actor* owner = MakeArea("owner", 0, 0);
  ActorTimer* timer = new ActorTimer(owner, c.interval, kTimerRepeatForever, c.type, c.minimum);
  owner->Timers().Insert(timer, 1);
  RealFps().store(20);
  SDL_Event events[4];
  for (int i = 0; i < 2000; ++i) {
    ASSERT_GE(Fire(timer), 50u) << c.name << ", firing " << i;
    ASSERT_EQ(SDL_PeepEvents(events, 4, SDL_GETEVENT, SDL_EVENTMASK(kActorTimerEvent)), 1)
        << c.name << ", firing " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, ZeroDelayTest,
                         ::testing::Values(ZeroDelayCase{"random_up_to_100", 100, 0, 1},
                                           ZeroDelayCase{"random_up_to_2", 2, 0, 1},
                                           ZeroDelayCase{"fixed_0", 0, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// In a written game

// A ship whose space key starts the game's timer "tick" of that count; each
// firing copies the rock.
GameSpec TimerGame(int32_t count, uint32_t type) {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.file.timers = {TimerRecordSpec{"tick", 15, 5, count, type}};
  game.actors.push_back(ViewActorRecord());
  game.actors.push_back(SpriteActorRecord("ship", 0, 100, 100, {PlainAnimation("fly")}, "fly"));
  game.actors.push_back(SpriteActorRecord("rock", 0, 200, 40, {PlainAnimation("rest")}, "rest"));
  EventTableSpec table;
  table.actorName = "ship";
  table.records = {
      When(OnKeyDown(32), CreateTimerAction("Event Actor", "tick", 15)),
      When(OnTimer("tick"), CreateActorAction("rock", "rest", "", "", 200, 200, true))};
  game.eventTables.push_back(table);
  return game;
}

struct CountCase {
  const char* name;
  int32_t count;
  uint32_t type;
};

class TimerPlayTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(TimerPlayTest, ATimerOfCountNFiresNTimesAndStops) {
  const CountCase& c = GetParam();
  GameHarness harness{HarnessScripts::kOff};
  ASSERT_EQ(harness.StartError(), "");
  ASSERT_TRUE(harness.Load(GameProgramBytes(demo::DemoResources(), TimerGame(c.count, c.type))))
      << SDL_GetError();
  Actor* ship = harness.Find("ship");
  ASSERT_NE(ship, nullptr);
  // Let go at once: a held key repeats every frame and would start the
  // timer again once it has run out.
  ASSERT_TRUE(harness.KeyDown(32));
  ASSERT_TRUE(harness.KeyUp(32));
  ASSERT_EQ(ship->Timers().Count(), 1u);
  const uint32_t end = SDL_GetTicks() + 3000;
  while (ship->Timers().Count() > 0 && SDL_GetTicks() < end) {
    harness.WaitForTimers(10);
    harness.Tick();
  }
  EXPECT_EQ(ship->Timers().Count(), 0u) << c.name << ": the timer ran out";
  // Nothing is left to fire later.
  harness.WaitForTimers(100);
  harness.Tick();
  EXPECT_EQ(harness.CountNamed("rock") - 1, static_cast<size_t>(c.count)) << c.name;
  EXPECT_EQ(LiveTimerCount(), 0u) << c.name;
  EXPECT_EQ(ship->GetEventTable()->TimerEntryCount(), 0u) << c.name;
  EXPECT_EQ(ship->GetEventTable()->TimerKeyCount(), 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Counts, TimerPlayTest,
                         ::testing::Values(CountCase{"once", 1, 2}, CountCase{"three_times", 3, 2},
                                           CountCase{"three_random_times", 3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
