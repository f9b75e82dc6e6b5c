// Event tables, records and actors for the tests of events, the executor,
// the actions, the physical response and the timers: tables written by the
// game-data writer and read by the loader, real actors of rectangles that
// collide by their bounds, and a stand-in for the script side whose scripts
// record that they ran.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/events.h"
#include "engine/executor.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "engine/registries.h"
#include "engine/script_side.h"
#include "sprite/nodes.h"
#include "tests/engine/game_fixture.h"
#include "tools/byte_writer.h"
#include "tools/event_table_writer.h"
#include "utils/game_data.h"
#include "utils/string.h"

// The script side as tests see it: every script a table names is "compiled"
// when the table is read, and running one writes "name@event" (and
// "/collide" when there is a collide actor) to the log.
class ScriptRecorder {
public:
  static ScriptRecorder*& Current() {
    static ScriptRecorder* current = nullptr;
    return current;
  }

  void Install() {
    Current() = this;
    ScriptSideEntries().compiledScriptName = [](const CompiledScript* script) -> const String& {
      return *reinterpret_cast<const String*>(script);
    };
    ScriptSideEntries().compileScriptOnDemand = [](const String& name) {
      Current()->Add(name.Text());
    };
    ScriptSideEntries().runCompiledScript = [](CompiledScript* script, Actor* event,
                                               Actor* collide) {
      return Current()->Run(reinterpret_cast<const String*>(script)->Text(), event, collide);
    };
    ScriptSideEntries().conditionResult = []() { return Current()->lastCondition != 0; };
  }

  void Add(const std::string& name) {
    names_.emplace_back(name.c_str());
    Game::Instance()->AddCompiledScript(reinterpret_cast<CompiledScript*>(&names_.back()));
  }

  int Run(const std::string& name, Actor* event, Actor* collide) {
    std::string line = name + "@" + (event != nullptr ? event->GetCloneName().Text() : "none");
    if (collide != nullptr) {
      line += std::string("/") + collide->GetCloneName().Text();
    }
    log.push_back(line);
    auto result = conditions.find(name);
    if (result != conditions.end()) {
      lastCondition = result->second;
    }
    if (onRun) {
      onRun(name, event, collide);
    }
    return runs;
  }

  std::vector<std::string> log;
  // The result a condition script of that name reports.
  std::map<std::string, int> conditions;
  int lastCondition = 0;
  // What Run returns: 1 when the script ran.
  int runs = 1;
  std::function<void(const std::string& name, Actor* event, Actor* collide)> onRun;

private:
  std::deque<String> names_;
};

// The string forms and packed-block method of a format version.
inline void UseFormatVersion(uint32_t version) {
  SetGameFormatVersion(static_cast<int32_t>(version));
  SetLengthPrefixedStrings(version >= kFirstLengthPrefixedVersion);
  SetScrambledStrings(version >= kFirstScrambledVersion);
}

// A record that runs the script of that name when the event comes.
inline ActionRecordSpec Runs(EventPartSpec event, const std::string& script) {
  return When(std::move(event), ScriptEditorAction(script));
}

class EventFixture : public GameFixture {
public:
  // Runs body as a script of a record of the event actor's table runs, with
  // the event context of that record.
  static void InActionOf(ScriptRecorder& scripts, Actor* event, Actor* collide,
                         std::function<void()> body);

protected:
  void SetUp() override {
    GameFixture::SetUp();
    // Clone indexes start again for every test.
    CloneCounters().Clear();
    scripts_.Install();
    UseFormatVersion(14);
  }

  void TearDown() override {
    for (const ActorRef& ref : made_) {
      if (game_->IsLive(ref)) {
        delete ref.actor;
      }
    }
    made_.clear();
    // Actors the actions made go too.
    for (bool more = true; more;) {
      more = false;
      HashTableIterator<String, LinkedList<Actor*>> names(ActorsByName());
      names.Begin();
      if (!names.Done() && !names.Value()->IsEmpty()) {
        delete *names.Value()->Front();
        more = true;
      }
    }
    DeleteUnusedEventTables();
    ClearContactSet();
    ScriptRecorder::Current() = nullptr;
    GameFixture::TearDown();
    UseFormatVersion(0);
  }

  // Reads the table as the game data would store it; null when it fails.
  EventTable* LoadTable(const std::string& actorName, std::vector<ActionRecordSpec> records,
                        uint32_t version = 14) {
    EventTableSpec spec;
    spec.actorName = actorName;
    spec.records = std::move(records);
    UseFormatVersion(version);
    const std::vector<uint8_t> bytes = EventTableBytes(spec, version);
    StreamHandle stream = OpenMemoryStream(bytes);
    EventTable* table = new EventTable();
    if (!LoadEventTable(table, stream.get())) {
      ADD_FAILURE() << SDL_GetError();
      table->Unregister();
      return nullptr;
    }
    return table;
  }

  // An area actor of w x h at (x, y) that collides by its rectangle, with
  // the table of its name when there is one, in play unless asked.
  Actor* MakeArea(const std::string& name, int32_t x, int32_t y, int32_t w = 10, int32_t h = 10,
                  bool active = true) {
    Actor* actor = new Actor(String(name.c_str()), nullptr, kAreaActor, w, h, false, nullptr);
    made_.push_back(RefTo(actor));
    if (AreaNode* area = actor->GetAreaNode()) {
      area->Resize(w, h);
      area->SetRectangleCollision(true);
    }
    actor->SetPosition(x, y, false);
    GetEventTable(actor);
    if (active) {
      actor->Activate();
    }
    UpdateScene();
    return actor;
  }

  void Tick() { Dispatch(UserEvent(kFrameTickEvent)); }

  void InAction(Actor* event, Actor* collide, std::function<void()> body) {
    InActionOf(scripts_, event, collide, std::move(body));
  }

  ScriptRecorder scripts_;
  std::vector<ActorRef> made_;
};

inline void EventFixture::InActionOf(ScriptRecorder& scripts, Actor* event, Actor* collide,
                                     std::function<void()> body) {
  scripts.Add("in action");
  auto saved = scripts.onRun;
  scripts.onRun = [&](const std::string&, Actor*, Actor*) { body(); };
  ActionRecord record;
  const ActionRecordImage image = ActionRecordBytes(ScriptEditorAction("in action"));
  std::memcpy(record.Image(), image.data(), image.size());
  const size_t before = scripts.log.size();
  ExecuteAction(event->GetEventTable(), &record, event, collide, false, false);
  scripts.onRun = saved;
  // The stand-in's own line goes; what the body ran stays.
  if (scripts.log.size() > before) {
    scripts.log.erase(scripts.log.begin() + static_cast<std::ptrdiff_t>(before));
  }
}
