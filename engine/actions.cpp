/*
 * Carries out the actions that events and scripts request: targets given as text are resolved to
 * actors, and one change is applied to each. Many actions go through ForEachTarget, which holds
 * the shared target rule; creating, destroying, counting and collision tests resolve names
 * themselves because their rules differ. Loading or activating an actor can run script code that
 * ends other actors, so the code holds an ActorRef across such steps and asks IsLive before using
 * the pointer again. Refused calls return 0 or null. Timer changes are made under the actor timer
 * mutex.
 */
#include "engine/actions.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "engine/actor.h"
#include "engine/axis.h"
#include "engine/deferred_requests.h"
#include "engine/events.h"
#include "engine/executor.h"
#include "engine/game.h"
#include "engine/registries.h"
#include "engine/text_display.h"
#include "engine/tiles.h"
#include "engine/timers.h"
#include "sprite/nodes.h"
#include "sprite/scene.h"
#include "sprite/sprite_engine.h"
#include "sprite/sprite_resource.h"
#include "utils/mutex_guard.h"

namespace Actions {
namespace {

const char* const kEventActor = "Event Actor";
const char* const kCollideActor = "Collide Actor";

constexpr int32_t kTextAlignment = 1;
constexpr int32_t kFullColour = 255;
constexpr double kDepthScale = 60000.0;
constexpr double kVolumeScale = 128.0;

// Lookup by name can return one of two marker objects in place of a real actor. They stand for
// "Event Actor" and "Collide Actor" and must not be acted on, so callers either drop them or swap
// in the actor they stand for.
bool IsMarker(const Actor* actor) {
  return actor == EventActorMarker() || actor == CollideActorMarker();
}

// Takes a reference made earlier with RefTo, while the actor was known to exist. With no game
// there are no live actors, so the answer is false.
bool IsLive(const ActorRef& ref) {
  Game* game = Game::Existing();
  return ref.actor != nullptr && game != nullptr && game->IsLive(ref);
}

// The live actors registered under the name, taken before any of them is
// acted on: actions may create actors, which re-file the registry.
GrowArray<ActorRef> ActorsNamed(const String& name) {
  GrowArray<ActorRef> actors;
  LinkedListIterator<Actor*> walk(ActorsByName().Find(name));
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    actors.PushBack(RefTo(*walk.Current()));
  }
  return actors;
}

// The actor of a clone name, as actions look it up, or null.
Actor* FindByCloneName(const String& name, bool load) {
  // Markers count as not found. With load set, the lookup may bring the actor in, which can run
  // script code, so pointers held by the caller need a fresh IsLive test afterwards.
  Game* game = Game::Existing();
  if (game == nullptr) {
    return nullptr;
  }
  Actor* actor = game->GetActor(name, true, false, load);
  return IsMarker(actor) ? nullptr : actor;
}

// Applies act to every actor the target names, by the target rule; the
// rule's result. Without the collide step "Collide Actor" is an actor name,
// which no actor has.
template <typename Act>
int ForEachTarget(const char* target, Act act, bool collideStep = true) {
  if (target == nullptr || Game::Existing() == nullptr) {
    return 0;
  }
  // The order decides between meanings: the two special names come first, then a registered actor
  // name, and text with a dot is tried as a clone name only when no actor is registered under it.
  const String text(target);
  if (text.Equals(kEventActor)) {
    Actor* actor = GetEventActor();
    if (actor == nullptr) {
      return 0;
    }
    act(actor);
    return 1;
  }
  if (collideStep && text.Equals(kCollideActor)) {
    Actor* actor = GetCollideActor();
    if (actor == nullptr) {
      return 0;
    }
    act(actor);
    return 1;
  }
  if (ActorsByName().Find(text) != nullptr) {
    const GrowArray<ActorRef> actors = ActorsNamed(text);
    for (uint32_t i = 0; i < actors.Count(); ++i) {
      // Acting on one actor can end or deactivate a later one in the list, so both tests are made
      // just before each call and not when the list is taken.
      if (IsLive(*actors.At(i)) && actors.At(i)->actor->IsActive()) {
        act(actors.At(i)->actor);
      }
    }
    // A registered name counts as success even if none of its actors was active and act was never
    // called. CreateTimer keeps its own flag for this reason.
    return 1;
  }
  if (text.FindChar('.') != String::npos) {
    Actor* actor = FindByCloneName(text, true);
    if (actor == nullptr) {
      return 0;
    }
    act(actor);
    return 1;
  }
  return 0;
}

// Puts an actor on its way out: hidden now, never made again by its
// region, deleted at the next frame tick.
void Destroy(Actor* actor) {
  // The axis and its canvas are the game's, whatever a name or clone name
  // says; hiding the axis would hide the world.
  if (IsGameOwnedActor(actor)) {
    return;
  }
  if (SceneNode* node = actor->GetNode()) {
    node->SetVisible(0, kAllWindows);
  }
  if (Game* game = Game::Existing()) {
    game->MarkActorLoaded(actor->GetCloneName());
  }
  // The deletion is only requested here, so the actor object still exists while the current action
  // and its callers finish with it.
  actor->RequestDeferred(actor, kRequestDelete, kRequestDelete);
}

// Accepts the listed bits alone, or all bits set. Combinations such as 3 are refused, and so are
// the single bits 4, 64, 128 and 2048, which are not in the list.
bool IsSingleEventBit(uint32_t bit) {
  static const uint32_t kBits[] = {1,    2,    8,     16,    32,    256,    512,        1024,
                                   4096, 8192, 16384, 32768, 65536, 131072, 0xFFFFFFFFu};
  for (uint32_t known : kBits) {
    if (bit == known) {
      return true;
    }
  }
  return false;
}

int SetEvents(const char* target, uint32_t bit, bool on) {
  if (!IsSingleEventBit(bit)) {
    return 0;
  }
  return ForEachTarget(target, [&](Actor* actor) { actor->SetEventsEnabled(bit, on); });
}

// The timer name as a table keeps it: cut once, on the way in.
TimerEntry BoundedTimerName(const char* timer) {
  TimerEntry entry;
  // One byte is kept for the terminating NUL. CreateTimer and DestroyTimer both cut the name here,
  // so an overlong name leads both of them to the same key.
  entry.SetName(timer, TimerEntry::kNameBytes - 1);
  return entry;
}

}  // namespace

// An unknown state is refused before any actor is touched. The final false turns the collide step
// off, so "Collide Actor" has no effect here.
int ChangeAnimation(const char* target, const char* animation, int32_t state) {
  if (animation == nullptr ||
      (state != kForward && state != kBackward && state != kStopped && state != kNoChange)) {
    return 0;
  }
  const String name(animation);
  return ForEachTarget(
      target,
      [&](Actor* actor) {
        // A requested direction is set before the animation is switched. With kNoChange the
        // direction call is left out, and ChangeAnimation is told so through its second argument.
        if (state != kNoChange) {
          actor->ChangeAnimationDirection(state);
        }
        actor->ChangeAnimation(name, state == kNoChange);
      },
      false);
}

int ChangeAnimationDirection(const char* target, int32_t state) {
  if (state != kForward && state != kBackward && state != kStopped) {
    return 0;
  }
  return ForEachTarget(target, [&](Actor* actor) { actor->ChangeAnimationDirection(state); });
}

int ChangeTransparency(const char* target, double transparency) {
  return ForEachTarget(target, [&](Actor* actor) { actor->SetTransparency(transparency); });
}

int CollisionState(const char* target, int32_t state) {
  return ForEachTarget(target, [&](Actor* actor) { actor->SetCollisionState(state != 0); });
}

// An actor without a scene node is passed over, yet the call still reports success for it.
int VisibilityState(const char* target, int32_t state) {
  return ForEachTarget(target, [&](Actor* actor) {
    if (SceneNode* node = actor->GetNode()) {
      node->SetVisible(state, kAllWindows);
    }
  });
}

int ChangePath(const char* target, const char* path, int32_t axis) {
  if (path == nullptr || axis < 0 || axis > 2) {
    return 0;
  }
  const String name(path);
  return ForEachTarget(target, [&](Actor* actor) { actor->SetPath(name, axis); });
}

int FollowMouse(const char* target, int32_t axis) {
  if (axis < 0 || axis > kNoneAxis) {
    return 0;
  }
  return ForEachTarget(target, [&](Actor* actor) { actor->SetFollowMode(axis); });
}

// A missing collide actor makes the whole call return 0. A missing event actor, or a clone name
// that is not found, instead passes a null parent on to the target.
int ChangeParent(const char* target, const char* parent) {
  if (target == nullptr || parent == nullptr) {
    return 0;
  }
  const String parentName(parent);
  bool missingCollide = false;
  const int result = ForEachTarget(target, [&](Actor* actor) {
    // ForEachTarget cannot be stopped from inside act, so this flag turns the remaining calls into
    // no-ops and later overrides the result.
    if (missingCollide) {
      return;
    }
    Actor* newParent = nullptr;
    if (parentName.Equals(kEventActor)) {
      newParent = GetEventActor();
    } else if (parentName.Equals(kCollideActor)) {
      newParent = GetCollideActor();
      if (newParent == nullptr) {
        missingCollide = true;
        return;
      }
    } else {
      // A parent loaded now runs script code before the target is changed.
      const ActorRef targetRef = RefTo(actor);
      newParent = FindByCloneName(parentName, true);
      if (!IsLive(targetRef)) {
        return;
      }
    }
    actor->ChangeParent(newParent);
  });
  return missingCollide ? 0 : result;
}

int ChangeCursor(const char* target, const char* image, int32_t framesAcross, int32_t framesDown,
                 int32_t hotSpotX, int32_t hotSpotY) {
  if (image == nullptr) {
    return 0;
  }
  const String name(image);
  return ForEachTarget(
      target,
      [&](Actor* actor) {
        actor->SetCursor(name, static_cast<int16_t>(framesAcross), static_cast<int16_t>(framesDown),
                         static_cast<int16_t>(hotSpotX), static_cast<int16_t>(hotSpotY));
      },
      false);
}

int SendActivationEvent(const char* receiver) {
  // The event actor is the sender, so a call made outside an event does nothing. The receiver's
  // handler is given the sender's pointer, which is why a reference to it is taken before the
  // receiver may be loaded.
  Actor* sender = GetEventActor();
  if (receiver == nullptr || sender == nullptr) {
    return 0;
  }
  // "Event Actor" and "Collide Actor" name no receiver here.
  const ActorRef senderRef = RefTo(sender);
  Actor* actor = FindByCloneName(String(receiver), true);
  // A receiver loaded now ran script code.
  if (actor == nullptr || !IsLive(senderRef)) {
    return 0;
  }
  actor->OnActivationEvent(sender);
  return 1;
}

// Works in a fixed order: find the template, check the animation, find the parent, make and
// activate the actor, give it its picture and text, place it, copy the template's look, and run
// the create event last. Null means that nothing was made or that the new actor did not survive
// its own scripts. Changing the order can expose a half-built actor to script code.
Actor* CreateActor(const char* creator, const char* animation, const char* parent, const char* path,
                   int32_t x, int32_t y, uint8_t absolute) {
  Game* game = Game::Existing();
  if (creator == nullptr || animation == nullptr || parent == nullptr || path == nullptr ||
      game == nullptr) {
    return nullptr;
  }
  // Every text is copied before the first lookup: a template or parent
  // loaded now has its scripts and perhaps pending global code compiled,
  // and that code may change or end a text that lies in script memory.
  const String creatorName(creator);
  const String animationName(animation);
  const String parentName(parent);
  const String pathName(path);
  const bool embedded = game->HasEmbeddedGame();
  auto find = [&](bool preferLive, bool load) -> Actor* {
    Actor* actor = game->GetActor(creatorName, preferLive, true, load);
    return IsMarker(actor) ? nullptr : actor;
  };
  // In an appended game a template loaded now is itself put in play.
  Actor* templateActor = embedded ? find(false, false) : nullptr;
  bool templateInPlay = false;
  // In an appended game, a template found without loading is copied as usual; one that had to be
  // loaded becomes the new actor itself and no copy is made. Elsewhere the template is always
  // copied.
  if (templateActor == nullptr) {
    templateActor = find(false, true);
    templateInPlay = templateActor != nullptr && embedded;
  }
  // The last attempt repeats the lookup with preferLive set, after the search without that
  // preference found nothing.
  if (templateActor == nullptr) {
    templateActor = find(true, true);
  }
  if (templateActor == nullptr || templateActor->IsView()) {
    return nullptr;
  }
  // The animation is checked only when the template has both a sprite resource and a sprite node.
  // Other templates get past this point with any animation name, and a sprite actor then falls
  // back to "text" below.
  if (SpriteResource* sprite = templateActor->GetSpriteResource();
      sprite != nullptr && templateActor->GetSpriteNode() != nullptr &&
      sprite->FindAnimation(animationName) == nullptr) {
    return nullptr;
  }

  const ActorRef templateRef = RefTo(templateActor);
  Actor* newParent = game->GetActor(parentName, true, false, true);
  // The lookup answers the two special names with markers, so they are replaced by the real actors
  // here. The result may be null, and a null parent is what allows relative placement further
  // down.
  if (newParent == EventActorMarker()) {
    newParent = GetEventActor();
  } else if (newParent == CollideActorMarker()) {
    newParent = GetCollideActor();
  }
  // The parent's load ran script code.
  if (!IsLive(templateRef)) {
    return nullptr;
  }

  Actor* actor = templateActor;
  if (templateInPlay) {
    if (SceneNode* node = actor->GetNode()) {
      node->SetVisible(1, kAllWindows);
    }
  } else {
    // A new copy shares the template's table; the template itself holds it
    // already.
    actor = new Actor(templateActor->GetName(), newParent, templateActor->GetKind(),
                      templateActor->GetWidth(), templateActor->GetHeight(), false,
                      templateActor->GetEventTable());
  }
  const ActorRef actorRef = RefTo(actor);
  actor->Activate();
  // Activation can run scripts, and the steps below read from both actors. If only the template is
  // gone, the new actor is returned as it stands, without the remaining setup.
  if (!IsLive(templateRef) || !IsLive(actorRef)) {
    return IsLive(actorRef) ? actor : nullptr;
  }

  if (actor->GetKind() == kSpriteActor) {
    const String shown =
        templateActor->GetKind() == kSpriteActor && templateActor->FindSequence(animationName)
            ? animationName
            : String("text");
    actor->AddAnimation(shown, String(""), 0, 0, 0, 0, 0);
    actor->ChangeAnimation(shown, false);
  }
  // A copy gets a text display of its own, built from the template's text and font. A template put
  // in play already has its display and keeps it.
  if (actor != templateActor) {
    if (TextDisplay* text = templateActor->GetTextDisplay()) {
      actor->SetTextDisplay(actor->CreateTextDisplay(
          text->GetText(), 0, 0, kTextAlignment, kFullColour, kFullColour, kFullColour,
          text->GetFontName(), text->GetFontValue1(), text->GetFontValue2()));
    }
  }

  double px = x;
  double py = y;
  Actor* event = GetEventActor();
  // Without an event actor (global code) the place is taken as absolute.
  if (newParent == nullptr && absolute == 0 && event != nullptr && event->GetNode() != nullptr) {
    // Relative to where the event actor is in the world: its screen place
    // in the axis's coordinates (before the axis exists the screen is the
    // world).
    const NodeTransform& screen = event->GetNode()->GetCompositeTransform(0);
    SceneNode* axisNode = game->GetAxis() != nullptr ? game->GetAxis()->GetNode() : nullptr;
    if (axisNode != nullptr) {
      FixedPoint world;
      axisNode->ScreenToLocal(screen.x.ToInt(), screen.y.ToInt(), world, 0);
      // The raw values are 16.16 fixed point, so a raw 98304 adds 1.5. Dividing as a double keeps
      // the fraction.
      px += world.x.raw / 65536.0;
      py += world.y.raw / 65536.0;
    } else {
      px += screen.x.ToInt();
      py += screen.y.ToInt();
    }
  }
  // The position keeps its fraction, while the path origin takes whole numbers and is clamped if
  // the sum exceeds the int32_t range.
  actor->SetPosition(px, py, false);
  actor->SetPathOrigin(SaturatingToInt(px), SaturatingToInt(py));
  actor->SetPath(pathName, 0);

  // Only a copy needs the depth, transparency and tiles carried over; for a template in play,
  // source and destination are the same actor. The tile set is copied for the new actor and not
  // shared.
  if (SceneNode* node = actor->GetNode(); node != nullptr && actor != templateActor) {
    if (SceneNode* templateNode = templateActor->GetNode()) {
      node->SetDepth(templateNode->GetDepth());
    }
    actor->SetTransparency(templateActor->GetTransparency());
    if (TileSet* tiles = templateActor->GetTileSet()) {
      actor->SetTileSet(tiles->CopyFor(actor));
    }
    if (templateActor->GetTiling() != 0) {
      actor->SetTiling(templateActor->GetTiling());
    }
  }
  // The create event comes last so that its handlers see the actor placed and complete. A handler
  // may end the actor again, hence the final IsLive test.
  if (EventTable* table = actor->GetEventTable()) {
    table->OnCreateActor(actor);
  }
  return IsLive(actorRef) ? actor : nullptr;
}

// Follows the name order of ForEachTarget but walks the actors itself, because views and the axis
// have to be left out. A registered name returns 1 even when every actor under it was skipped.
int DestroyActor(const char* target) {
  Game* game = Game::Existing();
  if (target == nullptr || game == nullptr) {
    return 0;
  }
  const String text(target);
  if (text.Equals(kEventActor) || text.Equals(kCollideActor)) {
    Actor* actor = text.Equals(kEventActor) ? GetEventActor() : GetCollideActor();
    if (actor == nullptr || actor->IsView()) {
      return 0;
    }
    Destroy(actor);
    return 1;
  }
  if (ActorsByName().Find(text) != nullptr) {
    const GrowArray<ActorRef> actors = ActorsNamed(text);
    for (uint32_t i = 0; i < actors.Count(); ++i) {
      Actor* actor = actors.At(i)->actor;
      if (IsLive(*actors.At(i)) && actor->IsActive() && !actor->IsView() &&
          actor != game->GetAxis()) {
        Destroy(actor);
      }
    }
    return 1;
  }
  if (text.FindChar('.') != String::npos) {
    // Loading is off: an actor that is not loaded is not brought in just to be destroyed, and the
    // call returns 0.
    Actor* actor = FindByCloneName(text, false);
    // The axis belongs to the game, whatever a clone name says.
    if (actor == nullptr || actor == game->GetAxis()) {
      return 0;
    }
    Destroy(actor);
    return 1;
  }
  return 0;
}

int CreateTimer(const char* target, const char* timer, int32_t milliseconds) {
  Game* game = Game::Existing();
  EventTable* table = GetCurrentEventTable();
  if (timer == nullptr || game == nullptr || table == nullptr) {
    return 0;
  }
  const TimerEntry name = BoundedTimerName(timer);
  // Without a TimerSpec of this name, the timer has no minimum, repeats forever and is of type 2;
  // a spec replaces all three values.
  int32_t minimum = 0;
  int32_t count = kTimerRepeatForever;
  int32_t type = 2;
  if (const TimerSpec* spec = game->FindTimerSpec(String(name.name))) {
    minimum = static_cast<int32_t>(spec->minimum);
    count = spec->count;
    type = spec->type;
  }
  bool actedOn = false;
  ForEachTarget(target, [&](Actor* actor) {
    actedOn = true;
    // The key joins the name with the actor's serial, so two actors can each run a timer of the
    // same name in one table.
    const String key = TimerKey(name.name, actor->Serial());
    // The lock is held from the test for a running timer until the new record is filed, so that
    // other holders of the mutex cannot get between the two steps.
    MutexGuard guard(ActorTimerMutex());
    // A timer that has run out leaves its name free at once, though its
    // last events may still wait for room in the queue.
    const ActorTimer* running = FindTimerOf(actor, table->TimerOfKey(key));
    // A timer still running under this name is left as it is: creating it again neither restarts
    // it nor changes its interval, and the call still returns 1.
    if (running != nullptr && !running->runOut) {
      return;
    }
    ActorTimer* record = StartActorTimer(actor, milliseconds, count, type, minimum);
    if (record == nullptr) {
      return;
    }
    table->FileTimer(record->serial, key, name.name, milliseconds);
    record->table = table;
  });
  return actedOn ? 1 : 0;
}

// Works on the event actor and the current event table, so outside an event it returns 0. An actor
// that has no timer of that name is not an error and gives 1.
int DestroyTimer(const char* timer) {
  Actor* actor = GetEventActor();
  EventTable* table = GetCurrentEventTable();
  if (timer == nullptr || actor == nullptr || table == nullptr) {
    return 0;
  }
  const TimerEntry name = BoundedTimerName(timer);
  const String key = TimerKey(name.name, actor->Serial());
  const uint32_t serial = table->TimerOfKey(key);
  if (serial == 0) {
    return 1;
  }
  MutexGuard guard(ActorTimerMutex());
  ActorTimer* record = FindTimerOf(actor, serial);
  // The record goes with its SDL timer: nothing would deliver to it again.
  table->RemoveTimer(actor, serial);
  // The record may already be gone while the table still lists its serial, so the table entry is
  // removed in either case and the record only if it was found.
  if (record != nullptr) {
    RemoveActorTimer(record);
  }
  return 1;
}

int ChangeZDepth(const char* target, double depth) {
  // A depth of 0.5 becomes 30000. The conversion saturates, so a huge depth ends at the int32_t
  // limit instead of overflowing.
  const int32_t value = SaturatingToInt(depth * kDepthScale);
  return ForEachTarget(target, [&](Actor* actor) {
    if (SceneNode* node = actor->GetNode()) {
      node->SetDepth(value);
    }
  });
}

// Volume 1.0 becomes 128 and 0.5 becomes 64. Sounds pass their pan and a priority of 0, while
// PlayMusic passes its priority and a pan of 0.
int PlaySound(const char* path, double volume, int32_t loops, int16_t pan) {
  Game* game = Game::Existing();
  if (path == nullptr || game == nullptr) {
    return 0;
  }
  return game->PlaySound(false, String(path), SaturatingToInt(volume * kVolumeScale), loops, 0,
                         pan);
}

int PlayMusic(const char* path, double volume, int32_t loops, int32_t priority) {
  Game* game = Game::Existing();
  if (path == nullptr || game == nullptr) {
    return 0;
  }
  return game->PlaySound(true, String(path), SaturatingToInt(volume * kVolumeScale), loops,
                         priority, 0);
}

int ToAnteriorPosition(const char* target) {
  return ForEachTarget(target, [](Actor* actor) { actor->RestorePreviousPosition(); });
}

int EventEnable(const char* target, uint32_t eventBit) { return SetEvents(target, eventBit, true); }

int EventDisable(const char* target, uint32_t eventBit) {
  return SetEvents(target, eventBit, false);
}

int MoveTo(const char* target, double x, double y, double velocity) {
  return ForEachTarget(target, [&](Actor* actor) { actor->MoveTo(x, y, velocity); });
}

// Only queues a quit event and returns, so the calling script runs on until the event loop takes
// the event. The structure is cleared so that no field goes out uninitialised.
int ExitGame() {
  SDL_Event event;
  std::memset(&event, 0, sizeof event);
  event.type = SDL_QUIT;
  SDL_PushEvent(&event);
  return 1;
}

int LoadGame(const char* path) {
  Game* game = Game::Existing();
  if (path == nullptr || game == nullptr) {
    return 0;
  }
  game->RequestLoad(String(path));
  return 1;
}

// Under a registered name only active actors count, so the result can be 0 although the name
// exists. A clone name gives 1 as soon as it is found, active or not, and the lookup may load the
// actor.
int ActorCount(const char* name) {
  if (name == nullptr || Game::Existing() == nullptr) {
    return 0;
  }
  const String text(name);
  if (LinkedList<Actor*>* list = ActorsByName().Find(text)) {
    int count = 0;
    LinkedListIterator<Actor*> walk(list);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      if ((*walk.Current())->IsActive()) {
        ++count;
      }
    }
    return count;
  }
  if (text.FindChar('.') != String::npos) {
    return FindByCloneName(text, true) != nullptr ? 1 : 0;
  }
  return 0;
}

// Tests a place by really moving the node there, updating the scene tree so that the overlap test
// sees it, and moving it back. The code between the two moves must not return early, or the actor
// would stay at the trial place. Only the other actor's collision setting is checked; the tested
// actor's own is not.
bool CollidesAt(Actor* actor, int32_t x, int32_t y) {
  SceneNode* node = actor->GetNode();
  SpriteEngine* engine = GetSpriteEngine();
  if (node == nullptr || engine == nullptr) {
    return false;
  }
  SceneTree* tree = engine->GetSceneTree();
  const int32_t oldX = node->GetX(0);
  const int32_t oldY = node->GetY(0);
  node->SetPosition(x, y, kAllWindows);
  tree->Update();
  bool collides = false;
  HashTableIterator<String, LinkedList<Actor*>> names(ActorsByName());
  // The break below leaves only the inner list, so the outer loop also stops on collides.
  for (names.Begin(); !names.Done() && !collides; names.Next()) {
    LinkedListIterator<Actor*> walk(names.Value());
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      Actor* other = *walk.Current();
      if (other != actor && other->IsActive() && other->IsCollisionEnabled() &&
          ActorsOverlap(actor, other)) {
        collides = true;
        break;
      }
    }
  }
  // Later tests of the same frame must see the actor where it is.
  node->SetPosition(oldX, oldY, kAllWindows);
  tree->Update();
  return collides;
}

// Returns 1 when the place is free. A target that cannot be found blocks nothing and also gives 1,
// while a null target gives 0.
int CollisionFree(const char* target, int32_t x, int32_t y) {
  if (target == nullptr) {
    return 0;
  }
  const String text(target);
  if (text.Equals(kEventActor) || text.Equals(kCollideActor)) {
    Actor* actor = text.Equals(kEventActor) ? GetEventActor() : GetCollideActor();
    return actor == nullptr || !CollidesAt(actor, x, y) ? 1 : 0;
  }
  if (ActorsByName().Find(text) != nullptr) {
    const GrowArray<ActorRef> actors = ActorsNamed(text);
    // Each active actor of the name is tried at the same x and y, one after another and back in
    // its own place before the next. A single hit makes the answer 0.
    for (uint32_t i = 0; i < actors.Count(); ++i) {
      if (IsLive(*actors.At(i)) && actors.At(i)->actor->IsActive() &&
          CollidesAt(actors.At(i)->actor, x, y)) {
        return 0;
      }
    }
    return 1;
  }
  if (text.FindChar('.') != String::npos) {
    Actor* actor = FindByCloneName(text, true);
    return actor == nullptr || !CollidesAt(actor, x, y) ? 1 : 0;
  }
  return 1;
}

}  // namespace Actions
