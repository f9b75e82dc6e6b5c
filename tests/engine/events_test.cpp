// Event tables: loading and filing, the registries, every dispatcher with its
// lookup order, the contacts behind Collision and Collision Finish, the
// collision pass, and the texts of events.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/events.h"
#include "engine/executor.h"
#include "engine/timers.h"
#include "tests/engine/event_fixture.h"
#include "utils/walk_order.h"

namespace {

using EventTableTest = EventFixture;

// The lines are compared whole and in order with scripts_.log, so a missing, extra or swapped run
// fails a test as much as a wrong name does.
std::vector<std::string> Log(std::initializer_list<const char*> lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

// ---------------------------------------------------------------------------
// Loading and the registries

TEST_F(EventTableTest, LoadedRecordsChainInFileOrderWhateverTheirNextFieldSays) {
  std::vector<ActionRecordSpec> records;
  for (const char* name : {"first", "second", "third"}) {
    ActionRecordSpec record = Runs(OnDrawActor(), name);
    // The stored next field is filled with a value that points nowhere. A loader that took it over
    // would send the walk below out of the table after "first", so the links have to be made anew
    // from the order of reading.
    record.next = 0xFFFFFFFFu;
    records.push_back(record);
  }
  EventTable* table = LoadTable("hero", records);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_STREQ(table->ActorName().Text(), "hero");
  // Find gives a pointer to the filed entry, or null when the name is not there, so the test has
  // to stop here on null before the next line dereferences it.
  ASSERT_NE(GetEventTableRegistry().Find(String("hero")), nullptr);
  EXPECT_EQ(*GetEventTableRegistry().Find(String("hero")), table);
  std::vector<std::string> chain;
  for (ActionRecord* record = table->FirstRecord(); record != nullptr; record = record->next) {
    chain.push_back(record->ScriptName().Text());
  }
  EXPECT_EQ(chain, Log({"first", "second", "third"}));
  // Every script the records name was compiled as the table was read.
  for (const char* name : {"first", "second", "third"}) {
    EXPECT_NE(game_->FindCompiledScript(String(name)), nullptr) << name;
  }
}

TEST_F(EventTableTest, EveryStoredFormReadsTheSameTable) {
  // The versions fall on both sides of the points where UseFormatVersion switches string forms.
  // LoadTable sets the version for writer and reader alike, so each round reads back bytes in the
  // form it has just written.
  for (uint32_t version : {6u, 14u, 15u, 16u, 19u, 20u, 23u}) {
    EventTable* table = LoadTable("ship", {Runs(OnKeyUp(kWrittenAnyKey), "up")}, version);
    ASSERT_NE(table, nullptr) << version;
    EXPECT_STREQ(table->ActorName().Text(), "ship") << version;
    EXPECT_EQ(GetKeyUpRegistry().Find(String("ship")) != nullptr, true) << version;
    // Each version files its table under the same name. Without this, the key-up lookup of the
    // next round could succeed on the table of the round before.
    table->Unregister();
    EXPECT_EQ(GetEventTableRegistry().Find(String("ship")), nullptr) << version;
  }
}

TEST_F(EventTableTest, KeyRegistriesHoldOnlyTablesWithTheirKind) {
  LoadTable("up only", {Runs(OnKeyUp(32), "up")});
  LoadTable("down only", {Runs(OnKeyDown(32), "down")});
  LoadTable("neither", {Runs(OnDrawActor(), "draw")});
  GrowArray<String> down;
  // The flag picks the registry: false lists the key-down tables, true the key-up tables.
  // "neither" has only a draw record and must appear in neither list.
  KeyTableNames(false, down);
  GrowArray<String> up;
  KeyTableNames(true, up);
  ASSERT_EQ(down.Count(), 1u);
  EXPECT_STREQ(down.At(0)->Text(), "down only");
  ASSERT_EQ(up.Count(), 1u);
  EXPECT_STREQ(up.At(0)->Text(), "up only");
}

TEST_F(EventTableTest, UnregisterLeavesAnotherTableOfTheNameFiled) {
  EventTable* old = LoadTable("hero", {Runs(OnKeyDown(32), "old")});
  Actor* holder = MakeArea("hero", 0, 0);
  ASSERT_EQ(holder->GetEventTable(), old);
  // A newer table of the name takes the registry over; the old one lives
  // on with the actor that holds it.
  EventTable* fresh = LoadTable("hero", {Runs(OnKeyDown(32), "fresh")});
  EXPECT_EQ(*GetEventTableRegistry().Find(String("hero")), fresh);
  // The holder's going releases the old table, which bears the same name as the fresh one. Removal
  // by name alone would take the fresh table out of both registries; the entry may go only when it
  // is the very table being released.
  delete holder;
  EXPECT_EQ(*GetEventTableRegistry().Find(String("hero")), fresh);
  EXPECT_EQ(*GetKeyDownRegistry().Find(String("hero")), fresh);
}

TEST_F(EventTableTest, ClearingTheGameDropsTablesNoActorTookUp) {
  // A legacy file files every table at once; this one's actor never came.
  LoadTable("ghost", {Runs(OnKeyDown(32), "boo")});
  Actor* hero = nullptr;
  LoadTable("hero", {Runs(OnKeyDown(32), "go")});
  // The table has to be loaded before the actor is made, because MakeArea looks the table up by
  // name once. From here "hero" has a holder and "ghost" has none, which is the one difference
  // between them when the game is cleared.
  hero = MakeArea("hero", 0, 0);
  game_->ClearGame();
  EXPECT_EQ(GetEventTableRegistry().Find(String("ghost")), nullptr);
  EXPECT_EQ(GetKeyDownRegistry().Find(String("ghost")), nullptr);
  EXPECT_EQ(*GetEventTableRegistry().Find(String("hero")), hero->GetEventTable())
      << "a table an actor holds stays";
  // The next game's ghost starts without the old records.
  Actor* ghost = MakeArea("ghost", 0, 0);
  EXPECT_EQ(ghost->GetEventTable(), nullptr);
}

TEST_F(EventTableTest, ActorsOfANameShareOneTable) {
  EventTable* table = LoadTable("ship", {Runs(OnDrawActor(), "draw")});
  // These actors are built by hand because MakeArea would ask for the table for each of them. Here
  // only the second asks, and the first must receive the table through that same call.
  Actor* first = new Actor(String("ship"), nullptr, kAreaActor, 10, 10, false, nullptr);
  made_.push_back(RefTo(first));
  Actor* second = new Actor(String("ship"), nullptr, kAreaActor, 10, 10, false, nullptr);
  made_.push_back(RefTo(second));
  EXPECT_EQ(GetEventTable(second), table);
  EXPECT_EQ(first->GetEventTable(), table) << "the others of the name get it too";
  // The count follows the holders, one for each actor: 2 now, 1 after the first delete, and at 0
  // the table leaves the registry. The entries in made_ do no harm afterwards, since TearDown
  // deletes only the actors that are still live.
  EXPECT_EQ(table->ReferenceCount(), 2);
  delete first;
  EXPECT_EQ(table->ReferenceCount(), 1);
  delete second;
  EXPECT_EQ(GetEventTableRegistry().Find(String("ship")), nullptr) << "released by the last";
}

TEST_F(EventTableTest, DamagedStreamsFailTheLoad) {
  EventTableSpec spec;
  spec.actorName = "hero";
  spec.records = {Runs(OnDrawActor(), "draw")};
  std::vector<uint8_t> bytes = EventTableBytes(spec, 14);
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The end byte is the last one written, so leaving out one byte keeps the record whole and
  // removes only the mark that closes the table.
  std::vector<uint8_t> noEnd(bytes.begin(), bytes.end() - 1);
  std::vector<uint8_t> halfRecord(bytes.begin(), bytes.begin() + 200);
  EventTableSpec many = spec;
  // The header promises 60000 records while the data holds one, so the load must fail when the
  // data runs out and not trust the count.
  many.recordCountOverride = 60000;
  const Row rows[] = {
      {"no end byte", noEnd},
      {"half a record", halfRecord},
      {"a count beyond the data", EventTableBytes(many, 14)},
      {"no name", {}},
  };
  for (const Row& row : rows) {
    // The error text is cleared for each row. Otherwise the check for a message below could pass
    // on the text left by an earlier row.
    SDL_ClearError();
    StreamHandle stream = OpenMemoryStream(row.bytes);
    EventTable* table = new EventTable();
    EXPECT_FALSE(LoadEventTable(table, stream.get())) << row.what;
    EXPECT_STRNE(SDL_GetError(), "") << row.what;
    // A table whose load failed is still given up through Unregister, as LoadTable does in its own
    // failure path.
    table->Unregister();
  }
}

// Below the packed versions every record of a table stores its first s
// bytes, s from 0 (nothing stored: an empty record) to beyond the 664 a
// record holds; the table ends with its end byte right after the records.
TEST_F(EventTableTest, RecordsOfEveryStoredSizeLoadUpToTheEndByte) {
  // The sizes sit at the edges: nothing, a few bytes, one short of a full record, exactly full,
  // and 36 over. At 700 the loader must pass over 700 - 664 = 36 bytes after each record, 108 for
  // the three, or it would look for the end byte in the wrong place.
  const uint16_t sizes[] = {0, 1, 2, 36, 663, 664, 700};
  for (const uint16_t size : sizes) {
    EventTableSpec spec;
    spec.actorName = "hero";
    spec.records = {Runs(OnDrawActor(), "a"), Runs(OnDrawActor(), "b"), Runs(OnDrawActor(), "c")};
    spec.recordSize = size;
    UseFormatVersion(12);
    const std::vector<uint8_t> bytes = EventTableBytes(spec, 12);
    // On a stream that cannot seek, surplus bytes have to be read and thrown away; a loader that
    // skips by seeking would pass the first round and fail the second.
    for (const bool seekable : {true, false}) {
      SDL_ClearError();
      StreamHandle stream = seekable ? OpenMemoryStream(bytes) : OpenUnseekableStream(bytes);
      EventTable* table = new EventTable();
      ASSERT_TRUE(LoadEventTable(table, stream.get()))
          << "size " << size << (seekable ? "" : " unseekable") << ": " << SDL_GetError();
      EXPECT_EQ(table->RecordCount(), 3) << size;
      // The chain is counted apart from RecordCount, since the count could be right while a link
      // is missing. With size 0 even the empty records must be linked.
      int chained = 0;
      for (ActionRecord* record = table->FirstRecord(); record != nullptr; record = record->next) {
        ++chained;
      }
      EXPECT_EQ(chained, 3) << size;
      table->Unregister();
    }
  }
}

// ---------------------------------------------------------------------------
// Dispatchers

TEST_F(EventTableTest, CollisionRunsTheOthersNameThenCloneNameThenAnyActor) {
  // The records are filed in nearly the reverse of the order they should run in, so the log shows
  // the lookup order: name, clone name, Any Actor. Only records under the same name keep their
  // file order, as the two for "wall" do.
  LoadTable("hero", {Runs(OnCollision("Any Actor"), "any"), Runs(OnCollision("wall.3"), "clone"),
                     Runs(OnCollision("wall", true), "name, first frame only"),
                     Runs(OnCollision("wall"), "name")});
  Actor* hero = MakeArea("hero", 0, 0);
  Actor* wall = MakeArea("wall", 0, 0);
  wall->SetCloneIndex(3);
  hero->OnCollision(wall);
  // The second call finds the contact already there, so the first-frame record is passed over:
  // four lines from the first call and three from this one make the seven below.
  hero->OnCollision(wall);
  EXPECT_EQ(scripts_.log, Log({"name, first frame only@hero.0/wall.3", "name@hero.0/wall.3",
                               "clone@hero.0/wall.3", "any@hero.0/wall.3", "name@hero.0/wall.3",
                               "clone@hero.0/wall.3", "any@hero.0/wall.3"}));
  // Two calls for the same two actors leave one contact, not two. The pair is then found with the
  // wall first, although it was the hero's OnCollision that ran.
  EXPECT_EQ(GetContactSet().Count(), 1u);
  EXPECT_TRUE(game_->HasCollisionPair(ActorPair{wall, hero}));
}

TEST_F(EventTableTest, KeysRunTheKeyThenAnyKeyAndRepeatsSkipWhatIsMarked) {
  LoadTable("hero", {Runs(OnKeyDown(kWrittenAnyKey), "any key"),
                     Runs(OnKeyDown(273, true), "up, not repeated"), Runs(OnKeyDown(273), "up"),
                     Runs(OnKeyDown(274), "down"), Runs(OnKeyUp(273), "released"),
                     Runs(OnKeyUp(kWrittenAnyKey), "any released")});
  Actor* hero = MakeArea("hero", 0, 0);
  // The second argument tells a repeat from a first press. The press runs three records, the
  // repeat two, because the marked one is skipped, and the release two. Key 274 is never pressed,
  // so "down" must not show up.
  hero->OnKeyDown(273, 0);
  hero->OnKeyDown(273, 1);
  hero->OnKeyUp(273);
  EXPECT_EQ(scripts_.log,
            Log({"up, not repeated@hero.0", "up@hero.0", "any key@hero.0", "up@hero.0",
                 "any key@hero.0", "released@hero.0", "any released@hero.0"}));
}

TEST_F(EventTableTest, MouseButtonsRunTheirButtonAndReportADrag) {
  LoadTable("hero", {Runs(OnMouseButtonDown(kWrittenLeftButton, true), "grab"),
                     Runs(OnMouseButtonDown(kWrittenRightButton), "menu"),
                     Runs(OnMouseButtonUp(kWrittenLeftButton), "drop")});
  Actor* hero = MakeArea("hero", 0, 0);
  game_->SetGameMode(true, false);
  EventTable* table = hero->GetEventTable();
  // The last argument is SDL's button number: 1 left, 2 middle, 3 right. The result reports a
  // drag, not that a record ran: the left button's record is written with the drag mark and gives
  // 1, the right button's runs "menu" and still gives 0, and the middle button has no record.
  EXPECT_EQ(table->OnMouseButtonDown(hero, 1, 1, 1), 1);
  EXPECT_EQ(table->OnMouseButtonDown(hero, 1, 1, 3), 0);
  EXPECT_EQ(table->OnMouseButtonDown(hero, 1, 1, 2), 0);
  table->OnMouseButtonUp(hero, 1, 1, 1);
  EXPECT_EQ(scripts_.log, Log({"grab@hero.0", "menu@hero.0", "drop@hero.0"}));
}

TEST_F(EventTableTest, AnimationFinishRunsTheCurrentAnimationThenAnyAnimation) {
  LoadTable("hero", {Runs(OnAnimationFinish("Any Animation"), "any"),
                     Runs(OnAnimationFinish(""), "no sprite")});
  Actor* hero = MakeArea("hero", 0, 0);
  // An area actor shows no animation, so its current animation name is empty and matches the
  // record filed under "". The Any Animation record comes after it although the table lists it
  // first.
  hero->GetEventTable()->OnAnimationFinish(hero);
  EXPECT_EQ(scripts_.log, Log({"no sprite@hero.0", "any@hero.0"}));
}

TEST_F(EventTableTest, PlainListsAndTheirEnableBits) {
  LoadTable("hero",
            {Runs(OnDrawActor(), "draw"), Runs(OnPathFinish(), "path"), Runs(OnCreate(), "create"),
             Runs(OnOutOfVision(), "out"), Runs(OnDestroy(), "destroy")});
  Actor* hero = MakeArea("hero", 0, 0);
  EventTable* table = hero->GetEventTable();
  table->OnDrawActor(hero);
  table->OnPathFinish(hero);
  table->OnCreateActor(hero);
  table->OnOutOfVision(hero);
  table->OnDestroyActor(hero);
  EXPECT_EQ(scripts_.log,
            Log({"draw@hero.0", "path@hero.0", "create@hero.0", "out@hero.0", "destroy@hero.0"}));
  scripts_.log.clear();
  // The bits are checked inside the dispatchers, so even these direct calls must run no record
  // once the bits are off.
  hero->SetEventsEnabled(kEventCreate | kEventOutOfVision | kEventDestroy, false);
  table->OnCreateActor(hero);
  table->OnOutOfVision(hero);
  table->OnDestroyActor(hero);
  EXPECT_TRUE(scripts_.log.empty());
  // The Destroy Actor records run from the destructor, but not while the
  // game removes all of its actors at once.
  hero->SetEventsEnabled(kEventDestroy, true);
  // Destroy has to be enabled again before the delete, as the destructor's dispatch heeds the same
  // bit as the direct call above.
  delete hero;
  EXPECT_EQ(scripts_.log, Log({"destroy@hero.0"}));
  scripts_.log.clear();
  MakeArea("hero", 0, 0);
  game_->SetGameMode(true, false);
  game_->SetGameMode(false, false);
  EXPECT_TRUE(scripts_.log.empty());
}

TEST_F(EventTableTest, TimerRunsItsNameAndReturnsTheEntryInterval) {
  LoadTable("hero", {Runs(OnTimer("tick"), "tick"), Runs(OnTimer("tock"), "tock")});
  Actor* hero = MakeArea("hero", 0, 0);
  EventTable* table = hero->GetEventTable();
  const uint32_t id = 0x1000;
  // With no entry filed under the id, the dispatcher can't tell which timer name to run, so it
  // runs no record and gives 0. Once the entry is filed, the name in it picks "tick" over "tock"
  // and its interval, 250, is the result.
  EXPECT_EQ(table->OnTimer(hero, id), 0) << "no entry";
  table->FileTimer(id, TimerKey("tick", hero->Serial()), "tick", 250);
  EXPECT_EQ(table->OnTimer(hero, id), 250);
  EXPECT_EQ(scripts_.log, Log({"tick@hero.0"}));
  EXPECT_EQ(table->RemoveTimer(hero, id), 1);
  EXPECT_EQ(table->TimerKeyCount(), 0u) << "the key goes with the entry";
  // A second removal of the same id finds no entry and reports 0, so removing twice does no
  // damage.
  EXPECT_EQ(table->RemoveTimer(hero, id), 0);
}

TEST_F(EventTableTest, AllActorsRunsOnceEverySenderHasSent) {
  LoadTable("door", {Runs(OnActivationEvent("lever.0"), "lever"),
                     Runs(OnActivationEvent("Any Actor"), "any"),
                     Runs(OnActivationEvent("All Actors"), "all")});
  Actor* door = MakeArea("door", 0, 0);
  door->SetActivationSenderCount(3);
  Actor* levers[3] = {MakeArea("lever", 0, 0), MakeArea("lever", 0, 0), MakeArea("lever", 0, 0)};
  for (int i = 0; i < 3; ++i) {
    // The indexes are set outright because the first record names "lever.0", and the senders have
    // to be told apart by the dispatcher.
    levers[i]->SetCloneIndex(i);
  }
  EventTable* table = door->GetEventTable();
  table->OnActivationEvent(door, levers[0]);
  table->OnActivationEvent(door, levers[1]);
  // The same lever sends twice, but All Actors counts distinct senders: after three events the
  // tally is 2 of 3. Any Actor doesn't count and runs each time, which gives the three "any" lines
  // beside the single "lever".
  table->OnActivationEvent(door, levers[1]);
  EXPECT_EQ(scripts_.log, Log({"lever@door.0", "any@door.0", "any@door.0", "any@door.0"}));
  scripts_.log.clear();
  // The third distinct sender completes the tally, so "all" runs once, after "any". The tally then
  // empties, and the next event from the same lever is only 1 of 3.
  table->OnActivationEvent(door, levers[2]);
  EXPECT_EQ(scripts_.log, Log({"any@door.0", "all@door.0"}));
  scripts_.log.clear();
  table->OnActivationEvent(door, levers[2]);
  EXPECT_EQ(scripts_.log, Log({"any@door.0"})) << "counting starts again";
}

TEST_F(EventTableTest, AnInnerCollisionDispatchKeepsTheOuterPositionFlag) {
  LoadTable("hero", {Runs(OnCollisionFinish("wall"), "finish")});
  Actor* hero = MakeArea("hero", 0, 0);
  Actor* wall = MakeArea("wall", 0, 0);
  // The flag is shared by all dispatches. Setting it to 1 stands for an outer dispatch whose actor
  // has moved; an inner dispatch that cleared it for its own use without putting it back would
  // leave 0 here.
  PositionChangedFlag() = 1;
  hero->GetEventTable()->OnCollisionFinish(hero, wall);
  EXPECT_EQ(PositionChangedFlag(), 1);
  // The flag outlives the test, so it is put back for the tests that follow.
  PositionChangedFlag() = 0;
}

TEST_F(EventTableTest, UnknownAnimationNamesMoveToAnyAnimation) {
  LoadTable("hero", {Runs(OnAnimationFinish("walk"), "walk"), Runs(OnAnimationFinish("run"), "run"),
                     Runs(OnAnimationFinish("Any Animation"), "any")});
  Actor* hero = MakeArea("hero", 0, 0);
  EventTable* table = hero->GetEventTable();
  table->RefileUnknownAnimations(hero);
  table->OnAnimationFinish(hero);
  ASSERT_EQ(scripts_.log.size(), 3u);
  // Only the first line is fixed. The record already under Any Animation stays ahead of those
  // moved in, while "walk" and "run" follow in the table's walk order, which need not be the file
  // order.
  EXPECT_EQ(scripts_.log[0], "any@hero.0");
  // The moved records now say "Any Animation" themselves.
  for (ActionRecord* record = table->FirstRecord(); record != nullptr; record = record->next) {
    EXPECT_STREQ(record->GetEventPart().Name().Text(), "Any Animation");
  }
}

// Finish records of animations the actor lacks move under "Any Animation"
// in the order the table gives when each is moved from a fresh walk, as a
// model of the table's rules does it here; the move takes the table's
// order once, and once more when the first record filed under "Any
// Animation" grows the table, where a new walk after each move would take
// it once a name.
struct RefileCase {
  const char* name;
  // How many distinct names "a0", "a1" and so on are filed, one record each.
  int32_t names;
  bool anyFirst;  // the table has records of "Any Animation" already
};

TEST_F(EventTableTest, UnknownAnimationsMoveInTheTablesOrderTakenOnce) {
  const RefileCase cases[] = {
      {"with Any Animation", 300, true},
      {"the first move grows the table", 83, false},
      {"without Any Animation", 200, false},
  };
  const String any("Any Animation");
  int32_t actorNumber = 0;
  for (const RefileCase& c : cases) {
    // The model uses the same hash table type with the same keys, inserted in the same order, so
    // that its walk order can be compared with the event table's.
    HashTable<String, std::vector<std::string>> model;
    std::vector<ActionRecordSpec> records;
    if (c.anyFirst) {
      records.push_back(Runs(OnAnimationFinish("Any Animation"), "any"));
      model.FindOrInsert(any)->push_back("any");
    }
    for (int32_t i = 0; i < c.names; ++i) {
      const std::string name = "a" + std::to_string(i);
      records.push_back(Runs(OnAnimationFinish(name), name));
      model.FindOrInsert(String(name.c_str()))->push_back(name);
    }
    // Each round begins a new walk, moves the first name that is not Any Animation, and stops
    // walking, since the move changes the table under the iterator. The loop ends when a whole
    // walk meets no other name.
    for (bool moved = true; moved;) {
      moved = false;
      HashTableIterator<String, std::vector<std::string>> walk(model);
      for (walk.Begin(); !walk.Done(); walk.Next()) {
        if (!walk.Key()->Equals(any)) {
          // Name and values are copied before the table is touched: FindOrInsert may grow the
          // table and Remove drops the entry, so the walk's pointers can't be relied on after
          // either.
          const String name = *walk.Key();
          const std::vector<std::string> names = *walk.Value();
          std::vector<std::string>* target = model.FindOrInsert(any);
          target->insert(target->end(), names.begin(), names.end());
          model.Remove(name);
          moved = true;
          break;
        }
      }
    }
    // Each case gets its own actor name, because the actors and tables of the earlier cases are
    // still there until TearDown.
    const std::string actorName = "hero" + std::to_string(actorNumber++);
    std::vector<std::string> expected;
    for (const std::string& name : *model.Find(any)) {
      expected.push_back(name + "@" + actorName + ".0");
    }

    LoadTable(actorName, records);
    Actor* hero = MakeArea(actorName, 0, 0);
    EventTable* table = hero->GetEventTable();
    // The counter is read after the model's own walks, so the difference covers the refile alone.
    // For 300 names the limit is 2 * 301 = 602 entries; a new order for each moved name would take
    // about 300 + 299 + ... + 1, over 45000.
    const uint64_t entriesBefore = WalkOrderEntries();
    table->RefileUnknownAnimations(hero);
    EXPECT_LE(WalkOrderEntries() - entriesBefore, 2u * (c.names + 1)) << c.name;
    // The log still holds the lines of the case before.
    scripts_.log.clear();
    table->OnAnimationFinish(hero);
    EXPECT_EQ(scripts_.log, expected) << c.name;
  }
}

TEST_F(EventTableTest, ADispatchStopsWhenItsActorGoes) {
  LoadTable("hero", {Runs(OnDrawActor(), "first"), Runs(OnDrawActor(), "second")});
  Actor* hero = MakeArea("hero", 0, 0);
  // The first script deletes the actor whose records are being run. That actor was the table's
  // only holder, so the dispatch must keep the table alive until it has left the record list, yet
  // must not go on to "second".
  scripts_.onRun = [&](const std::string& name, Actor* event, Actor*) {
    if (name == "first") {
      delete event;
    }
  };
  hero->GetEventTable()->OnDrawActor(hero);
  EXPECT_EQ(scripts_.log, Log({"first@hero.0"}));
  EXPECT_EQ(GetEventTableRegistry().Find(String("hero")), nullptr)
      << "the table went once its records were done";
}

// ---------------------------------------------------------------------------
// The collision pass

class CollisionPassTest : public EventFixture {
protected:
  void SetUp() override {
    // game_ comes from the base fixtures, so their set-up has to run before the game mode is
    // switched on.
    EventFixture::SetUp();
    game_->SetGameMode(true, false);
  }
};

TEST_F(CollisionPassTest, ContactsBeginLastAndFinishOnce) {
  LoadTable("hero",
            {Runs(OnCollision("wall", true), "begins"), Runs(OnCollision("wall"), "touches"),
             Runs(OnCollisionFinish("wall"), "ends")});
  Actor* hero = MakeArea("hero", 0, 0);
  Actor* wall = MakeArea("wall", 5, 5);
  EXPECT_TRUE(game_->InCollisionSet(hero)) << "collision records put it in the set";
  // The rectangles are 10 wide, the hero from 0 and the wall from 5, so they overlap in both
  // passes. The first pass runs "begins" and "touches", the second only "touches".
  game_->CollisionPass();
  game_->CollisionPass();
  EXPECT_EQ(scripts_.log,
            Log({"begins@hero.0/wall.0", "touches@hero.0/wall.0", "touches@hero.0/wall.0"}));
  scripts_.log.clear();
  // At 50 the wall is clear of the hero. The first of the next two passes ends the contact and
  // drops it from the set, so the second has no contact left to finish.
  wall->SetPosition(50, 50, false);
  game_->CollisionPass();
  game_->CollisionPass();
  EXPECT_EQ(scripts_.log, Log({"ends@hero.0/wall.0"}));
  EXPECT_EQ(GetContactSet().Count(), 0u);
  // Touching again is a new contact.
  scripts_.log.clear();
  wall->SetPosition(5, 5, false);
  game_->CollisionPass();
  EXPECT_EQ(scripts_.log, Log({"begins@hero.0/wall.0", "touches@hero.0/wall.0"}));
}

TEST_F(CollisionPassTest, OnlyTheNamesOfTheCollisionMapAreTested) {
  // Collision Finish for wall without a Collision record for wall: the pass
  // never looks at wall.
  LoadTable("hero", {Runs(OnCollision("rock"), "rock"), Runs(OnCollisionFinish("wall"), "wall")});
  MakeArea("hero", 0, 0);
  Actor* wall = MakeArea("wall", 0, 0);
  MakeArea("rock", 0, 0);
  game_->CollisionPass();
  // Moving the wall away would finish a contact if the first pass had made one. The two "rock"
  // lines show that both passes did run for the hero.
  wall->SetPosition(80, 80, false);
  game_->CollisionPass();
  EXPECT_EQ(scripts_.log, Log({"rock@hero.0/rock.0", "rock@hero.0/rock.0"}));
}

TEST_F(CollisionPassTest, ThePartnerOfAPairSeesItWithoutTestingAgain) {
  LoadTable("a", {Runs(OnCollision("b"), "a hits")});
  LoadTable("b", {Runs(OnCollision("a"), "b hits")});
  Actor* a = MakeArea("a", 0, 0);
  Actor* b = MakeArea("b", 5, 5);
  // The first of the pair moves the other away: the partner's pass still
  // counts the collision of this frame.
  scripts_.onRun = [&](const std::string& name, Actor* event, Actor* other) {
    if (name == "a hits" || name == "b hits") {
      // At 100 the two no longer overlap, so a second test of the bounds would find no hit. The
      // partner's record can run only because the pair was noted when the first one hit.
      other->SetPosition(100, 100, false);
      (void)event;
    }
  };
  game_->CollisionPass();
  ASSERT_EQ(scripts_.log.size(), 2u);
  // Which of the two goes first is left open. The first letters, "a" and "b", must differ, so each
  // side ran once and neither ran twice.
  EXPECT_NE(scripts_.log[0].substr(0, 1), scripts_.log[1].substr(0, 1));
  (void)a;
  (void)b;
}

TEST_F(CollisionPassTest, ActorsMadeByCollisionsJoinTheNextPass) {
  LoadTable("hero",
            {When(OnCollision("Any Actor"), CreateActorAction("rock", "", "", "", 0, 0, true)),
             Runs(OnCollision("rock"), "rock")});
  MakeArea("hero", 0, 0);
  MakeArea("rock", 0, 0);
  // Each hit of the hero makes another rock in the same place, which would be hit as well. A pass
  // that took new actors in as they came could keep feeding itself, so it has to work on those
  // present when it began.
  game_->CollisionPass();
  const size_t firstPass = scripts_.log.size();
  // Two is the rock made above and at least one from the record. Only lower bounds are checked,
  // here and for the log, as the exact numbers are not the point.
  EXPECT_GE(Actions::ActorCount("rock"), 2);
  game_->CollisionPass();
  EXPECT_GT(scripts_.log.size(), firstPass);
}

TEST_F(CollisionPassTest, ContactsEndWithTheirActors) {
  LoadTable("hero",
            {Runs(OnCollision("wall", true), "begins"), Runs(OnCollisionFinish("wall"), "ends")});
  Actor* hero = MakeArea("hero", 0, 0);
  Actor* wall = MakeArea("wall", 0, 0);
  game_->CollisionPass();
  // The contact has to exist before the wall goes, or the empty set after the delete would prove
  // nothing.
  ASSERT_EQ(GetContactSet().Count(), 1u);
  delete wall;
  EXPECT_EQ(GetContactSet().Count(), 0u);
  // A new wall, wherever it was allocated, begins a contact of its own and
  // never finishes one it did not have.
  Actor* another = MakeArea("wall", 0, 0);
  scripts_.log.clear();
  game_->CollisionPass();
  // The new wall has the same clone name as the deleted one, yet "begins" runs again, so the old
  // contact was not carried over by name. No "ends" line may appear.
  EXPECT_EQ(scripts_.log, Log({"begins@hero.0/wall.0"}));
  another->SetPosition(90, 90, false);
  // No pass runs between the move and this delete, so the contact is still filed although the two
  // are apart. It must go with the hero, the event side, just as it went with the wall before.
  delete hero;
  EXPECT_EQ(GetContactSet().Count(), 0u);
}

TEST_F(CollisionPassTest, AnyActorTestsEveryActorOfTheGame) {
  LoadTable("hero", {Runs(OnCollision("Any Actor"), "any")});
  MakeArea("hero", 0, 0);
  MakeArea("rock", 0, 0);
  MakeArea("tree", 0, 0);
  MakeArea("cloud", 0, 0, 10, 10, false);  // not in play
  MakeArea("far", 200, 200);
  game_->CollisionPass();
  // The order in which the pass visits other actors is not fixed by this test, so the log is
  // sorted first. "cloud" overlaps but is not in play, "far" is in play but does not overlap, and
  // the hero is not tested against itself.
  std::sort(scripts_.log.begin(), scripts_.log.end());
  EXPECT_EQ(scripts_.log, Log({"any@hero.0/rock.0", "any@hero.0/tree.0"}));
}

// ---------------------------------------------------------------------------
// Texts

TEST_F(EventTableTest, DescriptionsByEventKind) {
  struct Row {
    ActionRecordSpec record;
    bool withAction;
    const char* text;
  };
  // With withAction false the text starts with the event's name, with true the action's name takes
  // its place; the detail in brackets comes from the event either way. Key numbers below or beyond
  // the key names give "unknown key", button 9 gives empty brackets, and events without a detail
  // have no brackets.
  const Row rows[] = {
      {When(OnKeyDown(273), MoveToAction("Event Actor", 0, 0, 1)), false, "Key Down (up)"},
      {When(OnKeyDown(273), MoveToAction("Event Actor", 0, 0, 1)), true, "Move To (up)"},
      {When(OnKeyUp(400), ToAnteriorPositionAction("x")), false, "Key Up (Pocket Up   )"},
      {When(OnKeyDown(-7), ToAnteriorPositionAction("x")), false, "Key Down (unknown key)"},
      {When(OnKeyDown(5000), ToAnteriorPositionAction("x")), false, "Key Down (unknown key)"},
      {When(OnCollision("wall"), ToAnteriorPositionAction("x")), false, "Collision (wall)"},
      {When(OnTimer("tick"), PlaySoundAction("a.wav")), true, "Play Sound (tick)"},
      {When(OnMouseButtonDown(2), ToAnteriorPositionAction("x")), false,
       "Mouse Button Down (Middle)"},
      {When(OnMouseButtonUp(9), ToAnteriorPositionAction("x")), false, "Mouse Button Up ()"},
      {When(OnOutOfVision(), ToAnteriorPositionAction("x")), false, "Out of Vision"},
      {When(OnDrawActor(), ToAnteriorPositionAction("x")), false, "Draw actor"},
  };
  for (const Row& row : rows) {
    ActionRecord record;
    const ActionRecordImage image = ActionRecordBytes(row.record);
    // The written image is copied straight into a record, with no table loaded or filed, since the
    // text depends on the record alone.
    std::memcpy(record.Image(), image.data(), image.size());
    EXPECT_STREQ(EventDescription(record, row.withAction).Text(), row.text);
  }
}

TEST_F(EventTableTest, ScriptsThatNoLongerCompileAreListed) {
  EventTable* table =
      LoadTable("hero", {Runs(OnKeyDown(273), "broken"), Runs(OnDrawActor(), "fine"),
                         When(OnDrawActor(), ConditionalAction("bad test"))});
  // The result is true when compiling fails, so every script except "fine" counts as broken here.
  // The condition script of the Conditional Action is tried as well, which is why that record is
  // listed beside the Script Editor one.
  ScriptSideEntries().recompileScript = [](CompiledScript* script) {
    const std::string name = reinterpret_cast<const String*>(script)->Text();
    return name != "fine";
  };
  EXPECT_STREQ(ListActionsUsingScript(table).Text(),
               "hero->Key Down (up)->Script Editor (up)\n"
               "hero->Draw actor->Conditional Action");
}

}  // namespace
