// The names by which a script's text reaches actors: the name of every
// registered actor and the actor name of every entry of the game's actor
// index. A game compiles a script for each of thousands of actors while
// their names keep arriving, so the names are kept where one walk of a text
// finds those it holds, instead of each name being sought in each text.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/game_file.h"
#include "utils/containers.h"
#include "utils/string.h"

// The game's actor index: clone name to where the actor's record lies. Its
// keys and walk order are the game's; every change of its keys passes here,
// so that the names it gives are found in texts. One game's index exists at
// a time.
class ActorIndexTable {
public:
  using Entries = HashTable<String, ActorOffsetEntry>;

  ActorIndexTable() = default;
  ~ActorIndexTable();
  ActorIndexTable(const ActorIndexTable&) = delete;
  ActorIndexTable& operator=(const ActorIndexTable&) = delete;

  // As HashTable::Insert.
  int Insert(const String& cloneName, const ActorOffsetEntry& entry);
  void Clear();
  ActorOffsetEntry* Find(const String& cloneName) { return entries_.Find(cloneName); }
  const ActorOffsetEntry* Find(const String& cloneName) const { return entries_.Find(cloneName); }
  uint32_t Count() const { return entries_.Count(); }
  bool IsEmpty() const { return entries_.IsEmpty(); }

  // The entries, to walk.
  const Entries& Walk() const { return entries_; }
  // Every entry's value in walk order; the keys stay.
  template <typename Visit>
  void ForEachValue(Visit visit) {
    HashTableIterator<String, ActorOffsetEntry> walk(entries_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      visit(*walk.Value());
    }
  }

private:
  Entries entries_;
  uint32_t bucketCount_ = 0;
};

// The actor name an index entry gives: its clone name up to the first '.',
// the whole of it without one, nothing when it begins with '.'.
String IndexedActorName(const String& cloneName);

// Kept by the registration of actors (Game::RegisterActor and its
// counterparts): a name has been filed in ActorsByName, or its list there
// has gone.
void NoteActorNameFiled(const String& name);
void NoteActorNameEmptied(const String& name);

// The actor names of the game that occur in the text as a substring (as
// String::Find finds them), each once: first those of registered actors in
// the registry's walk order, then those only the actor index gives in the
// index's walk order of their first entries. Empty names are never found.
// The names stay valid until the next name is filed or dropped.
void FindActorNamesInText(const String& text, std::vector<const String*>& out);

// The work of every FindActorNamesInText so far: bytes of text read, links
// followed and names looked at.
uint64_t ActorNameSearchSteps();
