// Hostile user-variable records: the count against the bytes that are
// there, name lengths past the record, names with NULs, repeats, head-field
// names, names that are no identifiers and any kind byte. Each input is a
// record as it is or changes to one the writer built. A record that reads
// rebuilds the actor type around live actors; the interpreter's size of the
// type and the offset of each user member must then agree with the blocks
// the engine gives every actor, and writing a whole block must stay inside
// it. Afterwards the game's user variables are forgotten again.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "binding/actor_variables.h"
#include "binding/engine_api.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/actor_vars.h"
#include "fuzz/fuzz_game.h"
#include "script/driver.h"
#include "tools/byte_writer.h"
#include "tools/game_file_writer.h"

namespace {

// Members checked against the interpreter's layout per input; each check is
// a compile.
constexpr uint32_t kCheckedMembers = 8;

std::vector<UserVariableSpec> BuiltVariables(uint8_t choice) {
  std::vector<UserVariableSpec> variables = {
      {"lives", 0}, {"speed", 1}, {"tag", 2}, {"count", 0}, {"x", 0}, {"ratio", 1}, {"name2", 2},
  };
  variables.resize(1 + choice % variables.size());
  return variables;
}

[[noreturn]] void Fault(const char* what, const char* name, long got, long wanted) {
  std::fprintf(stderr, "%s %s: %ld, not %ld\n", what, name, got, wanted);
  std::abort();
}

std::vector<Actor*>& Actors() {
  static std::vector<Actor*> actors;
  return actors;
}

void Start() {
  static const bool started = [] {
    InstallScriptBinding();
    StartFuzzGame();
    RegisterEngineApi();
    for (const char* name : {"alpha", "beta"}) {
      Actor* actor = NewRecordActor(String(name), nullptr, false, 2, 20, 20);
      actor->Activate();
      Actors().push_back(actor);
    }
    return true;
  }();
  (void)started;
}

long ScriptInt(const std::string& expression) {
  ClearScriptError();
  runScriptText(("conditionalResult = " + expression + ";").c_str());
  return ScriptEngineVariables()->conditionalResult;
}

// names: the names the record was built with; a changed record may hold
// others, which are then not found.
void CheckLayout(const std::vector<std::string>& names) {
  const size_t size = GetActorVarsSize();
  const long typeSize = ScriptInt("sizeof(Actor)");
  if (GetScriptError().Length() == 0 && typeSize != static_cast<long>(size)) {
    Fault("sizeof", "Actor", typeSize, static_cast<long>(size));
  }
  const GrowArray<UserVariableSlot>& slots = UserVariableSlots();
  for (uint32_t i = 0; i < slots.Count(); ++i) {
    const UserVariableSlot& slot = *slots.At(i);
    if (slot.offset < 496 || slot.offset + slot.size > size) {
      Fault("slot beyond the block at", "offset", slot.offset, static_cast<long>(size));
    }
  }
  for (Actor* actor : Actors()) {
    // The whole block is the actor's own.
    std::memset(actor->Vars(), 0, size);
    std::memset(actor->PreviousVars(), 0, size);
  }
  uint32_t checked = 0;
  for (const std::string& name : names) {
    const int32_t offset = UserVariableOffset(name.c_str());
    if (offset < 0 || !IsScriptIdentifier(name.c_str()) || ++checked > kCheckedMembers) {
      continue;
    }
    const long member = ScriptInt("(char *)&collide." + name + " - (char *)&collide");
    if (GetScriptError().Length() == 0 && member != offset) {
      Fault("offset of", name.c_str(), member, offset);
    }
  }
  ClearScriptError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  Start();
  const uint8_t mode = data[0];
  std::vector<uint8_t> bytes;
  std::vector<std::string> names;
  if ((mode & 1) != 0) {
    static std::map<uint8_t, std::vector<uint8_t>> built;
    const uint8_t choice = static_cast<uint8_t>((mode >> 1) % 7);
    std::vector<uint8_t>& record = built[choice];
    if (record.empty()) {
      ByteWriter writer;
      WriteUserVariables(writer, BuiltVariables(choice));
      record = writer.Bytes();
    }
    bytes = ChangedRecord(record, data + 1, size - 1);
    for (const UserVariableSpec& variable : BuiltVariables(choice)) {
      names.push_back(variable.name);
    }
  } else {
    bytes.assign(data + 1, data + size);
  }
  StreamHandle stream = (mode & 0x80) != 0 ? OpenUnseekableStream(bytes) : OpenMemoryStream(bytes);
  SDL_ClearError();
  if (ReadUserVariables(stream.get())) {
    CheckLayout(names);
  }
  ResetUserVariables();
  if (GetActorVarsSize() != 496) {
    Fault("size after the reset", "Actor", static_cast<long>(GetActorVarsSize()), 496);
  }
  SDL_ClearError();
  return 0;
}
