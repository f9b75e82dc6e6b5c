// Holds an SDL mutex locked for the guard's lifetime.
#pragma once

#include <SDL_mutex.h>

class MutexGuard {
public:
  explicit MutexGuard(SDL_mutex* mutex) : mutex_(mutex) { SDL_mutexP(mutex_); }
  virtual ~MutexGuard() { SDL_mutexV(mutex_); }

  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

private:
  SDL_mutex* mutex_;
};
