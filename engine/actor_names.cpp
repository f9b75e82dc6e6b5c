#include "engine/actor_names.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "engine/registries.h"
#include "utils/word_finder.h"

namespace {

// A key's place in a table's walk: its bucket, then its place in the chain,
// where the smaller stamp walks first. A new key goes to the head of its
// chain, so it takes a stamp below every other; a growth re-files the whole
// table, and every place is then taken again from one walk of it.
struct WalkPlace {
  uint32_t bucket = 0;
  int64_t stamp = 0;

  bool operator<(const WalkPlace& other) const {
    return std::tie(bucket, stamp) < std::tie(other.bucket, other.stamp);
  }
};

uint32_t BucketOf(const String& key, uint32_t bucketCount) { return HashKey(key) % bucketCount; }

// One name as the registry or the index holds it (the whole key, every
// byte), found in texts by its C text, as String::Find finds it.
struct NameRecord {
  String name;
  bool registered = false;
  WalkPlace registryPlace;
  // Entries of the actor index that give the name, and the place of the
  // first of them in the index's walk.
  uint32_t indexEntries = 0;
  WalkPlace indexPlace;

  bool Live() const { return registered || indexEntries > 0; }
};

struct ActorNames {
  std::vector<NameRecord> records;
  std::unordered_map<std::string, uint32_t> byName;
  WordFinder finder;
  // Names whose C text is empty (a NUL first): String::Find finds them in
  // every text that has any length.
  std::vector<uint32_t> foundEverywhere;
  uint32_t live = 0;

  // The registry's bucket count when its places were last taken, and the
  // stamp of its newest head.
  uint32_t registryBuckets = 0;
  int64_t registryHead = 0;
  // Records that the index gives, and the stamp of its newest head.
  std::vector<uint32_t> indexed;
  int64_t indexHead = 0;

  uint64_t steps = 0;
  std::vector<uint32_t> found;
};

// Made once and never destroyed: actors may be unregistered by the exit
// handlers of other statics.
ActorNames& Names() {
  static ActorNames* names = new ActorNames();
  return *names;
}

std::string KeyOf(const String& name) {
  return std::string(name.Text(), static_cast<size_t>(name.Length()));
}

// A name's C text: its bytes up to the first NUL.
std::string_view NeedleOf(const String& name) { return std::string_view(name.Text()); }

void FileInFinder(ActorNames& names, uint32_t id) {
  const std::string_view needle = NeedleOf(names.records[id].name);
  if (needle.empty()) {
    names.foundEverywhere.push_back(id);
  } else {
    names.finder.Add(needle, id);
  }
}

// The record of a name that is not empty, made when missing.
NameRecord& RecordOf(const String& name) {
  ActorNames& names = Names();
  auto [at, made] =
      names.byName.try_emplace(KeyOf(name), static_cast<uint32_t>(names.records.size()));
  if (made) {
    names.records.emplace_back();
    names.records.back().name = name;
    FileInFinder(names, at->second);
  }
  return names.records[at->second];
}

NameRecord* FindRecord(const String& name) {
  ActorNames& names = Names();
  const auto at = names.byName.find(KeyOf(name));
  return at != names.byName.end() ? &names.records[at->second] : nullptr;
}

// Drops the names neither the registry nor the index holds any more, once
// they outnumber the rest: the finder cannot forget a word, so it is made
// again from the live names.
void DropDeadNamesWhenMany() {
  ActorNames& names = Names();
  const size_t dead = names.records.size() - names.live;
  if (dead <= names.live + 64) {
    return;
  }
  std::vector<NameRecord> kept;
  kept.reserve(names.live);
  for (NameRecord& record : names.records) {
    if (record.Live()) {
      kept.push_back(std::move(record));
    }
  }
  names.records = std::move(kept);
  names.byName.clear();
  names.finder.Clear();
  names.foundEverywhere.clear();
  names.indexed.clear();
  for (uint32_t id = 0; id < names.records.size(); ++id) {
    names.byName.emplace(KeyOf(names.records[id].name), id);
    FileInFinder(names, id);
    if (names.records[id].indexEntries > 0) {
      names.indexed.push_back(id);
    }
  }
}

// Takes every registered name's place from one walk of the registry.
void TakeRegistryPlaces() {
  ActorNames& names = Names();
  const HashTable<String, LinkedList<Actor*>>& registry = ActorsByName();
  names.registryBuckets = registry.BucketCount();
  names.registryHead = 0;
  int64_t stamp = 0;
  ConstHashTableIterator<String, LinkedList<Actor*>> walk(registry);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    const String& name = *walk.Key();
    if (name.Length() == 0) {
      continue;
    }
    NameRecord& record = RecordOf(name);
    if (!record.registered) {
      record.registered = true;
      names.live += record.indexEntries > 0 ? 0 : 1;
    }
    record.registryPlace = {BucketOf(name, names.registryBuckets), stamp++};
  }
}

// Takes the place of every name the index gives from one walk of it: the
// first entry of each name walks first.
void TakeIndexPlaces(const ActorIndexTable::Entries& entries) {
  ActorNames& names = Names();
  names.indexHead = 0;
  // The walk's stamps are 0 and up: -1 marks a name not met yet.
  for (const uint32_t id : names.indexed) {
    names.records[id].indexPlace.stamp = -1;
  }
  int64_t stamp = 0;
  ConstHashTableIterator<String, ActorOffsetEntry> walk(entries);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    const String name = IndexedActorName(*walk.Key());
    const WalkPlace place{BucketOf(*walk.Key(), entries.BucketCount()), stamp++};
    if (NameRecord* record = name.Length() > 0 ? FindRecord(name) : nullptr;
        record != nullptr && record->indexPlace.stamp < 0) {
      record->indexPlace = place;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The actor index

ActorIndexTable::~ActorIndexTable() { Clear(); }

int ActorIndexTable::Insert(const String& cloneName, const ActorOffsetEntry& entry) {
  const uint32_t before = entries_.Count();
  entries_.Insert(cloneName, entry);
  if (entries_.Count() == before) {
    return 1;
  }
  ActorNames& names = Names();
  const String name = IndexedActorName(cloneName);
  if (name.Length() > 0) {
    NameRecord& record = RecordOf(name);
    const WalkPlace place{BucketOf(cloneName, entries_.BucketCount()), --names.indexHead};
    if (record.indexEntries++ == 0) {
      names.live += record.registered ? 0 : 1;
      names.indexed.push_back(static_cast<uint32_t>(&record - names.records.data()));
      record.indexPlace = place;
    } else {
      record.indexPlace = std::min(record.indexPlace, place);
    }
  }
  if (entries_.BucketCount() != bucketCount_) {
    bucketCount_ = entries_.BucketCount();
    TakeIndexPlaces(entries_);
  }
  return 1;
}

void ActorIndexTable::Clear() {
  entries_.Clear();
  bucketCount_ = 0;
  ActorNames& names = Names();
  for (const uint32_t id : names.indexed) {
    NameRecord& record = names.records[id];
    if (record.indexEntries > 0) {
      record.indexEntries = 0;
      names.live -= record.registered ? 0 : 1;
    }
  }
  names.indexed.clear();
  names.indexHead = 0;
  DropDeadNamesWhenMany();
}

String IndexedActorName(const String& cloneName) {
  const int32_t dot = cloneName.FindChar('.');
  return dot < 0 ? cloneName : (dot > 0 ? cloneName.Substring(0, dot) : String());
}

// ---------------------------------------------------------------------------
// The registry

void NoteActorNameFiled(const String& name) {
  if (name.Length() == 0) {
    return;
  }
  ActorNames& names = Names();
  NameRecord& record = RecordOf(name);
  if (!record.registered) {
    record.registered = true;
    names.live += record.indexEntries > 0 ? 0 : 1;
  }
  const uint32_t buckets = ActorsByName().BucketCount();
  if (buckets != names.registryBuckets) {
    TakeRegistryPlaces();
  } else {
    record.registryPlace = {BucketOf(name, buckets), --names.registryHead};
  }
}

void NoteActorNameEmptied(const String& name) {
  NameRecord* record = name.Length() > 0 ? FindRecord(name) : nullptr;
  if (record == nullptr || !record->registered) {
    return;
  }
  record->registered = false;
  if (record->indexEntries == 0) {
    --Names().live;
    DropDeadNamesWhenMany();
  }
}

// ---------------------------------------------------------------------------
// Texts

void FindActorNamesInText(const String& text, std::vector<const String*>& out) {
  // String::Find finds nothing in a text without length, not even a name
  // whose C text is empty.
  if (text.Length() == 0) {
    return;
  }
  ActorNames& names = Names();
  names.found.clear();
  names.finder.FindIn(std::string_view(text.Text()), names.found);
  names.found.insert(names.found.end(), names.foundEverywhere.begin(), names.foundEverywhere.end());
  std::vector<std::pair<WalkPlace, const String*>> registered;
  std::vector<std::pair<WalkPlace, const String*>> indexed;
  const HashTable<String, LinkedList<Actor*>>& registry = ActorsByName();
  for (const uint32_t id : names.found) {
    ++names.steps;
    const NameRecord& record = names.records[id];
    if (record.registered && registry.Find(record.name) != nullptr) {
      registered.emplace_back(record.registryPlace, &record.name);
    } else if (record.indexEntries > 0) {
      indexed.emplace_back(record.indexPlace, &record.name);
    }
  }
  auto byPlace = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::sort(registered.begin(), registered.end(), byPlace);
  std::sort(indexed.begin(), indexed.end(), byPlace);
  for (const auto& name : registered) {
    out.push_back(name.second);
  }
  for (const auto& name : indexed) {
    out.push_back(name.second);
  }
}

uint64_t ActorNameSearchSteps() { return Names().steps + Names().finder.Steps(); }
