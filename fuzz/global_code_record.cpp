// Hostile global-code records in each string form: the count against the
// bytes that are there, names and texts cut anywhere, repeated names and
// texts that fail, define the same names twice or only warn. Each input is
// a record as it is or changes to one the writer built; it is read as an
// appended game reads it (queued, then compiled) or as a game read at once
// (each piece applied as it is read). Reading may fail; nothing may crash
// or hang, and once the game's codes are dropped the interpreter holds the
// names it held before.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "binding/engine_api.h"
#include "binding/global_code.h"
#include "binding/script_binding.h"
#include "fuzz/fuzz_game.h"
#include "fuzz/script_text.h"
#include "script/symbols.h"
#include "tools/byte_writer.h"
#include "tools/game_file_writer.h"

namespace {

constexpr uint32_t kNewestVersion = 23;

std::vector<GlobalCodeSpec> BuiltCodes(uint8_t choice) {
  std::vector<GlobalCodeSpec> codes = {
      {"helpers", "int twice(int n) { return n * 2; }"},
      {"state", "int lives = 3;\nchar banner[8] = \"go\";"},
      {"broken", "int half(int n) { return n / 2 }"},
      {"warned", "int early() { return 1; return 2; }"},
      {"again", "int lives = 4;"},
      {"helpers", "double twice;"},
  };
  codes.resize(1 + choice % codes.size());
  return codes;
}

void Start() {
  static const bool started = [] {
    InstallScriptBinding();
    StartFuzzGame();
    RegisterEngineApi();
    return true;
  }();
  (void)started;
}

StreamHandle Open(const std::vector<uint8_t>& bytes, bool unseekable) {
  return unseekable ? OpenUnseekableStream(bytes) : OpenMemoryStream(bytes);
}

// Reads the record queued; true when every piece may be compiled.
bool PiecesMayRun(const std::vector<uint8_t>& bytes, bool unseekable) {
  StreamHandle stream = Open(bytes, unseekable);
  Game::Existing()->SetEmbeddedGame(true);
  LoadGlobalCodes(stream.get());
  Game::Existing()->SetEmbeddedGame(false);
  bool mayRun = true;
  LinkedListIterator<PendingGlobalCode> walk(PendingGlobalCodes());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    const String& text = walk.Current()->Text();
    const std::string piece(text.Text() != nullptr ? text.Text() : "");
    mayRun = mayRun && !LibraryTextMustNotRun(piece) && !NamesAFileOrLeaves(piece);
  }
  return mayRun;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  Start();
  static const std::unordered_set<std::string> baseline = GlobalScriptNames();
  const uint32_t version = 13 + data[0] % (kNewestVersion - 12);
  const uint8_t mode = data[1];
  UseGameVersion(version);
  std::vector<uint8_t> bytes;
  if ((mode & 1) != 0) {
    static std::map<std::pair<uint32_t, uint8_t>, std::vector<uint8_t>> built;
    const uint8_t choice = static_cast<uint8_t>(((mode >> 2) & 0x1F) % 6);
    std::vector<uint8_t>& record = built[{version, choice}];
    if (record.empty()) {
      ByteWriter writer;
      WriteGlobalCodes(writer, BuiltCodes(choice), NameFormForGameVersion(version));
      record = writer.Bytes();
    }
    bytes = ChangedRecord(record, data + 2, size - 2);
  } else {
    bytes.assign(data + 2, data + size);
  }

  SDL_ClearError();
  // A stream that cannot tell what is left is read to its first short read.
  const bool unseekable = (mode & 0x80) != 0;
  if (PiecesMayRun(bytes, unseekable)) {
    if ((mode & 2) != 0) {
      CompilePendingGlobalCodes();
    } else {
      StreamHandle stream = Open(bytes, unseekable);
      LoadGlobalCodes(stream.get());
    }
  }
  DropGlobalCodes();
  // Every name a piece added was filed with it, so dropping the pieces
  // leaves the names as they were.
  for (const std::string& name : GlobalScriptNames()) {
    if (baseline.count(name) == 0) {
      std::fprintf(stderr, "global code left the name '%s' behind\n", name.c_str());
      std::abort();
    }
  }
  SDL_ClearError();
  UseGameVersion(kNewestVersion);
  return 0;
}
