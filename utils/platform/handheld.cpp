// The Linux stand-ins for the handheld.
#include "utils/platform/platform.h"

#include <SDL.h>
#include <signal.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The first eight names are padded with blanks to 12 characters.
const char* const kHandheldKeyNames[kKeyCodeCount - kKeyPocketUp] = {
    "Pocket Up   ",
    "Pocket Down ",
    "Pocket Left ",
    "Pocket Right",
    "Pocket A    ",
    "Pocket B    ",
    "Pocket C    ",
    "Pocket Start",
    "Pocket Auxiliary Key 1",
    "Pocket Auxiliary Key 2",
    "Pocket Auxiliary Key 3",
    "Pocket Auxiliary Key 4",
    "Pocket Auxiliary Key 5",
    "Pocket Auxiliary Key 6",
    "Pocket Auxiliary Key 7",
    "Pocket Auxiliary Key 8",
    "any key",
};

// SDL's own answer for a code it has no name for.
const char* const kUnknownKeyName = "unknown key";

std::atomic<uint32_t> runtimeRandState{1};

uint32_t NextRandState(uint32_t state) { return state * 214013u + 2531011u; }

// The standard input's mode before the console took its keys one by one.
termios savedInputMode{};

}  // namespace

const char* KeyName(int code) {
  if (code >= kKeyPocketUp && code < kKeyCodeCount) {
    return kHandheldKeyNames[code - kKeyPocketUp];
  }
  // SDL's table ends at SDLK_LAST; a code past it (or below 0) is not a
  // valid SDLKey to hand over.
  if (code >= 0 && code < SDLK_LAST) {
    const char* name = SDL_GetKeyName(static_cast<SDLKey>(code));
    return name != nullptr ? name : kUnknownKeyName;
  }
  return kUnknownKeyName;
}

DisplayProperties ReadDisplayProperties() {
  return DisplayProperties{kFallbackScreenWidth, kFallbackScreenHeight, 16};
}

int RuntimeRand() {
  uint32_t state = runtimeRandState.load(std::memory_order_relaxed);
  uint32_t next = NextRandState(state);
  while (!runtimeRandState.compare_exchange_weak(state, next, std::memory_order_relaxed)) {
    next = NextRandState(state);
  }
  return static_cast<int>((next >> 16) & 0x7FFFu);
}

void SeedRuntimeRand(uint32_t seed) { runtimeRandState.store(seed, std::memory_order_relaxed); }

int ChangeWorkingDirectory(const char* path) {
  if (path == nullptr) {
    return -1;
  }
  return chdir(path) == 0 ? 0 : -1;
}

char* GetWorkingDirectory(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) {
    return nullptr;
  }
  return getcwd(buffer, size);
}

SDL_RWops* OpenDiskFile(const char* normalisedName, const char* mode) {
  if (normalisedName == nullptr || mode == nullptr) {
    SDL_SetError("No file or no mode specified");
    return nullptr;
  }
  return SDL_RWFromFile(HostFileName(normalisedName).c_str(), mode);
}

std::string HostFileName(const char* gameName) {
  std::string hostName(gameName);
  for (char& ch : hostName) {
    if (ch == '\\') {
      ch = '/';
    }
  }
  return hostName;
}

std::string ProgramFileName(const char* invokedName) {
  const std::string invoked(invokedName != nullptr ? invokedName : "");
  if (invoked.find('/') != std::string::npos) {
    return invoked;
  }
  // The kernel's link names the executable; its full name keeps the rule
  // that a player named "x.vyr" reads "x.dat" beside it. A replaced or
  // deleted file has no usable name, and the link itself still opens it.
  static const char kSelf[] = "/proc/self/exe";
  char target[4096];
  const ssize_t length = readlink(kSelf, target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
    return kSelf;
  }
  std::string name(target, static_cast<size_t>(length));
  static const std::string kDeleted = " (deleted)";
  if (name.empty() || name[0] != '/' ||
      (name.size() > kDeleted.size() &&
       name.compare(name.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)) {
    return kSelf;
  }
  return name;
}

void LowerCurrentThreadPriority() {}

void* MapLowAddressSpace(size_t size) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void* hint = nullptr;
#ifdef MAP_32BIT
  flags |= MAP_32BIT;
#else
  // Without a flag for low mappings the kernel takes an address as a wish.
  hint = reinterpret_cast<void*>(uintptr_t(1) << 30);
#endif
  void* mapped = mmap(hint, size, PROT_NONE, flags, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

void UnmapAddressSpace(void* start, size_t size) { munmap(start, size); }

size_t PageSize() {
  // Every host the player runs on has 4 KiB pages at least.
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? size_t(page) : 4096;
}

bool CommitPages(void* start, size_t size) {
  return mprotect(start, size, PROT_READ | PROT_WRITE) == 0;
}

void DiscardPages(void* start, size_t size) { madvise(start, size, MADV_DONTNEED); }

void DecommitPages(void* start, size_t size) {
  madvise(start, size, MADV_DONTNEED);
  mprotect(start, size, PROT_NONE);
}

void* MapZeroedPages(size_t size) {
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
#ifdef MADV_NOHUGEPAGE
  // A huge page would make one write cost megabytes.
  madvise(mapped, size, MADV_NOHUGEPAGE);
#endif
  return mapped;
}

int64_t ProcessMemoryKilobytes(int pid, const char* field) {
  const std::string path =
      pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status";
  std::FILE* status = std::fopen(path.c_str(), "r");
  if (status == nullptr) {
    return -1;
  }
  char line[256];
  int64_t kilobytes = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      kilobytes = std::strtoll(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kilobytes;
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool EnterKeyByKeyInput() {
  termios found{};
  if (tcgetattr(STDIN_FILENO, &found) != 0) return false;
  termios keys = found;
  keys.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
  keys.c_iflag &= ~tcflag_t(IXON);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &keys) != 0) return false;
  savedInputMode = found;
  return true;
}

void RestoreStandardInputMode() { tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedInputMode); }

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return local;
}

namespace {

// Written by the signal handler, so a lock-free atomic and nothing else.
std::atomic<int> quitSignals{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

extern "C" void NoteQuitSignal(int /*signal*/) { quitSignals.store(1); }

}  // namespace

void CatchQuitSignals() {
  struct sigaction action {};
  action.sa_handler = &NoteQuitSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted waits go on; the player reads the note when it looks.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool QuitSignalled() { return quitSignals.load() != 0; }

bool TakeQuitSignal() { return quitSignals.exchange(0) != 0; }

namespace {

std::atomic<int> interruptSignals{0};
struct sigaction interruptBefore {};

extern "C" void NoteInterruptSignal(int /*signal*/) { interruptSignals.store(1); }

}  // namespace

void BeginCatchingInterrupts() {
  interruptSignals.store(0);
  struct sigaction action {};
  action.sa_handler = &NoteInterruptSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read waiting for input returns, so the run can end.
  sigaction(SIGINT, &action, &interruptBefore);
}

void EndCatchingInterrupts() {
  sigaction(SIGINT, &interruptBefore, nullptr);
  interruptSignals.store(0);
}

bool InterruptSignalled() { return interruptSignals.load() != 0; }
