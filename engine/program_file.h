// The game appended to the player's own file: the trailer that finds it, the
// table of media files packed inside it, and the one lock over the
// program-file stream that the resource store, the game loader and every
// packed-file reader share, on whichever thread they run.
#pragma once

#include <cstdint>

#include "utils/containers.h"
#include "utils/game_data.h"
#include "utils/string.h"

struct SDL_RWops;
struct SDL_mutex;

// The last 16 bytes of a program file that carries a game: three absolute
// offsets, then the tag (kTrailerTag).
inline constexpr uint32_t kTrailerBytes = 16;

struct ProgramTrailer {
  uint32_t gameData = 0;      // the resource store header, followed by the game file
  uint32_t packedBase = 0;    // packed files lie at this base + their offset
  uint32_t packedTable = 0;   // the packed-file table
  uint32_t trailerStart = 0;  // where the trailer itself begins (the end - 16)
};

enum class TrailerStatus {
  kNoTag,       // too short, unreadable, or the last four bytes are not the tag
  kBadOffsets,  // the tag is there, but an offset does not lie before the trailer
  kFound,
};

// Reads the trailer at the end of the stream. Every seek and read is
// checked: a stream that cannot deliver the 16 bytes has no trailer. With
// kBadOffsets SDL's error text says which offset is wrong. The stream's
// position is left anywhere.
TrailerStatus ReadProgramTrailer(SDL_RWops* stream, ProgramTrailer& trailer);

// One file packed inside the program file: a run of bytes at the packed
// base + offset.
struct PackedFileEntry {
  String name;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// Reads the packed-file table at the trailer's table offset, with the string
// switches as they stand. The count is bounded by the bytes between the
// table and the trailer, reading stops at the first short read or at an
// entry that runs into the trailer, and entries whose bytes would end past
// the trailer (or beyond 4 GiB) are dropped. Returns the count that the
// table stated (0 when it cannot be read).
uint32_t ReadPackedFileList(SDL_RWops* stream, const ProgramTrailer& trailer,
                            LinkedList<PackedFileEntry>& out);

// Separators of either kind are the same character; all else compares as it
// is, letter case included.
bool PathCharsEqual(char a, char b);
// 0 when the names are equal under PathCharsEqual, else the difference of
// the first unequal characters.
int ComparePackedName(const char* a, const char* b);

// The file whose game data a player at this path reads: everything from the
// first ".vyr" on becomes ".dat".
String GameDataPathFor(const String& programPath);

// The packed files of the running game, served as read-only windows of the
// shared program-file stream. One instance per process.
class PackedFileTable {
public:
  static PackedFileTable& Instance();

  // Replaces any earlier list with the given one (taken over) and serves
  // opens from the stream, which must stay open until Deactivate.
  void Register(SDL_RWops* stream, uint32_t base, LinkedList<PackedFileEntry>& list);
  // Frees the list; opens find nothing.
  void Clear();
  // Stops serving opens and forgets the stream; streams opened before read
  // nothing from then on.
  void Deactivate();
  // Deactivates when the stream is the shared one (called by the resource
  // store just before it closes its stream).
  void StreamClosing(SDL_RWops* stream);

  // A packed-file stream for a binary read of a packed name, else null.
  SDL_RWops* Open(const char* path, const char* mode);

  bool IsActive() const;
  uint32_t Count() const;

private:
  PackedFileTable() = default;
  friend class PackedFile;

  bool active_ = false;
  uint32_t base_ = 0;
  LinkedList<PackedFileEntry> files_;
  // The first entry of each name, filed under the name with every slash made
  // a backslash, since Open takes either for the other; nothing walks it.
  HashTable<String, const PackedFileEntry*> byName_;
  SDL_RWops* stream_ = nullptr;
  uint32_t streamEnd_ = 0;
  // Which packed-file stream positioned the shared stream last, so that a
  // reader that keeps reading needs no seek.
  SDL_RWops* lastReader_ = nullptr;
  // Counts registrations: a packed-file stream reads only from the stream of
  // the registration that opened it.
  uint64_t generation_ = 0;
};

// The SDL stream operations of a packed file. Positions are relative to
// the packed base; each file reads only its own window.
class PackedFile {
public:
  // Returns the new position relative to the file's start, or -1.
  static int Seek(SDL_RWops* stream, int offset, int whence);
  // Returns the whole items delivered; never more than the window holds.
  static int Read(SDL_RWops* stream, void* buffer, int size, int count);
  static int Write(SDL_RWops* stream, const void* buffer, int size, int count);
  static int Close(SDL_RWops* stream);
};

// The opener that the file-open wrapper consults before the disk.
SDL_RWops* OpenPackedFile(const char* path, const char* mode);

// The lock over the shared program-file stream: an SDL mutex (recursive).
// It is held around every reposition and read of that stream, and a lazy
// loader holds it from its first seek to its seek back. No SDL_mixer call may
// be made while holding it, since SDL_mixer's audio thread reads packed music
// with SDL's audio lock taken; nor may script code run while it is held, since
// script code makes such calls and takes the music mutex, which music loader
// threads hold while they open packed music.
SDL_mutex* ProgramStreamMutex();
// Whether the calling thread holds the lock, through either scope.
bool ProgramStreamHeldHere();

class ProgramStreamScope {
public:
  ProgramStreamScope();
  ~ProgramStreamScope();
  ProgramStreamScope(const ProgramStreamScope&) = delete;
  ProgramStreamScope& operator=(const ProgramStreamScope&) = delete;
};

// Gives the resource store the stream lock and the closing notice, and the
// file-open wrapper the packed-file opener. Idempotent.
void InstallProgramFileServices();
