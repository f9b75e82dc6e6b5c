// The rows of the tests that every reader of game records stops at the end
// of its data: a reader, the record it reads whole, and a record whose
// count says more than the data holds. Each row is checked in a child
// process, so a reader that loops on shows as a failed row.
#pragma once

#include <SDL.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "utils/game_data.h"
#include "utils/string.h"

struct ReaderRow {
  const char* name;
  uint32_t version;
  std::vector<uint8_t> (*whole)(uint32_t version);
  // The record with a count far beyond its data.
  std::vector<uint8_t> (*lying)(uint32_t version);
  // True when the record was read; the reader cleans up what it made.
  bool (*read)(SDL_RWops* stream, uint32_t version);
  // A reader that needs to know its position (strings inside a body) can
  // only refuse a stream that cannot seek.
  bool readsUnseekable = true;
};

inline void PrintTo(const ReaderRow& row, std::ostream* out) { *out << row.name; }

namespace reader_table {

// Reads the bytes from a seekable or an unseekable stream in the string
// forms of the row's version; "read", "refused" with SDL's error text, or
// "refused silently".
inline std::string Outcome(const ReaderRow& row, const std::vector<uint8_t>& bytes, bool seekable) {
  SetGameFormatVersion(static_cast<int32_t>(row.version));
  SetLengthPrefixedStrings(row.version >= kFirstLengthPrefixedVersion);
  SetScrambledStrings(row.version >= kFirstScrambledVersion);
  StreamHandle stream = seekable ? OpenMemoryStream(bytes) : OpenUnseekableStream(bytes);
  SDL_ClearError();
  if (row.read(stream.get(), row.version)) {
    return "read";
  }
  return SDL_GetError()[0] != '\0' ? "refused" : "refused silently";
}

// Every check of the row; the exit code of the child is the number of
// checks that failed, each also written to stderr.
inline int CheckRow(const ReaderRow& row) {
  // A reader that does not stop ends the child instead of the test run.
  alarm(60);
  int failures = 0;
  auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want) {
      std::fprintf(stderr, "%s: %s, expected %s\n", what.c_str(), got.c_str(), want.c_str());
      ++failures;
    }
  };
  const std::vector<uint8_t> whole = row.whole(row.version);
  for (const bool seekable : {true, false}) {
    const std::string kind = seekable ? "seekable" : "unseekable";
    expect("whole, " + kind, Outcome(row, whole, seekable),
           seekable || row.readsUnseekable ? "read" : "refused");
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
      expect("cut at " + std::to_string(cut) + ", " + kind, Outcome(row, part, seekable),
             "refused");
    }
    expect("lying count, " + kind, Outcome(row, row.lying(row.version), seekable), "refused");
  }
  return failures;
}

}  // namespace reader_table
