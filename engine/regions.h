// Activation regions: rectangles of the world that create the actors they
// name while they meet the view and delete them once they stop meeting it.
// A game keeps most of its actors in the game data; regions bring them into
// play as the view reaches them. A game without regions gets one region
// over the whole world. Regions are area actors of their own kind, so that
// they show and can be edited like areas outside game mode.
//
// Membership runs both ways and is keyed by serial: an actor's regions list
// the regions it belongs to, and each region's created actors list the
// actors that joined it. Whatever ends either side takes it out of the
// other, so neither ever names a dead actor or region.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "engine/actor.h"
#include "utils/containers.h"
#include "utils/string.h"

class ActivationRegion : public Actor {
public:
  // An area of 200 x 200 under the axis, in the region set; the next
  // update looks at every region again.
  ActivationRegion();
  ~ActivationRegion() override;

  // One region record: the rectangle, the start-region byte and the names.
  // False with SDL's error text when the record is cut short or its name
  // count is beyond its data; the names read so far stay.
  bool Read(SDL_RWops* stream);
  // Creates (loads or finds) every actor the region names and announces
  // the new ones; nothing while the region is active already.
  void Enter();
  // Deletes the region's actors that belong to no other region, are in
  // play and out of view; nothing while the region is not active.
  void Leave();

  void SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height);
  void AddActorName(const String& name) { actorNames_.Insert(name, 1); }
  const HashTable<String, char>& ActorNames() const { return actorNames_; }
  // The actors that joined the region while it was active, by serial.
  const HashTable<uint32_t, Actor*>& CreatedActors() const { return createdActors_; }
  bool IsRegionActive() const { return regionActive_ != 0; }

  // Files the actor with the region both ways.
  void AddMember(Actor* actor);
  // Takes the actor out of the region both ways.
  void RemoveMember(Actor* actor);
  // Empties the created actors, each member letting go of the region too.
  void ForgetMembers();
  // The clone names of the live templates inside the region; the region
  // is then inactive.
  void CollectNamesFromLiveActors();
  void SetInactive() { regionActive_ = 0; }

private:
  HashTable<String, char> actorNames_;
  HashTable<uint32_t, Actor*> createdActors_;
  uint8_t regionActive_ = 0;
};

// The regions block of a game file: every region is deleted, then a count
// and that many records. False with SDL's error text.
bool LoadRegions(SDL_RWops* stream);
// Once per frame tick in game mode: when the world has moved under the
// screen, or something asked for it, every region that meets the view
// enters and every other one leaves.
void UpdateRegions();
// A region over the whole world, replacing the previous one of its kind.
void CreateDefaultRegion();
void AddNameToDefaultRegion(const String& name);
// Entering game mode with a game that is not appended: the regions take
// their names from the templates inside them, and the first one that meets
// the view becomes current.
void RebuildRegions();
// Leaving game mode: no actor belongs to a region any more, no region is
// active or current, and the whole-world region is gone.
void ForgetRegions();
// Clearing the game: every region is deleted.
void RemoveAllRegions();

// The game-mode part of the regions when the mode changes.
void StartRegionsForGameMode(bool embedded);

bool HasRegions();
uint32_t RegionCount();
// The regions in the set's order.
void ListRegions(GrowArray<ActivationRegion*>& out);
// The region new actors join; may be null.
ActivationRegion* CurrentRegion();
ActivationRegion* DefaultRegion();
// Whether a region is creating its actors right now.
bool RegionsCreating();

// While one lasts, the regions are creating their actors, as they are while
// a region enters: lookups then copy actors at rest for them, and what an
// appended game finds joins the current region.
class RegionsCreatingScope {
public:
  RegionsCreatingScope();
  ~RegionsCreatingScope();
  RegionsCreatingScope(const RegionsCreatingScope&) = delete;
  RegionsCreatingScope& operator=(const RegionsCreatingScope&) = delete;

private:
  uint8_t wasCreating_;
};

// Files the actor with the region being activated, by the same rules as an
// actor that joins the current region (never the view, a region, the axis
// or its canvas). False when nothing was filed.
bool AttachToActivatingRegion(Actor* actor);
// Files the actor with the current region; false when none is current or
// the actor may not join one.
bool JoinRegion(Actor* actor);
// A dying actor leaves every region it belongs to.
void LeaveAllRegions(Actor* actor);
