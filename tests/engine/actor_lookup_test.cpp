// The one rule by which a name finds an actor: what Game::LookUpActor says a
// lookup does is what Game::GetActor then does, and what the actor code asks
// beforehand (the template a copy is made of, the record a load reads) is
// what the lookup then copies or loads, in every state a game can be in.
#include <SDL.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/regions.h"
#include "sprite/nodes.h"
#include "tests/engine/game_fixture.h"
#include "tools/actor_writer.h"
#include "tools/byte_writer.h"
#include "tools/game_strings.h"
#include "tools/region_writer.h"
#include "utils/game_data.h"

namespace {

using Answer = ActorLookup::Answer;

// An actor named "ship" that is there before the lookup.
struct ShipSpec {
  int32_t cloneIndex = 0;
  bool inPlay = false;
  bool createdAtStart = false;
};

// The actors of a game state and the records of its actor index.
struct LookupStage {
  const char* name;
  std::vector<ShipSpec> ships;
  // Clone names whose records are in the index, and those of them that are
  // taken (their actors were destroyed in play).
  std::vector<const char*> records;
  std::vector<const char*> taken;
};

const std::vector<const char*> kEveryRecord = {"ship.0", "ship.1", "ship.3", "boat.0", "ghost.0"};

const LookupStage kStages[] = {
    {"nothing live", {}, kEveryRecord, {}},
    {"in play", {{0, true, true}}, kEveryRecord, {}},
    {"at rest waiting for an event", {{0, false, false}}, kEveryRecord, {}},
    {"at rest created at start", {{0, false, true}}, kEveryRecord, {}},
    {"at rest created at start without a record",
     {{0, false, true}},
     {"ship.1", "ship.3", "boat.0"},
     {}},
    {"at rest created at start with its record taken",
     {{0, false, true}},
     kEveryRecord,
     {"ship.0", "boat.0"}},
    {"at rest and in play",
     {{0, false, true}, {1, true, true}, {1, false, true}, {3, false, false}},
     kEveryRecord,
     {}},
    {"two at rest", {{0, false, false}, {1, false, true}}, kEveryRecord, {}},
};

// Edit or game mode, a game file or an appended game, and whether a region
// is creating its actors.
struct LookupMode {
  const char* name;
  bool gameMode;
  bool embedded;
  bool creating;
};

const LookupMode kModes[] = {
    {"game file edited", false, false, false},
    {"game file edited, region creating", false, false, true},
    {"appended game edited", false, true, false},
    {"appended game edited, region creating", false, true, true},
    {"game file in play", true, false, false},
    {"game file in play, region creating", true, false, true},
    {"appended game in play", true, true, false},
    {"appended game in play, region creating", true, true, true},
};

// "ghost" has a list without actors; "nobody" has neither actors nor
// records.
const char* const kNames[] = {"ship",   "ship.1", "ship.3", "ship.abc",    "boat",         "ghost",
                              "nobody", "Axis",   ".ship",  "Event Actor", "Collide Actor"};

// What a lookup did, as the game shows it afterwards.
struct Deed {
  Answer answer = Answer::kNone;
  // The actor answered, or the one copied.
  const Actor* actor = nullptr;
  bool hidden = false;
  std::string record;
  // An actor that was there joined the current region.
  bool joined = false;
};

bool operator==(const Deed& a, const Deed& b) {
  return a.answer == b.answer && a.actor == b.actor && a.hidden == b.hidden &&
         a.record == b.record && a.joined == b.joined;
}

const char* AnswerName(Answer answer) {
  switch (answer) {
    case Answer::kNone: return "none";
    case Answer::kActor: return "actor";
    case Answer::kCopy: return "copy";
    case Answer::kLoad: return "load";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const Deed& deed) {
  out << AnswerName(deed.answer);
  if (deed.actor != nullptr) {
    out << " of " << static_cast<const void*>(deed.actor);
  }
  if (deed.hidden) {
    out << ", hidden";
  }
  if (!deed.record.empty()) {
    out << " from " << deed.record;
  }
  if (deed.joined) {
    out << ", joined the region";
  }
  return out;
}

class ActorLookupRuleTest : public GameFixture {
protected:
  void SetUp() override {
    GameFixture::SetUp();
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(false);
    // A byte no record uses comes first, so that no record is at offset 0.
    ByteWriter data;
    data.U8(0);
    for (size_t i = 0; i < kEveryRecord.size(); ++i) {
      const std::string record = kEveryRecord[i];
      ActorRecordSpec spec;
      spec.name = record.substr(0, record.find('.'));
      // Where the loaded actor stands tells which record it came from.
      spec.x = kFirstRecordX + static_cast<int32_t>(i);
      offsets_[record] = static_cast<uint32_t>(data.Size());
      data.Raw(ActorRecordBytes(spec, 0));
    }
    bytes_ = data.Bytes();
    GrowArray<ActorRef> before;
    LiveActors(before);
    for (uint32_t i = 0; i < before.Count(); ++i) {
      baseline_.insert(before.At(i)->serial);
    }
  }

  void TearDown() override {
    Unstage();
    GameFixture::TearDown();
  }

  static void LiveActors(GrowArray<ActorRef>& out) {
    HashTableIterator<String, LinkedList<Actor*>> names(ActorsByName());
    for (names.Begin(); !names.Done(); names.Next()) {
      LinkedListIterator<Actor*> actors(names.Value());
      for (actors.Begin(); !actors.Done(); actors.Next()) {
        out.PushBack(RefTo(*actors.Current()));
      }
    }
  }

  static std::string RecordAt(int32_t x) {
    const int32_t i = x - kFirstRecordX;
    return i >= 0 && i < static_cast<int32_t>(kEveryRecord.size()) ? kEveryRecord[i] : "(unknown)";
  }

  // Builds the state afresh: every lookup may change it.
  void Stage(const LookupStage& stage, const LookupMode& mode) {
    game_->SetEmbeddedGame(mode.embedded);
    game_->SetGameMode(mode.gameMode, false);
    // Entering game mode may make a region current; the actors made next
    // join none, so that a lookup that files one with a region shows.
    RemoveAllRegions();
    for (size_t i = 0; i < stage.ships.size(); ++i) {
      const ShipSpec& spec = stage.ships[i];
      FakeActor* ship = new FakeActor("ship", nullptr, spec.cloneIndex, kAreaActor, false);
      ship->SetCreateAtStart(spec.createdAtStart);
      ship->SetPosition(10 * static_cast<int32_t>(i + 1), 0, false);
      if (spec.inPlay) {
        ship->Activate();
      }
      ship->GetNode()->SetVisible(1, kAllWindows);
      ships_.push_back(ship);
    }
    ActorsByName().FindOrInsert(String("ghost"));
    game_->ActorIndex().Clear();
    for (const char* record : stage.records) {
      ActorOffsetEntry entry;
      entry.offset = offsets_.at(record);
      for (const char* taken : stage.taken) {
        if (std::string(taken) == record) {
          entry.taken = 1;
        }
      }
      game_->ActorIndex().Insert(String(record), entry);
    }
    stream_ = OpenMemoryStream(bytes_);
    GameTestAccess::SetGameDataStream(*game_, stream_.get());
    // A start region is current from its record on.
    ByteWriter regions;
    WriteRegions(regions, {RegionRecord(0, 0, 100, 100, {}, 1)}, GameStringForm::kLengthPrefixed);
    StreamHandle regionStream = regions.OpenStream();
    ASSERT_TRUE(LoadRegions(regionStream.get())) << SDL_GetError();
    ASSERT_NE(CurrentRegion(), nullptr);
    if (mode.creating) {
      creating_.emplace();
    }
  }

  void Unstage() {
    creating_.reset();
    GameTestAccess::SetGameDataStream(*game_, nullptr);
    stream_.reset();
    ActorsByName().Remove(String("ghost"));
    game_->SetGameMode(false, false);
    GrowArray<ActorRef> actors;
    LiveActors(actors);
    for (uint32_t i = 0; i < actors.Count(); ++i) {
      const ActorRef& ref = *actors.At(i);
      if (game_->IsLive(ref) && baseline_.count(ref.serial) == 0) {
        delete ref.actor;
      }
    }
    RemoveAllRegions();
    game_->ActorIndex().Clear();
    game_->SetEmbeddedGame(false);
    ships_.clear();
    DrainEvents();
  }

  // What the lookup did: its result and what changed.
  Deed LookUpAndWatch(const String& name, bool preferLive, bool allowLoaded, bool load) {
    std::vector<uint8_t> wasMember;
    ActivationRegion* region = CurrentRegion();
    for (const Actor* ship : ships_) {
      wasMember.push_back(region != nullptr &&
                          region->CreatedActors().Find(ship->Serial()) != nullptr);
    }
    Actor* result = game_->GetActor(name, preferLive, allowLoaded, load);
    Deed deed;
    if (result == nullptr) {
      return deed;
    }
    if (result == EventActorMarker() || result == CollideActorMarker()) {
      deed.answer = Answer::kActor;
      deed.actor = result;
      return deed;
    }
    for (size_t i = 0; i < ships_.size(); ++i) {
      if (ships_[i] == result) {
        deed.answer = Answer::kActor;
        deed.actor = result;
        deed.hidden = result->GetNode()->GetVisible(0) == 0;
        deed.joined = wasMember[i] == 0 && region != nullptr &&
                      region->CreatedActors().Find(result->Serial()) != nullptr;
        return deed;
      }
    }
    if (result->IsTemplate()) {
      deed.answer = Answer::kLoad;
      deed.record = RecordAt(result->GetPathOriginX());
      return deed;
    }
    deed.answer = Answer::kCopy;
    for (const Actor* ship : ships_) {
      if (ship->GetNode()->GetX(0) == result->GetPathOriginX()) {
        deed.actor = ship;
      }
    }
    return deed;
  }

  // The deed the decision foretells; the region's membership only shows for
  // an actor that was there.
  static Deed Foretold(const ActorLookup& lookup) {
    Deed deed;
    deed.answer = lookup.answer;
    deed.actor = lookup.actor;
    deed.hidden = lookup.hidesNode;
    deed.record = lookup.record.Text();
    deed.joined = lookup.answer == Answer::kActor && lookup.joinsRegion && RegionsCreating() &&
                  CurrentRegion() != nullptr && lookup.actor != EventActorMarker() &&
                  lookup.actor != CollideActorMarker();
    return deed;
  }

  static constexpr int32_t kFirstRecordX = 1000;

  std::vector<uint8_t> bytes_;
  std::map<std::string, uint32_t> offsets_;
  std::set<uint32_t> baseline_;
  StreamHandle stream_;
  std::vector<FakeActor*> ships_;
  std::optional<RegionsCreatingScope> creating_;
};

TEST_F(ActorLookupRuleTest, TheDecisionIsWhatGetActorDoesAndWhatItsCallersAsk) {
  std::set<std::string> seen;
  for (const LookupStage& stage : kStages) {
    for (const LookupMode& mode : kModes) {
      for (const char* text : kNames) {
        const String name(text);
        const std::string where = std::string(stage.name) + ", " + mode.name + ", \"" + text + "\"";
        for (int flags = 0; flags < 8; ++flags) {
          const bool preferLive = (flags & 4) != 0;
          const bool allowLoaded = (flags & 2) != 0;
          const bool load = (flags & 1) != 0;
          Stage(stage, mode);
          const ActorLookup lookup = game_->LookUpActor(name, preferLive, allowLoaded, load);
          const Deed foretold = Foretold(lookup);
          const Deed done = LookUpAndWatch(name, preferLive, allowLoaded, load);
          EXPECT_EQ(done, foretold) << where << ", prefer live " << preferLive << ", allow loaded "
                                    << allowLoaded << ", load " << load;
          seen.insert(AnswerName(done.answer));
          if (done.hidden) {
            seen.insert("hidden");
          }
          if (done.joined) {
            seen.insert("joined");
          }
          Unstage();
        }
        // The template the copy of a parent is made from, as a run-time copy
        // asks for it: GetActor with prefer live, not allowing taken records.
        Stage(stage, mode);
        const Actor* toCopy = game_->TemplateToCopy(name);
        const Deed copied = LookUpAndWatch(name, true, false, true);
        EXPECT_EQ(toCopy, copied.answer == Answer::kCopy ? copied.actor : nullptr) << where;
        Unstage();
        // The record a parent loads from, as the actor loader asks for it:
        // GetActor without prefer live, not allowing taken records.
        Stage(stage, mode);
        const std::string toLoad = game_->RecordToLoad(name).Text();
        const Deed loaded = LookUpAndWatch(name, false, false, true);
        EXPECT_EQ(toLoad, loaded.answer == Answer::kLoad ? loaded.record : "") << where;
        Unstage();
      }
    }
  }
  // Every answer the rule has shows somewhere in the table.
  EXPECT_EQ(seen, (std::set<std::string>{"none", "actor", "copy", "load", "hidden", "joined"}));
}

}  // namespace
