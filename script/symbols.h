// The symbol table: symbols, their name spaces and storage classes, lookup,
// insertion and removal, scopes, the rollback of a failed unit and the
// symbols a unit keeps to restore.
//
// One chained table of 101 buckets holds every name that scripts declare or
// the host registers. Each chain is ordered by scope level, innermost first,
// so a scope's names are found before the outer ones of the same name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/value.h"

// Storage classes.
enum : uint8_t {
  kStorageAuto = 1,
  kStorageStatic = 2,
  kStorageRegister = 4,
  kStorageTypedef = 8,
  kStorageExtern = 16,
  kStorageFileLocal = 0x40,  // added to a static declared at file scope
  kStorageEnumConstant = 0x80,
};

// Name spaces.
enum : uint8_t {
  kNameSpaceCommands = 0,
  kNameSpaceOrdinary = 1,
  kNameSpaceTags = 2,
};

inline constexpr int32_t kSymbolBucketCount = 101;
// The label of engine text (and of the built-ins).
extern const char* const kScriptLabel;  // "::script::"

struct Symbol {
  uint32_t reserved;  // always 0
  // The serial number; 64 bits like the item numbers, so rollback ranges
  // never wrap in a long-running game.
  int64_t id;
  Symbol* next;
  char* name;
  uint8_t storage;
  uint8_t level;  // 1 file scope; 2 and up nested scopes
  uint8_t nameSpace;
  uint8_t defined;  // a body was compiled for this function
  TypeNode* type;   // owned; the single code kTypeUntyped until declared
  Value value;      // slot index in the first word (-1 none), or constant,
                    // enumerator value, host-function handle, command callback
  const char* previousLabel;
  const char* label;
  uint32_t handle;  // its function-value handle, kNoHandle until made
  // The nested level (2 and up) the table counts the symbol under, 0 when
  // uncounted; resortSymbol, which follows every setting of a level, keeps it.
  uint8_t countedLevel;
  // The id the symbol was made with, which a redeclaration never renews.
  int64_t madeId;
  // The symbol in front of it in its chain, null at the head or when it is
  // in no chain: a symbol leaves its chain without a walk of it.
  Symbol* previous;
};

// Host-side callback of a console command.
using CommandCallback = void (*)();

struct SymbolTable {
  Symbol* buckets[kSymbolBucketCount];
  // Set by lookupSymbol when it skipped a file-local static of another file.
  uint8_t foreignStatic;
  int64_t symbolCounter;
  uint8_t currentNameSpace;  // the lexer's, normally 1
  const char* currentLabel;  // label of the current input source
};
SymbolTable& symbolTable();

uint32_t hashName(const char* text, uint32_t n);

Symbol* lookupSymbol(int32_t nameSpace, const char* name);
// The first symbol of that name in its chain, whatever its name space or
// level; null when none.
Symbol* firstSymbolNamed(const char* name);
// Whether another input file declared the name as a file-local static.
bool foreignStaticDeclared(int32_t nameSpace, const char* name);
Symbol* insertSymbol(int32_t nameSpace, const char* name, int32_t typeCode);
void unlinkSymbol(Symbol* symbol);
void removeSymbol(Symbol* symbol);
// An untyped name the lexer entered for a use that declares nothing (a
// member, a label) leaves the table, but only when the unit's text has been
// read: a declarator still being read may hold the same symbol
// (`int f(struct { int f; } *p);`). sweepDroppedSymbols removes those still
// untyped then.
void dropUntypedSymbol(Symbol* symbol);
void sweepDroppedSymbols();
void freeSymbol(Symbol* symbol);
void resortSymbol(Symbol* symbol);
void relabelSymbol(Symbol* symbol);
void resetBuiltin(Symbol* symbol);
// Frees the old list unless it is the same list, or the type that a kept
// symbol had before the unit (freed when the unit succeeds); returns the old
// pointer.
TypeNode* replaceSymbolType(Symbol* symbol, TypeNode* type);
// The node of a symbol's type, at any depth its owned descriptions reach,
// that holds the same description as node (node itself excluded): only an
// owning one when owning is set. Symbols below minLevel, and except, are
// not searched. Null when there is none.
TypeNode* findDescriptionHolder(const TypeNode* node, bool owning, int32_t minLevel,
                                const Symbol* except);
// Both walk each whole chain: a symbol of a lower level in front (the level-0
// symbol of a forward-referenced label) does not hide the ones behind it.
// For a nested level only the chains that hold nested symbols are walked, so
// closing a scope costs nothing per file-scope name.
void removeSymbolsFromLevel(int32_t level);
// Whether a symbol other than except lies at that level or deeper.
bool symbolsFromLevel(int32_t level, const Symbol* except);
// Undoes the symbols made or renewed since the id mark, in the order a walk
// of the whole table meets them; it looks only at those and at the symbols
// in front of them in their chains.
void rollbackSymbols(int64_t mark);
// The symbols every rollback so far has looked at, for tests of its cost.
int64_t rollbackSymbolVisits();
// Calls visit with the name of every symbol made since the id mark (a
// redeclared older symbol is not made anew) whose name no symbol made
// before the mark holds: the names the table did not know at the mark.
// Each name once, whatever its name space.
void forEachNameAddedSince(int64_t mark, void (*visit)(const char* name, void* context),
                           void* context);
// Frees the symbols of those names whose type carries the temporary flag,
// in the order a walk of the whole table would: chain by chain, each from
// its head. Only the named symbols are visited.
void removeTemporariesNamed(const char* const* names, size_t count);
void renumberParameters(int32_t nameSpace, int32_t level, int32_t k);
int64_t nextSymbolId();

// The symbol's data slot, -1 for none.
inline int32_t symbolSlot(const Symbol* symbol) { return symbol->value.i; }
// Whether the symbol's value holds a data slot at all (not a constant, a
// host function, a command callback or an enumerator's value).
bool holdsSlot(const Symbol* symbol);

// The level-1 variable of the ordinary name space that a host binding may
// write: it has a global cell and the type [27, boundType...]. Any other
// symbol of that name (a built-in, constant, enumerator, typedef, tag or
// function) is never returned, whatever its place in the chain.
Symbol* findHostBoundGlobal(const char* name, const TypeNode* boundType);

// Saves what a unit is about to change in a symbol that existed before the
// unit (its id, labels, type, defined flag, value and global cell), once per
// unit, so that rollback can restore it. Called by relabelSymbol; the
// declarations call it before any other change to such a symbol.
void keepSymbolForUnit(Symbol* symbol);
// Restores the kept symbols (rollback) or, when the unit succeeded, frees the
// types they replaced and forgets them (commit).
void restoreKeptSymbols();
void forgetKeptSymbols();
// Whether symbol's original state is kept for the unit.
bool symbolIsKept(const Symbol* symbol);
// How a declaration gives up something a symbol owned (an old data block,
// an old function body): released now, or, when the symbol is kept for the
// unit, only once the unit succeeds, since rollback puts it back.
void retireForUnit(const Symbol* symbol, void (*release)(void* object), void* object);
