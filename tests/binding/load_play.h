// What the played games of engine calls that load an actor share: actors
// at a place, tables of records, script texts that run at their unit's top
// level, and a fixture that opens such a game appended to the player, with
// the view and the ship in play, and presses keys for the ship's scripts.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/game.h"
#include "tests/engine/game_harness.h"
#include "tests/utils/temp_directory.h"
#include "tools/actor_writer.h"
#include "tools/demo_game.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"
#include "tools/region_writer.h"

inline ActorRecordSpec Area(const char* name, int32_t x, int32_t y) {
  ActorRecordSpec actor;
  actor.name = name;
  actor.x = x;
  actor.y = y;
  return actor;
}

inline EventTableSpec Table(const char* actor, std::vector<ActionRecordSpec> records) {
  EventTableSpec table;
  table.actorName = actor;
  table.records = std::move(records);
  return table;
}

// The frame of such a game: the first piece of global code and the row's
// pieces after it, the view, the ship, late out of play and one more actor
// named other, and a region far from the view that names nothing, so that
// only what is asked for comes into play. Tables and scripts are the row's.
inline GameSpec LoadGameFrame(const char* title, const GlobalCodeSpec& first,
                              const std::vector<std::string>& codes, const char* other) {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.file.globalCodes = {first};
  for (size_t i = 0; i < codes.size(); ++i) {
    game.file.globalCodes.push_back({"code" + std::to_string(i), codes[i]});
  }
  game.file.title = title;
  game.file.regions.push_back(RegionRecord(100000, 100000, 10, 10, {}));
  game.actors = {ViewActorRecord(), Area("ship", 100, 100), Area("late", 10, 10),
                 Area(other, 50, 50)};
  return game;
}

// A script text that closes the function it is compiled in, so that its
// statement runs at its unit's top level, while the load compiles it.
inline std::string AtTopLevel(const std::string& statement) {
  return "}\n" + statement + "\nvoid tail() {";
}

template <typename Row>
class LoadPlayTest : public ::testing::TestWithParam<Row> {
protected:
  static void SetUpTestSuite() { InstallScriptBinding(); }

  // Writes the program and opens it as the player does, then brings the
  // view and the ship into play; false when any of that fails.
  bool OpenWithShip(const std::vector<uint8_t>& program) {
    Game* game = harness_.GetGame();
    const std::string path = folder_.WriteFile("game.exe", program).string();
    if (!game->OpenGame(String(path.c_str())) || !game->HasEmbeddedGame()) {
      return false;
    }
    for (const char* name : {"view.0", "ship.0"}) {
      game->GetActor(String(name), false, false, true);
    }
    return harness_.Tick() && Ship() != nullptr;
  }

  bool Press(int32_t key) {
    return harness_.KeyDown(key) && harness_.Tick() && harness_.KeyUp(key);
  }

  Actor* Ship() const {
    for (Actor* actor : harness_.ActorsNamed("ship")) {
      if (actor->IsActive()) {
        return actor;
      }
    }
    return nullptr;
  }

  bool ShipAt(double x) const {
    Actor* ship = Ship();
    if (ship == nullptr || GameHarness::X(ship) != x) {
      std::fprintf(stderr, "ship at %g, not %g\n", ship != nullptr ? GameHarness::X(ship) : -1, x);
      return false;
    }
    return true;
  }

  GameHarness harness_;
  TempDirectory folder_;
};
