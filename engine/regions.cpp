#include "engine/regions.h"

#include <SDL.h>

#include <cstring>

#include "engine/axis.h"
#include "engine/events.h"
#include "engine/game.h"
#include "sprite/nodes.h"
#include "sprite/sprite_engine.h"
#include "utils/sized_stream.h"
#include "utils/string.h"
#include "utils/walk_order.h"

namespace {

constexpr int32_t kRegionKind = kBorderRegionActor;
constexpr int32_t kRegionSide = 200;
// The whole world: every coordinate a node can take and then some.
constexpr int32_t kWorldOrigin = -16000;
constexpr int32_t kWorldSide = 32000;
// Rectangle, start byte and name count.
constexpr uint32_t kRecordHead = 4 * 4 + 1 + 4;

struct RegionModule {
  // Every region that exists, by serial.
  HashTable<uint32_t, ActivationRegion*> regions;
  ActivationRegion* current = nullptr;
  ActivationRegion* whole = nullptr;
  uint8_t creating = 0;
  // The axis-local position of the screen's top-left corner at the last
  // update. A separate flag asks for the next update to look again: no key
  // can stand for "look again", since every key is a place the view can be.
  Rect lastViewKey;
  bool reevaluate = true;
};

RegionModule& Module() {
  static RegionModule module;
  return module;
}

bool IsActorMarker(const Actor* actor) {
  return actor == EventActorMarker() || actor == CollideActorMarker();
}

// The actors that may belong to regions: never the view, a region, the axis
// or its canvas.
bool MayJoinRegions(const Actor* actor) {
  return actor != nullptr && !IsActorMarker(actor) && !actor->IsView() && !actor->IsRegion() &&
         !IsGameOwnedActor(actor);
}

ActivationRegion* LiveRegion(uint32_t serial) {
  ActivationRegion* const* found = Module().regions.Find(serial);
  return found != nullptr ? *found : nullptr;
}

// The serials of the regions, in the set's order: entering and leaving run
// events, and whatever those do, the walk goes on over a list of its own.
void RegionSerials(GrowArray<uint32_t>& out) { KeysInWalkOrder(Module().regions, out); }

// The region's node bounds in window 0, brought up to date under the axis.
Rect RegionBounds(ActivationRegion* region) {
  SceneNode* node = region->GetNode();
  if (node == nullptr) {
    return Rect();
  }
  node->ComputeTransform(0);
  return node->GetBounds(0);
}

bool Meet(const Rect& a, const Rect& b) { return a.IsValid() && b.IsValid() && a.Intersects(b); }

// The axis's transform first, which every node under it composes with.
void UpdateAxisTransform() {
  Game* game = Game::Existing();
  AxisActor* axis = game != nullptr ? game->GetAxis() : nullptr;
  if (SceneNode* axisNode = axis != nullptr ? axis->GetNode() : nullptr) {
    axisNode->ComputeTransform(0);
  }
}

// Every node's transform and bounds as the scene stands now. The bounds a
// node keeps are those of the last walk, and moves since (the axis put back
// at the screen's centre as the game starts, actors placed as they load)
// show only after the next one.
void UpdateSceneBounds() {
  SpriteEngine* engine = GetSpriteEngine();
  if (engine != nullptr && engine->GetSceneTree() != nullptr) {
    engine->GetSceneTree()->Update();
  } else {
    UpdateAxisTransform();
  }
}

Rect ViewBounds() {
  Game* game = Game::Existing();
  Actor* view = game != nullptr ? game->GetViewActor() : nullptr;
  SceneNode* node = view != nullptr ? view->GetNode() : nullptr;
  if (node == nullptr) {
    return Rect();
  }
  node->ComputeTransform(0);
  return node->GetBounds(0);
}

// Where the screen's top-left corner lies in the axis's coordinates.
Rect ViewKey() {
  Game* game = Game::Existing();
  AxisActor* axis = game != nullptr ? game->GetAxis() : nullptr;
  SceneNode* axisNode = axis != nullptr ? axis->GetNode() : nullptr;
  if (axisNode == nullptr) {
    return Rect(0, 0, 0, 0);
  }
  FixedPoint local;
  axisNode->ScreenToLocal(0, 0, local, 0);
  return Rect(local.x.Round(), local.y.Round(), 0, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// A region

ActivationRegion::ActivationRegion()
    : Actor(String("vyrRegion"), nullptr, kRegionKind, kRegionSide, kRegionSide, false, nullptr) {
  SetRegion(true);
  // The actor under construction could still join a current region before
  // it knew it was one.
  LeaveAllRegions(this);
  if (AreaNode* area = GetAreaNode()) {
    area->SetRectangleCollision(false);
  }
  Module().regions.Insert(Serial(), this);
  Module().reevaluate = true;
}

ActivationRegion::~ActivationRegion() {
  RegionModule& module = Module();
  if (module.current == this) {
    module.current = nullptr;
  }
  if (module.whole == this) {
    module.whole = nullptr;
  }
  module.regions.Remove(Serial());
  ForgetMembers();
}

bool ActivationRegion::Read(SDL_RWops* stream) {
  actorNames_.Clear();
  uint8_t head[kRecordHead];
  if (stream == nullptr ||
      SDL_RWread(stream, head, 1, sizeof head) != static_cast<int>(sizeof head)) {
    SDL_SetError("Activation region cut short");
    return false;
  }
  auto word = [&head](int at) {
    return static_cast<uint32_t>(head[at]) | (static_cast<uint32_t>(head[at + 1]) << 8) |
           (static_cast<uint32_t>(head[at + 2]) << 16) |
           (static_cast<uint32_t>(head[at + 3]) << 24);
  };
  const int32_t x = static_cast<int32_t>(word(0));
  const int32_t y = static_cast<int32_t>(word(4));
  const int32_t width = static_cast<int32_t>(word(8));
  const int32_t height = static_cast<int32_t>(word(12));
  const uint8_t start = head[16];
  const uint32_t count = word(17);
  // A name takes at least its terminator, or its length in the forms that
  // store one.
  const uint64_t smallestName = LengthPrefixedStrings() ? 2 : 1;
  const int64_t left = StreamBytesLeft(stream);
  if (left >= 0 && uint64_t{count} * smallestName > static_cast<uint64_t>(left)) {
    SDL_SetError("Activation region's name count %u is beyond its data", count);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    String name;
    if (!ReadGameString(stream, name)) {
      if (SDL_GetError()[0] == '\0') {
        SDL_SetError("Activation region cut short in its names");
      }
      return false;
    }
    actorNames_.Insert(name, 1);
  }
  SetRectangle(x, y, width, height);
  if (start == 1) {
    Module().current = this;
  }
  return true;
}

void ActivationRegion::SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
  AreaNode* area = GetAreaNode();
  if (area == nullptr) {
    return;
  }
  SetPosition(x, y, false);
  SetPathOrigin(x, y);
  area->SetPositionAndSize(x, y, width, height);
  area->ComputeTransform(0);
  if (SpriteEngine* engine = GetSpriteEngine()) {
    const Rect& bounds = area->GetBounds(0);
    if (bounds.IsValid()) {
      engine->InvalidateRect(bounds, 0);
    }
  }
}

void ActivationRegion::AddMember(Actor* actor) {
  if (!MayJoinRegions(actor)) {
    return;
  }
  createdActors_.Insert(actor->Serial(), actor);
  actor->Regions().Insert(Serial(), this);
}

void ActivationRegion::RemoveMember(Actor* actor) {
  createdActors_.Remove(actor->Serial());
  actor->Regions().Remove(Serial());
}

void ActivationRegion::ForgetMembers() {
  Game* game = Game::Existing();
  GrowArray<uint32_t> members;
  KeysInWalkOrder(createdActors_, members);
  createdActors_.Clear();
  for (uint32_t i = 0; i < members.Count(); ++i) {
    if (Actor* actor = game != nullptr ? game->FindLiveActor(*members.At(i)) : nullptr) {
      actor->Regions().Remove(Serial());
    }
  }
}

void ActivationRegion::Enter() {
  if (regionActive_ != 0) {
    return;
  }
  Game* game = Game::Existing();
  if (game == nullptr) {
    return;
  }
  regionActive_ = 1;
  const RegionsCreatingScope creating;
  ForgetMembers();
  const ActorRef self = RefTo(this);

  GrowArray<String> names;
  {
    HashTableIterator<String, char> walk(actorNames_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      names.PushBack(*walk.Key());
    }
  }
  for (uint32_t i = 0; i < names.Count(); ++i) {
    // Very many actors take long to load; a quit request stops the load.
    if (game->QuitRequested()) {
      return;
    }
    // Prefer the live actor and never load a name that is marked taken,
    // which is how a destroyed actor stays destroyed.
    Actor* actor = game->GetActor(*names.At(i), true, false, true);
    if (game->FindLiveActor(self.serial) != this) {
      return;
    }
    // A live actor found here joins the region as a new one does.
    if (actor != nullptr && !IsActorMarker(actor) &&
        game->FindLiveActor(actor->Serial()) == actor) {
      AddMember(actor);
    }
  }

  // Only actors new to the regions are announced; the walk is over a copy,
  // since the announcements create actors that join the region.
  GrowArray<uint32_t> members;
  KeysInWalkOrder(createdActors_, members);
  for (uint32_t i = 0; i < members.Count() && !game->QuitRequested(); ++i) {
    Actor* actor = game->FindLiveActor(*members.At(i));
    if (actor == nullptr || !actor->IsActive() || actor->GetEventTable() == nullptr ||
        actor->Regions().Count() != 1) {
      continue;
    }
    actor->GetEventTable()->OnCreateActor(actor);
    if (game->FindLiveActor(self.serial) != this) {
      break;
    }
  }
}

void ActivationRegion::Leave() {
  if (regionActive_ == 0) {
    return;
  }
  Game* game = Game::Existing();
  regionActive_ = 0;
  if (game == nullptr) {
    ForgetMembers();
    return;
  }
  const ActorRef self = RefTo(this);
  GrowArray<uint32_t> members;
  KeysInWalkOrder(createdActors_, members);
  for (uint32_t i = 0; i < members.Count(); ++i) {
    Actor* actor = game->FindLiveActor(*members.At(i));
    if (actor == nullptr) {
      continue;
    }
    RemoveMember(actor);
    if (actor->Regions().IsEmpty() && actor->IsActive() && !actor->IsInView() &&
        !IsGameOwnedActor(actor)) {
      delete actor;
      if (game->FindLiveActor(self.serial) != this) {
        return;
      }
    }
  }
  ForgetMembers();
}

void ActivationRegion::CollectNamesFromLiveActors() {
  actorNames_.Clear();
  const Rect bounds = RegionBounds(this);
  GrowArray<Actor*> candidates;
  {
    HashTableIterator<String, LinkedList<Actor*>> names(ActorsByName());
    for (names.Begin(); !names.Done(); names.Next()) {
      LinkedListIterator<Actor*> walk(names.Value());
      for (walk.Begin(); !walk.Done(); walk.Next()) {
        candidates.PushBack(*walk.Current());
      }
    }
  }
  for (uint32_t i = 0; i < candidates.Count(); ++i) {
    Actor* actor = *candidates.At(i);
    if (!actor->IsTemplate() || !MayJoinRegions(actor)) {
      continue;
    }
    if (Meet(actor->GetVisibleBounds(), bounds)) {
      actorNames_.Insert(actor->GetCloneName(), 1);
    }
  }
  regionActive_ = 0;
  Module().reevaluate = true;
}

// ---------------------------------------------------------------------------
// The module

bool LoadRegions(SDL_RWops* stream) {
  RemoveAllRegions();
  uint8_t bytes[4];
  if (stream == nullptr ||
      SDL_RWread(stream, bytes, 1, sizeof bytes) != static_cast<int>(sizeof bytes)) {
    SDL_SetError("Activation regions cut short");
    return false;
  }
  const uint32_t count = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) |
                         (static_cast<uint32_t>(bytes[3]) << 24);
  const int64_t left = StreamBytesLeft(stream);
  if (left >= 0 && uint64_t{count} * kRecordHead > static_cast<uint64_t>(left)) {
    SDL_SetError("Activation region count %u is beyond its data", count);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ActivationRegion* region = new ActivationRegion();
    if (!region->Read(stream)) {
      delete region;
      return false;
    }
  }
  return true;
}

void UpdateRegions() {
  RegionModule& module = Module();
  UpdateAxisTransform();
  const Rect key = ViewKey();
  if (!module.reevaluate && key == module.lastViewKey) {
    return;
  }
  // Cleared first: a region made while the regions enter asks again.
  module.reevaluate = false;
  module.lastViewKey = key;
  const Rect view = ViewBounds();
  GrowArray<uint32_t> serials;
  RegionSerials(serials);
  for (uint32_t i = 0; i < serials.Count(); ++i) {
    ActivationRegion* region = LiveRegion(*serials.At(i));
    if (region == nullptr) {
      continue;
    }
    if (Meet(RegionBounds(region), view)) {
      module.current = region;
      region->Enter();
    } else {
      // Actors its leave events create must not join a region on its way
      // out.
      if (module.current == region) {
        module.current = nullptr;
      }
      region->Leave();
    }
  }
}

void CreateDefaultRegion() {
  delete Module().whole;
  Module().whole = nullptr;
  ActivationRegion* region = new ActivationRegion();
  region->SetRectangle(kWorldOrigin, kWorldOrigin, kWorldSide, kWorldSide);
  Module().whole = region;
}

void AddNameToDefaultRegion(const String& name) {
  if (ActivationRegion* region = Module().whole) {
    region->AddActorName(name);
  }
}

void RebuildRegions() {
  RegionModule& module = Module();
  // The templates' bounds are compared with the regions', so both must be
  // those of the axis where the game now starts.
  UpdateSceneBounds();
  GrowArray<ActivationRegion*> regions;
  ListRegions(regions);
  for (uint32_t i = 0; i < regions.Count(); ++i) {
    (*regions.At(i))->CollectNamesFromLiveActors();
  }
  module.current = nullptr;
  const Rect view = ViewBounds();
  for (uint32_t i = 0; i < regions.Count(); ++i) {
    if (Meet(RegionBounds(*regions.At(i)), view)) {
      module.current = *regions.At(i);
      break;
    }
  }
  module.reevaluate = true;
}

void ForgetRegions() {
  RegionModule& module = Module();
  GrowArray<ActivationRegion*> regions;
  ListRegions(regions);
  for (uint32_t i = 0; i < regions.Count(); ++i) {
    (*regions.At(i))->ForgetMembers();
    // The next game mode starts every region afresh.
    (*regions.At(i))->SetInactive();
  }
  module.current = nullptr;
  delete module.whole;
  module.whole = nullptr;
  module.reevaluate = true;
}

void RemoveAllRegions() {
  RegionModule& module = Module();
  // The regions go in the set's order, taken once. Each deletion takes its
  // region out of the set; a region made meanwhile goes in the next round.
  while (!module.regions.IsEmpty()) {
    GrowArray<uint32_t> serials;
    KeysInWalkOrder(module.regions, serials);
    for (uint32_t i = 0; i < serials.Count(); ++i) {
      delete LiveRegion(*serials.At(i));
    }
  }
  module.current = nullptr;
  module.whole = nullptr;
  module.reevaluate = true;
}

void StartRegionsForGameMode(bool embedded) {
  if (!HasRegions()) {
    CreateDefaultRegion();
  }
  Game* game = Game::Existing();
  if (embedded) {
    if (game == nullptr) {
      return;
    }
    ConstHashTableIterator<String, ActorOffsetEntry> entries(game->ActorIndex().Walk());
    for (entries.Begin(); !entries.Done(); entries.Next()) {
      AddNameToDefaultRegion(*entries.Key());
    }
  } else {
    RebuildRegions();
  }
}

bool HasRegions() { return !Module().regions.IsEmpty(); }
uint32_t RegionCount() { return Module().regions.Count(); }

void ListRegions(GrowArray<ActivationRegion*>& out) {
  HashTableIterator<uint32_t, ActivationRegion*> walk(Module().regions);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    out.PushBack(*walk.Value());
  }
}

ActivationRegion* CurrentRegion() { return Module().current; }
ActivationRegion* DefaultRegion() { return Module().whole; }
bool RegionsCreating() { return Module().creating != 0; }

RegionsCreatingScope::RegionsCreatingScope() : wasCreating_(Module().creating) {
  Module().creating = 1;
}

RegionsCreatingScope::~RegionsCreatingScope() { Module().creating = wasCreating_; }

bool AttachToActivatingRegion(Actor* actor) {
  RegionModule& module = Module();
  if (module.creating == 0 || module.current == nullptr) {
    return false;
  }
  return JoinRegion(actor);
}

bool JoinRegion(Actor* actor) {
  Game* game = Game::Existing();
  ActivationRegion* region = Module().current;
  if (game == nullptr || !game->IsGameMode() || region == nullptr || !MayJoinRegions(actor)) {
    return false;
  }
  region->AddMember(actor);
  return true;
}

void LeaveAllRegions(Actor* actor) {
  GrowArray<uint32_t> serials;
  KeysInWalkOrder(actor->Regions(), serials);
  actor->Regions().Clear();
  for (uint32_t i = 0; i < serials.Count(); ++i) {
    if (ActivationRegion* region = LiveRegion(*serials.At(i))) {
      region->RemoveMember(actor);
    }
  }
}
