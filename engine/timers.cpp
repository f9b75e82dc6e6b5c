#include "engine/timers.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/actor.h"
#include "engine/events.h"
#include "engine/frame_tick.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "engine/registries.h"
#include "engine/shared_math.h"
#include "utils/mutex_guard.h"

namespace {

std::atomic<uint32_t> nextTimerSerial{1};

// The code of the last event of a timer whose count has run out. The events
// before it may still wait in the queue when the timer thread runs the
// count out, and each of them is still delivered.
constexpr int kRunOutEventCode = 1;

// Every ActorTimer that exists, by its serial.
HashTable<uint32_t, ActorTimer*>& LiveTimers() {
  static HashTable<uint32_t, ActorTimer*> timers;
  return timers;
}

// The SDL timers of removed records that a batch stops as it ends, by the
// records' serials; under the mutex, as the callback looks here too.
HashTable<uint32_t, SDL_TimerID>& WaitingStops() {
  static HashTable<uint32_t, SDL_TimerID> stops;
  return stops;
}
int batchDepth = 0;
// How often the SDL timer of a removed record fires until it is stopped.
constexpr Uint32 kWaitingStopInterval = 1000;

void* SerialParam(uint32_t serial) { return reinterpret_cast<void*>(uintptr_t{serial}); }
uint32_t ParamSerial(void* param) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param));
}

// Takes the record's entry and key out of the table that filed them.
void ForgetEntry(ActorTimer* timer) {
  if (timer->table != nullptr) {
    timer->table->RemoveTimer(timer->owner, timer->serial);
    timer->table = nullptr;
  }
}

}  // namespace

ActorTimer::ActorTimer(Actor* owner_, int32_t interval_, int32_t count, int32_t type_,
                       int32_t minimum)
    : owner(owner_),
      ownerSerial(ActorSerial(owner_)),
      interval(interval_),
      minimumInterval(minimum),
      remaining(count),
      type(static_cast<int8_t>(type_)),
      serial(nextTimerSerial.fetch_add(1)) {
  MutexGuard guard(ActorTimerMutex());
  LiveTimers().Insert(serial, this);
}

ActorTimer::~ActorTimer() {
  MutexGuard guard(ActorTimerMutex());
  LiveTimers().Remove(serial);
}

uint32_t ActorTimer::NextDelay() const {
  if (type != 1) {
    return static_cast<uint32_t>(interval);
  }
  // A minimum above the interval leaves no room for a random part.
  const double range = static_cast<double>(interval) - static_cast<double>(minimumInterval);
  const double part = range > 0.0 ? RandomUpTo(range) : 0.0;
  return static_cast<uint32_t>(minimumInterval) + static_cast<uint32_t>(part);
}

SdlTimerCalls& ActorSdlTimerCalls() {
  static SdlTimerCalls calls{&SDL_AddTimer, &SDL_RemoveTimer};
  return calls;
}

ActorTimer* FindLiveTimer(uint32_t serial) {
  ActorTimer* const* timer = LiveTimers().Find(serial);
  return timer != nullptr ? *timer : nullptr;
}

uint32_t LiveTimerCount() {
  MutexGuard guard(ActorTimerMutex());
  return LiveTimers().Count();
}

Uint32 ActorTimerCallback(Uint32 /*interval*/, void* param) {
  MutexGuard guard(ActorTimerMutex());
  ActorTimer* timer = FindLiveTimer(ParamSerial(param));
  if (timer == nullptr && WaitingStops().Find(ParamSerial(param)) != nullptr) {
    // Giving 0 would have SDL drop the timer and hand its id to another,
    // which the batch would then stop.
    return kWaitingStopInterval;
  }
  if (timer == nullptr || timer->sdlStopped) {
    return 0;
  }
  const int32_t fps = RealFps().load() > 0 ? RealFps().load() : 1;
  // Never 0, which would stop the SDL timer.
  const uint32_t frame = std::max(static_cast<uint32_t>(1000.0 / fps), 1u);
  SDL_Event event;
  std::memset(&event, 0, sizeof event);
  event.type = kActorTimerEvent;
  event.user.data1 = SerialParam(timer->serial);
  event.user.data2 = SerialParam(timer->ownerSerial);
  if (!timer->runOut) {
    const uint32_t next = timer->NextDelay();
    if (timer->remaining == kTimerRepeatForever || timer->remaining > 0) {
      if (timer->remaining > 0) {
        --timer->remaining;
      }
      // A firing the full queue refuses is lost; the timer goes on.
      SDL_PeepEvents(&event, 1, SDL_ADDEVENT, 0);
      // A timer never fires faster than a frame, and a delay that came out
      // 0 waits a frame too: only running out stops the SDL timer.
      return std::max(next, frame);
    }
    timer->runOut = true;
  }
  // The count has run out. The main thread removes the record when this
  // last event arrives, so the owner's data is touched on its own thread
  // only; while the queue has no room for it, the SDL timer tries again
  // every frame.
  event.user.code = kRunOutEventCode;
  if (SDL_PeepEvents(&event, 1, SDL_ADDEVENT, 0) != 1) {
    return frame;
  }
  timer->sdlStopped = true;
  return 0;
}

ActorTimer* StartActorTimer(Actor* actor, int32_t interval, int32_t count, int32_t type,
                            int32_t minimum) {
  if (actor == nullptr) {
    return nullptr;
  }
  MutexGuard guard(ActorTimerMutex());
  ActorTimer* timer = new ActorTimer(actor, interval, count, type, minimum);
  timer->sdlTimer =
      ActorSdlTimerCalls().add(timer->NextDelay(), &ActorTimerCallback, SerialParam(timer->serial));
  if (timer->sdlTimer == nullptr) {
    delete timer;
    return nullptr;
  }
  actor->Timers().Insert(timer, 1);
  return timer;
}

ActorTimer* FindTimerOf(Actor* actor, uint32_t serial) {
  if (actor == nullptr) {
    return nullptr;
  }
  MutexGuard guard(ActorTimerMutex());
  ActorTimer* timer = FindLiveTimer(serial);
  return timer != nullptr && timer->owner == actor ? timer : nullptr;
}

void RemoveActorTimer(ActorTimer* timer) {
  if (timer == nullptr) {
    return;
  }
  MutexGuard guard(ActorTimerMutex());
  if (!timer->sdlStopped && timer->sdlTimer != nullptr) {
    if (batchDepth > 0) {
      WaitingStops().Insert(timer->serial, timer->sdlTimer);
    } else {
      ActorSdlTimerCalls().remove(timer->sdlTimer);
    }
  }
  timer->sdlStopped = true;
  ForgetEntry(timer);
  if (timer->owner != nullptr) {
    timer->owner->Timers().Remove(timer);
  }
  delete timer;
}

void RemoveActorTimers(Actor* actor) {
  if (actor == nullptr) {
    return;
  }
  MutexGuard guard(ActorTimerMutex());
  GrowArray<ActorTimer*> timers;
  HashTableIterator<ActorTimer*, char> walk(actor->Timers());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    timers.PushBack(*walk.Key());
  }
  for (uint32_t i = 0; i < timers.Count(); ++i) {
    RemoveActorTimer(*timers.At(i));
  }
}

TimerRemovalBatch::TimerRemovalBatch() { ++batchDepth; }

TimerRemovalBatch::~TimerRemovalBatch() {
  if (--batchDepth > 0) {
    return;
  }
  MutexGuard guard(ActorTimerMutex());
  std::vector<std::pair<uint32_t, SDL_TimerID>> stops;
  stops.reserve(WaitingStops().Count());
  HashTableIterator<uint32_t, SDL_TimerID> walk(WaitingStops());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    stops.emplace_back(*walk.Key(), *walk.Value());
  }
  WaitingStops().Clear();
  // Serials grow as SDL timers are started: the newest first.
  std::sort(stops.begin(), stops.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& stop : stops) {
    ActorSdlTimerCalls().remove(stop.second);
  }
}

void ForgetTimerTable(const EventTable* table) {
  MutexGuard guard(ActorTimerMutex());
  HashTableIterator<uint32_t, ActorTimer*> walk(LiveTimers());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    if ((*walk.Value())->table == table) {
      (*walk.Value())->table = nullptr;
    }
  }
}

void DeliverActorTimer(const SDL_Event& event) {
  Game* game = Game::Existing();
  if (game == nullptr) {
    return;
  }
  const uint32_t timerSerial = ParamSerial(event.user.data1);
  ActorTimer* timer = nullptr;
  Actor* actor = nullptr;
  {
    // The timer thread inspects the same records under this mutex. It is
    // let go before the timer's actions run: they may run script code, and
    // the timer thread would wait on it for as long as that code ran.
    MutexGuard guard(ActorTimerMutex());
    timer = FindLiveTimer(timerSerial);
    if (timer == nullptr) {
      return;
    }
    actor = game->FindLiveActor(ParamSerial(event.user.data2));
    if (actor == nullptr || actor != timer->owner || actor->Timers().Find(timer) == nullptr) {
      return;
    }
    if (event.user.code == kRunOutEventCode) {
      RemoveActorTimer(timer);
      return;
    }
  }
  // Records are made and deleted on this thread only, so the timer outlives
  // the unlocked stretch until its actions remove it.
  const ActorRef ref = RefTo(actor);
  if (actor->OnTimer(timer) != 0) {
    return;
  }
  MutexGuard guard(ActorTimerMutex());
  // The timer's actions may have removed it, or its actor, already.
  ActorTimer* still = FindLiveTimer(timerSerial);
  if (still != nullptr && game->IsLive(ref) && still->owner == actor) {
    RemoveActorTimer(still);
  }
}
