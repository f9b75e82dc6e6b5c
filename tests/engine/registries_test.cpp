// The game's registries: actors by name and clone index, liveness by serial,
// deferred requests, the collision set and pass, paths, timer
// specifications, compiled scripts and record offsets.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/deferred_requests.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/path.h"
#include "game_fixture.h"
#include "tools/actor_writer.h"
#include "tools/byte_writer.h"
#include "tools/event_table_writer.h"
#include "tools/game_strings.h"
#include "tools/path_writer.h"
#include "utils/game_data.h"

namespace {

class RegistryTest : public GameFixture {};

// ---------------------------------------------------------------------------
// Actors by name

struct LookupRow {
  const char* name;
  const char* query;
  // The index of the expected actor among ship.0, ship.1, ship.2 and .hidden;
  // -1 none.
  int expected;
};

class ActorLookupTest : public GameFixture, public ::testing::WithParamInterface<LookupRow> {};

TEST_P(ActorLookupTest, NameAndCloneIndexSelectTheActor) {
  std::vector<Actor*> actors = {MakeActor("ship", 0), MakeActor("ship", 1), MakeActor("ship", 2),
                                MakeActor(".hidden", 0)};
  const LookupRow& row = GetParam();
  Actor* found = game_->GetActor(String(row.query), false, false, false);
  EXPECT_EQ(found, row.expected < 0 ? nullptr : actors[row.expected]);
}

INSTANTIATE_TEST_SUITE_P(Rows, ActorLookupTest,
                         ::testing::Values(LookupRow{"CloneIndex", "ship.2", 2},
                                           LookupRow{"BareNameFirst", "ship", 0},
                                           LookupRow{"LettersReadAsIndexZero", "ship.abc", 0},
                                           LookupRow{"UnknownIndex", "ship.7", -1},
                                           LookupRow{"LeadingDotIsPartOfTheName", ".hidden", 3},
                                           LookupRow{"UnknownName", "boat", -1},
                                           LookupRow{"AxisNeverFound", "Axis", -1}),
                         [](const ::testing::TestParamInfo<LookupRow>& info) {
                           return info.param.name;
                         });

TEST_F(RegistryTest, EventAndCollideActorNamesGiveMarkers) {
  EXPECT_EQ(game_->GetActor(String("Event Actor"), true, true, true), EventActorMarker());
  EXPECT_EQ(game_->GetActor(String("Collide Actor"), true, true, true), CollideActorMarker());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(EventActorMarker()), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CollideActorMarker()), 2u);
}

TEST_F(RegistryTest, PreferLiveTakesTheFirstActorInPlay) {
  FakeActor* resting = MakeActor("ship", 0);
  FakeActor* playing = MakeActor("ship", 1);
  playing->Activate();
  EXPECT_EQ(game_->GetActor(String("ship"), true, false, false), playing);
  EXPECT_EQ(game_->GetActor(String("ship"), false, false, false), resting)
      << "without prefer live, the first actor not in play";
}

TEST_F(RegistryTest, RestingActorThatCreatesAtStartIsCopiedWhenItsRecordExists) {
  FakeActor* ship = MakeActor("ship");
  ship->SetCreateAtStart(true);
  EXPECT_EQ(game_->GetActor(String("ship"), true, false, false), nullptr) << "no record";
  EXPECT_EQ(game_->LiveActorCount(), 1u) << "no copy is made without a record";
  ActorOffsetEntry entry;
  entry.offset = 40;
  game_->ActorIndex().Insert(String("ship.0"), entry);
  Actor* copy = Adopt(game_->GetActor(String("ship"), true, false, false));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, ship);
  EXPECT_TRUE(copy->IsActive());
  EXPECT_EQ(copy->GetCloneName().Text(), std::string("ship.0"));
  EXPECT_EQ(game_->LiveActorCount(), 2u);
}

TEST_F(RegistryTest, RestingActorThatWaitsIsHiddenAndReturned) {
  FakeActor* ship = MakeActor("ship");
  SceneNode* node = ship->GiveArea(0, 0, 10, 10);
  EXPECT_EQ(game_->GetActor(String("ship"), true, false, false), ship);
  EXPECT_EQ(node->GetVisible(0), 0);
}

TEST_F(RegistryTest, UnregisteredNamesLoadOnlyWhenAsked) {
  // The records of ship.0, ship.3 and boat.0 in a stream the game keeps;
  // each load shows as one more live actor of the name.
  SetScrambledStrings(false);
  ByteWriter data;
  data.U8(0);
  std::vector<std::pair<std::string, uint32_t>> index;
  for (const char* cloneName : {"ship.0", "ship.3", "boat.0"}) {
    ActorRecordSpec record;
    record.name = std::string(cloneName).substr(0, 4);
    index.emplace_back(cloneName, static_cast<uint32_t>(data.Size()));
    data.Raw(ActorRecordBytes(record, 0));
  }
  StreamHandle stream = data.OpenStream();
  GameTestAccess::SetGameDataStream(*game_, stream.get());
  auto fileIndex = [&]() {
    for (const auto& [name, offset] : index) {
      ActorOffsetEntry entry;
      entry.offset = offset;
      game_->ActorIndex().Insert(String(name.c_str()), entry);
    }
  };
  auto live = [](const char* name) {
    const LinkedList<Actor*>* actors = ActorsByName().Find(String(name));
    return actors != nullptr ? actors->Count() : 0u;
  };
  fileIndex();
  game_->GetActor(String("ship"), false, false, false);
  EXPECT_EQ(live("ship"), 0u) << "not asked to load";
  game_->GetActor(String("ship"), false, true, true);
  EXPECT_EQ(live("ship"), 1u);
  game_->GetActor(String("ship.3"), false, false, true);
  EXPECT_EQ(live("ship"), 2u) << "no live ship has clone index 3";
  game_->SetGameMode(true, false);
  fileIndex();
  game_->GetActor(String("boat"), false, false, true);
  EXPECT_EQ(live("boat"), 0u) << "a running game file loads nothing";
  game_->SetEmbeddedGame(true);
  game_->GetActor(String("boat"), false, false, true);
  EXPECT_EQ(live("boat"), 1u);
  GameTestAccess::SetGameDataStream(*game_, nullptr);
}

TEST_F(RegistryTest, EmptiedNameLeavesTheRegistry) {
  FakeActor* first = MakeActor("ship", 0);
  FakeActor* second = MakeActor("ship", 1);
  EXPECT_EQ(game_->FindActorByCloneIndex(String("ship"), 1), second);
  delete second;
  EXPECT_EQ(game_->FindActorByCloneIndex(String("ship"), 1), nullptr);
  ASSERT_NE(ActorsByName().Find(String("ship")), nullptr);
  delete first;
  EXPECT_EQ(ActorsByName().Find(String("ship")), nullptr);
  EXPECT_EQ(game_->LiveActorCount(), 0u);
}

// A clone name finds the first actor of that name and index in registration
// order, whatever indexes the actors were given after they were made and
// whichever of them are gone.
TEST_F(RegistryTest, CloneNamesFollowChangedIndexesInRegistrationOrder) {
  FakeActor* oldest = MakeActor("ship", 0);
  FakeActor* middle = MakeActor("ship", 1);
  FakeActor* newest = MakeActor("ship", 2);
  auto byIndex = [this](int32_t index) {
    return game_->FindActorByCloneIndex(String("ship"), index);
  };
  auto byName = [this](const char* name) {
    return game_->GetActor(String(name), false, false, false);
  };
  newest->SetCloneIndex(1);
  EXPECT_EQ(byIndex(1), middle);
  EXPECT_EQ(byIndex(2), nullptr);
  oldest->SetCloneIndex(1);
  EXPECT_EQ(byIndex(1), oldest) << "registered before the other two";
  EXPECT_EQ(byIndex(0), nullptr);
  EXPECT_EQ(byName("ship.1"), oldest);
  EXPECT_EQ(byName("ship.0"), nullptr);
  delete oldest;
  EXPECT_EQ(byIndex(1), middle);
  EXPECT_EQ(byName("ship.1"), middle);
  delete middle;
  EXPECT_EQ(byIndex(1), newest);
  newest->SetCloneIndex(-4);
  EXPECT_EQ(byIndex(1), nullptr);
  EXPECT_EQ(byName("ship.-4"), newest);
  EXPECT_EQ(byName("ship"), newest);
}

TEST_F(RegistryTest, ViewTemplateIsFoundByItsFlags) {
  MakeViewActor("view");
  FakeActor* viewTemplate = MakeViewActor("view", 1);
  viewTemplate->SetTemplate(true);
  EXPECT_EQ(game_->FindViewActor(), viewTemplate);
}

TEST_F(RegistryTest, DeadReferenceNeverMatchesANewActor) {
  FakeActor* old = MakeActor("ship");
  const ActorRef ref = RefTo(old);
  EXPECT_TRUE(game_->IsLive(ref));
  delete old;
  EXPECT_FALSE(game_->IsLive(ref));
  // A new actor, perhaps at the same address, has a new serial.
  FakeActor* successor = MakeActor("ship");
  EXPECT_NE(successor->Serial(), ref.serial);
  EXPECT_FALSE(game_->IsLive(ref));
  EXPECT_EQ(game_->FindLiveActor(successor->Serial()), successor);
  EXPECT_EQ(ActorSerial(nullptr), 0u);
}

// ---------------------------------------------------------------------------
// Deferred requests

TEST_F(RegistryTest, DeletionRequestedTwiceDeletesOnce) {
  FakeActor* target = MakeActor("target");
  FakeActor* sender = MakeActor("sender");
  game_->QueueRequest(sender, target, kRequestDelete, kRequestDelete);
  game_->QueueRequest(sender, target, kRequestDelete, kRequestDelete);
  game_->ProcessDeferredRequests();
  EXPECT_EQ(log_, Lines("target:Destroyed"));
  EXPECT_EQ(game_->PendingRequestCount(), 0u);
}

TEST_F(RegistryTest, RequestsNeedBothActors) {
  FakeActor* actor = MakeActor("actor");
  game_->QueueRequest(nullptr, actor, 1, 2);
  game_->QueueRequest(actor, nullptr, 1, 2);
  EXPECT_EQ(game_->PendingRequestCount(), 0u);
}

// A request names its sender and its target by serial; when either dies,
// the requests that name it go with it.
TEST_F(RegistryTest, OtherPairsReachTheTargetInOrderAndEndWithTheirSender) {
  FakeActor* target = MakeActor("target");
  FakeActor* sender = MakeActor("sender");
  game_->QueueRequest(sender, target, 1, 2);
  game_->QueueRequest(sender, target, kRequestDelete, kRequestDelete + 1);
  game_->QueueRequest(sender, sender, kRequestDelete, kRequestDelete);
  game_->QueueRequest(sender, target, 3, 4);
  game_->ProcessDeferredRequests();
  EXPECT_EQ(log_, Lines("target:OnDeferredRequest sender 1,2",
                        "target:OnDeferredRequest sender 123456,123457", "sender:Destroyed"));
  EXPECT_EQ(game_->PendingRequestCount(), 0u);
}

TEST_F(RegistryTest, RequestsQueuedWhileRunningRunInTheSameCall) {
  FakeActor* target = MakeActor("target");
  target->onOperation = [this](FakeActor& self, const std::string& operation) {
    if (operation == "OnDeferredRequest sender 1,1") {
      game_->QueueRequest(&self, &self, 2, 2);
    }
  };
  game_->QueueRequest(target, target, 1, 1);
  game_->ProcessDeferredRequests();
  EXPECT_EQ(log_,
            Lines("target:OnDeferredRequest sender 1,1", "target:OnDeferredRequest sender 2,2"));
}

// ---------------------------------------------------------------------------
// Collisions

// A table that tests its actor against the actors named name.
EventTable* CollidingTable(const std::string& actorName, const std::string& other) {
  ActionRecordSpec record = When(OnCollision(other), ToAnteriorPositionAction("Event Actor"));
  record.kind = 18;  // performs nothing
  EventTableSpec spec;
  spec.actorName = actorName;
  spec.records = {record};
  const std::vector<uint8_t> bytes = EventTableBytes(spec, 14);
  StreamHandle stream = OpenMemoryStream(bytes);
  EventTable* table = new EventTable();
  // Version 14 stores names up to a NUL, unscrambled.
  SetGameFormatVersion(14);
  SetLengthPrefixedStrings(false);
  SetScrambledStrings(false);
  EXPECT_TRUE(LoadEventTable(table, stream.get())) << SDL_GetError();
  return table;
}

TEST_F(RegistryTest, CollisionRemovalSkipsAnActorThatQualifiesAgain) {
  FakeActor* switched = MakeActor("switched");
  switched->AttachEventTable(CollidingTable("switched", "off"));
  FakeActor* off = MakeActor("off");
  game_->AddToCollisionSet(switched);
  game_->AddToCollisionSet(off);
  // Collision goes off and on again within the frame.
  switched->SetCollisionState(false);
  switched->SetCollisionState(true);
  game_->RequestCollisionRemoval(off);
  game_->ProcessDeferredRequests();
  EXPECT_TRUE(game_->InCollisionSet(switched));
  EXPECT_FALSE(game_->InCollisionSet(off));
}

TEST_F(RegistryTest, CollisionPassTestsTheSetAsItWasAndSkipsWhoLeft) {
  FakeActor* wall = MakeActor("wall");
  wall->Activate();
  // Rectangles collide by their bounds.
  wall->GiveArea(0, 0, 50, 50)->SetRectangleCollision(true);
  FakeActor* a = MakeActor("a");
  FakeActor* b = MakeActor("b");
  a->GiveArea(10, 10, 10, 10)->SetRectangleCollision(true);
  b->GiveArea(20, 20, 10, 10)->SetRectangleCollision(true);
  a->AttachEventTable(CollidingTable("a", "wall"));
  b->AttachEventTable(CollidingTable("b", "wall"));
  UpdateScene();
  std::vector<std::string> tested;
  auto react = [&](FakeActor& self, const std::string& operation) {
    if (operation != "OnCollision") {
      return;
    }
    tested.push_back(self.GetName().Text());
    // The first tested actor makes a newcomer join and ends the other.
    if (tested.size() == 1) {
      FakeActor* newcomer = MakeActor("newcomer");
      game_->AddToCollisionSet(newcomer);
      delete (&self == a ? b : a);
    }
  };
  a->onOperation = react;
  b->onOperation = react;
  game_->AddToCollisionSet(a);
  game_->AddToCollisionSet(b);
  game_->CollisionPass();
  EXPECT_TRUE(tested.empty()) << "only in game mode";
  game_->SetGameMode(true, false);
  game_->AddToCollisionSet(a);
  game_->AddToCollisionSet(b);
  game_->CollisionPass();
  ASSERT_EQ(tested.size(), 1u);
  EXPECT_EQ(game_->CollisionSetCount(), 2u) << "the survivor and the newcomer";
}

TEST_F(RegistryTest, PairsMatchInEitherOrderAndEndWithTheirActors) {
  FakeActor* a = MakeActor("a");
  FakeActor* b = MakeActor("b");
  FakeActor* c = MakeActor("c");
  game_->MarkCollisionPair(ActorPair{a, b});
  EXPECT_TRUE(game_->HasCollisionPair(ActorPair{b, a}));
  EXPECT_FALSE(game_->HasCollisionPair(ActorPair{a, c}));
  EXPECT_EQ(HashKey(ActorPair{a, b}), a->Serial() + b->Serial());
  game_->MarkCollisionPair(ActorPair{b, c});
  delete a;
  EXPECT_TRUE(game_->HasCollisionPair(ActorPair{c, b}));
}

// ---------------------------------------------------------------------------
// Paths

class PathRegistryTest : public GameFixture {
protected:
  void SetUp() override {
    GameFixture::SetUp();
    SetScrambledStrings(false);
  }
  // The test owns the stream; the game would close a stream it keeps.
  void TearDown() override {
    GameTestAccess::SetGameDataStream(*game_, nullptr);
    GameFixture::TearDown();
    stream_.reset();
  }

  // Writes the records (one key each, at x = the record's place in the
  // list) and files them in the path index under the index names.
  void WritePaths(const std::vector<std::pair<std::string, std::string>>& indexAndRecordNames) {
    writer_ = ByteWriter();
    writer_.U32(0xDEADBEEF);  // whatever precedes the records
    int32_t place = 0;
    for (const auto& [indexName, recordName] : indexAndRecordNames) {
      game_->PathIndex().Insert(String(indexName.c_str()), static_cast<uint32_t>(writer_.Size()));
      PathRecordSpec record;
      record.name = recordName;
      PathKeySpec key;
      key.x = place++;
      record.keys = {key};
      WritePathRecord(writer_, record, 12);
    }
    stream_ = writer_.OpenStream();
    SDL_RWseek(stream_.get(), 2, RW_SEEK_SET);
    GameTestAccess::SetGameDataStream(*game_, stream_.get());
  }
  static std::string NameOf(Path* path) {
    return path != nullptr ? path->GetName().Text() : "(none)";
  }

  ByteWriter writer_;
  StreamHandle stream_;
};

TEST_F(PathRegistryTest, PathLoadsOnFirstUseAndTheStreamReturns) {
  WritePaths({{"walk", "walk"}, {"run", "run"}});
  Path* walk = game_->FindPath(String("walk"));
  EXPECT_EQ(NameOf(walk), "walk");
  EXPECT_EQ(SDL_RWtell(stream_.get()), 2) << "the loader seeks back";
  EXPECT_EQ(game_->FindPath(String("walk")), walk);
  EXPECT_EQ(game_->LoadedPathCount(), 1u);
  EXPECT_EQ(game_->FindPath(String("fly")), nullptr);
  EXPECT_EQ(walk->XAt(0), 0);
  EXPECT_EQ(game_->FindPath(String("run"))->XAt(0), 1);
  game_->ClearGame();
  EXPECT_EQ(game_->LoadedPathCount(), 0u);
}

TEST_F(PathRegistryTest, AnActorThatOutlivesTheGameLetsGoOfItsPaths) {
  WritePaths({{"walk", "walk"}});
  Actor* hero = new Actor(String("hero"), nullptr, kAreaActor, 10, 10, false, nullptr);
  hero->SetPath(String("walk"), 0);
  ASSERT_NE(hero->GetXPath(), nullptr);
  ASSERT_NE(hero->GetYPath(), nullptr);
  game_->ClearGame();
  EXPECT_EQ(hero->GetXPath(), nullptr);
  EXPECT_EQ(hero->GetYPath(), nullptr);
  delete hero;
}

TEST_F(PathRegistryTest, DamagedRecordLoadsNothingAndTheStreamReturns) {
  WritePaths({{"walk", "walk"}});
  game_->PathIndex().Insert(String("cut"), static_cast<uint32_t>(writer_.Size() - 3));
  SDL_ClearError();
  EXPECT_EQ(game_->FindPath(String("cut")), nullptr);
  EXPECT_STRNE(SDL_GetError(), "");
  EXPECT_EQ(SDL_RWtell(stream_.get()), 2);
  EXPECT_EQ(game_->LoadedPathCount(), 0u);
}

TEST_F(PathRegistryTest, RecordNamedLikeALoadedPathKeepsTheLoadedOne) {
  WritePaths({{"walk", "walk"}, {"alias", "walk"}});
  Path* walk = game_->FindPath(String("walk"));
  EXPECT_EQ(game_->FindPath(String("alias")), walk) << "the second copy is discarded";
  EXPECT_EQ(walk->XAt(0), 0) << "the held path stays";
  EXPECT_EQ(game_->LoadedPathCount(), 1u);
}

TEST_F(PathRegistryTest, RandomPathPicksALoadedPath) {
  WritePaths({{"a", "a"}, {"b", "b"}, {"c", "c"}});
  const std::string picked = NameOf(game_->FindPath(String("random path")));
  EXPECT_TRUE(picked == "a" || picked == "b" || picked == "c") << picked;
  EXPECT_EQ(game_->LoadedPathCount(), 3u);
  EXPECT_EQ(game_->PathNameAt(3).Length(), 0);
}

// A random number picks the path at its place in the path table's walk
// order: bucket by bucket, each chain newest first. "Ah" shares the bucket
// of "a" in both tables: the index's walk meets it first, so it is loaded
// first, and "a", newer in the path table's chain, comes before it.
TEST_F(PathRegistryTest, ARandomNumberPicksThePathAtItsPlaceInTheTablesWalkOrder) {
  WritePaths({{"a", "a"}, {"Ah", "Ah"}, {"b", "b"}});
  ASSERT_NE(game_->FindPath(String("random path")), nullptr);
  const std::pair<uint32_t, const char*> rows[] = {{0, "a"}, {1, "Ah"},    {2, "b"},
                                                   {3, "a"}, {65535, "a"}, {65537, "b"}};
  for (const auto& [number, expected] : rows) {
    EXPECT_STREQ(game_->RandomPathName(number).Text(), expected) << number;
  }
  // Paths loaded by name first, and records filed under other names, leave
  // the table in another order, which the choice follows; so does a table
  // grown past its first buckets.
  std::vector<std::pair<std::string, std::string>> paths;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "path" + std::to_string(i * 7919 % 300);
    paths.emplace_back(i % 10 == 9 ? "alias" + name : name, name);
  }
  game_->ClearGame();
  game_->PathIndex().Clear();
  WritePaths(paths);
  for (int i = 299; i >= 0; i -= 13) {
    game_->FindPath(String(("path" + std::to_string(i)).c_str()));
  }
  ASSERT_NE(game_->FindPath(String("random path")), nullptr);
  const uint32_t count = game_->LoadedPathCount();
  EXPECT_EQ(count, 300u);
  for (uint32_t number = 0; number < 2 * count + 5; ++number) {
    ASSERT_EQ(std::string(game_->RandomPathName(number).Text()),
              game_->PathNameAt(number % count).Text())
        << number;
  }
  game_->ClearGame();
  EXPECT_EQ(game_->RandomPathName(0).Length(), 0) << "no path is loaded";
}

// An actor that takes "random path" asks for one choice: a game of many
// paths and as many such actors loads its paths once and then takes a step
// or two a choice, whatever records are filed under other names or damaged.
TEST_F(PathRegistryTest, EachRandomPathChoiceCostsAFewStepsOnceThePathsAreLoaded) {
  constexpr int kPaths = 3000;
  std::vector<std::pair<std::string, std::string>> paths;
  for (int i = 0; i < kPaths; ++i) {
    const std::string name = "path" + std::to_string(i);
    paths.emplace_back(i % 100 == 1 ? "alias" + name : name, name);
  }
  WritePaths(paths);
  const uint64_t before = game_->RandomPathSteps();
  for (int i = 0; i < kPaths; ++i) {
    ASSERT_NE(game_->FindPath(String("random path")), nullptr) << i;
  }
  EXPECT_EQ(game_->LoadedPathCount(), static_cast<uint32_t>(kPaths));
  // A few steps a path to load them and take the walk order once; a
  // choice walking the index or the table would take thousands.
  EXPECT_LE(game_->RandomPathSteps() - before, 8u * kPaths);
}

// Every choice tries again the index's records that are not loaded under
// their own names: a damaged one fails again and leaves its error text, a
// record filed under another name leaves what is loaded as it was.
TEST_F(PathRegistryTest, EveryRandomPathChoiceLeavesTheErrorOfARecordThatFails) {
  WritePaths({{"walk", "walk"}, {"alias", "walk"}, {"run", "run"}});
  game_->PathIndex().Insert(String("cut"), static_cast<uint32_t>(writer_.Size() - 3));
  std::string failure;
  for (int choice = 0; choice < 3; ++choice) {
    SDL_ClearError();
    const std::string picked = NameOf(game_->FindPath(String("random path")));
    EXPECT_TRUE(picked == "walk" || picked == "run") << picked;
    if (choice == 0) {
      failure = SDL_GetError();
      EXPECT_NE(failure, "");
    }
    EXPECT_EQ(SDL_GetError(), failure) << choice;
    EXPECT_EQ(game_->LoadedPathCount(), 2u);
    EXPECT_EQ(SDL_RWtell(stream_.get()), 2);
  }
  // Once the damaged entry names a sound record, the next choice tries it
  // there.
  game_->PathIndex().Insert(String("cut"), *game_->PathIndex().Find(String("walk")));
  SDL_ClearError();
  game_->FindPath(String("random path"));
  EXPECT_STREQ(SDL_GetError(), "");
  EXPECT_EQ(game_->LoadedPathCount(), 2u);
}

// A failure's text longer than SDL keeps of one argument is left whole by
// every later choice too.
TEST_F(PathRegistryTest, EveryRandomPathChoiceLeavesALongErrorTextWhole) {
  WritePaths({{"walk", "walk"}});
  ASSERT_NE(game_->FindPath(String("walk")), nullptr);
  const std::string longName(200, 'p');
  game_->PathIndex().Insert(String(longName.c_str()), 4);
  StreamHandle unseekable = OpenUnseekableStream(writer_.Bytes());
  GameTestAccess::SetGameDataStream(*game_, unseekable.get());
  std::string failure;
  for (int choice = 0; choice < 2; ++choice) {
    SDL_ClearError();
    EXPECT_EQ(NameOf(game_->FindPath(String("random path"))), "walk");
    if (choice == 0) {
      failure = SDL_GetError();
      EXPECT_GT(failure.size(), 150u) << failure;
    }
    EXPECT_EQ(SDL_GetError(), failure);
  }
  GameTestAccess::SetGameDataStream(*game_, stream_.get());
}

TEST_F(PathRegistryTest, RandomPathWithoutPathsIsNone) {
  WritePaths({});
  EXPECT_EQ(game_->FindPath(String("random path")), nullptr);
  WritePaths({{"random path", "random path"}});
  EXPECT_EQ(NameOf(game_->FindPath(String("random path"))), "random path");
}

// ---------------------------------------------------------------------------
// Timers, scripts and offsets

TEST_F(RegistryTest, TimerSpecificationsAreChecked) {
  struct Row {
    const char* name;
    uint32_t interval;
    int32_t count;
    uint8_t type;
    uint32_t minimum;
    bool accepted;
  };
  const Row rows[] = {
      {"forever", 100, kTimerRepeatForever, 2, 0, true},
      {"three", 100, 3, 2, 0, true},
      {"no interval", 0, 1, 2, 0, false},
      {"no count", 100, 0, 2, 0, false},
      {"negative count", 100, -3, 2, 0, false},
      {"random below minimum", 100, 1, 1, 200, false},
      {"random", 300, 1, 1, 200, true},
      {"forever", 50, 1, 2, 0, false},  // the name exists
  };
  for (const Row& row : rows) {
    EXPECT_EQ(game_->AddTimer(String(row.name), row.interval, row.count, row.type, row.minimum),
              row.accepted)
        << row.name;
  }
  const TimerSpec* spec = game_->FindTimerSpec(String("forever"));
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->interval, 100u);
  EXPECT_EQ(game_->FindTimerSpec(String("three (every 100 ms)")),
            game_->FindTimerSpec(String("three")));
  EXPECT_EQ(game_->FindTimerSpec(String("three(x)")), nullptr);
}

// A compiled script of the test: its name.
struct TestScript {
  String name;
};

TEST_F(RegistryTest, CompiledScriptsAreFoundWithAndWithoutTheExPrefix) {
  static int deleted = 0;
  deleted = 0;
  ScriptSideEntries().compiledScriptName = [](const CompiledScript* script) -> const String& {
    return reinterpret_cast<const TestScript*>(script)->name;
  };
  ScriptSideEntries().deleteCompiledScript = [](CompiledScript* script) {
    ++deleted;
    delete reinterpret_cast<TestScript*>(script);
  };
  auto make = [](const char* name) {
    return reinterpret_cast<CompiledScript*>(new TestScript{String(name)});
  };
  CompiledScript* plain = make("jump");
  CompiledScript* prefixed = make("exfire");
  EXPECT_STREQ(game_->AddCompiledScript(plain).Text(), "jump");
  game_->AddCompiledScript(prefixed);
  EXPECT_EQ(game_->FindCompiledScript(String("jump")), plain);
  EXPECT_EQ(game_->FindCompiledScript(String("fire")), prefixed);
  EXPECT_EQ(game_->FindCompiledScript(String("walk")), nullptr);
  EXPECT_TRUE(game_->RemoveCompiledScript(String("jump")));
  EXPECT_FALSE(game_->RemoveCompiledScript(String("jump")));
  EXPECT_EQ(deleted, 1);
  game_->ClearGame();
  EXPECT_EQ(deleted, 2);
}

TEST_F(RegistryTest, ActorOffsetsHonourTheLoadedFlag) {
  ActorOffsetEntry entry;
  entry.offset = 500;
  game_->ActorIndex().Insert(String("ship.0"), entry);
  game_->EventTableIndex().Insert(String("ship"), 300);
  game_->ScriptIndex().Insert(String("jump"), 700);
  EXPECT_EQ(game_->FindActorOffset(String("ship.0"), false), 500u);
  game_->MarkActorLoaded(String("ship.0"));
  EXPECT_EQ(game_->FindActorOffset(String("ship.0"), false), 0u);
  EXPECT_EQ(game_->FindActorOffset(String("ship.0"), true), 500u);
  EXPECT_EQ(game_->FindActorOffset(String("boat.0"), true), 0u);
  EXPECT_EQ(game_->FindEventTableOffset(String("ship")), 300u);
  EXPECT_EQ(game_->FindEventTableOffset(String("boat")), 0u);
  EXPECT_EQ(game_->FindScriptOffset(String("jump")), 700u);
  // Leaving game mode marks every record as not loaded again.
  game_->SetEmbeddedGame(true);
  game_->SetGameMode(true, false);
  game_->SetGameMode(false, false);
  EXPECT_EQ(game_->FindActorOffset(String("ship.0"), false), 500u);
}

}  // namespace
