// The small game the script-writing fuzz targets play: a ship, a rock and a
// title, canvas actors, and one piece of global code; any key on the ship
// runs the given script, which names all three and the collide actor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/actor_writer.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

inline std::vector<uint8_t> PlayedScriptGame(uint32_t version, const std::string& codeName,
                                             const std::string& globals,
                                             const std::string& playText) {
  GameSpec game;
  game.file.version = version;
  game.file.globalCodes = {{codeName, globals}};
  EventTableSpec ship;
  ship.actorName = "ship";
  ship.records = {When(OnKeyDown(kWrittenAnyKey), ScriptEditorAction("exPlay"))};
  game.eventTables = {ship};
  game.actors = {CanvasActorRecord("ship", 0, 0, 40), CanvasActorRecord("rock", 60, 60, 20),
                 CanvasActorRecord("title", 100, 10, 20)};
  StoredScriptSpec play;
  play.name = "exPlay";
  play.text = playText;
  play.referencedNames = {"ship", "rock", "title", "collide"};
  game.scripts = {StoredScriptRecord(play, version)};
  return GameBytes(game);
}
