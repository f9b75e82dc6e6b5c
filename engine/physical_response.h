// The collision response: two colliding actors pushed apart along the
// direction of their overlap, their contact ended, and their velocities
// exchanged by an elastic impulse along that direction. The action function
// itself is Actions::PhysicalResponse (engine/actions.h).
#pragma once

#include <cstdint>

class Actor;

// Move types and mass types of the response.
inline constexpr int32_t kMoveEventActorOnly = 0;
inline constexpr int32_t kMoveCollideActorOnly = 1;
inline constexpr int32_t kMoveBothActors = 2;
inline constexpr int32_t kUseCalculatedMass = 3;
inline constexpr int32_t kUseSpecifiedMass = 4;

struct Velocity {
  double x = 0.0;
  double y = 0.0;
};

// Per axis the velocity variable, or, where it is 0, the movement since the
// position saved at the end of the previous frame (0 before any was saved).
Velocity EffectiveVelocity(const Actor* actor);

// Pushes the actors apart and ends their contact; the contact angle in
// radians, in the screen's axes.
double SeparateActors(Actor* a, Actor* b, int32_t moveType);

// The elastic exchange along the angle; nothing when the masses add up to
// no mass at all. A mass heavier than any finite one weighs as the heaviest.
void ApplyCollisionImpulse(double massA, double massB, Velocity& a, Velocity& b, double angle);
