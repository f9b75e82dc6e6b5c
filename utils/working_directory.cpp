#include "utils/working_directory.h"

#include "utils/platform/platform.h"

namespace {

// Built before main runs, so that it exists for any static initialiser
// that asks for it, and destroyed at exit.
[[maybe_unused]] String& startupDirectoryAtStart = StartupDirectory();

}  // namespace

String& StartupDirectory() {
  static String directory;
  return directory;
}

void RecordStartupDirectory() {
  char buffer[WorkingDirectoryGuard::kSavedSize];
  if (GetWorkingDirectory(buffer, sizeof buffer) != nullptr) {
    StartupDirectory().Assign(buffer);
  } else {
    StartupDirectory().Clear();
  }
}

WorkingDirectoryGuard::WorkingDirectoryGuard() {
  saved_ = GetWorkingDirectory(directory_, sizeof directory_) != nullptr;
  const String& startup = StartupDirectory();
  if (startup.Length() > 0) {
    ChangeWorkingDirectory(startup.Text());
  }
}

// A directory that could not be saved (a path longer than the buffer) is
// not returned to: the buffer holds nothing usable then.
WorkingDirectoryGuard::~WorkingDirectoryGuard() {
  if (saved_) {
    ChangeWorkingDirectory(directory_);
  }
}
