// Hash keys made of actors: how tables keyed by actors and by pairs of
// actors hash and compare them.
#pragma once

#include <cstdint>

#include "utils/hash_table.h"

class Actor;

// The actor's 32-bit serial number, never reused; 0 for a null actor. Tables
// keyed by actors hash and compare it instead of the address, so walk orders
// do not depend on where actors were allocated and a new actor at a freed
// address is never taken for the dead one. Defined with the registries.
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

template <>
struct HashKeyTraits<Actor*> {
  static uint32_t Hash(const Actor* key) { return ActorSerial(key); }
  static bool Equal(const Actor* a, const Actor* b) { return ActorSerial(a) == ActorSerial(b); }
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
