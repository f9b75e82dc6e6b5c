// Records that exist only as keys or values of hash tables, and the hashing
// of actor keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/hash_table.h"

class Actor;

// The actor's 32-bit serial number, never reused; 0 for a null actor. Tables
// keyed by actors hash and compare it instead of the address, so walk orders
// do not depend on where actors were allocated and a new actor at a freed
// address is never taken for the dead one. Defined by the engine.
uint32_t ActorSerial(const Actor* actor);

// The same two actors in either order.
struct ActorPair {
  Actor* first = nullptr;
  Actor* second = nullptr;
};

// An ordered pair: the actor and the other actor it is in contact with.
struct CollisionPair {
  Actor* actor = nullptr;
  Actor* other = nullptr;
};

// The repeat count of a timer that runs until it is destroyed.
inline constexpr int32_t kTimerRepeatForever = -10;

// A timer definition of the game.
struct TimerSpec {
  uint32_t interval = 0;  // milliseconds
  uint32_t minimum = 0;   // milliseconds
  int32_t count = 0;      // repeats, or kTimerRepeatForever
  uint8_t type = 0;
};

// An entry of the game file's actor index.
struct ActorOffsetEntry {
  uint8_t taken = 0;
  uint32_t offset = 0;  // of the actor's record in the game data
};

// The name and interval of a live timer.
struct TimerEntry {
  static constexpr size_t kNameBytes = 32;

  // The one way to file a name: names come from 32-byte record fields that
  // may lack their NUL and from scripts, whose names can be any length.
  // Copies at most maxBytes and at most kNameBytes - 1 bytes, stops at the
  // first NUL, and zero-fills the rest of the name. A null text gives "".
  void SetName(const char* text, size_t maxBytes);

  char name[kNameBytes] = {};
  int32_t interval = 0;  // milliseconds
};

template <>
struct HashKeyTraits<Actor*> {
  static uint32_t Hash(const Actor* key) { return ActorSerial(key); }
  static bool Equal(const Actor* a, const Actor* b) {
    return ActorSerial(a) == ActorSerial(b);
  }
};

// Both pairs hash to the wrapping sum of the serials, which does not depend on
// the order of the two actors.
template <>
struct HashKeyTraits<ActorPair> {
  static uint32_t Hash(const ActorPair& key) {
    return ActorSerial(key.first) + ActorSerial(key.second);
  }
  static bool Equal(const ActorPair& a, const ActorPair& b) {
    const uint32_t a1 = ActorSerial(a.first);
    const uint32_t a2 = ActorSerial(a.second);
    const uint32_t b1 = ActorSerial(b.first);
    const uint32_t b2 = ActorSerial(b.second);
    return (a1 == b1 && a2 == b2) || (a1 == b2 && a2 == b1);
  }
};

template <>
struct HashKeyTraits<CollisionPair> {
  static uint32_t Hash(const CollisionPair& key) {
    return ActorSerial(key.actor) + ActorSerial(key.other);
  }
  static bool Equal(const CollisionPair& a, const CollisionPair& b) {
    return ActorSerial(a.actor) == ActorSerial(b.actor) &&
           ActorSerial(a.other) == ActorSerial(b.other);
  }
};
