#include "binding/global_code.h"

#include <vector>

#include "binding/actor_variables.h"
#include "binding/engine_api.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/program_file.h"
#include "script/driver.h"
#include "utils/sized_stream.h"

namespace {

const char* const kImpactHeader = "This modification can cause error on:\n\n";

String& MessageText() {
  static String message;
  return message;
}

// A piece fails only on an error; a warning alone lets it in.
bool CompileFailed() { return GetScriptError().Find("Error:") != String::npos; }

void Compile(const String& text) {
  ClearScriptError();
  runScriptText(text.Text());
}

void InsertName(const char* name, void* names) {
  static_cast<HashTable<String, char>*>(names)->Insert(String(name), 1);
}

// Every name of every chain of the interpreter's symbol table, whatever its
// name space.
void CollectSymbolNames(HashTable<String, char>& out) { forEachSymbolName(InsertName, &out); }

void ForgetNames(const HashTable<String, char>& names) {
  ConstHashTableIterator<String, char> walk(names);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    ForgetScriptName(walk.Key()->Text());
  }
}

// The names of every piece but the named one, taken before any of them is
// compiled again.
GrowArray<String> OtherCodeNames(const String& name) {
  GrowArray<String> names;
  HashTableIterator<String, GlobalCodeRecord*> walk(GlobalCodes());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    if (walk.Key()->Differs(name)) {
      names.PushBack(*walk.Key());
    }
  }
  return names;
}

// Forgets every piece but the named one and compiles it again, so that the
// pieces hold their names once more after a refused change took some.
void RecompileOtherCodes(const String& name) {
  const GrowArray<String> names = OtherCodeNames(name);
  for (uint32_t i = 0; i < names.Count(); ++i) {
    GlobalCodeManager::ForgetCode(*names.At(i));
    GlobalCodeManager::RecompileCode(*names.At(i));
  }
}

// The lines of every script action of the game that no longer compiles.
String BrokenScriptActions() {
  String lines;
  HashTableIterator<String, EventTable*> walk(GetEventTableRegistry());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    const String table = ListActionsUsingScript(*walk.Value());
    if (table.Length() > 0) {
      lines.Append(table);
      lines.Append("\n");
    }
  }
  return lines;
}

void DeleteRecord(const String& name) {
  GlobalCodeRecord** record = GlobalCodes().Find(name);
  if (record != nullptr) {
    delete *record;
    GlobalCodes().Remove(name);
  }
}

// One game string of the record; a string cut short by the end of the data
// fails the record.
bool ReadCodeString(SDL_RWops* stream, String& out) {
  if (!ReadGameString(stream, out)) {
    SDL_SetError("Game file's global code cut short");
    out.Clear();
    return false;
  }
  return true;
}

// A piece of the game data. A name that repeats in the data keeps its first
// piece: taking a later one as a change of it would compile every script of
// the game again, perhaps while one of them runs.
void ApplyLoadedCode(const String& name, const String& text) {
  if (GlobalCodes().Find(name) == nullptr) {
    GlobalCodeManager().Apply(text, name, false);
  }
}

}  // namespace

HashTable<String, GlobalCodeRecord*>& GlobalCodes() {
  static HashTable<String, GlobalCodeRecord*> codes;
  return codes;
}

LinkedList<PendingGlobalCode>& PendingGlobalCodes() {
  static LinkedList<PendingGlobalCode> pending;
  return pending;
}

const String& GlobalCodeMessage() { return MessageText(); }

// ---------------------------------------------------------------------------
// GlobalCodeManager

void GlobalCodeManager::TakeSnapshot(bool names) {
  snapshotMark_ = nextSymbolId();
  snapshot_.Clear();
  fullSnapshot_ = names;
  if (names) {
    CollectSymbolNames(snapshot_);
  }
}

void GlobalCodeManager::CollectNewSymbols(HashTable<String, char>& out) const {
  if (!fullSnapshot_) {
    forEachNameAddedSince(snapshotMark_, InsertName, &out);
    return;
  }
  HashTable<String, char> now;
  CollectSymbolNames(now);
  HashTableIterator<String, char> walk(now);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    if (snapshot_.Find(*walk.Key()) == nullptr) {
      out.Insert(*walk.Key(), 1);
    }
  }
}

void GlobalCodeManager::UndoNewSymbols() {
  HashTable<String, char> added;
  CollectNewSymbols(added);
  ForgetNames(added);
}

bool GlobalCodeManager::ReportConflicts(const String& name) {
  HashTable<String, char> added;
  CollectNewSymbols(added);
  bool wrote = false;
  HashTableIterator<String, GlobalCodeRecord*> code(GlobalCodes());
  for (code.Begin(); !code.Done(); code.Next()) {
    if (code.Key()->Equals(name)) {
      continue;
    }
    ConstHashTableIterator<String, char> symbol((*code.Value())->Symbols());
    for (symbol.Begin(); !symbol.Done(); symbol.Next()) {
      if (added.Find(*symbol.Key()) != nullptr) {
        String& message = MessageText();
        message.Append("'");
        message.Append(*symbol.Key());
        message.Append("' already defined in '");
        message.Append(*code.Key());
        message.Append("'\n");
        wrote = true;
      }
    }
  }
  return wrote;
}

void GlobalCodeManager::Commit(const String& text, const String& name) {
  DeleteRecord(name);
  HashTable<String, char> added;
  CollectNewSymbols(added);
  GlobalCodes().Insert(name, new GlobalCodeRecord(text, added));
}

void GlobalCodeManager::ForgetCode(const String& name) {
  GlobalCodeRecord* const* record = GlobalCodes().Find(name);
  if (record != nullptr) {
    ForgetNames((*record)->Symbols());
  }
}

void GlobalCodeManager::RecompileCode(const String& name) {
  GlobalCodeRecord* const* record = GlobalCodes().Find(name);
  if (record != nullptr) {
    runScriptText((*record)->Text().Text());
  }
}

void GlobalCodeManager::Restore(const String& name, bool otherCodesToo) {
  UndoNewSymbols();
  RecompileCode(name);
  if (otherCodesToo) {
    RecompileOtherCodes(name);
  }
}

bool GlobalCodeManager::Apply(const String& text, const String& name, bool check) {
  if (GlobalCodes().Find(name) != nullptr) {
    return ApplyChange(text, name);
  }
  // A new piece's names are told from the compile's alone, so no copy of
  // every name is needed: the table's own record of what the compile made
  // answers.
  TakeSnapshot(false);
  Compile(text);
  if (CompileFailed()) {
    MessageText() = GetScriptError();
    return false;
  }
  if (check) {
    MessageText().Clear();
    if (ReportConflicts(name)) {
      // The piece is not on file, so only the others are compiled again.
      Restore(name, true);
      return false;
    }
  }
  Commit(text, name);
  return true;
}

bool GlobalCodeManager::ApplyChange(const String& text, const String& name) {
  // The other pieces are forgotten and compiled again below, which makes
  // their symbols anew: only the names themselves tell what is new.
  ForgetCode(name);
  TakeSnapshot(true);
  Compile(text);
  MessageText() = GetScriptError();
  if (CompileFailed()) {
    Restore(name, false);
    return false;
  }
  MessageText().Clear();
  if (ReportConflicts(name)) {
    Restore(name, true);
    return false;
  }

  // Every script of the game must still compile against the new text.
  const String brokenActions = BrokenScriptActions();
  if (brokenActions.Length() > 0) {
    MessageText() = String(kImpactHeader).Concat(brokenActions);
    Restore(name, false);
    // The scripts are compiled once more, against the restored code.
    BrokenScriptActions();
    return false;
  }

  // And so must every other piece.
  String brokenCodes;
  const GrowArray<String> others = OtherCodeNames(name);
  for (uint32_t i = 0; i < others.Count(); ++i) {
    const String& other = *others.At(i);
    ForgetCode(other);
    ClearScriptError();
    RecompileCode(other);
    if (CompileFailed()) {
      brokenCodes.Append(other);
      brokenCodes.Append("\n");
    }
  }
  if (brokenCodes.Length() > 0) {
    MessageText() = String(kImpactHeader).Concat(brokenCodes);
    Restore(name, true);
    return false;
  }
  Commit(text, name);
  return true;
}

// ---------------------------------------------------------------------------
// Loading

void ForgetAllGlobalCodes() {
  HashTableIterator<String, GlobalCodeRecord*> walk(GlobalCodes());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    ForgetNames((*walk.Value())->Symbols());
    delete *walk.Value();
  }
  GlobalCodes().Clear();
}

void DropGlobalCodes() {
  ForgetAllGlobalCodes();
  PendingGlobalCodes().Clear();
}

bool LoadGlobalCodes(SDL_RWops* stream) {
  DropGlobalCodes();
  if (stream == nullptr) {
    SDL_SetError("Game file's global code has no data");
    return false;
  }
  const Game* game = Game::Existing();
  const bool queue = game != nullptr && game->HasEmbeddedGame();

  uint16_t count = 0;
  {
    ProgramStreamScope lock;
    uint8_t bytes[2];
    if (SDL_RWread(stream, bytes, 1, 2) != 2) {
      SDL_SetError("Game file's global code count cut short");
      return false;
    }
    count = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    // Each piece is two strings, each at least its length or its NUL.
    const int64_t smallestPiece = LengthPrefixedStrings() ? 4 : 2;
    const int64_t left = StreamBytesLeft(stream);
    if (left >= 0 && count * smallestPiece > left) {
      SDL_SetError("Game file's global code count %u is beyond its data", count);
      return false;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    String name;
    String text;
    {
      ProgramStreamScope lock;
      if (!ReadCodeString(stream, name) || !ReadCodeString(stream, text)) {
        return false;
      }
    }
    if (queue) {
      PendingGlobalCodes().PushBack(PendingGlobalCode(name, text));
    } else {
      ApplyLoadedCode(name, text);
    }
  }
  return true;
}

void CompilePendingGlobalCodes() {
  if (PendingGlobalCodes().IsEmpty()) {
    return;
  }
  // The queue is emptied before the first code compiles: an initialiser
  // may load an actor whose script needs a code still queued, and a compile
  // of the queue from inside this one would forget the codes this one has
  // applied and free the one it is compiling. That script stays
  // uncompiled, as one would whose code is missing.
  std::vector<PendingGlobalCode> pending;
  LinkedListIterator<PendingGlobalCode> walk(PendingGlobalCodes());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    pending.push_back(*walk.Current());
  }
  PendingGlobalCodes().Clear();
  ForgetAllGlobalCodes();
  for (const PendingGlobalCode& code : pending) {
    ApplyLoadedCode(code.Name(), code.Text());
  }
}
