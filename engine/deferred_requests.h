// Deferred requests: what an actor asks of another (or of itself) while the
// frame is under way, run at the start of the next frame tick
// (Game::QueueRequest, Game::ProcessDeferredRequests).
#pragma once

#include <cstdint>

#include "engine/executor.h"
#include "engine/registries.h"
#include "utils/lists.h"

// Marker pairs of deferred requests.
inline constexpr int32_t kRequestDelete = 123456;
inline constexpr int32_t kRequestLeaveCollisionSet = 123457;

// A request run at the start of the next frame tick.
struct DeferredRequest {
  ActorRef sender;
  ActorRef target;
  int32_t a = 0;
  int32_t b = 0;
  // Where in the chain of events that queued it it was queued; it goes on
  // there.
  EventChainPlace chain;
  // Its places in the queue and in the lists of the requests that name its
  // sender and its target, so that it leaves them without a search.
  ListNode<DeferredRequest*>* queued = nullptr;
  ListNode<DeferredRequest*>* bySender = nullptr;
  ListNode<DeferredRequest*>* byTarget = nullptr;
};
