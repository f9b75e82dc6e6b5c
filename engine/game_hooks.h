// The entry points through which the game singleton and its main loop reach
// the engine's other modules: event tables, paths, activation regions, the
// axis, animation sequences, tile sets and the script side. Each module
// installs its entries when it is linked in; an entry left null means the
// module is not part of this player, and the game then behaves as a game
// that has none of those things (no regions, no event tables, no paths).
#pragma once

#include <cstdint>

#include "utils/containers.h"
#include "utils/string.h"

struct SDL_RWops;
class Actor;
class AxisActor;
class CompiledScript;
class Path;
class TileSet;

struct GameHooks {
  // Actors.
  // Loads the actor record filed under the clone name from the game data.
  Actor* (*loadActorByName)(const String& cloneName, bool allowLoaded) = nullptr;
  // The root axis, made once at start-up.
  AxisActor* (*createAxis)() = nullptr;
  // A fresh view actor named "view" for a reset game.
  Actor* (*createViewActor)() = nullptr;

  // Event tables.
  // The actor names of the tables with Key Down (or Key Up) records, in the
  // key registry's walk order.
  void (*keyTableNames)(bool keyUp, GrowArray<String>& names) = nullptr;
  // One actor's collision test of the collision pass.
  void (*collisionTest)(Actor* actor) = nullptr;
  // Forgets the pairs of actors in contact.
  void (*clearContacts)() = nullptr;

  // Paths.
  // A new path read from a path record at the stream's position, or null.
  Path* (*readPath)(SDL_RWops* stream) = nullptr;
  const String& (*pathName)(const Path* path) = nullptr;
  void (*deletePath)(Path* path) = nullptr;
  // Whether path points are being edited (they snap the stylus to the grid).
  bool (*pathPointsExist)() = nullptr;

  // Activation regions.
  bool (*hasRegions)() = nullptr;
  // The whole-world region; names, when given, are the actors it creates.
  void (*createDefaultRegion)(const GrowArray<String>* actorNames) = nullptr;
  // Activates the regions that meet the current view at once.
  void (*startRegions)() = nullptr;
  void (*updateRegions)() = nullptr;
  void (*deactivateRegions)() = nullptr;
  void (*removeRegions)() = nullptr;
  // Whether a region is creating its actors right now, and the actor to
  // attach to it.
  bool (*regionActivating)() = nullptr;
  void (*attachToActivatingRegion)(Actor* actor) = nullptr;

  // Animation sequences: every one back to its start.
  void (*resetSequences)() = nullptr;

  // Activation links drawn by the activation-events canvas.
  void (*clearActivationLinks)() = nullptr;
  bool (*isLinkShown)(Actor* actor) = nullptr;

  // Tile painting in edit mode.
  void (*setTilePainting)(TileSet* tiles, bool on) = nullptr;
  void (*setTileTransparency)(TileSet* tiles, int32_t transparency) = nullptr;

  // The script side.
  void (*registerEngineApi)() = nullptr;
  const String& (*compiledScriptName)(const CompiledScript* script) = nullptr;
  void (*deleteCompiledScript)(CompiledScript* script) = nullptr;
  void (*forgetScriptName)(const String& name) = nullptr;
  void (*resetUserVariables)() = nullptr;
  void (*forgetAllGlobalCodes)() = nullptr;
  // Runs a script action's compiled script for the event's actors; 1 when
  // it ran.
  int (*runCompiledScript)(CompiledScript* script, Actor* eventActor, Actor* collideActor) =
      nullptr;
  // Whether the last condition script set its result to a value other than 0.
  bool (*conditionResult)() = nullptr;
  // Loads and compiles the stored script of that name, for a table's script
  // records as the table is read.
  void (*compileScriptOnDemand)(const String& name) = nullptr;
  // Compiles the script again, keeping going past errors; true when the
  // interpreter then reports an error.
  bool (*recompileScript)(CompiledScript* script) = nullptr;
};

// The process-wide entries; modules fill them before the game is created.
GameHooks& Hooks();
