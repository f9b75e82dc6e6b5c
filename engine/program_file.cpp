/*
 * Opens a game stored behind a trailer in the program's data file, then serves its packed files as
 * read-only SDL streams that are windows into that same file. Game::OpenGame finds the trailer,
 * gives the stream to the resource store and the game loader, and last registers the packed-file
 * list. Every window shares the one stream's position, so table and window calls take a lock that
 * one thread may hold several times over. The table notes which window last positioned the stream,
 * and a generation number marks windows outdated once the stream is replaced or closed.
 */
#include "engine/program_file.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "engine/game.h"
#include "sprite/data_resources.h"
#include "sprite/resources.h"
#include "sprite/sprite_engine.h"
#include "utils/paths.h"

namespace {

// Shifts build the value, so the host's byte order does not matter: bytes 10 02 00 00 (hex) give
// 0x210, which is 528.
uint32_t LittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

bool ReadU32(SDL_RWops* stream, uint32_t& out) {
  uint8_t bytes[4];
  if (SDL_RWread(stream, bytes, 1, 4) != 4) {
    out = 0;
    return false;
  }
  out = LittleEndian32(bytes);
  return true;
}

// Seeks take an int, so a position above INT_MAX is refused instead of turning negative. Landing
// anywhere but on the target counts as failure.
bool SeekTo(SDL_RWops* stream, uint32_t position) {
  if (position > static_cast<uint32_t>(INT_MAX)) {
    return false;
  }
  const int target = static_cast<int>(position);
  return SDL_RWseek(stream, target, RW_SEEK_SET) == target;
}

// Where a packed-file stream stands; positions are relative to the base.
struct PackedFileState {
  // The window is start up to but not including end, and current stays within start..end.
  uint32_t start = 0;
  uint32_t current = 0;
  uint32_t end = 0;
  // The table's generation when the window was opened. Once the two differ, the window no longer
  // touches the shared stream.
  uint64_t generation = 0;
};

PackedFileState* StateOf(SDL_RWops* stream) {
  return static_cast<PackedFileState*>(stream->hidden.unknown.data1);
}

// How many times over the calling thread holds the stream lock.
thread_local int32_t streamHolds = 0;

// Scopes nest (StreamClosing calls Deactivate), which works because SDL mutexes are recursive. The
// count is per thread and rises only once the mutex is held. Without a mutex, locking and
// unlocking both do nothing.
void LockProgramStream() {
  if (SDL_mutex* mutex = ProgramStreamMutex()) {
    SDL_mutexP(mutex);
    ++streamHolds;
  }
}

void UnlockProgramStream() {
  if (SDL_mutex* mutex = ProgramStreamMutex()) {
    --streamHolds;
    SDL_mutexV(mutex);
  }
}

// The resource store's view of the program-file stream lock.
class ProgramStreamLock : public StreamLock {
public:
  void Lock() override { LockProgramStream(); }
  void Unlock() override { UnlockProgramStream(); }
};

void ResourceStreamClosing(SDL_RWops* stream) { PackedFileTable::Instance().StreamClosing(stream); }

}  // namespace

// The trailer is three little-endian words followed by the tag at byte 12. The stream's position
// is not restored. With kBadOffsets the trailer is filled in and the SDL error is set; with kNoTag
// it keeps its defaults and the message is left to the caller.
TrailerStatus ReadProgramTrailer(SDL_RWops* stream, ProgramTrailer& trailer) {
  trailer = ProgramTrailer();
  if (stream == nullptr) {
    return TrailerStatus::kNoTag;
  }
  const int end = SDL_RWseek(stream, 0, RW_SEEK_END);
  // A failed seek returns -1 and ends here too.
  if (end < static_cast<int>(kTrailerBytes)) {
    return TrailerStatus::kNoTag;
  }
  const uint32_t start = static_cast<uint32_t>(end) - kTrailerBytes;
  uint8_t bytes[kTrailerBytes];
  if (!SeekTo(stream, start) ||
      SDL_RWread(stream, bytes, 1, kTrailerBytes) != static_cast<int>(kTrailerBytes)) {
    return TrailerStatus::kNoTag;
  }
  if (std::memcmp(bytes + 12, kTrailerTag, sizeof kTrailerTag) != 0) {
    return TrailerStatus::kNoTag;
  }
  trailer.gameData = LittleEndian32(bytes);
  trailer.packedBase = LittleEndian32(bytes + 4);
  trailer.packedTable = LittleEndian32(bytes + 8);
  trailer.trailerStart = start;
  // Each offset must lie strictly before the trailer; one equal to its start is already refused.
  if (trailer.gameData >= start) {
    SDL_SetError("Game data offset %u lies beyond the game's end", trailer.gameData);
    return TrailerStatus::kBadOffsets;
  }
  if (trailer.packedBase >= start) {
    SDL_SetError("Packed files offset %u lies beyond the game's end", trailer.packedBase);
    return TrailerStatus::kBadOffsets;
  }
  if (trailer.packedTable >= start) {
    SDL_SetError("Packed-file table offset %u lies beyond the game's end", trailer.packedTable);
    return TrailerStatus::kBadOffsets;
  }
  return TrailerStatus::kFound;
}

// Returns the count the table states, not the number of entries kept, so a caller can tell an
// empty table from one whose entries were dropped. The shared stream moves, so the caller holds
// the stream lock.
uint32_t ReadPackedFileList(SDL_RWops* stream, const ProgramTrailer& trailer,
                            LinkedList<PackedFileEntry>& out) {
  out.Clear();
  // Computed in 64 bits, as an offset near the top of the 32-bit range would wrap when the 4 bytes
  // of the count are added.
  const uint64_t entriesStart = uint64_t{trailer.packedTable} + 4;
  if (stream == nullptr || entriesStart > trailer.trailerStart ||
      !SeekTo(stream, trailer.packedTable)) {
    return 0;
  }
  uint32_t stated = 0;
  if (!ReadU32(stream, stated)) {
    return 0;
  }
  // The smallest entry is an empty name and the two words.
  const uint64_t smallestEntry = (LengthPrefixedStrings() ? 2u : 1u) + 8u;
  const uint64_t room = trailer.trailerStart - entriesStart;
  // A damaged count cannot drive the loop past the room there is: with 130 bytes left and a
  // smallest entry of 10, at most 13 entries are tried.
  const uint64_t readable = std::min<uint64_t>(stated, room / smallestEntry);
  for (uint64_t i = 0; i < readable; ++i) {
    PackedFileEntry entry;
    if (!ReadGameString(stream, entry.name) || !ReadU32(stream, entry.offset) ||
        !ReadU32(stream, entry.size)) {
      break;
    }
    const int position = SDL_RWtell(stream);
    // An entry that ran into the trailer was not a real one, and nothing after it can be aligned,
    // so the list ends here.
    if (position < 0 || static_cast<uint32_t>(position) > trailer.trailerStart) {
      break;
    }
    // A window that ends in the trailer or beyond would hand out bytes that
    // are not the file's.
    const uint64_t windowEnd = uint64_t{trailer.packedBase} + entry.offset + entry.size;
    if (windowEnd > trailer.trailerStart) {
      // This record was read whole, so the next one is still aligned and only this entry is
      // dropped.
      continue;
    }
    out.PushBack(entry);
  }
  return stated;
}

bool PathCharsEqual(char a, char b) {
  const bool aSeparator = a == '/' || a == '\\';
  const bool bSeparator = b == '/' || b == '\\';
  return a == b || (aSeparator && bSeparator);
}

// Orders like strcmp on unsigned bytes, except that the two separators match: "a/b" and "a\b" give
// 0.
int ComparePackedName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (!PathCharsEqual(*a, *b)) {
      return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
    }
    // The characters are known to match here, so a's end is b's end as well.
    if (*a == '\0') {
      return 0;
    }
  }
}

// Everything from the ".vyr" on is replaced, so "game.vyr" becomes "game.dat". A path without it
// is returned unchanged, and the game is then looked for in that file itself.
String GameDataPathFor(const String& programPath) {
  const int32_t found = programPath.Find(".vyr");
  if (found == String::npos) {
    return programPath;
  }
  String path = programPath.Substring(0, found);
  // Cleared explicitly, so the result is plain ".dat" whatever Substring makes of a zero length.
  if (found == 0) {
    path.Clear();
  }
  path.Append(".dat");
  return path;
}

namespace {

// A name as ComparePackedName sees it: up to its end, either separator as
// the other.
String PackedNameKey(const char* name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '/', '\\');
  return String(key.c_str());
}

}  // namespace

PackedFileTable& PackedFileTable::Instance() {
  // Never destroyed: SDL_mixer's audio thread may still close a packed
  // music stream while the process exits.
  static PackedFileTable* const table = new PackedFileTable();
  return *table;
}

// Takes the entries over and leaves the caller's list empty. The stream is only borrowed: the
// table never closes it. A null stream leaves the table inactive.
void PackedFileTable::Register(SDL_RWops* stream, uint32_t base,
                               LinkedList<PackedFileEntry>& list) {
  ProgramStreamScope lock;
  files_.Clear();
  files_.Assign(list);
  list.Clear();
  // The index points at entries inside files_, so the two must change together under one lock.
  byName_.Clear();
  ConstLinkedListIterator<PackedFileEntry> entries(files_);
  for (entries.Begin(); !entries.Done(); entries.Next()) {
    const String key = PackedNameKey(entries.Current()->name.Text());
    // Of several entries with the same key, the first one in the list wins.
    if (byName_.Find(key) == nullptr) {
      byName_.Insert(key, entries.Current());
    }
  }
  active_ = stream != nullptr;
  base_ = base;
  stream_ = stream;
  lastReader_ = nullptr;
  // Windows opened on an earlier stream become outdated here, so they cannot read from the new one
  // with old offsets.
  ++generation_;
  streamEnd_ = 0;
  if (stream == nullptr) {
    return;
  }
  // Measuring the length moves the stream, so its position is noted first and put back afterwards.
  const int position = SDL_RWtell(stream);
  const int end = SDL_RWseek(stream, 0, RW_SEEK_END);
  streamEnd_ = end > 0 ? static_cast<uint32_t>(end) : 0;
  if (position >= 0) {
    SDL_RWseek(stream, position, RW_SEEK_SET);
  }
}

// Only new opens are affected: a window carries its own copy of its range, so those already open
// can go on reading.
void PackedFileTable::Clear() {
  ProgramStreamScope lock;
  files_.Clear();
  byName_.Clear();
}

// The new generation keeps windows opened so far outdated even if a later Register makes the table
// active again.
void PackedFileTable::Deactivate() {
  ProgramStreamScope lock;
  active_ = false;
  stream_ = nullptr;
  lastReader_ = nullptr;
  ++generation_;
}

// Called before a stream is closed, so that the table does not keep a dangling pointer. Other
// streams are ignored.
void PackedFileTable::StreamClosing(SDL_RWops* stream) {
  ProgramStreamScope lock;
  if (stream != nullptr && stream == stream_) {
    Deactivate();
  }
}

// Null means the path is not served from here. Only the first two letters of the mode are checked,
// in order, so a shorter string is not read past its end. The shared stream is not moved; the
// first Read does that.
SDL_RWops* PackedFileTable::Open(const char* path, const char* mode) {
  ProgramStreamScope lock;
  if (!active_ || path == nullptr || mode == nullptr || mode[0] != 'r' || mode[1] != 'b' ||
      files_.IsEmpty()) {
    return nullptr;
  }
  const PackedFileEntry* const* filed = byName_.Find(PackedNameKey(path));
  if (filed == nullptr) {
    return nullptr;
  }
  const PackedFileEntry* found = *filed;
  SDL_RWops* stream = SDL_AllocRW();
  if (stream == nullptr) {
    return nullptr;
  }
  auto* state = new PackedFileState();
  state->start = found->offset;
  state->current = found->offset;
  // ReadPackedFileList dropped entries whose end lies past the trailer, so this sum does not wrap
  // for its entries.
  state->end = found->offset + found->size;
  state->generation = generation_;
  stream->seek = PackedFile::Seek;
  stream->read = PackedFile::Read;
  stream->write = PackedFile::Write;
  stream->close = PackedFile::Close;
  stream->hidden.unknown.data1 = state;
  return stream;
}

bool PackedFileTable::IsActive() const {
  ProgramStreamScope lock;
  return active_;
}

uint32_t PackedFileTable::Count() const {
  ProgramStreamScope lock;
  return files_.Count();
}

// Clamps to the window instead of failing. With start 100 and end 150, RW_SEEK_END plus 10 gives
// 160, is cut to 150 and returns 50; going back 500 returns 0. The result is relative to the
// window's start, and an outdated window still gets an answer.
int PackedFile::Seek(SDL_RWops* stream, int offset, int whence) {
  ProgramStreamScope lock;
  PackedFileTable& table = PackedFileTable::Instance();
  PackedFileState* state = StateOf(stream);
  int64_t from = 0;
  switch (whence) {
    case RW_SEEK_SET: from = state->start; break;
    case RW_SEEK_CUR: from = state->current; break;
    case RW_SEEK_END: from = state->end; break;
    default: SDL_SetError("Unknown value for 'whence'"); return -1;
  }
  // Relative to the base, the shared stream ends at its end - base.
  const int64_t sharedEnd =
      table.streamEnd_ > table.base_ ? int64_t{table.streamEnd_} - table.base_ : 0;
  int64_t position = from + offset;
  position = std::min<int64_t>(position, state->end);
  position = std::min<int64_t>(position, sharedEnd);
  // Applied last, so start wins even when the shared stream ends before the window begins.
  position = std::max<int64_t>(position, state->start);
  state->current = static_cast<uint32_t>(position);
  if (table.active_ && state->generation == table.generation_) {
    // Cleared before the attempt, so after a failed seek the next Read positions the stream again
    // and reports the error.
    table.lastReader_ = nullptr;
    if (SeekTo(table.stream_, table.base_ + state->current)) {
      table.lastReader_ = stream;
    }
  }
  return static_cast<int>(state->current - state->start);
}

int PackedFile::Read(SDL_RWops* stream, void* buffer, int size, int count) {
  ProgramStreamScope lock;
  PackedFileTable& table = PackedFileTable::Instance();
  PackedFileState* state = StateOf(stream);
  if (size <= 0 || count <= 0) {
    return 0;
  }
  const uint32_t remaining = state->end > state->current ? state->end - state->current : 0;
  // Only whole items are read: with 10 bytes left and a size of 4, 2 items are asked for and 2
  // bytes stay. The last bound keeps items times size within an int.
  const uint32_t items =
      std::min<uint32_t>({static_cast<uint32_t>(count), remaining / static_cast<uint32_t>(size),
                          static_cast<uint32_t>(INT_MAX / size)});
  if (items == 0) {
    return 0;
  }
  // Checked after the empty case, so a read at the end of a window returns 0 without an error,
  // even when outdated.
  if (!table.active_ || state->generation != table.generation_) {
    SDL_SetError("Packed file read after its game data was closed");
    return 0;
  }
  // A window reading on sequentially needs no seek. That holds only while nothing else has moved
  // the shared stream since.
  if (table.lastReader_ != stream) {
    table.lastReader_ = nullptr;
    if (!SeekTo(table.stream_, table.base_ + state->current)) {
      SDL_SetError("Packed file cannot be positioned");
      return 0;
    }
    table.lastReader_ = stream;
  }
  const int wanted = static_cast<int>(items) * size;
  // Read as single bytes, so the result is a byte count and a cut-short read can be accounted for
  // exactly.
  int delivered = SDL_RWread(table.stream_, buffer, 1, wanted);
  if (delivered < 0) {
    delivered = 0;
    // After a failed read the stream's position is unknown, so the next read must seek.
    table.lastReader_ = nullptr;
  }
  // Advances by bytes, matching the shared stream: 6 bytes delivered for items of 4 move it by 6
  // and return 1.
  state->current += static_cast<uint32_t>(delivered);
  if (delivered < wanted) {
    SDL_SetError("Packed file cut short: %d of %d bytes", delivered, wanted);
  }
  return delivered / size;
}

int PackedFile::Write(SDL_RWops*, const void*, int, int) { return 0; }

// The shared stream stays open. The last reader is forgotten because a later window could be
// allocated at this same address and be taken for one already positioned.
int PackedFile::Close(SDL_RWops* stream) {
  {
    ProgramStreamScope lock;
    PackedFileTable::Instance().lastReader_ = nullptr;
  }
  delete StateOf(stream);
  SDL_FreeRW(stream);
  return 0;
}

SDL_RWops* OpenPackedFile(const char* path, const char* mode) {
  return PackedFileTable::Instance().Open(path, mode);
}

SDL_mutex* ProgramStreamMutex() {
  // Made on first use (SDL mutexes need no SDL_Init) and kept for the life
  // of the process, since threads may use it until the very end.
  static SDL_mutex* const mutex = SDL_CreateMutex();
  return mutex;
}

bool ProgramStreamHeldHere() { return streamHolds > 0; }

ProgramStreamScope::ProgramStreamScope() { LockProgramStream(); }

ProgramStreamScope::~ProgramStreamScope() { UnlockProgramStream(); }

// May run once per opened game: the static lock object is made once and installed again each time.
void InstallProgramFileServices() {
  static ProgramStreamLock* const lock = new ProgramStreamLock();
  SetResourceStreamLock(lock);
  SetResourceStreamClosedHook(ResourceStreamClosing);
  SetPackedFileOpener(OpenPackedFile);
}

namespace {

ResourceStore* CurrentResourceStore() {
  SpriteEngine* engine = GetSpriteEngine();
  return engine != nullptr ? engine->GetResourceStore() : nullptr;
}

}  // namespace

// True also when there is no file to open. On failure the stream is closed and false returned; the
// checks made here leave their reason in the SDL error.
bool Game::OpenGame(const String& path) {
  SDL_ClearError();
  const String dataPath = GameDataPathFor(path);
  SDL_RWops* stream = OpenFileStream(dataPath.Text(), "rb");
  if (stream == nullptr) {
    // No file of its own to read: the player runs without an appended game.
    return true;
  }
  ProgramTrailer trailer;
  const TrailerStatus status = ReadProgramTrailer(stream, trailer);
  if (status == TrailerStatus::kNoTag) {
    SDL_RWclose(stream);
    SDL_SetError("%s holds no game", dataPath.Text());
    return false;
  }
  SetEmbeddedGame(true);
  ResourceStore* store = CurrentResourceStore();
  if (status != TrailerStatus::kFound || store == nullptr ||
      SDL_RWseek(stream, static_cast<int>(trailer.gameData), RW_SEEK_SET) !=
          static_cast<int>(trailer.gameData)) {
    // Bad offsets already left their own message, which must not be overwritten.
    if (store == nullptr) {
      SDL_SetError("No resource store for the game");
    } else if (status == TrailerStatus::kFound) {
      SDL_SetError("The game data of %s cannot be reached", dataPath.Text());
    }
    SDL_RWclose(stream);
    return false;
  }
  // Installed before LoadIndex hands the stream to the store, so the lock and the closing hook are
  // in place from the start.
  InstallProgramFileServices();
  // The store closes the stream it keeps when it reads a new index, so a
  // game-data stream that is the same one must be forgotten first.
  ForgetGameDataStream();

  // The stream has two holders from here on: the store (with a name index)
  // and the game loader. A failure detaches it from both and closes it once.
  auto fail = [&]() {
    // Dropped before the stream is closed, so the game is not left with a pointer to a closed
    // stream.
    if (gameDataStream_ == stream) {
      gameDataStream_ = nullptr;
    }
    if (store->HasStream()) {
      store->CloseStream();
    } else {
      SDL_RWclose(stream);
    }
    return false;
  };
  if (!store->LoadIndex(stream)) {
    return fail();
  }
  SDL_ClearError();
  // Where the index ended is the base position the loader gets.
  const int base = SDL_RWtell(stream);
  if (base < 0 || !LoadGame(stream, false, static_cast<uint32_t>(base))) {
    return fail();
  }
  SetGameMode(true, true);
  SDL_WM_SetCaption(caption_.Text(), nullptr);
  SetWindowIcon();
  SDL_ClearError();

  LinkedList<PackedFileEntry> files;
  uint32_t stated = 0;
  {
    ProgramStreamScope lock;
    stated = ReadPackedFileList(stream, trailer, files);
  }
  // Tests the stated count: a table that states 3 entries but keeps 1 is still registered, while a
  // count of 0 leaves the packed-file table as it was.
  if (stated != 0) {
    PackedFileTable::Instance().Register(stream, trailer.packedBase, files);
  }
  return true;
}

// The icon is optional, so each missing or unreadable piece just ends the attempt.
void Game::SetWindowIcon() {
  ResourceStore* store = CurrentResourceStore();
  if (store == nullptr) {
    return;
  }
  BinaryDataResource* icon = store->FindBinaryData(String("vyr Game Icon"));
  if (icon == nullptr || icon->Data() == nullptr || icon->Size() > static_cast<uint32_t>(INT_MAX)) {
    return;
  }
  SDL_RWops* memory = SDL_RWFromConstMem(icon->Data(), static_cast<int>(icon->Size()));
  if (memory == nullptr) {
    return;
  }
  // The 1 makes SDL close the memory stream, whether or not the image loads.
  if (SDL_Surface* image = SDL_LoadBMP_RW(memory, 1)) {
    SDL_WM_SetIcon(image, nullptr);
    SDL_FreeSurface(image);
  }
}

void Game::ForgetGameDataStream() {
  SDL_RWops* stream = gameDataStream_;
  gameDataStream_ = nullptr;
  if (stream == nullptr) {
    return;
  }
  ResourceStore* store = CurrentResourceStore();
  // The store still holds a stream and is the one to close it, so closing here as well would free
  // it twice.
  if (store != nullptr && store->HasStream()) {
    return;
  }
  // The table must let go before the close, or its windows would read a freed stream.
  PackedFileTable::Instance().StreamClosing(stream);
  SDL_RWclose(stream);
}
