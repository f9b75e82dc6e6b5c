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
  request->chain = CurrentEventChainPlace();
  request->queued = requests_.PushBack(request);
  IndexRequest(request);
}

void Game::IndexRequest(DeferredRequest* request) {
  request->bySender = requestsNaming_.FindOrInsert(request->sender.serial)->PushBack(request);
  if (request->target.serial != request->sender.serial) {
    request->byTarget = requestsNaming_.FindOrInsert(request->target.serial)->PushBack(request);
  }
}

void Game::UnindexRequest(DeferredRequest* request) {
  auto unlink = [&](uint32_t serial, ListNode<DeferredRequest*>*& entry) {
    if (entry == nullptr) {
      return;
    }
    if (LinkedList<DeferredRequest*>* list = requestsNaming_.Find(serial)) {
      list->RemoveNode(entry);
      if (list->IsEmpty()) {
        requestsNaming_.Remove(serial);
      }
    }
    entry = nullptr;
  };
  unlink(request->sender.serial, request->bySender);
  unlink(request->target.serial, request->byTarget);
}

void Game::DropRequestsNaming(uint32_t serial) {
  // Each request taken out leaves this list too, so the list shrinks to
  // nothing and goes.
  while (LinkedList<DeferredRequest*>* list = requestsNaming_.Find(serial)) {
    DeferredRequest* request = *list->Front();
    UnindexRequest(request);
    requests_.RemoveNode(request->queued);
    delete request;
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
    UnindexRequest(request);
    Actor* target = LiveOrNull(request->target);
    // A request queued by a request run here continues its chain: a
    // destroyed actor whose Destroy Actor event makes one that is destroyed
    // in turn ends at the chain's limits instead of holding the frame.
    const ResumedEventChain chain(request->chain);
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
