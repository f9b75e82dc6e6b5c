// An actor's share of each frame tick (movement, the mouse, visibility,
// "Move To", animation and the records waiting for frames) and the exchange
// of its variables with scripts: the block is refreshed from the engine
// before a script and every field the script changed is applied after it.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/actor.h"
#include "engine/axis.h"
#include "engine/deferred_requests.h"
#include "engine/events.h"
#include "engine/executor.h"
#include "engine/game.h"
#include "engine/path.h"
#include "engine/sequences.h"
#include "engine/shared_math.h"
#include "engine/text_display.h"
#include "sprite/nodes.h"
#include "sprite/sprite_engine.h"
#include "utils/format.h"

namespace {

// The text of textNumber: as wide as the display's creation text, in a
// 64-byte buffer.
String NumberText(double value, int32_t width) {
  // The caller passes the length of the text now shown as the width, and the zero flag fills up to
  // it. The width is a minimum, so a longer number is printed in full as far as the buffer goes.
  char text[64];
  // A value with a fraction prints six decimals: 2.5 at width 10 gives "002.500000". A NaN differs
  // from its own floor and so comes here too, never reaching the integer conversion.
  if (std::floor(value) != value) {
    EngineSnprintf(text, sizeof text, "%0*f", static_cast<int>(width), value);
  } else {
    // A whole number prints without a decimal point: 42 at width 5 gives "00042".
    EngineSnprintf(text, sizeof text, "%0*ld", static_cast<int>(width),
                   static_cast<long>(SaturatingToInt(value)));
  }
  text[sizeof text - 1] = '\0';
  return String(text);
}

// Whether an actor is still the live actor of that serial.
bool StillLive(const Actor* actor, uint32_t serial) {
  // The pointer is only compared, not followed, so this may be asked about an actor that a handler
  // has just destroyed. The serial tells it from a later actor at the same address.
  return Game::Instance()->FindLiveActor(serial) == actor;
}

}  // namespace

// ---------------------------------------------------------------------------
// The exchange with scripts

void Actor::UpdateVarsBeforeScript() {
  stActorVars& v = *vars_;
  if (v.xvelocity == 0 && savedValid_ != 0) {
    v.xvelocity = v.x - savedX_;
    xVelocityDerived_ = 1;
  } else {
    xVelocityDerived_ = 0;
  }
  if (v.yvelocity == 0 && savedValid_ != 0) {
    v.yvelocity = v.y - savedY_;
    yVelocityDerived_ = 1;
  } else {
    yVelocityDerived_ = 0;
  }
  SceneNode* node = GetNode();
  if (node != nullptr) {
    // Scripts read xscreen and yscreen, so they are brought up to date before the snapshot is
    // taken.
    RefreshScreenPosition();
  }
  // Before the actor's first frame has ended this is where it stands, so a
  // script that puts it back there leaves its x and y unchanged.
  const PreviousPlace previous = PreviousPosition();
  v.xprevious = previous.x;
  v.yprevious = previous.y;
  // The direction of the velocity; at rest, the angle the actor had.
  v.angle = v.xvelocity == 0 && v.yvelocity == 0 ? restAngle_
                                                 : Direction(0.0, 0.0, v.xvelocity, v.yvelocity);
  // The length of the same velocity the angle was taken from, so the pair describes one vector:
  // velocities 3 and 4 give 5.
  v.diretional_velocity = std::sqrt(v.yvelocity * v.yvelocity + v.xvelocity * v.xvelocity);
  if (node != nullptr) {
    v.width = GetWidth();
    v.height = GetHeight();
  }
  if (spriteNode_ != nullptr) {
    v.animindex = AnimationIndex(animationName_);
    SpriteAnimation* animation = spriteNode_->GetAnimation();
    v.nframes = animation != nullptr ? animation->GetFrameCount() : 0;
  }
  // This has to come last. ApplyVarsAfterScript takes any difference from this copy as the
  // script's doing, so a field refreshed after it would be applied as a change nobody made.
  CopyVarsToPrevious();
}

void Actor::ApplyVarsAfterScript() {
  stActorVars& v = *vars_;
  const stActorVars& before = *previousVars_;
  // A derived velocity the script left alone goes back to 0; kept, it would move the actor again
  // in StepAxis. One the script changed stays as a real velocity.
  if (xVelocityDerived_ != 0 && v.xvelocity == before.xvelocity) {
    v.xvelocity = 0;
  }
  if (yVelocityDerived_ != 0 && v.yvelocity == before.yvelocity) {
    v.yvelocity = 0;
  }
  // A changed speed or angle replaces both components, even those the script set itself. Since y
  // grows downward the sine is negated: speed 5 at angle 90 gives a yvelocity of -5.
  if (v.diretional_velocity != before.diretional_velocity || v.angle != before.angle) {
    const double a = DegreesToRadians(v.angle);
    v.xvelocity = v.diretional_velocity * std::cos(a);
    v.yvelocity = -(v.diretional_velocity * std::sin(a));
  }
  // x and y win over the screen position: xscreen and yscreen are looked at only when the script
  // left both x and y alone.
  if (v.x == before.x && v.y == before.y) {
    if (v.xscreen != before.xscreen || v.yscreen != before.yscreen) {
      SetScreenPosition(SaturatingToInt(v.xscreen), SaturatingToInt(v.yscreen));
    }
  } else if (SceneNode* node = GetNode()) {
    // The script has already written x and y into the block, so SetPosition would find nothing to
    // change and return. The node is therefore moved directly, and the steps SetPosition takes
    // after a move are repeated here.
    node->SetPosition(SaturatingToInt(v.x), SaturatingToInt(v.y), kAllWindows);
    RefreshScreenPosition();
    PositionChangedFlag() = 1;
  }
  // The setters for colour and transparency write the clamped value back into the block, so a
  // script that stored 300 in r reads 255 afterwards.
  if (v.r != before.r) {
    SetRed(SaturatingToInt(v.r));
  }
  if (v.g != before.g) {
    SetGreen(SaturatingToInt(v.g));
  }
  if (v.b != before.b) {
    SetBlue(SaturatingToInt(v.b));
  }
  if (v.transp != before.transp) {
    SetTransparency(v.transp);
  }
  if (v.animpos != before.animpos) {
    SetFrame(SaturatingToInt(v.animpos));
  }
  if (textDisplay_ == nullptr) {
    return;
  }
  // A changed textNumber wins over a changed text. Its width is the length of the text now shown,
  // so 42 replaces "0000" as "0042".
  if (v.textNumber != before.textNumber) {
    SetText(NumberText(v.textNumber, GetText().Length()));
  } else if (std::strncmp(v.text, before.text, kMaxScriptText) != 0) {
    // A script may fill the whole field without a NUL; the text then stops
    // at the field's end.
    SetText(String(v.text, static_cast<int32_t>(kMaxScriptText)));
  }
}

// ---------------------------------------------------------------------------
// The frame tick's steps

void Actor::StepAxis(bool horizontal, bool gameMode) {
  // A path takes the axis over completely: while one is set, the velocity does not move the actor
  // along this axis.
  Path* path = horizontal ? xPath_ : yPath_;
  if (path != nullptr) {
    const int32_t count = path->FrameCount();
    // An empty path holds the axis still; it does not fall back to the velocity.
    if (count <= 0) {
      return;
    }
    double& position = horizontal ? vars_->pathxpos : vars_->pathypos;
    const uint8_t direction = horizontal ? xPathDirection_ : yPathDirection_;
    // The index is 64 bits wide so that a step from the largest or smallest int cannot overflow
    // before the range checks below.
    int64_t index = SaturatingToInt(position);
    index += direction == kBackward ? -1 : (direction == kForward ? 1 : 0);
    bool finished = false;
    // Paths run in a loop. With 10 frames, a forward step from 9 gives 10 and wraps to 0; a
    // backward step from 0 gives -1 and wraps to 9. Either wrap counts as finishing.
    if (index >= count) {
      index = 0;
      finished = true;
    } else if (index < 0) {
      index = count - 1;
      finished = true;
    }
    // Stored before the finish handler runs, so the handler sees the wrapped position.
    position = static_cast<double>(index);
    // Copied before the handler runs, because the member cannot be read once the actor is gone.
    const uint32_t serial = serial_;
    if (finished && gameMode) {
      OnPathFinish();
      if (!StillLive(this, serial)) {
        return;
      }
    }
    int32_t px = 0;
    int32_t py = 0;
    path->PointAt(static_cast<int32_t>(index), px, py);
    SceneNode* node = GetNode();
    if (horizontal) {
      // The axis not being stepped keeps the node's coordinate if there is a node, and the block's
      // otherwise.
      const double y = node != nullptr ? node->GetY(0) : vars_->y;
      // Path points are offsets from the path origin: with an origin of 100, a point at 12 puts
      // the actor at 112.
      SetPosition(static_cast<double>(px) + pathOriginX_, y, false);
    } else {
      const double x = node != nullptr ? node->GetX(0) : vars_->x;
      SetPosition(x, static_cast<double>(py) + pathOriginY_, false);
    }
    return;
  }
  if (horizontal) {
    // At velocity 0 the coordinates are unchanged and SetPosition returns at once, so an actor at
    // rest costs no redraw.
    SetPosition(vars_->x + vars_->xvelocity, vars_->y, false);
  } else {
    SetPosition(vars_->x, vars_->y + vars_->yvelocity, false);
  }
}

void Actor::StepHorizontal(bool gameMode) { StepAxis(true, gameMode); }
void Actor::StepVertical(bool gameMode) { StepAxis(false, gameMode); }

void Actor::FollowMouse(int32_t x, int32_t y) {
  if (followMode_ != kFollowBoth && followMode_ != kFollowX && followMode_ != kFollowY) {
    return;
  }
  int32_t px = x;
  int32_t py = y;
  // The mouse comes in screen coordinates, while an actor's position is relative to its parent.
  // Without a parent node the screen point is used as it is.
  if (parent_ != nullptr && parent_->GetNode() != nullptr) {
    SceneNode* parentNode = parent_->GetNode();
    // ScreenToLocal works from the parent's transform, so that is brought up to date first.
    parentNode->ComputeTransform(0);
    FixedPoint local;
    parentNode->ScreenToLocal(x, y, local, 0);
    px = local.x.ToInt();
    py = local.y.ToInt();
  }
  SceneNode* node = GetNode();
  // The modes that follow on a single axis pass the node's present coordinate for the other one.
  const double nodeX = node != nullptr ? node->GetX(0) : vars_->x;
  const double nodeY = node != nullptr ? node->GetY(0) : vars_->y;
  switch (followMode_) {
    case kFollowBoth: SetPosition(px, py, false); break;
    case kFollowX: SetPosition(px, nodeY, false); break;
    default: SetPosition(nodeX, py, false); break;
  }
}

void Actor::CheckVisibility() {
  SceneNode* node = GetNode();
  if (node == nullptr) {
    return;
  }
  // Read before the transform is recomputed, so these are the bounds from the last computation. If
  // the fresh ones differ, the area left behind is marked for redrawing.
  const Rect before = GetVisibleBounds();
  node->ComputeTransform(0);
  const Rect after = GetVisibleBounds();
  if (!(before == after)) {
    if (SpriteEngine* engine = GetSpriteEngine(); engine != nullptr && before.IsValid()) {
      engine->InvalidateRect(before, 0);
    }
  }
  // With invalid bounds inView_ keeps its last value, and neither the delete request nor the
  // out-of-vision records follow.
  if (!after.IsValid()) {
    return;
  }
  // Without a view (its actor gone and no template to fall back on) there
  // is nothing to be in or out of.
  Actor* view = Game::Instance()->GetViewActor();
  SceneNode* viewNode = view != nullptr ? view->GetNode() : nullptr;
  if (viewNode == nullptr) {
    return;
  }
  if (after.Intersects(viewNode->GetBounds(0))) {
    inView_ = 1;
  } else {
    inView_ = 0;
    // Outside the view only an actor without regions is asked to be deleted; one with regions
    // lives on.
    if (regions_.IsEmpty()) {
      RequestDeferred(this, kRequestDelete, kRequestDelete);
    }
  }
  // This tests the state and not the change, so the records are triggered again on each call that
  // finds the actor outside the view.
  if (inView_ == 0 && eventTable_ != nullptr && eventTable_->HasOutOfVisionRecords()) {
    eventTable_->OnOutOfVision(this);
  }
}

void Actor::MoveTo(double x, double y, double velocity) {
  Game* game = Game::Instance();
  AxisActor* axis = game->GetAxis();
  // The target is given in the axis's coordinates, but the block's x and y are relative to the
  // parent. Under any other parent the target is converted by way of the screen, with both
  // transforms refreshed first.
  if (parent_ != nullptr && parent_ != axis && parent_->GetNode() != nullptr && axis != nullptr &&
      axis->GetNode() != nullptr) {
    SceneNode* axisNode = axis->GetNode();
    SceneNode* parentNode = parent_->GetNode();
    axisNode->ComputeTransform(0);
    parentNode->ComputeTransform(0);
    FixedPoint screen;
    axisNode->LocalToScreen(SaturatingToInt(x), SaturatingToInt(y), screen, 0);
    FixedPoint local;
    parentNode->ScreenToLocal(screen.x.ToInt(), screen.y.ToInt(), local, 0);
    x = local.x.ToDouble();
    y = local.y.ToDouble();
  }
  // Only the size of the velocity counts; the direction comes from the target.
  const double speed = std::fabs(velocity);
  const double d = Direction(vars_->x, vars_->y, x, y);
  // The four straight directions get an exact 0 on the other axis. The cosine of 90 degrees comes
  // out as a tiny nonzero number, and StepMoveTo, which goes by the velocity's sign, could then
  // take that axis as having arrived at once.
  if (d == 0.0) {
    vars_->xvelocity = speed;
    vars_->yvelocity = 0;
  } else if (d == 90.0) {
    vars_->xvelocity = 0;
    vars_->yvelocity = -speed;
  } else if (d == 180.0) {
    vars_->xvelocity = -speed;
    vars_->yvelocity = 0;
  } else if (d == 270.0) {
    vars_->xvelocity = 0;
    vars_->yvelocity = speed;
  } else {
    // Speed 10 at 45 degrees gives about 7.07 and -7.07, that is, right and up.
    const double a = DegreesToRadians(d);
    vars_->xvelocity = std::cos(a) * speed;
    vars_->yvelocity = -(std::sin(a) * speed);
  }
  // Kept after the conversion, so StepMoveTo can compare them with the block's x and y directly.
  moveTargetX_ = x;
  moveTargetY_ = y;
  movingTo_ = 1;
}

void Actor::StepMoveTo() {
  if (movingTo_ == 0) {
    return;
  }
  const stActorVars& v = *vars_;
  // Arriving on either axis is enough, and an axis with velocity 0 does not count. With target 100
  // and velocity 5, x = 98 goes on and x = 103 has arrived.
  const bool reached =
      (v.xvelocity > 0 && v.x >= moveTargetX_) || (v.yvelocity > 0 && v.y >= moveTargetY_) ||
      (v.xvelocity < 0 && v.x <= moveTargetX_) || (v.yvelocity < 0 && v.y <= moveTargetY_);
  if (!reached) {
    return;
  }
  vars_->xvelocity = 0;
  vars_->yvelocity = 0;
  // Takes back any overshoot and also sets the axis that had not arrived yet, so the move ends
  // exactly on the target.
  SetPosition(moveTargetX_, moveTargetY_, false);
  movingTo_ = 0;
}

void Actor::StepAnimation(bool gameMode, int32_t framesPerSecond) {
  // A negative animationPlay_ plays without end, a positive one plays for that many calls, and 0
  // is stopped.
  if (animationPlay_ != 0 && spriteNode_ != nullptr) {
    const bool forward = animationForward_ != 0;
    bool finished = false;
    AnimationSequence* sequence = GetCurrentSequence();
    // A sequence steps its own position and maps it to a frame of the sprite; otherwise the node
    // steps its frames itself at the given rate.
    if (sequence != nullptr && sequence->IsSequence()) {
      int32_t out = -1;
      finished = sequence->Step(forward, out);
      spriteNode_->SetFrame(sequence->FrameAt(out));
    } else {
      finished = spriteNode_->Step(forward, framesPerSecond);
    }
    if (finished && gameMode) {
      const uint32_t serial = serial_;
      OnAnimationFinish();
      if (!StillLive(this, serial)) {
        return;
      }
    }
    // Tested again because the finish handler has run in between.
    if (spriteNode_ != nullptr) {
      vars_->animpos = spriteNode_->GetFrameIndex();
    }
  }
  // Only a positive count runs down: 3 allows three calls, while the -1 set by
  // ChangeAnimationDirection stays.
  if (animationPlay_ > 0) {
    --animationPlay_;
  }
}

// ---------------------------------------------------------------------------
// Records waiting for frames

void Actor::QueueWaitingAction(ActionRecord* record) {
  if (record == nullptr) {
    return;
  }
  const uint32_t tick = record->dispatchTime;
  // Records queued in the same tick form a group, which starts only with the second one. For A, B
  // and C in one tick, B creates the group with A and itself, and C joins it; a record alone in
  // its tick has none.
  if (tick == lastQueuedTick_ && lastQueuedAction_ != nullptr) {
    LinkedList<ActionRecord*>* group = waitingByTick_.FindOrInsert(tick);
    if (group->IsEmpty()) {
      group->PushBack(lastQueuedAction_);
    }
    group->PushBack(record);
  } else if (record->ClearsQueue()) {
    // Only the first record of a tick can get here, so a clearing record never removes the ones
    // queued just before it in the same tick.
    waitingActions_.Clear();
    waitingByTick_.Clear();
  }
  WaitingAction entry;
  entry.record = record;
  entry.tick = tick;
  // The same record may be queued more than once; the id tells its occurrences apart.
  entry.id = nextWaitingId_++;
  waitingActions_.PushBack(entry);
  lastQueuedAction_ = record;
  lastQueuedTick_ = tick;
}

void Actor::RunWaitingActions() {
  if (waitingActions_.IsEmpty()) {
    return;
  }
  // Records run here may queue or clear records of this actor: the pass
  // walks the list as it was and skips what has left it meanwhile.
  std::vector<WaitingAction> pass;
  {
    LinkedListIterator<WaitingAction> walk(waitingActions_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      pass.push_back(*walk.Current());
    }
  }
  auto stillQueued = [this](uint32_t id) {
    LinkedListIterator<WaitingAction> walk(waitingActions_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      if (walk.Current()->id == id) {
        return true;
      }
    }
    return false;
  };
  // The records are shared by every actor of the name: the marks belong to
  // this pass.
  std::vector<ActionRecord*> done;
  // Each record is marked once, however many entries or groups lead to it.
  auto markDone = [&done](ActionRecord* record) {
    for (ActionRecord* marked : done) {
      if (marked == record) {
        return;
      }
    }
    done.push_back(record);
  };
  const uint32_t serial = serial_;
  for (const WaitingAction& entry : pass) {
    if (!stillQueued(entry.id)) {
      continue;
    }
    ActionRecord* record = entry.record;
    if (!record->WaitsForFrames()) {
      continue;
    }
    // Read anew for each entry, since an action run earlier in this pass may have changed the
    // frame.
    const int32_t frame = SaturatingToInt(vars_->animpos);
    bool matches = false;
    const uint32_t frames = record->FrameCount();
    for (uint32_t i = 0; i < frames && !matches; ++i) {
      matches = record->FrameAt(i) == frame;
    }
    if (!matches) {
      continue;
    }
    const String waitAnimation = record->WaitAnimation();
    // A record without a wait animation accepts any animation; otherwise the current one has to
    // match.
    if (waitAnimation.Length() != 0 && waitAnimation.Differs(animationName_)) {
      continue;
    }
    if (eventTable_ != nullptr) {
      ExecuteAction(eventTable_, record, this, nullptr, false, true);
      // Once the actor is gone no member may be touched, so the pass ends without tidying the
      // list.
      if (!StillLive(this, serial)) {
        return;
      }
    }
    // One record coming due finishes its whole group: if A waits for frame 3 and B for frame 7,
    // frame 3 runs A and drops both. The entries leave the list only after the pass, so a member
    // that matches the same frame still runs.
    if (LinkedList<ActionRecord*>* group = waitingByTick_.Find(entry.tick)) {
      LinkedListIterator<ActionRecord*> members(group);
      for (members.Begin(); !members.Done(); members.Next()) {
        markDone(*members.Current());
      }
      waitingByTick_.Remove(entry.tick);
    }
    markDone(record);
  }
  if (done.empty()) {
    return;
  }
  // One queued occurrence of each record marked done leaves the list.
  LinkedList<WaitingAction> kept;
  LinkedListIterator<WaitingAction> walk(waitingActions_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    const WaitingAction& entry = *walk.Current();
    bool drop = false;
    for (ActionRecord*& marked : done) {
      if (marked != nullptr && marked == entry.record) {
        // Clearing the mark uses it up. A record queued twice but marked once loses its first
        // entry and keeps the second.
        marked = nullptr;
        drop = true;
        break;
      }
    }
    if (!drop) {
      kept.PushBack(entry);
    }
  }
  waitingActions_ = kept;
}

void Actor::DropWaitingActions() {
  waitingActions_.Clear();
  waitingByTick_.Clear();
  // Without this, a record queued later in the same tick would be grouped with one that has just
  // been dropped. The tick can stay, as QueueWaitingAction tests both.
  lastQueuedAction_ = nullptr;
}
