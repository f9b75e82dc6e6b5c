// The activation links of an edited game: filed quietly as its event tables
// load, counted on the receiver only when registered outside the loader and
// outside game mode, and forgotten with the game.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/action_records.h"
#include "engine/activation_canvas.h"
#include "engine/actor.h"
#include "engine/axis.h"
#include "engine/game.h"
#include "tests/engine/game_fixture.h"
#include "tests/engine/world_game.h"
#include "tests/utils/temp_directory.h"

namespace {

// The links are reached through free functions and not through the game object, so SetUp clears
// them to keep one test's links out of the next one's counts. The axis is created first because
// its canvas decides whether links are shown.
class ActivationLinkTest : public GameFixture {
protected:
  void SetUp() override {
    GameFixture::SetUp();
    game_->CreateAxis();
    ClearActivationLinks();
  }

  // An edited game (not appended to a program): the hero sends the door an
  // activation event twice; the door's record expects three senders.
  bool LoadEditedGame() {
    GameSpec game = world::EmptyGame();
    game.actors.push_back(world::SpriteActor("hero", 0, 10, 10, "stand"));
    game.actors.push_back(world::SpriteActor("door", 0, 50, 10, "shut"));
    // Three is deliberately not the number of records, which is two: a loader that counted them
    // itself would end at 2 or 5 instead of 3.
    game.actors.back().activationSenderCount = 3;
    EventTableSpec hero;
    hero.actorName = "hero";
    hero.records = {When(OnKeyDown(32), ActivationEventAction("door.0", "hero.0")),
                    When(OnCreate(), ActivationEventAction("door.0", "hero.0"))};
    game.eventTables = {hero};
    const std::string path = temp_.WriteFile("level.dat", GameBytes(game)).string();
    return game_->LoadGameFile(String(path.c_str()), false);
  }

  // The caller owns the record and has to delete it. The written bytes are copied straight over
  // its image, so the written form must match the layout in memory.
  static ActionRecord* RecordOf(const ActionRecordSpec& spec) {
    ActionRecord* record = new ActionRecord();
    const ActionRecordImage image = ActionRecordBytes(spec);
    std::memcpy(record->Image(), image.data(), image.size());
    return record;
  }

  // The door is looked up afresh on each call, so no pointer to it is kept across a load or a
  // clear.
  Actor* Door() { return game_->GetActor(String("door.0"), false, true, false); }

  TempDirectory temp_;
};

TEST_F(ActivationLinkTest, LoadingFilesTheLinksAndLeavesTheCountsAlone) {
  ASSERT_TRUE(LoadEditedGame()) << SDL_GetError();
  ASSERT_EQ(ActivationLinkCount(), 2u) << "one link per Activation Event record";
  EXPECT_STREQ(ActivationLinkAt(0)->sender.Text(), "hero.0");
  EXPECT_STREQ(ActivationLinkAt(0)->receiver.Text(), "door.0");
  ASSERT_NE(Door(), nullptr);
  EXPECT_EQ(Door()->GetActivationSenderCount(), 3u) << "the record's count stands";
  EXPECT_TRUE(IsLinkedNameShown(String("door.0")));
  EXPECT_TRUE(IsLinkedNameShown(String("hero.0")));
  // Links are filed under full names with the clone number, so the bare name matches none of them.
  EXPECT_FALSE(IsLinkedNameShown(String("hero")));

  game_->GetAxis()->Canvas()->GetNode()->SetVisible(0, kAllWindows);
  EXPECT_FALSE(IsLinkedNameShown(String("door.0"))) << "a hidden canvas shows no link";

  game_->ClearGame();
  EXPECT_EQ(ActivationLinkCount(), 0u);
  EXPECT_FALSE(IsLinkedNameShown(String("door.0")));
}

// The rows share one door, whose count carries on from row to row: 3, 4, 5, 5, 5. That is why each
// row measures against its own starting values.
TEST_F(ActivationLinkTest, ADirectRegistrationCountsTheReceiverOutsideGameMode) {
  ASSERT_TRUE(LoadEditedGame()) << SDL_GetError();
  ActionRecord* record = RecordOf(ActivationEventAction("door.0", "hero.0"));
  const struct {
    const char* name;
    bool quiet;
    bool gameMode;
    uint32_t added;
  } kRows[] = {
      {"loud", false, false, 1},
      {"loud again", false, false, 1},
      {"quiet", true, false, 0},
      {"in game mode", false, true, 0},
  };
  for (const auto& row : kRows) {
    game_->SetGameMode(row.gameMode, false);
    Actor* door = Door();
    ASSERT_NE(door, nullptr) << row.name;
    const uint32_t before = door->GetActivationSenderCount();
    const uint32_t links = ActivationLinkCount();
    RegisterActivationLink(*record, row.quiet);
    EXPECT_EQ(door->GetActivationSenderCount(), before + row.added) << row.name;
    // The link is filed in every row, and the same pair of names is never merged with an earlier
    // one; only the receiver's count depends on quiet and game mode.
    EXPECT_EQ(ActivationLinkCount(), links + 1) << row.name;
  }
  game_->SetGameMode(false, false);
  EXPECT_EQ(Door()->GetActivationSenderCount(), 5u) << "two loud registrations on three";
  // Registration took the record by reference, and the test still owns it.
  delete record;
}

}  // namespace
