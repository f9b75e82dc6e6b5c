// Load time of the script sections of a game with large counts: the user
// variables (each a member of the actor type and a plain name) and the
// pieces of global code, read from their game-file records as the loader
// reads them. Each case runs at its sizes, so that the growth shows beside
// the times: a load that is linear in the count gives a ratio near the
// ratio of the counts.
//
//   bench_script_load [small] [variables | codes]
//
// "small" runs only the smaller counts, for a build whose loads are slow;
// "variables" or "codes" runs only that section.
//
// Each line gives the wall time of one load, after which the section is
// read again empty, so that every case starts from the same tables.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "binding/actor_variables.h"
#include "binding/engine_api.h"
#include "binding/global_code.h"
#include "binding/script_binding.h"
#include "engine/game.h"
#include "script/driver.h"
#include "tools/byte_writer.h"
#include "tools/game_file_writer.h"
#include "utils/string.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

SDL_RWops* Stream(const std::vector<uint8_t>& bytes) {
  return SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
}

// Reads count user variables of the kind; the seconds it took, and whether
// every one is a member of the actor type.
double LoadUserVariables(int32_t count, uint8_t kind, bool* whole) {
  std::vector<UserVariableSpec> variables;
  for (int32_t i = 0; i < count; ++i) {
    variables.push_back({"v" + std::to_string(i), kind});
  }
  ByteWriter writer;
  WriteUserVariables(writer, variables);
  SDL_RWops* stream = Stream(writer.Bytes());
  const auto start = std::chrono::steady_clock::now();
  const bool read = ReadUserVariables(stream);
  const double seconds = Seconds(start);
  SDL_RWclose(stream);
  *whole = read && UserVariableOffset(("v" + std::to_string(count - 1)).c_str()) >= 0;
  ResetUserVariables();
  return seconds;
}

// Applies count pieces of global code, each a function and a variable of
// its own; the seconds it took, and whether every piece is in.
double LoadGlobalCode(int32_t count, bool* whole) {
  std::vector<GlobalCodeSpec> codes;
  for (int32_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    codes.push_back({"code" + n, "int g" + n + " = " + n + ";\nint f" + n +
                                     "(int a) { return a + g" + n + "; }"});
  }
  ByteWriter writer;
  WriteGlobalCodes(writer, codes, GameStringForm::kLengthPrefixed);
  SDL_RWops* stream = Stream(writer.Bytes());
  const auto start = std::chrono::steady_clock::now();
  const bool read = LoadGlobalCodes(stream);
  const double seconds = Seconds(start);
  SDL_RWclose(stream);
  *whole = read && GlobalCodes().Count() == static_cast<uint32_t>(count);
  DropGlobalCodes();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  bool small = false;
  bool variables = true;
  bool codes = true;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    small = small || word == "small";
    if (word == "variables") codes = false;
    if (word == "codes") variables = false;
  }
  const std::vector<int32_t> variableCounts =
      small ? std::vector<int32_t>{4096, 8192} : std::vector<int32_t>{8192, 16384, 65535};
  const std::vector<int32_t> codeCounts =
      small ? std::vector<int32_t>{500, 1000, 2000} : std::vector<int32_t>{1000, 2000, 5000, 10000};
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  InstallScriptBinding();
  Game::Instance();
  // The strings of the newest games.
  SetLengthPrefixedStrings(true);
  SetScrambledStrings(false);
  RegisterEngineApi();

  std::printf("%-28s %8s %10s\n", "case", "count", "seconds");
  struct Variables {
    const char* name;
    uint8_t kind;
  };
  for (const Variables& row : {Variables{"long user variables", kUserLong},
                               Variables{"string user variables", kUserString}}) {
    for (int32_t count : variables ? variableCounts : std::vector<int32_t>{}) {
      bool whole = false;
      const double seconds = LoadUserVariables(count, row.kind, &whole);
      std::printf("%-28s %8d %10.3f%s\n", row.name, count, seconds, whole ? "" : "  (incomplete)");
      std::fflush(stdout);
    }
  }
  for (int32_t count : codes ? codeCounts : std::vector<int32_t>{}) {
    bool whole = false;
    const double seconds = LoadGlobalCode(count, &whole);
    std::printf("%-28s %8d %10.3f%s\n", "global-code pieces", count, seconds,
                whole ? "" : "  (incomplete)");
    std::fflush(stdout);
  }
  Game::Destroy();
  SDL_Quit();
  return 0;
}
