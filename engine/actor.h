// What the game engine asks of an actor: its serial number, the flags the
// registries and the main loop look at, the twenty event operations in their
// slot order, and the per-frame steps the frame tick runs in its own order.
//
// The engine drives actors only through this interface; the actor classes
// themselves (data, construction, loading, the per-frame work) implement it.
#pragma once

#include <cstdint>

#include "utils/string.h"

class SceneNode;
class ActorTimer;
struct CursorSpec;

// Bits of an actor's enabled-events mask, one per event operation.
enum ActorEventBit : uint32_t {
  kEventMouseButtonDown = 0x1,
  kEventMouseButtonUp = 0x2,
  kEventMouseMove = 0x4,
  kEventDrawActor = 0x8,
  kEventAnimationFinish = 0x10,
  kEventPathFinish = 0x20,
  kEventMouseEnter = 0x40,
  kEventMouseLeave = 0x80,
  kEventKeyDown = 0x100,
  kEventKeyUp = 0x200,
  kEventTimer = 0x400,
  kEventDeferredRequest = 0x800,
  kEventCollision = 0x1000,
  kEventActivation = 0x10000,
  kEventCollisionFinish = 0x20000,
};

// The serial the next actor gets. Serials start at 1 and are never reused,
// so 0 always means "no actor".
uint32_t NextActorSerial();

class Actor {
public:
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  uint32_t Serial() const { return serial_; }

  // The twenty event operations, in slot order.
  virtual bool HitTest(int32_t x, int32_t y) = 0;
  virtual void OnCollision(Actor* other) = 0;
  virtual void OnCollisionFinish(Actor* other) = 0;
  virtual int OnActivationEvent(Actor* sender) = 0;
  // 0: the timer is not kept.
  virtual int OnTimer(ActorTimer* timer) = 0;
  virtual void OnKeyDown(int32_t key, int32_t repeat) = 0;
  virtual void OnKeyUp(int32_t key) = 0;
  // Non-zero: the actor starts being dragged.
  virtual int OnMouseButtonDown(int32_t x, int32_t y, int32_t button) = 0;
  virtual void OnMouseButtonUp(int32_t x, int32_t y, int32_t button) = 0;
  virtual void OnDeferredRequest(Actor* sender, int32_t a, int32_t b) = 0;
  virtual void OnDrawActor() = 0;
  virtual void OnAnimationFinish() = 0;
  virtual void OnPathFinish() = 0;
  virtual void OnMouseEnter(int32_t x, int32_t y) = 0;
  virtual void OnMouseLeave(int32_t x, int32_t y) = 0;
  virtual void OnMouseMove(int32_t x, int32_t y) = 0;
  virtual int EditorHook(int value) = 0;
  // Null: no cursor of its own (the system cursor shows).
  virtual const CursorSpec* GetCursor() = 0;
  virtual const char* GetTooltip() = 0;
  virtual ~Actor() = default;

  // What the registries and the main loop read.
  virtual const String& GetName() const = 0;
  virtual int32_t GetCloneIndex() const = 0;
  // The name, a dot and the clone index.
  virtual const String& GetCloneName() const = 0;
  virtual Actor* GetParent() const = 0;
  // May be null (a sprite actor before its first animation).
  virtual SceneNode* GetNode() const = 0;
  virtual bool IsActive() const = 0;
  virtual bool IsTemplate() const = 0;
  virtual bool IsEditorOnly() const = 0;
  virtual bool IsView() const = 0;
  virtual bool CreatesAtStart() const = 0;
  virtual uint32_t EnabledEvents() const = 0;
  // Whether the actor's event table has Key Down records.
  virtual bool HasKeyDownActions() const = 0;
  // Collision records in the event table, collision on and its event bit
  // enabled: the conditions for a place in the collision set.
  virtual bool QualifiesForCollision() const = 0;

  // Whether the record is one of the actor's live timers.
  virtual bool HasTimer(const ActorTimer* timer) const = 0;
  // Removes the timer's SDL timer and its entry, and deletes the record.
  virtual void StopTimer(ActorTimer* timer) = 0;

  // A copy of the actor (a run-time copy unless editorCopy), or null.
  virtual Actor* Clone(bool editorCopy) = 0;
  virtual void SetPosition(int32_t x, int32_t y, bool snap) = 0;
  // The view actor follows the screen size of the game's settings.
  virtual void ResizeToScreen(int32_t width, int32_t height, bool viewFlag) = 0;

  // The frame tick's steps for an actor in play, which the tick runs in
  // this order between its own steps.
  virtual void StepHorizontal(bool gameMode) = 0;
  virtual void StepVertical(bool gameMode) = 0;
  virtual void FollowMouse(int32_t x, int32_t y) = 0;
  virtual void CheckVisibility() = 0;
  virtual void StepMoveTo() = 0;
  virtual void StepAnimation(bool gameMode, int32_t framesPerSecond) = 0;
  virtual void RunWaitingActions() = 0;
  // Stores the position, path positions and frame as the previous ones.
  virtual void SavePreviousPosition() = 0;

protected:
  Actor() : serial_(NextActorSerial()) {}

private:
  const uint32_t serial_;
};

// The root actor under which every parentless actor hangs: the world origin
// at the screen centre, with the editing zoom and the snapping grid.
class AxisActor : public Actor {
public:
  virtual void SetScreenSize(int32_t width, int32_t height) = 0;
  // The values stored in the game file, in the order it stores them.
  virtual void SetGrid(uint8_t snapOn, uint8_t gridOn, int32_t width, int32_t height) = 0;
  virtual void Snap(int32_t& x, int32_t& y) = 0;
  virtual double Zoom() const = 0;
};
