/*
 * Gives each template actor its two built-in animations and decides which events reach the base
 * Actor. Mouse buttons, drawing, cursors and the ends of animations and paths pass in game mode.
 * Collisions, timers and keys instead need an embedded game and an active actor. The overrides ask
 * the current Game on each call, so one object changes its behaviour as soon as the mode does, and
 * without a Game it behaves as in edit mode.
 */
#include "engine/icon_text_actor.h"

#include "engine/activation_canvas.h"
#include "engine/axis.h"
#include "engine/game.h"
#include "engine/script_side.h"
#include "sprite/canvas_resource.h"
#include "sprite/scene.h"
#include "utils/working_directory.h"

namespace {

bool InGameMode() {
  Game* game = Game::Existing();
  return game != nullptr && game->IsGameMode();
}

}  // namespace

IconTextActor::IconTextActor(const String& name, Actor* parent, bool isView, int32_t kind,
                             int32_t width, int32_t height)
    : Actor(name, parent, isView ? kViewActor : kind, width, height, false, nullptr) {
  {
    // The built-in images sit beside the player.
    WorkingDirectoryGuard inStartup;
    AddAnimation(String("icon"), String("quoriconActor.gif"), 1, 1, -1, -1, 0);
    AddAnimation(String("text"), String("quoriconText.bmp"), 1, 1, -1, -1, 0);
  }
  // The view skips this reset; other templates start at (0, 0) with their path origin there too.
  if (!isView) {
    SetPathOrigin(0, 0);
    SetPosition(0, 0, false);
  }
  SetTemplate(true);
  if (ScriptSideEntries().bindActorVariables != nullptr) {
    ScriptSideEntries().bindActorVariables(this);
  }
}

IconTextActor::~IconTextActor() {
  // The axis node is redrawn because a shown linked name goes with this actor; without a game,
  // axis or node there is nothing to redraw.
  if (IsLinkedNameShown(GetCloneName())) {
    if (Game* game = Game::Existing(); game != nullptr && game->GetAxis() != nullptr) {
      if (SceneNode* node = game->GetAxis()->GetNode()) {
        node->Invalidate(0);
      }
    }
  }
}

bool IconTextActor::ReceivesPlayEvents() const {
  Game* game = Game::Existing();
  return game != nullptr && game->HasEmbeddedGame() && IsActive();
}

void IconTextActor::OnCollision(Actor* other) {
  if (ReceivesPlayEvents()) {
    Actor::OnCollision(other);
  }
}

int IconTextActor::OnTimer(ActorTimer* timer) {
  return ReceivesPlayEvents() ? Actor::OnTimer(timer) : 0;
}

void IconTextActor::OnKeyDown(int32_t key, int32_t repeat) {
  if (ReceivesPlayEvents()) {
    Actor::OnKeyDown(key, repeat);
  }
}

void IconTextActor::OnKeyUp(int32_t key) {
  if (ReceivesPlayEvents()) {
    Actor::OnKeyUp(key);
  }
}

// A non-zero result makes Game::HandleMouseButtonDown keep the actor as the dragged one, provided
// it is still alive.
int IconTextActor::OnMouseButtonDown(int32_t x, int32_t y, int32_t button) {
  // While the game is edited, every template may be dragged.
  return InGameMode() ? Actor::OnMouseButtonDown(x, y, button) : 1;
}

void IconTextActor::OnMouseButtonUp(int32_t x, int32_t y, int32_t button) {
  if (InGameMode()) {
    Actor::OnMouseButtonUp(x, y, button);
  }
  Game* game = Game::Existing();
  if (game == nullptr) {
    return;
  }
  if (game->ResizeTarget() == this && GetKind() == kCanvasActor) {
    if (CanvasResource* canvas = GetCanvasResource()) {
      canvas->Changed();
    }
  }
  // Cleared whichever actor got the release, so a resize ends with the button.
  game->SetResizeTarget(nullptr);
}

void IconTextActor::OnDrawActor() {
  if (InGameMode()) {
    Actor::OnDrawActor();
  }
}

void IconTextActor::OnAnimationFinish() {
  if (InGameMode()) {
    Actor::OnAnimationFinish();
  }
}

void IconTextActor::OnPathFinish() {
  if (InGameMode()) {
    Actor::OnPathFinish();
  }
}

const CursorSpec* IconTextActor::GetCursor() {
  return InGameMode() ? Actor::GetCursor() : &GetCursorSpec();
}
