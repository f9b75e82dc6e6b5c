// The collision pass of each frame tick and the sets it works from: the
// actors that take part in collisions and the pairs already handled in the
// current pass. The contacts themselves and the events they raise belong to
// the event tables (events.h).
#include "engine/actor.h"
#include "engine/axis.h"
#include "engine/events.h"
#include "engine/game.h"
#include "sprite/sprite_engine.h"

void Game::AddToCollisionSet(Actor* actor) {
  if (actor != nullptr) {
    collisionSet_.Insert(actor->Serial(), actor);
  }
}

bool Game::InCollisionSet(const Actor* actor) const {
  return actor != nullptr && collisionSet_.Find(actor->Serial()) != nullptr;
}

void Game::MarkCollisionPair(const ActorPair& pair) { collisionPairs_.Insert(pair, 1); }

bool Game::HasCollisionPair(const ActorPair& pair) const {
  return collisionPairs_.Find(pair) != nullptr;
}

void Game::CollisionPass() {
  if (gameMode_ == 0) {
    return;
  }
  if (axis_ != nullptr && axis_->Zoom() != 1.0) {
    return;
  }
  collisionPairs_.Clear();
  if (SpriteEngine* engine = GetSpriteEngine()) {
    engine->GetSceneTree()->Update();
  }
  // Collision events run actions that create actors, which join the set:
  // the pass walks the set as it was, and skips whoever left it meanwhile.
  GrowArray<ActorRef> actors;
  HashTableIterator<uint32_t, Actor*> walk(collisionSet_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    actors.PushBack(RefTo(*walk.Value()));
  }
  for (uint32_t i = 0; i < actors.Count() && !QuitRequested(); ++i) {
    Actor* actor = LiveOrNull(*actors.At(i));
    if (actor != nullptr && collisionSet_.Find(actor->Serial()) != nullptr) {
      ::CollisionPass(actor->GetEventTable(), actor);
    }
  }
  // The pairs serve this pass only; an actor that goes between passes has
  // none to take with it.
  collisionPairs_.Clear();
}
