#include "engine/physical_response.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/actions.h"
#include "engine/actor.h"
#include "engine/events.h"
#include "engine/executor.h"
#include "engine/game.h"
#include "engine/shared_math.h"
#include "sprite/nodes.h"
#include "sprite/scene.h"
#include "sprite/sprite_engine.h"

namespace {

// The fraction of an actor's size that bounds its displacement and speed.
constexpr double kSizeLimit = 0.7;
constexpr double kSquareness = 0.9;
constexpr double kPushStep = 0.5;
constexpr double kImpulseFactor = 2.0;
// Node positions are 16.16 fixed point: a move of this many pixels spans
// every place a node can take, and no longer push can part anything more.
constexpr double kWholeNodeRange = 65536.0;

struct Point {
  double x = 0.0;
  double y = 0.0;
};

struct Body {
  Actor* actor = nullptr;
  bool moves = false;
  double width = 0.0;
  double height = 0.0;
  Point start;
  Point at;

  // The steps taken from the start.
  int64_t steps = 0;

  bool NearlySquare() const {
    const double larger = std::max(width, height);
    return larger > 0.0 && std::min(width, height) / larger > kSquareness;
  }
  // Whether the next step, to p, reaches a limit. The limits hold for the
  // displacement the position shows and for the one the steps taken add up
  // to: a position too large for a step to change it, or one that is no
  // number, still comes to an end.
  bool Beyond(const Point& p, const Point& step, bool distanceLimit) const {
    const double taken = static_cast<double>(steps + 1);
    return Past(p.x - start.x, p.y - start.y, distanceLimit) ||
           Past(taken * step.x, taken * step.y, distanceLimit);
  }
  // A displacement that is no number is past every limit, and so is one
  // past the whole range of node positions, however large the actor.
  bool Past(double dx, double dy, bool distanceLimit) const {
    const double reachX = std::min(kSizeLimit * width, kWholeNodeRange);
    const double reachY = std::min(kSizeLimit * height, kWholeNodeRange);
    if (!(std::fabs(dx) <= reachX) || !(std::fabs(dy) <= reachY)) {
      return true;
    }
    return distanceLimit && NearlySquare() && !(Distance(0.0, 0.0, dx, dy) <= kSizeLimit * height);
  }
};

Point PositionOf(const Actor* actor) {
  const stActorVars* vars = actor->Vars();
  return vars != nullptr ? Point{vars->x, vars->y} : Point{};
}

int32_t CurrentFrame(const Actor* actor) {
  const SpriteNode* node = actor->GetSpriteNode();
  return node != nullptr ? node->GetFrameIndex() : 0;
}

// Without a saved position the frame counts as unchanged.
bool FrameChanged(const Actor* actor) {
  return actor->HasSavedPosition() && CurrentFrame(actor) != actor->GetSavedFrame();
}

// The velocity scaled to length 1. One that is infinite or no number points
// nowhere: it gives no direction to back off along.
Velocity UnitOf(const Velocity& v) {
  if (!std::isfinite(v.x) || !std::isfinite(v.y)) {
    return Velocity{};
  }
  const double length = std::hypot(v.x, v.y);
  if (!std::isfinite(length)) {
    // Near the largest doubles the length itself overflows; half the
    // velocity points the same way.
    return UnitOf(Velocity{v.x * 0.5, v.y * 0.5});
  }
  return length > 0.0 ? Velocity{v.x / length, v.y / length} : Velocity{};
}

// An infinite mass weighs as the heaviest finite one; NaN stays no mass.
double FiniteMass(double mass) { return std::min(mass, DBL_MAX); }

// Brings the node's bounds, and those of its direct children, up to date
// after a move, so that the next overlap test sees it where it is.
void RefreshBounds(Actor* actor) {
  SceneNode* node = actor->GetNode();
  if (node == nullptr) {
    return;
  }
  node->ComputeTransform(0);
  ChildListIterator children = node->GetChildIterator();
  for (children.Begin(); !children.Done(); children.Next()) {
    children.Current()->ComputeTransform(0);
  }
}

void Place(Body& body, const Point& p) {
  body.actor->SetPosition(p.x, p.y, false);
  RefreshBounds(body.actor);
}

void Direction(Actor* a, Actor* b, int32_t& dx, int32_t& dy) {
  dx = 0;
  dy = 0;
  SceneNode* node = a->GetNode();
  SceneNode* other = b->GetNode();
  VisualNode* visual = node != nullptr ? node->AsVisualNode() : nullptr;
  if (visual != nullptr && other != nullptr) {
    VisualNode::CollisionDirection(visual, other, dx, dy);
  }
}

void Limit(Velocity& v, const Body& body) {
  if (std::fabs(v.x) > kSizeLimit * body.width) {
    const double scale = body.width / std::fabs(v.x) * kSizeLimit;
    v.x *= scale;
    v.y *= scale;
  }
  if (std::fabs(v.y) > kSizeLimit * body.height) {
    const double scale = body.height / std::fabs(v.y) * kSizeLimit;
    v.x *= scale;
    v.y *= scale;
  }
  if (body.NearlySquare() && std::sqrt(v.x * v.x + v.y * v.y) > kSizeLimit * body.height) {
    v.x *= kSizeLimit;
    v.y *= kSizeLimit;
  }
}

}  // namespace

Velocity EffectiveVelocity(const Actor* actor) {
  Velocity v;
  const stActorVars* vars = actor->Vars();
  if (vars == nullptr) {
    return v;
  }
  const bool saved = actor->HasSavedPosition();
  v.x = vars->xvelocity != 0.0 ? vars->xvelocity : (saved ? vars->x - actor->GetSavedX() : 0.0);
  v.y = vars->yvelocity != 0.0 ? vars->yvelocity : (saved ? vars->y - actor->GetSavedY() : 0.0);
  return v;
}

void ApplyCollisionImpulse(double massA, double massB, Velocity& a, Velocity& b, double angle) {
  massA = FiniteMass(massA);
  massB = FiniteMass(massB);
  if (!std::isfinite(massA + massB)) {
    // Masses too heavy to add up are weighed in a larger unit: the exchange
    // depends on their ratio alone, and a power of two keeps it exact.
    constexpr int kLargerUnit = 600;
    massA = std::ldexp(massA, -kLargerUnit);
    massB = std::ldexp(massB, -kLargerUnit);
  }
  const double total = massA + massB;
  if (!(total > 0.0) || !std::isfinite(total)) {
    return;
  }
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double j = kImpulseFactor * ((b.x * c + b.y * s) - (a.x * c + a.y * s)) / total;
  a.x += j * c * massB;
  a.y += j * s * massB;
  b.x -= j * c * massA;
  b.y -= j * s * massA;
}

double SeparateActors(Actor* a, Actor* b, int32_t moveType) {
  Body bodies[2];
  bodies[0].actor = a;
  bodies[0].moves = moveType == kMoveEventActorOnly || moveType == kMoveBothActors;
  bodies[1].actor = b;
  bodies[1].moves = moveType == kMoveCollideActorOnly || moveType == kMoveBothActors;
  Velocity units[2];
  for (int i = 0; i < 2; ++i) {
    Body& body = bodies[i];
    body.width = body.actor->GetWidth();
    body.height = body.actor->GetHeight();
    body.start = PositionOf(body.actor);
    body.at = body.start;
    units[i] = UnitOf(EffectiveVelocity(body.actor));
  }

  // Without a direction in the overlap, the actors back off along their
  // own movement until one shows.
  int32_t dx = 0;
  int32_t dy = 0;
  Direction(a, b, dx, dy);
  bool backedOff = false;
  while (dx == 0 && dy == 0) {
    bool placed = false;
    bool limited = false;
    for (int i = 0; i < 2 && !limited; ++i) {
      Body& body = bodies[i];
      if (!body.moves || (units[i].x == 0.0 && units[i].y == 0.0)) {
        continue;
      }
      const Point back{-units[i].x, -units[i].y};
      const Point next{body.at.x + back.x, body.at.y + back.y};
      if (body.Beyond(next, back, false)) {
        limited = true;
        break;
      }
      body.at = next;
      ++body.steps;
      Place(body, next);
      placed = backedOff = true;
    }
    if (limited || !placed) {
      break;
    }
    Direction(a, b, dx, dy);
  }
  if (backedOff) {
    for (Body& body : bodies) {
      if (body.moves) {
        Place(body, body.start);
      }
    }
  }

  const double angle = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
  const Point steps[2] = {{-kPushStep * std::cos(angle), -kPushStep * std::sin(angle)},
                          {kPushStep * std::cos(angle), kPushStep * std::sin(angle)}};
  for (Body& body : bodies) {
    body.at = body.start;
    body.steps = 0;
  }
  SpriteEngine* engine = GetSpriteEngine();
  for (;;) {
    if (!ActorsOverlap(a, b) || engine == nullptr) {
      break;
    }
    bool stopped = false;
    for (int i = 0; i < 2 && !stopped; ++i) {
      Body& body = bodies[i];
      if (!body.moves) {
        continue;
      }
      const Point next{body.at.x + steps[i].x, body.at.y + steps[i].y};
      if (body.Beyond(next, steps[i], true)) {
        stopped = true;
        break;
      }
      body.at = next;
      ++body.steps;
      Place(body, next);
    }
    if (stopped) {
      break;
    }
  }

  if (EndContact(a, b)) {
    a->OnCollisionFinish(b);
  }
  return angle;
}

namespace Actions {

int PhysicalResponse(int32_t moveType, int32_t massType, double massEventActor,
                     double massCollideActor, double eventVelocityMultiplier,
                     double collideVelocityMultiplier) {
  Actor* a = GetEventActor();
  Actor* b = GetCollideActor();
  Game* game = Game::Existing();
  if (moveType < kMoveEventActorOnly || moveType > kMoveBothActors ||
      (massType != kUseCalculatedMass && massType != kUseSpecifiedMass) ||
      !(massEventActor > 0.0) || !(massCollideActor > 0.0) || a == nullptr || b == nullptr ||
      game == nullptr || a->Vars() == nullptr || b->Vars() == nullptr) {
    return 0;
  }
  const bool aMoves = moveType == kMoveEventActorOnly || moveType == kMoveBothActors;
  const bool bMoves = moveType == kMoveCollideActorOnly || moveType == kMoveBothActors;
  Body bodyA;
  bodyA.actor = a;
  bodyA.width = a->GetWidth();
  bodyA.height = a->GetHeight();
  Body bodyB;
  bodyB.actor = b;
  bodyB.width = b->GetWidth();
  bodyB.height = b->GetHeight();
  Velocity vA = EffectiveVelocity(a);
  Velocity vB = EffectiveVelocity(b);
  double mA = FiniteMass(massEventActor);
  double mB = FiniteMass(massCollideActor);
  if (massType == kUseCalculatedMass) {
    mA *= a->GetMass();
    mB *= b->GetMass();
  }
  const ActorRef refA = RefTo(a);
  const ActorRef refB = RefTo(b);
  const double angle = SeparateActors(a, b, moveType);
  // Collision Finish records ran at the end of the separation.
  if (!game->IsLive(refA) || !game->IsLive(refB)) {
    return 1;
  }
  // An actor whose frame changed moved by its animation: its partner takes
  // that movement over instead of bouncing.
  if (FrameChanged(b) && aMoves) {
    a->Vars()->xvelocity = 0.0;
    a->Vars()->yvelocity = 0.0;
    const Velocity moved = EffectiveVelocity(a);
    vB.x += moved.x;
    vB.y += moved.y;
  }
  if (FrameChanged(a) && bMoves) {
    b->Vars()->xvelocity = 0.0;
    b->Vars()->yvelocity = 0.0;
    const Velocity moved = EffectiveVelocity(b);
    vA.x += moved.x;
    vA.y += moved.y;
  }
  ApplyCollisionImpulse(mA, mB, vA, vB, angle);
  if (aMoves) {
    Limit(vA, bodyA);
  }
  if (bMoves) {
    Limit(vB, bodyB);
  }
  vA.x *= eventVelocityMultiplier;
  vA.y *= eventVelocityMultiplier;
  vB.x *= collideVelocityMultiplier;
  vB.y *= collideVelocityMultiplier;
  // Multipliers and masses come from game data and scripts: a speed that
  // is no number would move the actors nowhere sensible.
  auto finite = [](double value) { return std::isfinite(value) ? value : 0.0; };
  if (aMoves) {
    a->Vars()->xvelocity = finite(vA.x);
    a->Vars()->yvelocity = finite(vA.y);
  }
  if (bMoves) {
    b->Vars()->xvelocity = finite(vB.x);
    b->Vars()->yvelocity = finite(vB.y);
  }
  return 1;
}

}  // namespace Actions
