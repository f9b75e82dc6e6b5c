// The engine functions behind the action kinds, shared by the action
// executor and the script built-ins of the same names. Each returns 1 when
// it acted and 0 when it did not; none reports a text. Targets are "Event
// Actor", "Collide Actor", an actor name (every active actor of the name) or
// a clone name (name, '.', clone index).
#pragma once

#include <cstdint>

class Actor;

namespace Actions {

// Animation states and axes as scripts name them, besides the forward,
// backward and stopped states of actor.h.
inline constexpr int32_t kCustom = 7;
inline constexpr int32_t kNoChange = 8;
inline constexpr int32_t kNoneAxis = 3;

int ChangeAnimation(const char* target, const char* animation, int32_t state);
int ChangeAnimationDirection(const char* target, int32_t state);
int ChangeTransparency(const char* target, double transparency);
int CollisionState(const char* target, int32_t state);
int VisibilityState(const char* target, int32_t state);
int ChangePath(const char* target, const char* path, int32_t axis);
int FollowMouse(const char* target, int32_t axis);
int ChangeParent(const char* target, const char* parent);
int ChangeCursor(const char* target, const char* image, int32_t framesAcross, int32_t framesDown,
                 int32_t hotSpotX, int32_t hotSpotY);
int SendActivationEvent(const char* receiver);
Actor* CreateActor(const char* creator, const char* animation, const char* parent, const char* path,
                   int32_t x, int32_t y, uint8_t absolute);
int DestroyActor(const char* target);
int CreateTimer(const char* target, const char* timer, int32_t milliseconds);
int DestroyTimer(const char* timer);
int ChangeZDepth(const char* target, double depth);
int PlaySound(const char* path, double volume, int32_t loops, int16_t pan);
int PlayMusic(const char* path, double volume, int32_t loops, int32_t priority);
int ToAnteriorPosition(const char* target);
int EventEnable(const char* target, uint32_t eventBit);
int EventDisable(const char* target, uint32_t eventBit);
int MoveTo(const char* target, double x, double y, double velocity);
int ExitGame();
int LoadGame(const char* path);
int ActorCount(const char* name);
int CollisionFree(const char* target, int32_t x, int32_t y);
// The collision response of the current event (separate file).
int PhysicalResponse(int32_t moveType, int32_t massType, double massEventActor,
                     double massCollideActor, double eventVelocityMultiplier,
                     double collideVelocityMultiplier);

// Whether the actor would collide with another actor at (x, y) of its
// parent's coordinates; its position is put back afterwards.
bool CollidesAt(Actor* actor, int32_t x, int32_t y);

}  // namespace Actions
