// The entry points through which the engine reaches the modules that stand
// apart from it: paths, activation regions, the axis and the icon-and-text
// actor, tile sets and the activation links of the editor (the script side
// has a door of its own, engine/script_side.h). Each module installs its entries when it is linked in; an entry left
// null means the module is not part of this player, and the game then
// behaves as a game that has none of those things (no regions, no paths).
#pragma once

#include <cstdint>

#include "utils/containers.h"
#include "utils/string.h"

struct SDL_RWops;
class Actor;
class AxisActor;
class Path;
class TileSet;

struct GameHooks {
  // The axis and the icon-and-text actor.
  // The root axis, made once at start-up.
  AxisActor* (*createAxis)() = nullptr;
  // The icon-and-text actor's own setup of an actor made for a record of the
  // game data (its built-in animations and its script variable).
  void (*prepareRecordActor)(Actor* actor) = nullptr;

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
  // Files a new actor with the current region and the region with the
  // actor; false when no region is current.
  bool (*joinCurrentRegion)(Actor* actor) = nullptr;

  // Activation links drawn by the activation-events canvas.
  void (*clearActivationLinks)() = nullptr;
  bool (*isLinkShown)(Actor* actor) = nullptr;

  // Tile sets.
  void (*setTilePainting)(TileSet* tiles, bool on) = nullptr;
  void (*setTileTransparency)(TileSet* tiles, int32_t transparency) = nullptr;
  void (*deleteTileSet)(TileSet* tiles) = nullptr;
  // A copy of the tile set for the copy of its actor.
  TileSet* (*copyTileSet)(const TileSet* tiles, Actor* owner) = nullptr;
  int32_t (*tileSetMass)(const TileSet* tiles) = nullptr;
};

// The process-wide entries; modules fill them before the game is created.
GameHooks& Hooks();
