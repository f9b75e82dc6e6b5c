// Activation regions: the reader of their records, and written games whose
// view scrolls across regions that create and delete actors.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/actor.h"
#include "engine/game.h"
#include "engine/regions.h"
#include "engine/script_side.h"
#include "sprite/nodes.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/world_game.h"
#include "tests/utils/string_switches.h"
#include "tools/event_table_writer.h"
#include "tools/game_file_writer.h"
#include "tools/region_writer.h"
#include "utils/game_data.h"
#include "utils/walk_order.h"

namespace {

using world::AddSolidSprite;
using world::SpriteActor;

bool LoadRegionBytes(const std::vector<uint8_t>& bytes) {
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_ClearError();
  const bool loaded = LoadRegions(stream);
  SDL_RWclose(stream);
  return loaded;
}

std::vector<ActivationRegion*> Regions() {
  GrowArray<ActivationRegion*> list;
  ListRegions(list);
  std::vector<ActivationRegion*> out;
  for (uint32_t i = 0; i < list.Count(); ++i) {
    out.push_back(*list.At(i));
  }
  return out;
}

ActivationRegion* RegionAt(int32_t x) {
  for (ActivationRegion* region : Regions()) {
    if (region->GetNode() != nullptr && region->GetNode()->GetX(0) == x) {
      return region;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The reader

class RegionReaderTest : public ::testing::TestWithParam<uint32_t> {
protected:
  GameHarness harness_{HarnessScripts::kOff};
};

TEST_P(RegionReaderTest, ReadsEveryFieldOfEachRecord) {
  ASSERT_EQ(harness_.StartError(), "");
  const uint32_t version = GetParam();
  StringSwitches forms(version);
  RegionSpec first = RegionRecord(-30, 45, 70, 90, {"rock.0", "ship.3", "rock.0"});
  RegionSpec second = RegionRecord(500, -600, 20, 1000, {});
  second.startRegion = 1;
  ASSERT_TRUE(LoadRegionBytes(RegionsBytes({first, second}, NameFormForGameVersion(version))))
      << SDL_GetError();
  ASSERT_EQ(RegionCount(), 2u);
  ActivationRegion* a = RegionAt(-30);
  ActivationRegion* b = RegionAt(500);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->GetNode()->GetY(0), 45);
  EXPECT_EQ(a->GetAreaNode()->GetWidth(), 70);
  EXPECT_EQ(a->GetAreaNode()->GetHeight(), 90);
  EXPECT_EQ(a->ActorNames().Count(), 2u) << "a repeated name is one name";
  EXPECT_NE(a->ActorNames().Find(String("rock.0")), nullptr);
  EXPECT_NE(a->ActorNames().Find(String("ship.3")), nullptr);
  EXPECT_EQ(b->GetNode()->GetY(0), -600);
  EXPECT_EQ(b->GetAreaNode()->GetHeight(), 1000);
  EXPECT_TRUE(b->ActorNames().IsEmpty());
  EXPECT_EQ(CurrentRegion(), b) << "the start region becomes current";
  EXPECT_STREQ(a->GetName().Text(), "vyrRegion");
  EXPECT_EQ(a->GetKind(), kBorderRegionActor);
  EXPECT_TRUE(a->IsRegion());
  EXPECT_FALSE(a->GetAreaNode()->HasRectangleCollision());

  // The next block replaces every region.
  ASSERT_TRUE(LoadRegionBytes(RegionsBytes({}, NameFormForGameVersion(version))));
  EXPECT_EQ(RegionCount(), 0u);
  EXPECT_EQ(CurrentRegion(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Versions, RegionReaderTest, ::testing::Values(14u, 15u, 16u, 23u),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

struct RefusedRow {
  const char* name;
  std::vector<RegionSpec> regions;
  std::optional<uint32_t> countOverride;
  const char* error;
};

TEST(RegionReader, CountsBeyondTheDataAndShortRecordsAreRefused) {
  GameHarness harness{HarnessScripts::kOff};
  ASSERT_EQ(harness.StartError(), "");
  StringSwitches forms(23);
  RegionSpec lying = RegionRecord(0, 0, 50, 50, {"rock.0"});
  lying.nameCountOverride = 0x40000000u;
  const RefusedRow rows[] = {
      {"region count", {RegionRecord(0, 0, 50, 50, {})}, 0xFFFFFFFFu, "Activation region count"},
      {"name count", {lying}, std::nullopt, "Activation region's name count"},
  };
  for (const RefusedRow& row : rows) {
    EXPECT_FALSE(
        LoadRegionBytes(RegionsBytes(row.regions, GameStringForm::kScrambled, row.countOverride)))
        << row.name;
    EXPECT_NE(std::string(SDL_GetError()).find(row.error), std::string::npos)
        << row.name << ": " << SDL_GetError();
    EXPECT_EQ(RegionCount(), 0u) << row.name << ": nothing of a refused record stays";
  }

  // Cut at every byte: the block reads only whole.
  const std::vector<uint8_t> whole = RegionsBytes(
      {RegionRecord(1, 2, 30, 40, {"rock.0"}), RegionRecord(9, 9, 30, 40, {"ship.0", "a.1"})},
      GameStringForm::kScrambled);
  for (size_t length = 0; length < whole.size(); ++length) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(length));
    EXPECT_FALSE(LoadRegionBytes(cut)) << length;
    EXPECT_NE(SDL_GetError()[0], '\0') << length;
    EXPECT_LE(RegionCount(), 1u) << length;
  }
  EXPECT_TRUE(LoadRegionBytes(whole));
  EXPECT_EQ(RegionCount(), 2u);
}

// ---------------------------------------------------------------------------
// Played games

constexpr int32_t kSide = 16;
constexpr int32_t kScreenHeight = 320;
// Region A spans x 0 to 299, region B x 280 to 579: they overlap.
constexpr int32_t kRegionAX = 0;
constexpr int32_t kRegionBX = 280;
constexpr int32_t kRegionWidth = 300;
// Where the view's left edge goes to see only A, both, only B, or neither.
constexpr int32_t kSeeA = 0;
constexpr int32_t kSeeBoth = 100;
constexpr int32_t kSeeB = 400;
constexpr int32_t kSeeNothing = 1000;

ActorRecordSpec Template(const std::string& name, int32_t x, int32_t y) {
  ActorRecordSpec actor = SpriteActor(name, 0, x, y, "rest");
  return actor;
}

// Announcements are seen in the transparency they set.
bool Announced(const Actor* actor) { return actor->GetTransparency() > 0.25; }

EventTableSpec AnnouncedTable(const std::string& name) {
  EventTableSpec table;
  table.actorName = name;
  table.records = {When(OnCreate(), ChangeTransparencyAction(kWrittenEventActor, 0.5))};
  return table;
}

// rockA in A, rockB in B, shared in both (in the overlap); spark and ember
// are in no region: spark is created by the test, ember by rockB's
// destruction, far out of every view the test uses.
class RegionPlayTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(harness_.StartError(), ""); }

  bool Play(std::vector<RegionSpec> regions) {
    ResourceStoreBuilder store;
    for (const char* name : {"rockA", "rockB", "shared", "spark", "ember", "far"}) {
      AddSolidSprite(store, name, "rest", kSide, world::kRed);
    }
    GameSpec game = world::EmptyGame();
    game.actors.push_back(Template("rockA", 50, 50));
    game.actors.push_back(Template("rockB", 450, 50));
    game.actors.push_back(Template("shared", 285, 50));
    game.actors.push_back(Template("spark", 3000, 50));
    game.actors.push_back(Template("ember", 3000, 50));
    game.actors.push_back(Template("far", 5000, 5000));
    game.eventTables = {AnnouncedTable("rockA"), AnnouncedTable("rockB"), AnnouncedTable("shared")};
    EventTableSpec rockB = AnnouncedTable("rockB");
    rockB.records.push_back(
        When(OnDestroy(), CreateActorAction("ember", "rest", "", "", 2500, 50, 1)));
    game.eventTables[1] = rockB;
    game.file.regions = std::move(regions);
    if (!harness_.Load(world::Program(store, game))) {
      return false;
    }
    view_ = harness_.Find("view");
    return view_ != nullptr && harness_.Tick(2);
  }

  bool PlayAB() {
    return Play({RegionRecord(kRegionAX, 0, kRegionWidth, kScreenHeight, {"rockA.0", "shared.0"}),
                 RegionRecord(kRegionBX, 0, kRegionWidth, kScreenHeight, {"rockB.0", "shared.0"})});
  }

  // Moves the view's left edge there and lets the world settle.
  void ViewAt(int32_t x) {
    view_->SetPosition(x, 0, false);
    harness_.Tick(3);
  }

  Actor* Live(const std::string& name) const {
    Actor* actor = harness_.Find(name);
    return actor != nullptr && actor->IsActive() ? actor : nullptr;
  }

  GameHarness harness_{HarnessScripts::kOff};
  Actor* view_ = nullptr;
};

TEST_F(RegionPlayTest, AnAppendedGameWithoutRegionsPutsEveryIndexedActorInPlay) {
  ASSERT_TRUE(Play({})) << SDL_GetError();
  ASSERT_NE(DefaultRegion(), nullptr);
  EXPECT_EQ(RegionCount(), 1u);
  for (const char* name : {"rockA", "rockB", "shared", "spark", "ember", "far"}) {
    Actor* actor = Live(name);
    ASSERT_NE(actor, nullptr) << name;
    EXPECT_EQ(harness_.CountNamed(name), 1u) << name;
    EXPECT_NE(actor->Regions().Find(DefaultRegion()->Serial()), nullptr) << name;
  }
  EXPECT_FALSE(Live("far")->IsInView());
  harness_.Tick(3);
  EXPECT_NE(Live("far"), nullptr) << "an actor of the whole-world region stays out of view";
  EXPECT_TRUE(Announced(Live("rockA"))) << "announced as it came into play";
}

TEST_F(RegionPlayTest, TheViewScrollingFromAIntoBCreatesAndDeletesTheirActors) {
  ASSERT_TRUE(PlayAB()) << SDL_GetError();
  const uint32_t startCount = harness_.GetGame()->LiveActorCount();
  ActivationRegion* a = RegionAt(kRegionAX);
  ActivationRegion* b = RegionAt(kRegionBX);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(a->IsRegionActive());
  EXPECT_FALSE(b->IsRegionActive());
  ASSERT_NE(Live("rockA"), nullptr);
  ASSERT_NE(Live("shared"), nullptr);
  EXPECT_EQ(harness_.CountNamed("rockB"), 0u);
  EXPECT_TRUE(Announced(Live("rockA")));
  EXPECT_TRUE(Announced(Live("shared")));

  // Both regions: B's own actor comes and is announced; the shared actor is
  // found, not made again, and belongs to both without a second announcement.
  Actor* shared = Live("shared");
  shared->SetTransparency(0.0);
  ViewAt(kSeeBoth);
  EXPECT_TRUE(b->IsRegionActive());
  ASSERT_NE(Live("rockB"), nullptr);
  EXPECT_TRUE(Announced(Live("rockB")));
  EXPECT_EQ(harness_.CountNamed("shared"), 1u);
  EXPECT_EQ(Live("shared"), shared);
  EXPECT_EQ(shared->Regions().Count(), 2u);
  EXPECT_FALSE(Announced(shared));

  // Only B: A's actor goes; the shared one, out of view too, stays with B.
  ViewAt(kSeeB);
  EXPECT_FALSE(a->IsRegionActive());
  EXPECT_EQ(harness_.CountNamed("rockA"), 0u);
  ASSERT_EQ(Live("shared"), shared);
  EXPECT_FALSE(shared->IsInView());
  EXPECT_EQ(shared->Regions().Count(), 1u);
  EXPECT_TRUE(a->CreatedActors().IsEmpty());

  // Neither: everything the regions made is gone.
  ViewAt(kSeeNothing);
  EXPECT_EQ(harness_.CountNamed("shared"), 0u);
  EXPECT_EQ(harness_.CountNamed("rockB"), 0u);
  EXPECT_TRUE(b->CreatedActors().IsEmpty());

  // Back to A: its actors come again from the game data, and nothing made
  // on the way stays behind.
  ViewAt(kSeeA);
  ASSERT_NE(Live("rockA"), nullptr);
  EXPECT_TRUE(Announced(Live("rockA")));
  EXPECT_EQ(harness_.GetGame()->LiveActorCount(), startCount);
}

TEST_F(RegionPlayTest, ActorsMadeWhileBIsCurrentJoinBAndGoWithIt) {
  ASSERT_TRUE(PlayAB()) << SDL_GetError();
  ViewAt(kSeeB);
  ActivationRegion* b = RegionAt(kRegionBX);
  ASSERT_EQ(CurrentRegion(), b);
  Actor* spark = Actions::CreateActor("spark", "rest", "", "", 3000, 50, 1);
  ASSERT_NE(spark, nullptr);
  EXPECT_NE(spark->Regions().Find(b->Serial()), nullptr);
  EXPECT_NE(b->CreatedActors().Find(spark->Serial()), nullptr);
  const ActorRef sparkRef = RefTo(spark);
  harness_.Tick(3);
  EXPECT_TRUE(harness_.GetGame()->IsLive(sparkRef)) << "out of view, but in an active region";

  // B leaves: the spark goes, and rockB's destruction makes an ember that
  // may not join the region on its way out; out of view, it goes too.
  ViewAt(kSeeNothing);
  EXPECT_FALSE(harness_.GetGame()->IsLive(sparkRef));
  EXPECT_EQ(CurrentRegion(), nullptr);
  EXPECT_EQ(harness_.CountNamed("rockB"), 0u);
  harness_.Tick(3);
  EXPECT_EQ(harness_.CountNamed("ember"), 0u);
  for (ActivationRegion* region : Regions()) {
    EXPECT_TRUE(region->CreatedActors().IsEmpty());
  }
}

TEST_F(RegionPlayTest, AnActorDestroyedByTheGameIsNotMadeAgain) {
  ASSERT_TRUE(PlayAB()) << SDL_GetError();
  ASSERT_EQ(Actions::DestroyActor("rockA"), 1);
  harness_.Tick(2);
  EXPECT_EQ(harness_.CountNamed("rockA"), 0u);
  ViewAt(kSeeNothing);
  ViewAt(kSeeA);
  EXPECT_EQ(harness_.CountNamed("rockA"), 0u);
  EXPECT_NE(Live("shared"), nullptr) << "the region's other actor comes again";
}

TEST_F(RegionPlayTest, RegionsAreLookedAtAgainOnlyWhenTheViewMovesOrARegionIsNew) {
  ASSERT_TRUE(PlayAB()) << SDL_GetError();
  // The view's top-left corner is the world's origin: the key of the first
  // look is (0, 0), and a new region must still be looked at.
  ASSERT_EQ(view_->GetNode()->GetX(0), 0);
  ASSERT_EQ(view_->GetNode()->GetY(0), 0);
  ActivationRegion* b = RegionAt(kRegionBX);
  b->SetRectangle(0, 0, 50, 50);
  harness_.Tick(2);
  EXPECT_EQ(harness_.CountNamed("rockB"), 0u) << "a view that does not move changes nothing";
  view_->SetPosition(1, 0, false);
  harness_.Tick(2);
  EXPECT_NE(Live("rockB"), nullptr) << "the view moved: B meets it now";

  // Loading regions forces the next look, with the view standing still at
  // the origin.
  ViewAt(kSeeA);
  StringSwitches forms(world::kVersion);
  ASSERT_TRUE(LoadRegionBytes(RegionsBytes({RegionRecord(0, 0, 100, 100, {"far.0"})},
                                           NameFormForGameVersion(world::kVersion))));
  harness_.Tick(2);
  EXPECT_NE(Live("far"), nullptr);
}

// A row of regions side by side, each naming one rock, played and then
// emptied: the regions go in the order of the set that holds them, and that
// order is taken once, not again after each region (each new walk would
// pass every bucket emptied before it).
std::vector<uint32_t>& GoneRegions() {
  static std::vector<uint32_t> gone;
  return gone;
}

TEST(RegionRow, EmptyingTheRegionsTakesTheSetsOrderOnce) {
  GameHarness harness{HarnessScripts::kOff};
  ASSERT_EQ(harness.StartError(), "");
  constexpr int32_t kRegions = 700;
  constexpr int32_t kWidth = 20;
  ResourceStoreBuilder store;
  AddSolidSprite(store, "rock", "rest", kSide, world::kRed);
  GameSpec game = world::EmptyGame();
  for (int32_t i = 0; i < kRegions; ++i) {
    game.actors.push_back(SpriteActor("rock", i, i * kWidth + 2, 50, "rest"));
    game.file.regions.push_back(
        RegionRecord(i * kWidth, 0, kWidth, kScreenHeight, {"rock." + std::to_string(i)}));
  }
  ASSERT_TRUE(harness.Load(world::Program(store, game))) << SDL_GetError();
  ASSERT_TRUE(harness.Tick(2));
  ASSERT_EQ(RegionCount(), static_cast<uint32_t>(kRegions));
  EXPECT_GT(harness.CountNamed("rock"), 0u) << "the regions the view meets made their rocks";

  std::vector<uint32_t> order;
  for (ActivationRegion* region : Regions()) {
    order.push_back(region->Serial());
  }
  GoneRegions().clear();
  ScriptSideEntries().releaseActorVariables = [](Actor* actor) {
    if (actor->IsRegion()) {
      GoneRegions().push_back(actor->Serial());
    }
  };
  const uint64_t entriesBefore = WalkOrderEntries();
  RemoveAllRegions();
  const uint64_t entries = WalkOrderEntries() - entriesBefore;
  ScriptSideEntries().releaseActorVariables = nullptr;
  EXPECT_EQ(RegionCount(), 0u);
  EXPECT_EQ(GoneRegions(), order);
  EXPECT_LE(entries, 3u * kRegions) << "each region's own sets are walked too";
}

}  // namespace
