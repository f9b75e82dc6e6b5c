// The lookup through which scripts reach actors by name: only actors in
// play count (any actor in an appended game), and it never copies, loads or
// shows an actor.
#include <gtest/gtest.h>

#include <vector>

#include "engine/game.h"
#include "game_fixture.h"

namespace {

// The query goes to FindScriptActor as it stands and embedded goes to SetEmbeddedGame. The name
// only labels the test case, so it has to be an identifier and unique among the rows.
struct ScriptLookupRow {
  const char* name;
  const char* query;
  bool embedded;
  // Index among ship.0 (resting), ship.1 (in play), ship.2 (in play); -1 none.
  int expected;
};

class ScriptLookupTest : public GameFixture,
                         public ::testing::WithParamInterface<ScriptLookupRow> {};

// Three clones share one name and only clones 1 and 2 are activated. The bare name can therefore
// tell "first in play" (index 1) from "first made" (index 0).
TEST_P(ScriptLookupTest, FindsTheActorInPlay) {
  const ScriptLookupRow& row = GetParam();
  std::vector<FakeActor*> ships = {MakeActor("ship", 0), MakeActor("ship", 1),
                                   MakeActor("ship", 2)};
  ships[1]->Activate();
  ships[2]->Activate();
  game_->SetEmbeddedGame(row.embedded);
  Actor* found = game_->FindScriptActor(String(row.query));
  // A negative index stands for a miss and is turned into a null pointer before it could index the
  // vector.
  EXPECT_EQ(found, row.expected < 0 ? nullptr : ships[row.expected]);
  // The flag is switched back before the fixture is torn down, so a row run as an appended game
  // ends in the same state as the others.
  game_->SetEmbeddedGame(false);
}

// "ship" gives index 1 in a normal game and 0 in an appended one, where the resting ship.0 counts
// too. The misses at the end run as appended games, so a resting actor cannot be the reason that
// nothing is found.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptLookupTest,
    ::testing::Values(ScriptLookupRow{"BareNameGivesTheFirstInPlay", "ship", false, 1},
                      ScriptLookupRow{"CloneIndexInPlay", "ship.2", false, 2},
                      ScriptLookupRow{"RestingCloneIsNotFound", "ship.0", false, -1},
                      ScriptLookupRow{"AppendedGameTakesAnyActor", "ship", true, 0},
                      ScriptLookupRow{"AppendedGameRestingClone", "ship.0", true, 0},
                      ScriptLookupRow{"UnknownName", "boat", false, -1},
                      ScriptLookupRow{"UnknownCloneIndex", "ship.9", true, -1},
                      ScriptLookupRow{"EventActorIsNoName", "Event Actor", true, -1},
                      ScriptLookupRow{"CollideActorIsNoName", "Collide Actor", true, -1},
                      ScriptLookupRow{"AxisIsNoName", "Axis", true, -1}),
    [](const ::testing::TestParamInfo<ScriptLookupRow>& info) { return info.param.name; });

TEST_F(GameFixture, ScriptLookupOfARestingActorThatCreatesAtStartMakesNoCopy) {
  FakeActor* ship = MakeActor("ship");
  ship->SetCreateAtStart(true);
  ActorOffsetEntry entry;
  entry.offset = 40;
  // The index holds an offset for ship.0, so the name is known there as well as among the live
  // actors. The count staying at 1 shows that the failed lookup made no further actor from either.
  game_->ActorIndex().Insert(String("ship.0"), entry);
  EXPECT_EQ(game_->FindScriptActor(String("ship")), nullptr);
  EXPECT_EQ(game_->LiveActorCount(), 1u);
}

}  // namespace
