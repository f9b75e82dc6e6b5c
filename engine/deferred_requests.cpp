#include "engine/deferred_requests.h"

#include "engine/actor.h"
#include "engine/executor.h"
#include "engine/game.h"

void Game::QueueRequest(Actor* sender, Actor* target, int32_t a, int32_t b) {
  if (sender == nullptr || target == nullptr) {
    return;
  }
  DeferredRequest* request = new DeferredRequest();
  request->sender = RefTo(sender);
  request->target = RefTo(target);
  request->a = a;
  request->b = b;
  request->chainDepth = EventChainDepth();
  requests_.PushBack(request);
  CountRequest(*request, 1);
}

void Game::CountRequest(const DeferredRequest& request, int32_t step) {
  // Each actor a request names counts it once, so that an actor that goes
  // looks through the queue only when some request names it.
  auto count = [&](uint32_t serial) {
    uint32_t* named = requestsNaming_.FindOrInsert(serial);
    *named = static_cast<uint32_t>(static_cast<int32_t>(*named) + step);
    if (*named == 0) {
      requestsNaming_.Remove(serial);
    }
  };
  count(request.sender.serial);
  if (request.target.serial != request.sender.serial) {
    count(request.target.serial);
  }
}

void Game::ForgetRequests() {
  while (!requests_.IsEmpty()) {
    delete *requests_.Front();
    requests_.PopFront();
  }
  requestsNaming_.Clear();
}

void Game::RequestCollisionRemoval(Actor* actor) {
  QueueRequest(actor, actor, kRequestLeaveCollisionSet, kRequestLeaveCollisionSet);
}

void Game::ProcessDeferredRequests() {
  // Requests queued while these run are run in the same call.
  while (!requests_.IsEmpty()) {
    DeferredRequest* request = *requests_.Front();
    requests_.PopFront();
    CountRequest(*request, -1);
    Actor* target = LiveOrNull(request->target);
    // A request queued by a request run here continues its chain: a
    // destroyed actor whose Destroy Actor event makes one that is destroyed
    // in turn ends at the chain's limit instead of holding the frame.
    const ResumedEventChain chain(request->chainDepth);
    if (target != nullptr) {
      if (request->a == kRequestDelete && request->b == kRequestDelete) {
        DeleteActor(target);
      } else if (request->a == kRequestLeaveCollisionSet &&
                 request->b == kRequestLeaveCollisionSet) {
        // Collision switched off and on again within one frame keeps the
        // actor in the set.
        if (!target->QualifiesForCollision()) {
          collisionSet_.Remove(target->Serial());
        }
      } else {
        target->OnDeferredRequest(LiveOrNull(request->sender), request->a, request->b);
      }
    }
    delete request;
  }
}
