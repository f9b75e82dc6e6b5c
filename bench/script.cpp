// Scripts through the whole interpreter: compiled by the driver and run by
// the machine, each timed and checked against the value it must compute.
//
//   bench_script [repeats]
//
// fib(30) recursively, a sieve of Eratosthenes over 1,000,000 flags in a
// global array, and a bubble sort of 3,000 ints. Each line gives the time of
// one compile and run, the best of the repeats. When lua5.4 is installed the
// same programs run in Lua from the .lua files beside this one, in the same
// run, and each line adds the Lua time and the ratio (script over Lua); the
// last line gives the geometric mean of the ratios. Both sides count
// processor time, so other work on the machine weighs on neither.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "script/address_space.h"
#include "script/driver.h"

namespace {

struct Case {
  const char* name;
  const char* program;  // leaves its answer in the host variable "answer"
  int32_t expected;
  const char* luaFile;  // the same program in Lua, in this folder
};

const Case kCases[] = {
    {"fib(30), recursive",
     "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
     "answer = fib(30);\n",
     832040, "fib.lua"},
    {"sieve of 1,000,000",
     "char composite[1000001];\n"
     "{ int i; int j; int count; count = 0;\n"
     "  for (i = 2; i <= 1000000; i++) {\n"
     "    if (composite[i]) continue;\n"
     "    count++;\n"
     "    for (j = i + i; j <= 1000000; j += i) composite[j] = 1;\n"
     "  }\n"
     "  answer = count; }\n",
     78498, "sieve.lua"},
    {"bubble sort of 3,000 ints",
     "int values[3000];\n"
     "{ int i; int j; int t; int seed; int sorted;\n"
     "  seed = 12345;\n"
     "  for (i = 0; i < 3000; i++) { seed = seed * 1103515245 + 12345; values[i] = (seed >> 8) & "
     "65535; }\n"
     "  for (i = 0; i < 3000 - 1; i++)\n"
     "    for (j = 0; j < 3000 - 1 - i; j++)\n"
     "      if (values[j] > values[j + 1]) { t = values[j]; values[j] = values[j + 1]; values[j + "
     "1] = t; }\n"
     "  sorted = 1;\n"
     "  for (i = 1; i < 3000; i++) if (values[i - 1] > values[i]) sorted = 0;\n"
     "  answer = sorted; }\n",
     1, "sort.lua"},
};

// The names a case declared, removed so that the next repeat declares them
// anew.
const char* const kNames[] = {"fib", "composite", "values"};

void discard(const char*) {}

double processorMilliseconds() { return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC; }

const char* const kLua = "lua5.4";

// Runs command with its output into file; the output, empty when it failed.
std::string runCommand(const std::string& command, const std::filesystem::path& file) {
  const std::string line = command + " > \"" + file.string() + "\" 2>&1";
  if (std::system(line.c_str()) != 0) return "";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// The best processor time of repeats runs of a Lua file, which prints its
// own; negative when a run fails.
double luaMilliseconds(const std::filesystem::path& script, const std::filesystem::path& output,
                       int repeats) {
  double best = 1e30;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    const std::string text = runCommand(std::string(kLua) + " \"" + script.string() + "\"", output);
    char* end = nullptr;
    const double ms = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return -1;
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!initInterpreter()) {
    fprintf(stderr, "bench_script: the interpreter cannot start\n");
    return 1;
  }
  auto* answer = static_cast<int32_t*>(scriptDataCalloc(1, sizeof(int32_t)));
  if (answer == nullptr || !declareHostVariable("int answer", answer)) {
    fprintf(stderr, "bench_script: no host variable\n");
    return 1;
  }
  const std::filesystem::path output =
      std::filesystem::temp_directory_path() / "bench_script_lua.txt";
  const bool haveLua = !runCommand(std::string(kLua) + " -v", output).empty();
  if (!haveLua) printf("(%s is not installed: no Lua figures)\n", kLua);
  int failures = 0;
  double logSum = 0;
  int ratios = 0;
  for (const Case& row : kCases) {
    double best = 1e30;
    for (int repeat = 0; repeat < repeats; ++repeat) {
      // A name not declared yet is no failure of the case.
      setOutputHook(discard);
      for (const char* name : kNames) runFormattedScript(":rm %s", name);
      setOutputHook(nullptr);
      *answer = -1;
      const double start = processorMilliseconds();
      const UnitStatus status = runScriptText(row.program);
      best = std::min(best, processorMilliseconds() - start);
      if (status != UnitStatus::kRan || *answer != row.expected) {
        fprintf(stderr, "bench_script: %s gave %d, not %d\n", row.name, *answer, row.expected);
        ++failures;
        break;
      }
    }
    printf("%-28s %8.1f ms", row.name, best);
    if (haveLua) {
      const double lua =
          luaMilliseconds(std::filesystem::path(LUDORA_BENCH_DIR) / row.luaFile, output, repeats);
      if (lua > 0) {
        printf("   Lua %8.1f ms   ratio %5.2f", lua, best / lua);
        logSum += std::log(best / lua);
        ++ratios;
      } else {
        printf("   Lua failed on %s", row.luaFile);
        ++failures;
      }
    }
    printf("\n");
  }
  if (ratios > 0) printf("geometric mean of the ratios %.2f\n", std::exp(logSum / ratios));
  std::filesystem::remove(output);
  scriptDataFree(answer);
  return failures == 0 ? 0 : 1;
}
