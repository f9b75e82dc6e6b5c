// The Linux stand-ins for the handheld.
#include "utils/platform/platform.h"

#include <SDL.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Set once, before the handler is installed; called by the handler.
void (*alsoOnQuitSignal)() = nullptr;
// Posted by the handler (sem_post may be called there) to wake the watch.
sem_t quitSignalArrived;

extern "C" void NoteQuitSignal(int /*signal*/) {
  const int savedErrno = errno;
  quitSignals.store(1);
  if (alsoOnQuitSignal != nullptr) {
    alsoOnQuitSignal();
  }
  sem_post(&quitSignalArrived);
  errno = savedErrno;
}

// The streams a forced quit flushes. Never freed: the watch may still look at
// them while the main thread runs the exit functions.
pthread_mutex_t flushedStreamsLock = PTHREAD_MUTEX_INITIALIZER;
std::vector<std::FILE*>& FlushedStreams() {
  static auto* streams = new std::vector<std::FILE*>;
  return *streams;
}

// How long the watch waits for a stream that the main thread is in, in
// steps of a millisecond.
constexpr int kBusyStreamWaits = 50;

void SleepMilliseconds(long milliseconds) {
  timespec rest{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// Flushes a stream onto its file on disk. The stream stays locked after the
// flush, so the main thread writes nothing more into it before the end.
void FlushOntoDisk(std::FILE* stream) {
  const int descriptor = fileno(stream);
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    return;
  }
  for (int wait = 0; ftrylockfile(stream) != 0; ++wait) {
    if (wait == kBusyStreamWaits) {
      return;
    }
    SleepMilliseconds(1);
  }
  std::fflush(stream);
}

// The watch over a quit: wakes at the first quit signal and, when the
// process still runs after the delay, ends it as a normal quit would.
void* WatchQuit(void* /*unused*/) {
  while (sem_wait(&quitSignalArrived) != 0) {
  }
  SleepMilliseconds(kForcedQuitDelayMilliseconds);
  pthread_mutex_lock(&flushedStreamsLock);
  for (std::FILE* stream : FlushedStreams()) {
    FlushOntoDisk(stream);
  }
  FlushOntoDisk(stdout);
  FlushOntoDisk(stderr);
  _exit(0);
}

}  // namespace

void CatchQuitSignals(void (*alsoOnSignal)()) {
  static bool caught = false;
  if (caught) {
    return;
  }
  caught = true;
  alsoOnQuitSignal = alsoOnSignal;
  sem_init(&quitSignalArrived, 0, 0);
  // The watch runs with the quit signals blocked, so they reach the threads
  // that work, and its wait is never cut short.
  sigset_t quitSignalSet;
  sigemptyset(&quitSignalSet);
  sigaddset(&quitSignalSet, SIGINT);
  sigaddset(&quitSignalSet, SIGTERM);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &quitSignalSet, &before);
  pthread_t watch;
  if (pthread_create(&watch, nullptr, &WatchQuit, nullptr) == 0) {
    pthread_detach(watch);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  struct sigaction action {};
  action.sa_handler = &NoteQuitSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted waits go on; the player reads the note when it looks.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void NoteStreamToFlushAtQuit(std::FILE* stream) {
  if (stream == nullptr) {
    return;
  }
  pthread_mutex_lock(&flushedStreamsLock);
  FlushedStreams().push_back(stream);
  pthread_mutex_unlock(&flushedStreamsLock);
}

void ForgetStreamToFlushAtQuit(std::FILE* stream) {
  pthread_mutex_lock(&flushedStreamsLock);
  std::vector<std::FILE*>& streams = FlushedStreams();
  if (const auto found = std::find(streams.rbegin(), streams.rend(), stream);
      found != streams.rend()) {
    streams.erase(std::next(found).base());
  }
  pthread_mutex_unlock(&flushedStreamsLock);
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
