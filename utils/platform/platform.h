// What the handheld would answer, for the parts of the player that ask it:
// the names of its buttons, its display, its C runtime's rand, its working
// directory, how it opens a disk file and how it ranks threads; and the
// host's own services the interpreter builds on: its pages of memory, its
// terminal and its clock. This folder is the one place that knows which host
// the player really runs on.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct SDL_RWops;

// ---------------------------------------------------------------------------
// Keys. The handheld's buttons arrive as key codes above SDL's own.

enum HandheldKey : int {
  kKeyPocketUp = 400,
  kKeyPocketDown = 401,
  kKeyPocketLeft = 402,
  kKeyPocketRight = 403,
  kKeyPocketA = 404,
  kKeyPocketB = 405,
  kKeyPocketC = 406,
  kKeyPocketStart = 407,
  kKeyPocketAux1 = 408,
  kKeyPocketAux2 = 409,
  kKeyPocketAux3 = 410,
  kKeyPocketAux4 = 411,
  kKeyPocketAux5 = 412,
  kKeyPocketAux6 = 413,
  kKeyPocketAux7 = 414,
  kKeyPocketAux8 = 415,
  // A name only; no button delivers it.
  kKeyAnyKey = 416,
};

// Codes 0 to 416 have a name and a slot in the key-state array.
inline constexpr int kKeyCodeCount = 417;

// The name reported for a key code wherever one is asked for: the
// handheld's names for 400 to 416, SDL_GetKeyName's text for SDL's own codes,
// and SDL's "unknown key" for any other code. Never null.
const char* KeyName(int code);

// ---------------------------------------------------------------------------
// Display.

struct DisplayProperties {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
};

// The size used when the display driver gives none.
inline constexpr int32_t kFallbackScreenWidth = 240;
inline constexpr int32_t kFallbackScreenHeight = 320;

// What the handheld's display driver reports: 240 x 320 at 16 bits per
// pixel, the size and depth the player's surface writers are built for.
DisplayProperties ReadDisplayProperties();

// ---------------------------------------------------------------------------
// The C runtime's rand, as the handheld's runtime computes it, so every host
// yields 0 to 32767 and the same sequence for the same seed: the classic
// linear congruential generator state = state * 214013 + 2531011, giving
// bits 16 to 30 of the state. Safe to call from the timer thread and the
// main thread at once. The state starts as if seeded with 1.

inline constexpr int kRuntimeRandMax = 32767;

int RuntimeRand();
void SeedRuntimeRand(uint32_t seed);

// ---------------------------------------------------------------------------
// Working directory. These are the host's real calls; they carry names of
// their own so that libc's chdir and getcwd, which SDL and SDL_mixer use
// too, stay untouched.

// 0 on success, -1 on failure.
int ChangeWorkingDirectory(const char* path);
// Writes the directory and its NUL into the buffer and returns it; null when
// the buffer is too small or the directory cannot be read, and the buffer's
// contents must then not be used.
char* GetWorkingDirectory(char* buffer, size_t size);

// ---------------------------------------------------------------------------
// Files. The game names files with '\' separators (see NormalizePath); the
// disk open turns them into the host's separator. Null with SDL's error text
// when the file cannot be opened.

SDL_RWops* OpenDiskFile(const char* normalisedName, const char* mode);

// The host's name for a file the game names with '\' separators.
std::string HostFileName(const char* gameName);

// The file the running program was started from, given the name it was
// started by (argv[0]). A name with a '/' is a path and is kept. A bare name
// was found through PATH, not in the working directory, so the answer is the
// running executable's own file, by its full name when the host tells it.
std::string ProgramFileName(const char* invokedName);

// ---------------------------------------------------------------------------
// Threads. A thread that loads music at the lowest priority asks to run
// below normal priority. SDL 1.2's threads offer no priority call, and the
// host schedules the loader fairly enough, so this does nothing here.

void LowerCurrentThreadPriority();

// ---------------------------------------------------------------------------
// The script region. On the handheld every address fits 32 bits; here the
// interpreter's region is mapped low so that its addresses do too. Maps size
// bytes without access and without swap reserved, as low as the host allows;
// null on failure. The caller checks where it landed.

void* MapLowAddressSpace(size_t size);
void UnmapAddressSpace(void* start, size_t size);

// The host's page: the unit in which the calls below commit and give back
// memory.
size_t PageSize();

// Makes the pages of a mapped span readable and writable; false when the
// host refuses. Pages never written read as zero.
bool CommitPages(void* start, size_t size);
// Gives the pages' memory back to the host; they stay accessible and read as
// zero when touched again.
void DiscardPages(void* start, size_t size);
// Gives the pages' memory back and makes them inaccessible again, as
// MapLowAddressSpace left them.
void DecommitPages(void* start, size_t size);

// Host memory of a fixed size that costs only the pages written: readable
// and writable, reading zero, anywhere the host likes (never in the script
// region) and without swap reserved, each page taken when first written.
// Null on failure; UnmapAddressSpace gives it back.
void* MapZeroedPages(size_t size);

// A figure in kilobytes of a process's memory as the host counts it
// ("VmRSS" the resident set now, "VmHWM" its peak) for the process pid, 0
// for this one; -1 when the host does not tell.
int64_t ProcessMemoryKilobytes(int pid, const char* field);

// ---------------------------------------------------------------------------
// The terminal. The console reads the standard input and writes the standard
// output; it edits only when a person types at a terminal.

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();

// Makes the standard input deliver keys one at a time, unechoed, with the
// control keys (Ctrl-C among them) as bytes rather than signals. False when
// the input is no terminal or refuses; it is then unchanged. The mode it had
// is kept for RestoreStandardInputMode.
bool EnterKeyByKeyInput();
// Puts back the mode the last successful EnterKeyByKeyInput found.
void RestoreStandardInputMode();

// ---------------------------------------------------------------------------
// Quit requests. The host asks the player to end by a signal (an interrupt
// from the terminal, a termination request from the system). From
// CatchQuitSignals on, such a signal notes the request, whatever the player
// is doing, and calls alsoOnSignal (when given) inside the signal handler,
// so that must only store lock-free atomics. The player reads the note where
// it can stop. A quit it has not reached within the delay below (a long
// load, compile or engine call under way) is made for it by a thread of its
// own: the streams noted below are flushed and the process ends with status
// 0, as a normal quit ends it.

inline constexpr int kForcedQuitDelayMilliseconds = 500;

void CatchQuitSignals(void (*alsoOnSignal)() = nullptr);
// Whether a quit signal came since the last TakeQuitSignal.
bool QuitSignalled();
// Whether one came, and forgets it.
bool TakeQuitSignal();

// The streams a forced quit flushes: those a script opened, from their open
// to their close. The main thread may be in a stream when the quit comes; the
// flush waits for a stream only briefly and leaves it as it is when it stays
// busy, and it writes only to files on disk, so the end never waits for a
// reader of a pipe or a terminal. The standard output and error are flushed
// by the same rules.
void NoteStreamToFlushAtQuit(std::FILE* stream);
void ForgetStreamToFlushAtQuit(std::FILE* stream);

// The console's interrupts. Between BeginCatchingInterrupts and
// EndCatchingInterrupts an interrupt from the terminal only notes itself,
// and a wait for input it comes in returns at once; End puts back what the
// interrupt did before and forgets the note.
void BeginCatchingInterrupts();
void EndCatchingInterrupts();
// Whether an interrupt came since BeginCatchingInterrupts.
bool InterruptSignalled();

// ---------------------------------------------------------------------------
// The clock. The local calendar time of a moment, as the host's time zone
// has it.

std::tm LocalTime(std::time_t moment);
