#include "engine/game_file.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/actor.h"
#include "engine/actor_names.h"
#include "engine/axis.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/path.h"
#include "engine/regions.h"
#include "engine/script_side.h"
#include "script/driver.h"
#include "utils/format.h"
#include "utils/game_data.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/sized_stream.h"

namespace {

// The smallest record of each counted section, which bounds a count by the
// bytes that are left.
constexpr uint32_t kSmallestLString = 2;
constexpr uint32_t kSmallestActorVariable = kSmallestLString + 1;
constexpr uint32_t kSmallestLegacyActorVariable = kSmallestLString + 8;
constexpr uint32_t kSmallestTimer = kSmallestLString + 16;
constexpr uint32_t kSmallestShortTimer = kSmallestLString + 2;
constexpr uint32_t kKeyRemapBytes = 4;
// A record of another module takes at least a byte.
constexpr uint32_t kSmallestRecord = 1;

constexpr int kWorkingDirectorySize = 256;

void SetStringSwitchesForVersion(uint32_t version) {
  SetLengthPrefixedStrings(version >= kFirstLengthPrefixedVersion);
  SetScrambledStrings(version >= kFirstScrambledVersion);
}

bool ErrorTextSet() { return SDL_GetError()[0] != '\0'; }

// Reads the game file field by field. The first failed read sets SDL's error
// text and makes every later read fail at once, so a damaged file is read no
// further than where it goes wrong and nothing undelivered is used.
class GameFileReader {
public:
  explicit GameFileReader(SDL_RWops* stream) : stream_(stream) {
    if (stream == nullptr) {
      Fail("Game file without a stream");
    }
  }

  bool Failed() const { return failed_; }
  SDL_RWops* Stream() const { return stream_; }

  bool Fail(const char* format, ...) {
    if (!failed_) {
      va_list arguments;
      va_start(arguments, format);
      SetFormattedErrorList(format, arguments);
      va_end(arguments);
      failed_ = true;
    }
    return false;
  }

  bool Bytes(void* out, uint32_t count, const char* what) {
    std::memset(out, 0, count);
    if (failed_) {
      return false;
    }
    if (SDL_RWread(stream_, out, 1, static_cast<int>(count)) != static_cast<int>(count)) {
      return Fail("Game file cut short in the %s", what);
    }
    return true;
  }

  bool U8(uint8_t& out, const char* what) { return Bytes(&out, 1, what); }

  bool U16(uint16_t& out, const char* what) {
    uint8_t bytes[2];
    const bool ok = Bytes(bytes, 2, what);
    out = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return ok;
  }

  bool U32(uint32_t& out, const char* what) {
    uint8_t bytes[4];
    const bool ok = Bytes(bytes, 4, what);
    out = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
          (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return ok;
  }

  bool Skip(uint32_t count, const char* what) {
    uint8_t bytes[16];
    while (count > 0) {
      const uint32_t step = count < sizeof bytes ? count : sizeof bytes;
      if (!Bytes(bytes, step, what)) {
        return false;
      }
      count -= step;
    }
    return true;
  }

  // A name or text in the form the string switches select.
  bool Name(String& out) {
    out.Clear();
    if (failed_) {
      return false;
    }
    if (!ReadGameString(stream_, out)) {
      failed_ = true;  // the string reader has set the error text
      out.Clear();
      return false;
    }
    return true;
  }

  // A string stored with its length whatever the switches say.
  bool LString(String& out) {
    out.Clear();
    if (failed_) {
      return false;
    }
    if (!out.Read(stream_)) {
      failed_ = true;
      out.Clear();
      return false;
    }
    return true;
  }

  // Refuses a count whose smallest records would not fit in what is left,
  // before anything loops over it. A stream that cannot tell what is left
  // is read until its first short read.
  bool Bound(uint32_t count, uint32_t smallest, const char* what) {
    if (failed_) {
      return false;
    }
    const int64_t left = StreamBytesLeft(stream_);
    if (left >= 0 && static_cast<uint64_t>(count) * smallest > static_cast<uint64_t>(left)) {
      return Fail("Game file's %s count %u is beyond its data", what, count);
    }
    return true;
  }

  bool ReadCount16(uint32_t& count, uint32_t smallest, const char* what) {
    uint16_t stored = 0;
    const bool ok = U16(stored, what) && Bound(stored, smallest, what);
    count = ok ? stored : 0;
    return ok;
  }

  bool ReadCount32(uint32_t& count, uint32_t smallest, const char* what) {
    uint32_t stored = 0;
    const bool ok = U32(stored, what) && Bound(stored, smallest, what);
    count = ok ? stored : 0;
    return ok;
  }

  // A section read by another module. Without its reader, only an empty
  // section (a count of 0 in countBytes bytes) can be passed.
  bool Section(bool (*reader)(SDL_RWops*), uint32_t countBytes, const char* what) {
    if (failed_) {
      return false;
    }
    if (reader != nullptr) {
      if (!reader(stream_)) {
        if (!ErrorTextSet()) {
          SDL_SetError("Game file's %s cannot be read", what);
        }
        failed_ = true;
        return false;
      }
      return true;
    }
    uint32_t count = 0;
    if (countBytes == 2) {
      uint16_t stored = 0;
      U16(stored, what);
      count = stored;
    } else {
      U32(count, what);
    }
    if (!failed_ && count != 0) {
      return Fail("This player cannot read the game's %s", what);
    }
    return !failed_;
  }

  // A record reader of another module reported a failure, with or without
  // an error text of its own.
  bool RecordFailed(const char* what) {
    if (!ErrorTextSet()) {
      return Fail("Game file's %s cannot be read", what);
    }
    failed_ = true;
    return false;
  }

private:
  SDL_RWops* stream_;
  bool failed_ = false;
};

// One name index: a count, then each name with its offset from the game
// file's first byte.
template <typename Store>
void ReadIndex(GameFileReader& reader, uint32_t base, const char* what, Store store) {
  const uint32_t smallest = (LengthPrefixedStrings() ? 2u : 1u) + 4u;
  uint32_t count = 0;
  if (!reader.ReadCount32(count, smallest, what)) {
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    String name;
    uint32_t offset = 0;
    if (!reader.Name(name) || !reader.U32(offset, what)) {
      return;
    }
    store(name, base + offset);
  }
}

template <typename V>
void CollectKeys(const HashTable<String, V>& table, GrowArray<String>& out) {
  ConstHashTableIterator<String, V> walk(table);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    out.PushBack(*walk.Key());
  }
}

// The text as it was before the call, put back afterwards when there was
// one: applying the settings reopens the audio device, which clears SDL's
// error text, and only an audio failure is to be forgiven.
void ApplySettingsKeepingErrors(Game& game, int32_t width, int32_t height, int32_t frameRate,
                                const GameSettings& settings) {
  const String before(SDL_GetError());
  game.ApplySettings(width, height, frameRate, settings);
  if (before.Length() > 0) {
    SDL_SetError("%s", before.Text());
  }
}

// The settings part that every layout shares after the screen size.
void ReadSettings(GameFileReader& reader, uint16_t& frameRate, GameSettings& settings) {
  reader.U8(settings.fullScreen, "settings");
  reader.U16(frameRate, "settings");
  reader.U16(settings.audioFrequency, "settings");
  reader.U8(settings.stereo, "settings");
  reader.U16(settings.channels, "settings");
  reader.U8(settings.showMouse, "settings");
}

void ReadAxisGrid(GameFileReader& reader, AxisActor* axis) {
  uint8_t firstFlag = 0;
  uint8_t secondFlag = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  const bool ok = reader.U8(firstFlag, "axis grid") && reader.U8(secondFlag, "axis grid") &&
                  reader.U16(width, "axis grid") && reader.U16(height, "axis grid");
  if (ok && axis != nullptr) {
    axis->SetGrid(firstFlag, secondFlag, width, height);
  }
}

}  // namespace

Symbol* FindGlobalSymbol(const char* name) { return findSymbolByName(name); }

bool IsReservedActorVariable(const char* name) {
  // "diretional_velocity" is the engine's own spelling.
  static const char* const kFixedVariables[] = {
      "x",         "y",         "xprevious", "yprevious",
      "width",     "height",    "r",         "g",
      "b",         "transp",    "pathpos",   "animpos",
      "animindex", "nframes",   "angle",     "diretional_velocity",
      "xvelocity", "yvelocity", "xscreen",   "yscreen",
      "text",      "frame",     "xmouse",    "ymouse",
      "musicvol",
  };
  for (const char* fixed : kFixedVariables) {
    if (std::strcmp(fixed, name) == 0) {
      return true;
    }
  }
  return false;
}

bool Game::LoadGame(SDL_RWops* stream, bool keepGame, uint32_t base) {
  // A file that is refused leaves the loaded game's version, and with it
  // the method of its packed blocks and the form of its strings, as it was.
  const uint32_t previousVersion = dataVersion_;
  const int32_t previousFormat = GameFormatVersion();
  const bool previousLengthPrefixed = LengthPrefixedStrings();
  const bool previousScrambled = ScrambledStrings();
  auto refuse = [&]() {
    dataVersion_ = previousVersion;
    SetGameFormatVersion(previousFormat);
    SetLengthPrefixedStrings(previousLengthPrefixed);
    SetScrambledStrings(previousScrambled);
    return false;
  };

  dataVersion_ = 0;
  SetGameFormatVersion(0);
  GameFileReader reader(stream);
  uint32_t version = 0;
  if (!reader.U32(version, "version")) {
    return refuse();
  }
  SetStringSwitchesForVersion(version);
  if (version > kNewestGameFileVersion) {
    SDL_SetError("Game file version %u is newer than this player reads", version);
    return refuse();
  }
  if (version <= kLastLegacyGameFileVersion) {
    return LoadLegacyGame(stream, keepGame, version);
  }
  uint32_t build = 0;
  if (!reader.U32(build, "build number")) {
    return refuse();
  }
  if (build > kNewestGameFileBuild) {
    SDL_SetError("Game file build 0x%x is newer than this player reads", build);
    return refuse();
  }
  if (!keepGame) {
    ClearGame();
  }
  if (gameDataStream_ != nullptr && gameDataStream_ != stream) {
    ForgetGameDataStream();
  }
  gameDataStream_ = nullptr;
  eventTableIndex_.Clear();
  pathIndex_.Clear();
  scriptIndex_.Clear();
  actorIndex_.Clear();

  ReadIndex(reader, base, "event-table index",
            [this](const String& name, uint32_t at) { eventTableIndex_.Insert(name, at); });
  ReadIndex(reader, base, "path index",
            [this](const String& name, uint32_t at) { pathIndex_.Insert(name, at); });
  ReadIndex(reader, base, "script index",
            [this](const String& name, uint32_t at) { scriptIndex_.Insert(name, at); });
  ReadIndex(reader, base, "actor index", [this](const String& name, uint32_t at) {
    ActorOffsetEntry entry;
    entry.offset = at;
    actorIndex_.Insert(name, entry);
  });

  // From here on lazy loads and packed blocks read by this file's version.
  gameDataStream_ = stream;
  dataVersion_ = version;
  SetGameFormatVersion(static_cast<int32_t>(version));

  const ScriptSide& scripts = ScriptSideEntries();
  if (version >= kFirstUserVariableVersion) {
    reader.Section(scripts.readUserVariables, 2, "user variables");
  }
  if (!reader.Failed() && !LoadRegions(reader.Stream())) {
    reader.RecordFailed("activation regions");
  }
  if (version >= kFirstGlobalCodeVersion) {
    if (!reader.Failed() && scripts.declareActorName != nullptr) {
      GrowArray<String> names;
      CollectKeys(actorIndex_.Walk(), names);
      for (uint32_t i = 0; i < names.Count(); ++i) {
        const String actorName = IndexedActorName(*names.At(i));
        if (FindGlobalSymbol(actorName.Text()) == nullptr) {
          scripts.declareActorName(actorName);
        }
      }
    }
    if (version < kFirstGlobalCodeAfterVariablesVersion) {
      reader.Section(scripts.loadGlobalCodes, 2, "global code");
    }
  }

  uint32_t count = 0;
  if (reader.ReadCount16(count, kSmallestActorVariable, "actor variables")) {
    for (uint32_t i = 0; i < count; ++i) {
      String name;
      uint8_t type = 0;
      if (!reader.LString(name) || !reader.U8(type, "actor variables")) {
        break;
      }
      AddActorVariable(name, type);
    }
  }
  if (version >= kFirstGlobalCodeAfterVariablesVersion) {
    reader.Section(scripts.loadGlobalCodes, 2, "global code");
  }

  const bool fullTimers = version >= kFirstFullTimerVersion;
  const uint32_t smallestTimer = fullTimers ? kSmallestTimer : kSmallestShortTimer;
  if (reader.ReadCount16(count, smallestTimer, "timers")) {
    for (uint32_t i = 0; i < count; ++i) {
      String name;
      if (!reader.LString(name)) {
        break;
      }
      if (fullTimers) {
        uint32_t interval = 0;
        uint32_t minimum = 0;
        uint32_t repeats = 0;
        uint32_t type = 0;
        if (!reader.U32(interval, "timers") || !reader.U32(minimum, "timers") ||
            !reader.U32(repeats, "timers") || !reader.U32(type, "timers")) {
          break;
        }
        AddTimer(name, interval, static_cast<int32_t>(repeats), static_cast<uint8_t>(type & 0xFF),
                 minimum);
      } else {
        uint16_t interval = 0;
        if (!reader.U16(interval, "timers")) {
          break;
        }
        AddTimer(name, interval, kTimerRepeatForever, 2, 0);
      }
    }
  }

  if (version >= kFirstDepthCounterVersion) {
    uint32_t depth = 0;
    if (reader.U32(depth, "depth counter")) {
      ActorDepthCounter() = static_cast<int32_t>(depth);
    }
  }

  uint16_t designWidth = 0;
  uint16_t designHeight = 0;
  reader.U16(designWidth, "design size");
  reader.U16(designHeight, "design size");
  GameSettings settings;
  uint16_t frameRate = 0;
  ReadSettings(reader, frameRate, settings);

  if (version >= kFirstKeyRemapVersion && reader.ReadCount16(count, kKeyRemapBytes, "key remaps")) {
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t from = 0;
      uint16_t to = 0;
      if (!reader.U16(from, "key remaps") || !reader.U16(to, "key remaps")) {
        break;
      }
      SetGameKey(from, to);
    }
  }

  ReadAxisGrid(reader, axis_);
  reader.LString(settings.title);
  reader.LString(settings.caption);
  settings.viewFlag = 0;

  // Settings half read are never applied.
  if (!reader.Failed()) {
    ApplySettingsKeepingErrors(*this, screenWidth_, screenHeight_, frameRate, settings);
  }
  if (reader.Failed() || ErrorTextSet()) {
    ResetGame();
    return false;
  }
  return true;
}

bool Game::LoadLegacyGame(SDL_RWops* stream, bool keepGame, uint32_t version) {
  if (!keepGame) {
    ClearGame();
  }
  // This layout is read at once and keeps no stream; one kept for an earlier
  // game would outlive the indexes that lead into it.
  if (gameDataStream_ != nullptr && gameDataStream_ != stream) {
    ForgetGameDataStream();
  }
  eventTableIndex_.Clear();
  pathIndex_.Clear();
  scriptIndex_.Clear();
  actorIndex_.Clear();
  SetStringSwitchesForVersion(version);

  GameFileReader reader(stream);
  const ScriptSide& scripts = ScriptSideEntries();

  uint32_t count = 0;
  if (reader.ReadCount16(count, kSmallestRecord, "paths")) {
    for (uint32_t i = 0; i < count && !reader.Failed(); ++i) {
      Path* path = new Path(String());
      if (!path->Read(stream)) {
        delete path;
        reader.RecordFailed("paths");
        break;
      }
      const String name = path->GetName();
      // A path already filed under the name stays, since actors may hold it.
      if (paths_.Find(name) == nullptr) {
        FilePath(name, path);
      } else {
        delete path;
      }
    }
  }

  if (reader.ReadCount16(count, kSmallestRecord, "scripts")) {
    if (count != 0 && scripts.readLegacyScript == nullptr) {
      reader.Fail("This player cannot read the game's scripts");
    }
    for (uint32_t i = 0; i < count && !reader.Failed(); ++i) {
      CompiledScript* script = scripts.readLegacyScript(stream, version);
      if (script == nullptr) {
        reader.RecordFailed("scripts");
        break;
      }
      AddCompiledScript(script);
    }
  }

  const bool typedVariables = version >= kFirstTypedActorVariableVersion;
  const uint32_t smallestVariable =
      typedVariables ? kSmallestActorVariable : kSmallestLegacyActorVariable;
  if (reader.ReadCount16(count, smallestVariable, "actor variables")) {
    for (uint32_t i = 0; i < count; ++i) {
      String name;
      uint8_t type = 1;
      if (!reader.LString(name)) {
        break;
      }
      const bool ok =
          typedVariables ? reader.U8(type, "actor variables") : reader.Skip(8, "actor variables");
      if (!ok) {
        break;
      }
      AddActorVariable(name, type);
    }
  }

  reader.Section(&LoadEventTables, 0, "event tables");

  if (reader.ReadCount16(count, kSmallestShortTimer, "timers")) {
    for (uint32_t i = 0; i < count; ++i) {
      String name;
      uint16_t interval = 0;
      if (!reader.LString(name) || !reader.U16(interval, "timers")) {
        break;
      }
      AddTimer(name, interval, kTimerRepeatForever, 2, 0);
    }
  }

  if (reader.ReadCount16(count, kSmallestRecord, "actors")) {
    for (uint32_t i = 0; i < count && !reader.Failed(); ++i) {
      if (Actor::Load(stream, keepGame, version) == nullptr) {
        reader.RecordFailed("actors");
        break;
      }
    }
  }

  uint16_t width = 0;
  uint16_t height = 0;
  if (reader.U16(width, "screen size") && reader.U16(height, "screen size")) {
    SetScreenSize(width, height);
  }
  GameSettings settings;
  uint16_t frameRate = 0;
  ReadSettings(reader, frameRate, settings);
  ReadAxisGrid(reader, axis_);
  if (version >= kFirstTitleVersion) {
    reader.LString(settings.title);
    reader.LString(settings.caption);
  }
  uint8_t reserved = 0;
  reader.U8(reserved, "reserved byte");
  settings.viewFlag = 0;

  if (!reader.Failed()) {
    ApplySettingsKeepingErrors(*this, width, height, frameRate, settings);
  }
  if (reader.Failed() || ErrorTextSet()) {
    ResetGame();
    return false;
  }
  if (scripts.compileScript != nullptr) {
    GrowArray<CompiledScript*> loaded;
    ConstHashTableIterator<String, CompiledScript*> walk(compiledScripts_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      loaded.PushBack(*walk.Value());
    }
    for (uint32_t i = 0; i < loaded.Count(); ++i) {
      scripts.compileScript(*loaded.At(i), false);
    }
  }
  return true;
}

bool Game::LoadGameFile(const String& path, bool keepGame) {
  SDL_ClearError();
  SDL_RWops* stream = OpenFileStream(path.Text(), "rb");
  if (stream == nullptr) {
    return false;
  }
  bool loaded = LoadGame(stream, keepGame, 0);
  const bool readEverything = loaded && !HasEmbeddedGame();
  const int32_t depth = ActorDepthCounter();
  if (readEverything) {
    // Names first: loading files paths and actors while the indexes stay.
    GrowArray<String> names;
    CollectKeys(pathIndex_.Entries(), names);
    for (uint32_t i = 0; i < names.Count(); ++i) {
      if (paths_.Find(*names.At(i)) == nullptr) {
        LoadPath(*names.At(i));
      }
    }
    names.Clear();
    CollectKeys(actorIndex_.Walk(), names);
    for (uint32_t i = 0; i < names.Count(); ++i) {
      GetActor(*names.At(i), false, false, true);
    }
    // Scripts filed by the script index that did not compile as their
    // tables were read get one more try, now that every actor is made.
    const ScriptSide& scripts = ScriptSideEntries();
    if (dataVersion_ > kLastLegacyGameFileVersion && scripts.compileScript != nullptr &&
        scripts.isScriptCompiled != nullptr) {
      names.Clear();
      CollectKeys(scriptIndex_, names);
      for (uint32_t i = 0; i < names.Count(); ++i) {
        CompiledScript* const* script = compiledScripts_.Find(*names.At(i));
        if (script != nullptr && *script != nullptr && !scripts.isScriptCompiled(*script)) {
          scripts.compileScript(*script, true);
        }
      }
    }
  }
  // The stream was opened here and is closed here, whatever happened.
  if (gameDataStream_ == stream) {
    gameDataStream_ = nullptr;
  }
  SDL_RWclose(stream);
  if (readEverything) {
    if (ErrorTextSet()) {
      ResetGame();
      loaded = false;
    }
    ActorDepthCounter() = depth;
  }
  if (loaded) {
    gamePath_ = path;
    char folder[kWorkingDirectorySize];
    if (GetWorkingDirectory(folder, sizeof folder) != nullptr) {
      gameFolder_ = String(folder);
    } else {
      gameFolder_.Clear();
    }
  }
  return loaded;
}

bool Game::AddActorVariable(const String& name, int32_t type) {
  // The name is written into the declaration's text: game data may give
  // only an identifier there, never code of its own.
  if (!IsScriptIdentifier(name.Text()) || IsReservedActorVariable(name.Text())) {
    return false;
  }
  // A name that another symbol holds (a built-in, an engine variable) is
  // not the game's: it is neither declared nor forgotten with the game.
  if (FindGlobalSymbol(name.Text()) != nullptr) {
    return false;
  }
  String declaration;
  switch (type) {
    case 0:
      declaration.Append("long ");
      declaration.Append(name);
      declaration.Append(" = 0;");
      break;
    case 1:
      declaration.Append("double ");
      declaration.Append(name);
      declaration.Append(" = 0.0;");
      break;
    case 2:
      declaration.Append("char ");
      declaration.Append(name);
      declaration.Append("[MAX_SCRIPTTEXT]; ");
      declaration.Append(name);
      declaration.Append("[0] = 0;");
      break;
    default: return false;
  }
  if (ScriptSideEntries().runScriptDeclaration != nullptr) {
    ScriptSideEntries().runScriptDeclaration(declaration);
  }
  userVariableTypes_.Insert(name, type);
  return true;
}
