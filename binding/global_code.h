// The global code of a game: named pieces of C text (functions, variables,
// types) that every script of the game can use. Each piece is compiled into
// the interpreter, with the global names its compile added remembered, and
// pieces are kept from stepping on each other: a piece that fails, that
// defines names another piece holds, or whose change breaks scripts or other
// pieces already compiled, is taken back and the earlier state restored.
//
// A game appended to the player queues its pieces and compiles them only
// when a script first fails to compile on its own.
#pragma once

#include <SDL.h>

#include "utils/containers.h"
#include "utils/string.h"

// One piece that is in: its text and the global names its compile added.
class GlobalCodeRecord {
public:
  GlobalCodeRecord() = default;
  GlobalCodeRecord(const String& text, const HashTable<String, char>& symbols)
      : text_(text), symbols_(symbols) {}
  virtual ~GlobalCodeRecord() = default;

  const String& Text() const { return text_; }
  const HashTable<String, char>& Symbols() const { return symbols_; }

private:
  String text_;
  HashTable<String, char> symbols_;
};

// A piece read from an appended game and not compiled yet.
class PendingGlobalCode {
public:
  PendingGlobalCode() = default;
  PendingGlobalCode(const String& name, const String& text) : name_(name), text_(text) {}
  virtual ~PendingGlobalCode() = default;

  const String& Name() const { return name_; }
  const String& Text() const { return text_; }

private:
  String name_;
  String text_;
};

// Made for one operation: it marks the interpreter's symbols before a
// compile, so that the names the compile added can be told apart from the
// names the interpreter knew.
class GlobalCodeManager {
public:
  GlobalCodeManager() = default;
  virtual ~GlobalCodeManager() = default;
  GlobalCodeManager(const GlobalCodeManager&) = delete;
  GlobalCodeManager& operator=(const GlobalCodeManager&) = delete;

  // Compiles a new piece, or a changed text of a piece that is in. True when
  // the piece is in; false when it was refused (GlobalCodeMessage says why),
  // with the interpreter's names as they were. check asks new pieces to be
  // refused when they define a name another piece holds; a changed piece is
  // always checked, against the other pieces and every script of the game.
  bool Apply(const String& text, const String& name, bool check);

  // Removes the names of the piece from the interpreter; the piece stays on
  // file.
  static void ForgetCode(const String& name);
  // Compiles the piece's stored text again.
  static void RecompileCode(const String& name);

  // Files the piece with the names its compile added.
  void Commit(const String& text, const String& name);
  // Removes every name the interpreter learned since the snapshot.
  void UndoNewSymbols();
  // Appends a line to the message for each added name that another piece
  // holds; true when it wrote any.
  bool ReportConflicts(const String& name);

private:
  void TakeSnapshot(bool names);
  // The interpreter's names that the snapshot does not hold.
  void CollectNewSymbols(HashTable<String, char>& out) const;
  bool ApplyChange(const String& text, const String& name);
  // Takes the failed attempt back: its names, the old text of the piece and,
  // when asked, every other piece compiled again.
  void Restore(const String& name, bool otherCodesToo);

  // The symbol id at the snapshot: symbols made from it on are the
  // compile's. A change of a piece also keeps every name (fullSnapshot_).
  int64_t snapshotMark_ = 0;
  bool fullSnapshot_ = false;
  HashTable<String, char> snapshot_;
};

// The game-file record: u16 count, then each piece's name and text as game
// strings. In an appended game the pieces are queued, otherwise each is
// applied without the conflict check; of a name that repeats, the first
// piece that compiles stays. False, with SDL's error text, when the
// record is cut short or its count cannot fit in what is left.
bool LoadGlobalCodes(SDL_RWops* stream);
// Applies the queued pieces in order, after forgetting every piece, then
// empties the queue; nothing when none waits.
void CompilePendingGlobalCodes();
// Forgets the names of every piece and empties the file of pieces.
void ForgetAllGlobalCodes();
// The game the pieces came with is gone: forgets every piece and drops the
// queue too, so that no later game compiles this one's pieces.
void DropGlobalCodes();

// The pieces that are in, the queue, and the text of the last refusal
// (compile messages, conflict lines or the list of what a change would
// break).
HashTable<String, GlobalCodeRecord*>& GlobalCodes();
LinkedList<PendingGlobalCode>& PendingGlobalCodes();
const String& GlobalCodeMessage();
