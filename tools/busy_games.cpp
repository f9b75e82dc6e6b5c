/*
 * Builds small game programs whose work outlasts any reasonable wait, one for each entry of
 * kPhases. BusyPhaseProgram makes a game with a view, a ship, the wanted rocks and one Draw Actor
 * script, lets the phase's build function add to it, and joins the result to the player's bytes.
 * The script signals through two files before it starts the phase, so a watcher knows when the
 * work has begun. The build functions extend the ship's event table, further actors, regions or
 * scripts, and depend on the base game being in place first.
 */
#include "tools/busy_games.h"

#include "tools/actor_writer.h"
#include "tools/demo_game.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"
#include "tools/region_writer.h"
#include "tools/script_writer.h"

namespace {

// The ship's script first writes kWrittenBeforeTheQuit into a file that stays
// open, with no flush, then makes the file that tells the phase begins.
std::string WritesThenRuns(const std::string& folder, const std::string& phase) {
  // The folder is pasted into string literals of the script as it is, so it must hold no quotes or
  // backslashes. Closing "begun" at once makes it complete on disk, while "written" keeps its text
  // in the stream's buffer.
  return std::string("FILE *written; FILE *begun;\n") + "written = fopen(\"" + folder +
         "/written\", \"w\");\n" + "fputs(\"written before the quit\\n\", written);\n" +
         "begun = fopen(\"" + folder + "/begun\", \"w\");\n" + "fclose(begun);\n" + phase;
}

std::vector<ActionRecordSpec>& ShipRecords(GameSpec& game) {
  // This takes the first table to be the ship's, so that table must exist before a build function
  // runs and no other may be put in front of it.
  return game.eventTables.front().records;
}

// Actors in ten levels below the ship: each activation event that one level
// receives sends eight to the next, some 10^9 events in one frame.
constexpr int kFanOutLevels = 10;

std::string Level(int level) { return level == 0 ? "ship" : "level" + std::to_string(level); }

void FanOutOfActivations(GameSpec& game) {
  // One event per draw starts the chain: level 1 receives one, level 2 eight, level 3 sixty-four,
  // and so on. The record is added before the loop, since adding tables can move the ship's table
  // and leave a reference to its records dangling.
  ShipRecords(game).push_back(When(OnDrawActor(), ActivationEventAction("level1.0", "ship.0")));
  for (int level = 1; level <= kFanOutLevels; ++level) {
    game.actors.push_back(
        SpriteActorRecord(Level(level), 0, 10 * level, 10, {PlainAnimation("rest")}, "rest"));
    EventTableSpec table;
    table.actorName = Level(level);
    // The last level has no level below it to send to, so its table stays empty and the chain ends
    // there.
    if (level < kFanOutLevels) {
      for (int i = 0; i < 8; ++i) {
        table.records.push_back(
            When(OnActivationEvent(Level(level - 1) + ".0"),
                 ActivationEventAction(Level(level + 1) + ".0", Level(level) + ".0")));
      }
    }
    game.eventTables.push_back(table);
  }
}

// A script of 10^8 statements made by macros, compiled as its actor is
// loaded: the region that holds it is far away, until the ship's script
// moves the view there.
void LargeScript(GameSpec& game) {
  game.actors.push_back(
      SpriteActorRecord("large", 0, 20000, 20000, {PlainAnimation("rest")}, "rest"));
  // The first region lists the view and the ship, the second the large actor alone. That actor
  // stands at 20000, 20000, exactly where the LargeCompile script sends the view, so the two
  // places must be changed together.
  game.file.regions = {RegionRecord(-1000, -1000, 2000, 2000, {"view.0", "ship.0"}, 1),
                       RegionRecord(19000, 19000, 2000, 2000, {"large.0"})};
  EventTableSpec table;
  table.actorName = "large";
  table.records = {When(OnCreate(), ScriptEditorAction("exLarge"))};
  game.eventTables.push_back(table);
  // Each macro repeats the one before it ten times, so S100000 stands for 100000 statements and a
  // thousand such lines make 10^8. The stored text stays small, about 8000 characters of lines
  // plus the definitions.
  const std::string text =
      "#define S1 n = n + 1;\n"
      "#define S10 S1 S1 S1 S1 S1 S1 S1 S1 S1 S1\n"
      "#define S100 S10 S10 S10 S10 S10 S10 S10 S10 S10 S10\n"
      "#define S1000 S100 S100 S100 S100 S100 S100 S100 S100 S100 S100\n"
      "#define S10000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000 S1000\n"
      "#define S100000 S10000 S10000 S10000 S10000 S10000 S10000 S10000 S10000 S10000 S10000\n"
      "int n; n = 0;\n" +
      [] {
        std::string lines;
        for (int i = 0; i < 1000; ++i) {
          lines += "S100000\n";
        }
        return lines;
      }();
  game.scripts.push_back(
      StoredScriptRecord({"exLarge", text, {}, 0, std::nullopt}, demo::kFormatVersion));
}

// A phase with a null build function needs nothing beyond its script and rocks. The rock count
// sets the cost of a ChangeParent call: 300 for calls that repeat in a loop, 10000 where a single
// call must last.
const BusyPhase kPhases[] = {
    // Each re-parent of the rocks draws the whole screen once per rock.
    BusyPhase{"LoopOfSlowEngineCalls",
              "while (1) { ChangeParent(\"rock\", \"view\"); ChangeParent(\"rock\", "
              "\"ship\"); }",
              300, nullptr},
    BusyPhase{"LoopOfSlowLibraryCalls",
              "{ char *block; block = malloc(150000000);\n"
              "while (1) memmove(block, block + 1, 149999999); }",
              0, nullptr},
    BusyPhase{"OneLongEngineCall", "ChangeParent(\"rock\", \"view\");", 10000, nullptr},
    BusyPhase{"FanOutOfActions", "", 0, &FanOutOfActivations},
    BusyPhase{"LargeCompile", "view.x = 20000; view.y = 20000;", 0, &LargeScript},
};

}  // namespace

std::span<const BusyPhase> BusyPhases() { return kPhases; }

void AddRocks(GameSpec& game, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Rocks fill rows of 200 one pixel apart: rock 0 is at (10, 10), rock 199 at (209, 10) and
    // rock 200 at (10, 11). The places repeat after 56000 rocks, and the clone index keeps every
    // rock distinct.
    ActorRecordSpec rock = SpriteActorRecord("rock", i, 10 + i % 200, 10 + (i / 200) % 280,
                                             {PlainAnimation("rest")}, "rest");
    rock.collisionEnabled = 0;
    game.actors.push_back(rock);
  }
}

std::vector<uint8_t> BusyPhaseProgram(const BusyPhase& phase, const std::string& folder,
                                      const std::vector<uint8_t>& player) {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.file.caption = "Phase";
  game.actors = {ViewActorRecord(),
                 SpriteActorRecord("ship", 0, 100, 100, {PlainAnimation("fly")}, "fly")};
  AddRocks(game, phase.rocks);
  EventTableSpec ship;
  ship.actorName = "ship";
  ship.records = {When(OnDrawActor(), ScriptEditorAction("exDraw"))};
  game.eventTables = {ship};
  game.scripts.push_back(
      StoredScriptRecord({"exDraw", WritesThenRuns(folder, phase.drawScript), {}, 0, std::nullopt},
                         demo::kFormatVersion));
  // This comes last because the build functions append to the ship's table and to the actor and
  // script lists; FanOutOfActivations would have no first table to extend any earlier.
  if (phase.build != nullptr) {
    phase.build(game);
  }
  return GameProgramBytes(demo::DemoResources(), game, {}, player);
}
