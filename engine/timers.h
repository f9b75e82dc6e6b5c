// Actor timers: each running timer is an ActorTimer record driven by an SDL
// timer. SDL calls back on its timer thread, where the callback checks that
// the record still exists, works out the next interval and pushes a timer
// event; the main thread then delivers the timer to its actor. Records are
// named by serial numbers across threads, never by address, and every use
// of the live records holds the actor-timer mutex.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "utils/containers.h"

class Actor;
class EventTable;

class ActorTimer {
public:
  // Files the record among the live timers.
  ActorTimer(Actor* owner, int32_t interval, int32_t count, int32_t type, int32_t minimum);
  ActorTimer(const ActorTimer&) = delete;
  ActorTimer& operator=(const ActorTimer&) = delete;
  // Takes it out of the live timers.
  virtual ~ActorTimer();

  // The wait before the next firing: for type 1 a random time between the
  // minimum and the interval, else the interval.
  uint32_t NextDelay() const;

  Actor* owner;
  uint32_t ownerSerial;
  SDL_TimerID sdlTimer = nullptr;
  int32_t interval;
  int32_t minimumInterval;
  int32_t remaining;
  int8_t type;
  // Never reused: a timer event names the record by it.
  const uint32_t serial;
  // The table that filed the record's entry and key; null once that table
  // is gone.
  EventTable* table = nullptr;
  // Set by the timer thread when the count has run out; the last event it
  // pushes is marked, and the main thread removes the record when that one
  // arrives, after delivering every event queued before it. A timer that
  // has run out no longer holds its name.
  bool runOut = false;
  // Set once the callback has returned 0 (the last event is in the queue):
  // SDL has dropped the timer and may hand its id to another, so it is
  // never removed again.
  bool sdlStopped = false;
};

// The SDL calls that start and stop the SDL timer behind each actor timer.
// Tests put in their own to hand out ids as SDL may: it gives the id of a
// timer it has dropped to the next timer it starts.
struct SdlTimerCalls {
  SDL_TimerID (*add)(Uint32 delay, SDL_NewTimerCallback callback, void* param);
  SDL_bool (*remove)(SDL_TimerID timer);
};
SdlTimerCalls& ActorSdlTimerCalls();

// The live record of that serial, or null. Call with the mutex held.
ActorTimer* FindLiveTimer(uint32_t serial);
uint32_t LiveTimerCount();

// Runs on SDL's timer thread; param is the record's serial.
Uint32 ActorTimerCallback(Uint32 interval, void* param);

// Starts a timer for the actor and files it in the actor's timers; the
// record, or null when SDL could not start one.
ActorTimer* StartActorTimer(Actor* actor, int32_t interval, int32_t count, int32_t type,
                            int32_t minimum);
// The actor's live record of that serial, or null.
ActorTimer* FindTimerOf(Actor* actor, uint32_t serial);
// Stops the timer's SDL timer unless SDL dropped it already, takes its entry
// and key out of the table that filed them, takes it out of its owner's
// timers and deletes it.
void RemoveActorTimer(ActorTimer* timer);
// Every timer of the actor, as the actor goes.
void RemoveActorTimers(Actor* actor);
// While one lives, a timer that is removed keeps its SDL timer, which fires
// to no effect, and the last batch to end stops those SDL timers, the
// newest first. SDL keeps its timers in a list, the newest first, and looks
// through it for each timer it stops: stopped as a game's actors go, the
// oldest first, n timers cost n * n / 2 steps; stopped the newest first, each
// is at the front. Main thread only.
class TimerRemovalBatch {
public:
  TimerRemovalBatch();
  ~TimerRemovalBatch();
  TimerRemovalBatch(const TimerRemovalBatch&) = delete;
  TimerRemovalBatch& operator=(const TimerRemovalBatch&) = delete;
};

// Records whose table is going forget it.
void ForgetTimerTable(const EventTable* table);

// The main thread's handling of a timer event: delivers the timer to its
// actor, or removes a timer that has run out or that the actor no longer
// keeps.
void DeliverActorTimer(const SDL_Event& event);
