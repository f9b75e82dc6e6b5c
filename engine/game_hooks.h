// The entry points through which the engine reaches the modules that stand
// apart from it: the activation regions (the script side has a door of its
// own, engine/script_side.h). The module installs its entries when it is
// linked in; an entry left null means the module is not part of this
// player, and the game then behaves as a game without regions.
#pragma once

#include <cstdint>

#include "utils/containers.h"
#include "utils/string.h"

struct SDL_RWops;
class Actor;
class Path;

struct GameHooks {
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
};

// The process-wide entries; modules fill them before the game is created.
GameHooks& Hooks();
