// The directory the player started in, and a scope that works in it.
#pragma once

#include "utils/string.h"

// The process-wide start-up directory. Empty until the game singleton
// records it.
String& StartupDirectory();

// Stores the current working directory (up to 255 characters) as the
// start-up directory; a directory that does not fit leaves it empty.
void RecordStartupDirectory();

// Switches to the start-up directory for the guard's lifetime, around loads
// of the built-in images that sit beside the player.
class WorkingDirectoryGuard {
public:
  static constexpr int kSavedSize = 256;

  WorkingDirectoryGuard();
  virtual ~WorkingDirectoryGuard();

  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

  // Whether the directory to return to could be saved.
  bool Saved() const { return saved_; }

private:
  char directory_[kSavedSize] = {};
  bool saved_ = false;
};
