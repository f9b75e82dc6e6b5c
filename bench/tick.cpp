// Frame-tick cost of a game of moving sprite actors with collision on and
// event records attached: N balls fly about a walled arena, each with a Draw
// Actor record that runs every frame and Collision records for the walls
// that bounce it off them (the physical response). The game is written with
// the game-data writer and played headless; the ticks run back to back.
//
// The tick is timed whole, through the game's dispatcher, and in turn with
// it its parts are timed by running the tick's steps one after another over
// the same actors: the per-actor update (movement, visibility, animation,
// waiting actions), the delivery of the Draw Actor event, the collision pass
// (with the Collision records it runs) and the drawing (saving the previous
// positions and redrawing the dirty regions).
//
// The scripted case gives each of 1000 balls a Draw Actor script instead,
// and no Collision records: the script moves the ball, reads the leader's
// variables through its name and tests them, so the Draw Actor part is
// then the cost of the scripts.
//
//   bench_tick            the figures for 250, 1000 and 4000 actors, and
//                         for 1000 scripted actors
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/actor_vars.h"
#include "engine/frame_tick.h"
#include "engine/game.h"
#include "sprite/sprite_engine.h"
#include "tests/engine/game_harness.h"
#include "tools/game_writer.h"
#include "tools/region_writer.h"
#include "tools/script_writer.h"
#include "tools/sprite_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kVersion = 23;
constexpr int32_t kWidth = 240;
constexpr int32_t kHeight = 320;
constexpr int32_t kWall = 8;
constexpr int32_t kBall = 6;

ImageSpec Block(int32_t width, int32_t height, uint8_t red, uint8_t green, uint8_t blue) {
  ImageSpec image;
  image.width = width;
  image.height = height;
  for (int32_t y = 0; y < height; ++y) {
    LineSpec line;
    line.segments.push_back(SolidSegment(0, width - 1, Pixel565(red, green, blue)));
    image.lines.push_back(line);
  }
  return image;
}

ResourceEntrySpec Sprite(const std::string& name, int32_t id, std::vector<AnimationSpec> animations,
                         const ResourceStoreBuilder& store) {
  SpriteSpec sprite;
  sprite.name = name;
  sprite.id = id;
  sprite.animations = std::move(animations);
  ResourceEntrySpec entry;
  entry.name = name;
  entry.body = SpritePayload(sprite, store.ImageLevel(), store.StringForm());
  entry.packVersion = kVersion;
  return entry;
}

ActorRecordSpec SpriteActor(const std::string& name, int32_t index, int32_t x, int32_t y,
                            const std::string& animation) {
  ActorRecordSpec actor;
  actor.name = name;
  actor.cloneIndex = index;
  actor.x = x;
  actor.y = y;
  if (name == "wall") {
    actor.animations = {PlainAnimation("across"), PlainAnimation("down")};
  } else {
    actor.animations = {PlainAnimation(animation)};
  }
  actor.currentAnimation = animation;
  return actor;
}

// Each scripted ball's frame: a move, a read of another actor's variables
// and a condition.
constexpr const char* kStepScript =
    "x = x + 1;\n"
    "if (x > leader.x + 150) x = leader.x;";

std::vector<uint8_t> ArenaProgram(int32_t balls, bool scripted) {
  ResourceStoreBuilder store("VYRI", "2.1.2");
  store.Add(Sprite("ball", 1, {{"fly", 1, {Block(kBall, kBall, 240, 200, 40)}, {}}}, store));
  store.Add(Sprite("wall", 2,
                   {{"across", 1, {Block(kWidth, kWall, 40, 90, 200)}, {}},
                    {"down", 2, {Block(kWall, kHeight, 40, 90, 200)}, {}}},
                   store));

  GameSpec game;
  game.file.version = kVersion;
  game.file.frameRate = 30;
  game.actors.push_back(ViewActorRecord());
  game.actors.push_back(SpriteActor("wall", 0, 0, 0, "across"));
  game.actors.push_back(SpriteActor("wall", 1, 0, kHeight - kWall, "across"));
  game.actors.push_back(SpriteActor("wall", 2, 0, 0, "down"));
  game.actors.push_back(SpriteActor("wall", 3, kWidth - kWall, 0, "down"));
  // The balls fill the arena row by row, overlapping when there are many.
  const int32_t columns = (kWidth - 2 * kWall - kBall) / 4;
  for (int32_t i = 0; i < balls; ++i) {
    const int32_t x = kWall + 2 + (i % columns) * 4;
    const int32_t y = kWall + 2 + ((i / columns) * 5) % (kHeight - 2 * kWall - kBall - 4);
    game.actors.push_back(SpriteActor("ball", i, x, y, "fly"));
  }
  EventTableSpec table;
  table.actorName = "ball";
  if (scripted) {
    // The script alone moves the balls; they meet nothing.
    table.records = {When(OnDrawActor(), ScriptEditorAction("exStep"))};
  } else {
    table.records = {
        When(OnCollision("wall"),
             PhysicalResponseAction(kWrittenMoveEventActor, kWrittenSpecifiedMass, 1.0, 1000.0, 1.0,
                                    1.0)),
        When(OnDrawActor(), EventEnableAction(kWrittenEventActor, kEventCollision, true)),
    };
  }
  game.eventTables = {table};
  if (scripted) {
    ActorRecordSpec leader;
    leader.name = "leader";
    leader.kind = WrittenActorKind::kPlainArea;
    leader.x = kWall + 2;
    leader.y = kHeight / 2;
    leader.collisionEnabled = 0;
    game.actors.push_back(leader);
    StoredScriptSpec step;
    step.name = "exStep";
    step.text = kStepScript;
    step.referencedNames = {"leader"};
    game.scripts = {StoredScriptRecord(step, kVersion)};
  }
  return GameProgramBytes(std::move(store), game);
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
  int32_t actors = 0;
  double tick = 0;
  double update = 0;
  double events = 0;
  double collision = 0;
  double draw = 0;
  int32_t inPlay = 0;  // balls still in play after the ticks
};

Figures Measure(int32_t balls, int ticks, bool scripted) {
  Figures figures;
  GameHarness harness;
  if (!harness.StartError().empty() || !harness.Load(ArenaProgram(balls, scripted))) {
    std::fprintf(stderr, "the arena game of %d balls did not load: %s\n", balls, SDL_GetError());
    return figures;
  }
  std::vector<Actor*> actors = harness.ActorsNamed("ball");
  figures.actors = static_cast<int32_t>(actors.size());
  for (size_t i = 0; i < actors.size() && !scripted; ++i) {
    if (stActorVars* vars = actors[i]->Vars()) {
      vars->xvelocity = 1.0 + static_cast<double>(i % 3);
      vars->yvelocity = (i % 2 == 0 ? 1.0 : -1.0) * (1.0 + static_cast<double>(i % 5) * 0.5);
    }
  }
  Game* game = harness.GetGame();
  harness.Tick(10);

  // Whole ticks and ticks run part by part take turns, so that both see
  // the game in the same state (balls spread out and meet the walls more
  // as the game goes on).
  Clock::duration whole{};
  Clock::duration update{};
  Clock::duration events{};
  Clock::duration collision{};
  Clock::duration draw{};
  for (int t = 0; t < ticks; ++t) {
    Clock::time_point at = Clock::now();
    harness.Tick();
    whole += Clock::now() - at;

    RealFps().store(30);
    std::vector<Actor*> live;
    for (Actor* actor : harness.ActorsNamed("ball")) {
      if (actor->IsActive()) {
        live.push_back(actor);
      }
    }
    at = Clock::now();
    game->ProcessDeferredRequests();
    for (Actor* actor : live) {
      actor->StepHorizontal(true);
      actor->StepVertical(true);
      actor->FollowMouse(0, 0);
      actor->CheckVisibility();
      actor->StepMoveTo();
      actor->StepAnimation(true, 30);
      actor->RunWaitingActions();
    }
    Clock::time_point next = Clock::now();
    update += next - at;
    at = next;
    for (Actor* actor : live) {
      actor->OnDrawActor();
    }
    next = Clock::now();
    events += next - at;
    at = next;
    game->CollisionPass();
    next = Clock::now();
    collision += next - at;
    at = next;
    game->SavePreviousPositions();
    GetSpriteEngine()->Draw();
    draw += Clock::now() - at;
  }
  figures.tick = Milliseconds(whole) / ticks;
  for (Actor* actor : harness.ActorsNamed("ball")) {
    figures.inPlay += actor->IsActive() ? 1 : 0;
  }
  figures.update = Milliseconds(update) / ticks;
  figures.events = Milliseconds(events) / ticks;
  figures.collision = Milliseconds(collision) / ticks;
  figures.draw = Milliseconds(draw) / ticks;
  return figures;
}

// The world case: actors kept in the game data and brought into play by
// activation regions as the view scrolls across them, each running a timer
// from the moment it is created. Tall regions side by side span the world;
// the view sweeps back and forth over it, so regions keep entering (their
// actors loaded and announced) and leaving (their actors deleted).
constexpr int32_t kWorldActors = 1000;
constexpr int32_t kWorldRegions = 4;
constexpr int32_t kWorldRegionWidth = 120;
constexpr int32_t kWorldScroll = 4;

std::vector<uint8_t> WorldProgram() {
  ResourceStoreBuilder store("VYRI", "2.1.2");
  store.Add(Sprite("rock", 3, {{"rest", 1, {Block(kBall, kBall, 200, 60, 60)}, {}}}, store));
  GameSpec game;
  game.file.version = kVersion;
  game.file.frameRate = 30;
  game.file.timers = {{"blink", 40, 0, -10, 2}};
  game.actors.push_back(ViewActorRecord());
  const int32_t perRegion = kWorldActors / kWorldRegions;
  for (int32_t r = 0; r < kWorldRegions; ++r) {
    RegionSpec region;
    region.x = r * kWorldRegionWidth;
    region.width = kWorldRegionWidth;
    region.height = kHeight;
    for (int32_t i = 0; i < perRegion; ++i) {
      const int32_t index = r * perRegion + i;
      const int32_t x = region.x + (i * 7) % (kWorldRegionWidth - kBall);
      const int32_t y = (i * 13) % (kHeight - kBall);
      game.actors.push_back(SpriteActor("rock", index, x, y, "rest"));
      region.actorNames.push_back("rock." + std::to_string(index));
    }
    game.file.regions.push_back(region);
  }
  EventTableSpec table;
  table.actorName = "rock";
  table.records = {
      When(OnCreate(), CreateTimerAction(kWrittenEventActor, "blink", 40)),
      When(OnTimer("blink"), ChangeTransparencyAction(kWrittenEventActor, 0.25)),
  };
  game.eventTables = {table};
  return GameProgramBytes(std::move(store), game);
}

struct WorldFigures {
  double tick = 0;
  double inPlay = 0;    // on average after each tick
  int32_t entered = 0;  // actors that came into play during the timed ticks
};

WorldFigures MeasureWorld(int ticks) {
  WorldFigures figures;
  GameHarness harness;
  if (!harness.StartError().empty() || !harness.Load(WorldProgram())) {
    std::fprintf(stderr, "the world game did not load: %s\n", SDL_GetError());
    return figures;
  }
  Actor* view = harness.Find("view");
  if (view == nullptr) {
    return figures;
  }
  // Back and forth over the world, the view's left edge from 0 to the
  // world's width less the screen's.
  const int32_t span = kWorldRegions * kWorldRegionWidth - kWidth;
  int32_t x = 0;
  int32_t step = kWorldScroll;
  auto scroll = [&]() {
    x += step;
    if (x >= span || x <= 0) {
      step = -step;
    }
    view->SetPosition(x, 0, false);
  };
  for (int t = 0; t < 10; ++t) {
    scroll();
    harness.Tick();
  }
  Clock::duration whole{};
  uint64_t inPlay = 0;
  uint32_t serialBefore = NextActorSerial();
  for (int t = 0; t < ticks; ++t) {
    scroll();
    const Clock::time_point at = Clock::now();
    harness.Tick();
    whole += Clock::now() - at;
    inPlay += harness.CountNamed("rock");
  }
  figures.tick = Milliseconds(whole) / ticks;
  figures.inPlay = static_cast<double>(inPlay) / ticks;
  figures.entered = static_cast<int32_t>(NextActorSerial() - serialBefore - 1);
  return figures;
}

}  // namespace

int main() {
  InstallScriptBinding();
  const int32_t sizes[] = {250, 1000, 4000};
  const int ticks[] = {200, 200, 60};
  std::vector<Figures> all;
  std::printf("%8s %10s %10s %10s %10s %10s %12s %8s\n", "actors", "tick ms", "update", "events",
              "collision", "draw", "us per actor", "in play");
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const Figures f = Measure(sizes[i], ticks[i], false);
    all.push_back(f);
    std::printf("%8d %10.3f %10.3f %10.3f %10.3f %10.3f %12.3f %8d\n", f.actors, f.tick, f.update,
                f.events, f.collision, f.draw, f.actors > 0 ? 1000.0 * f.tick / f.actors : 0.0,
                f.inPlay);
  }
  if (all[0].tick > 0) {
    std::printf("growth: 250 -> 1000 actors x%.2f (x4 would be linear), 1000 -> 4000 x%.2f\n",
                all[1].tick / all[0].tick, all[2].tick / all[1].tick);
  }
  std::printf("1000 actors: %.2f ms per tick\n", all[1].tick);

  const Figures scripted = Measure(1000, 200, true);
  std::printf(
      "scripted: %d actors, tick %.3f ms, scripts %.3f ms (%.3f us per actor), in play %d\n",
      scripted.actors, scripted.tick, scripted.events,
      scripted.actors > 0 ? 1000.0 * scripted.events / scripted.actors : 0.0, scripted.inPlay);
  std::printf("1000 actors, scripts: %.2f ms per tick\n", scripted.tick);

  const WorldFigures world = MeasureWorld(600);
  std::printf(
      "world: %d actors under %d regions, view scrolling %d px a tick, %.0f in play on "
      "average, %d came into play\n",
      kWorldActors, kWorldRegions, kWorldScroll, world.inPlay, world.entered);
  std::printf("1000 actors, regions: %.2f ms per tick\n", world.tick);
  return 0;
}
