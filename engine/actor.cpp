#include "engine/actor.h"

#include "engine/game.h"

// First cut: the declarations stand, the bodies follow.

namespace {
bool loadingFlag = false;
}  // namespace

HashTable<String, int32_t>& CloneCounters() {
  static HashTable<String, int32_t> counters;
  return counters;
}

bool& ActorLoadingFlag() { return loadingFlag; }

int32_t SaturatingToInt(double value) {
  if (!(value == value)) {
    return 0;
  }
  if (value >= 2147483647.0) {
    return INT32_MAX;
  }
  if (value <= -2147483648.0) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

Actor::Actor() : serial_(NextActorSerial()) {}

Actor::Actor(const String& name, Actor* parent, int32_t kind, int32_t, int32_t, bool editorOnly,
             EventTable*)
    : serial_(NextActorSerial()), name_(name), parent_(parent), kind_(kind) {
  editorOnly_ = editorOnly ? 1 : 0;
}

Actor::~Actor() = default;

bool Actor::HitTest(int32_t, int32_t) { return false; }
void Actor::OnCollision(Actor*) {}
void Actor::OnCollisionFinish(Actor*) {}
int Actor::OnActivationEvent(Actor*) { return 0; }
int Actor::OnTimer(ActorTimer*) { return 0; }
void Actor::OnKeyDown(int32_t, int32_t) {}
void Actor::OnKeyUp(int32_t) {}
int Actor::OnMouseButtonDown(int32_t, int32_t, int32_t) { return 0; }
void Actor::OnMouseButtonUp(int32_t, int32_t, int32_t) {}
void Actor::OnDeferredRequest(Actor*, int32_t, int32_t) {}
void Actor::OnDrawActor() {}
void Actor::OnAnimationFinish() {}
void Actor::OnPathFinish() {}
void Actor::OnMouseEnter(int32_t, int32_t) {}
void Actor::OnMouseLeave(int32_t, int32_t) {}
void Actor::OnMouseMove(int32_t, int32_t) {}
int Actor::EditorHook(int value) { return value; }
const CursorSpec* Actor::GetCursor() { return nullptr; }
const char* Actor::GetTooltip() { return nullptr; }

void Actor::SetCloneIndex(int32_t index) { cloneIndex_ = index; }
Actor* Actor::Clone(bool) { return nullptr; }
void Actor::Activate() { active_ = 1; }
void Actor::SetCollisionState(bool on) { collisionEnabled_ = on ? 1 : 0; }
void Actor::SetEventsEnabled(uint32_t mask, bool on) {
  enabledEvents_ = on ? (enabledEvents_ | mask) : (enabledEvents_ & ~mask);
}
void Actor::AttachEventTable(EventTable* table) { eventTable_ = table; }
void Actor::RequestDeferred(Actor* target, int32_t a, int32_t b) {
  Game::Instance()->QueueRequest(this, target, a, b);
}
bool Actor::JoinCurrentRegion() { return false; }
bool Actor::CountActivationSender(const String&) { return false; }
void Actor::ResizeVarBlocks(size_t) {}
void Actor::SetPen(ActorPen* pen) {
  delete pen_;
  pen_ = pen;
}
SceneNode* Actor::GetNode() const { return nullptr; }
bool Actor::HasKeyDownActions() const { return false; }
bool Actor::QualifiesForCollision() const { return false; }
SDL_TimerID Actor::StartTimer(int32_t, int32_t, int32_t, int32_t) { return nullptr; }
bool Actor::HasTimer(const ActorTimer* timer) const {
  return timers_.Find(const_cast<ActorTimer*>(timer)) != nullptr;
}
void Actor::StopTimer(ActorTimer* timer) { timers_.Remove(timer); }
Actor* Actor::Load(SDL_RWops*, bool, uint32_t) { return nullptr; }
bool Actor::LoadBody(SDL_RWops*, uint32_t) { return false; }
Actor* Actor::LoadByName(const String&, bool) { return nullptr; }
void Actor::UpdateVarsBeforeScript() {}
void Actor::ApplyVarsAfterScript() {}
void Actor::StepHorizontal(bool) {}
void Actor::StepVertical(bool) {}
void Actor::FollowMouse(int32_t, int32_t) {}
void Actor::CheckVisibility() {}
void Actor::StepMoveTo() {}
void Actor::StepAnimation(bool, int32_t) {}
void Actor::RunWaitingActions() {}
void Actor::MoveTo(double, double, double) {}
void Actor::QueueWaitingAction(ActionRecord*) {}
void Actor::SetPosition(double, double, bool) {}
void Actor::SetScreenPosition(int32_t, int32_t) {}
void Actor::SetPathOrigin(int32_t x, int32_t y) {
  pathOriginX_ = x;
  pathOriginY_ = y;
}
void Actor::SetPath(const String&, int32_t) {}
void Actor::SetViewSize(int32_t, int32_t, bool) {}
void Actor::ResizeToScreen(int32_t width, int32_t height, bool viewFlag) {
  SetViewSize(width, height, viewFlag);
}
void Actor::CentreInView() {}
void Actor::SavePreviousPosition() {}
void Actor::RestorePreviousPosition() {}
void Actor::SetRed(int32_t) {}
void Actor::SetGreen(int32_t) {}
void Actor::SetBlue(int32_t) {}
void Actor::SetTransparency(double) {}
double Actor::GetTransparency() const { return 0.0; }
void Actor::SetFrame(int32_t) {}
bool Actor::AddAnimation(const String&, const String&, int16_t, int16_t, int16_t, int16_t,
                         uint16_t) {
  return false;
}
void Actor::ChangeAnimation(const String&, bool) {}
int32_t Actor::AnimationIndex(const String&) const { return -1; }
String Actor::AnimationNameAt(int32_t) const { return String(); }
bool Actor::HasAnimation(const String&) const { return false; }
int32_t Actor::AnimationCount() const { return 0; }
String Actor::GetAnimationName() const { return animationName_; }
AnimationSequence* Actor::GetCurrentSequence() const { return nullptr; }
AnimationSequence* Actor::FindSequence(const String&) const { return nullptr; }
void Actor::ChangeAnimationDirection(int32_t) {}
TextDisplay* Actor::CreateTextDisplay(const String&, int32_t, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, const String&, int32_t, int32_t) {
  return nullptr;
}
void Actor::SetTextDisplay(TextDisplay* display) { textDisplay_ = display; }
void Actor::SetText(const String&) {}
String Actor::GetText() const { return String(); }
int Actor::ChangeParent(Actor*) { return 1; }
void Actor::ReParentToAxis() {}
void Actor::SetCursor(const String&, int16_t, int16_t, int16_t, int16_t) {}
void Actor::SetTiling(int32_t) {}
int32_t Actor::GetTiling() const { return 0; }
int32_t Actor::GetWidth() const { return 0; }
int32_t Actor::GetHeight() const { return 0; }
Rect Actor::GetVisibleBounds() const { return Rect(); }
int32_t Actor::GetMass() const { return 0; }
