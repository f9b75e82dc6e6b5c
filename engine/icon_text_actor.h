// The actors made from the records of the game data: templates that carry
// the two built-in animations "icon" and "text", and that let events through
// only while the game runs (collisions, timers and keys only in a game
// appended to the program, where the templates themselves are put in play).
#pragma once

#include <cstdint>

#include "engine/actor.h"
#include "utils/string.h"

class IconTextActor : public Actor {
public:
  // The view (isView) is of the view kind whatever kind is given.
  IconTextActor(const String& name, Actor* parent, bool isView, int32_t kind, int32_t width,
                int32_t height);
  ~IconTextActor() override;

  void OnCollision(Actor* other) override;
  int OnTimer(ActorTimer* timer) override;
  void OnKeyDown(int32_t key, int32_t repeat) override;
  void OnKeyUp(int32_t key) override;
  int OnMouseButtonDown(int32_t x, int32_t y, int32_t button) override;
  void OnMouseButtonUp(int32_t x, int32_t y, int32_t button) override;
  void OnDrawActor() override;
  void OnAnimationFinish() override;
  void OnPathFinish() override;
  const CursorSpec* GetCursor() override;
  const char* GetTooltip() override { return nullptr; }

private:
  // Collisions, timers and keys reach a template only when the game is
  // appended to the program and the template is in play.
  bool ReceivesPlayEvents() const;
};
