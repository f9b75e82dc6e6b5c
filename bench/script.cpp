// Scripts through the whole interpreter: compiled by the driver and run by
// the machine, each timed and checked against the value it must compute.
//
//   bench_script [repeats]
//
// fib(30) recursively, a sieve of Eratosthenes over 1,000,000 flags in a
// global array, and a bubble sort of 3,000 ints. Each line gives the time of
// one compile and run, the best of the repeats.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/address_space.h"
#include "script/driver.h"

namespace {

struct Case {
  const char* name;
  const char* program;  // leaves its answer in the host variable "answer"
  int32_t expected;
};

const Case kCases[] = {
    {"fib(30), recursive",
     "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
     "answer = fib(30);\n",
     832040},
    {"sieve of 1,000,000",
     "char composite[1000001];\n"
     "{ int i; int j; int count; count = 0;\n"
     "  for (i = 2; i <= 1000000; i++) {\n"
     "    if (composite[i]) continue;\n"
     "    count++;\n"
     "    for (j = i + i; j <= 1000000; j += i) composite[j] = 1;\n"
     "  }\n"
     "  answer = count; }\n",
     78498},
    {"bubble sort of 3,000 ints",
     "int values[3000];\n"
     "{ int i; int j; int t; int seed; int sorted;\n"
     "  seed = 12345;\n"
     "  for (i = 0; i < 3000; i++) { seed = seed * 1103515245 + 12345; values[i] = (seed >> 8) & 65535; }\n"
     "  for (i = 0; i < 3000 - 1; i++)\n"
     "    for (j = 0; j < 3000 - 1 - i; j++)\n"
     "      if (values[j] > values[j + 1]) { t = values[j]; values[j] = values[j + 1]; values[j + 1] = t; }\n"
     "  sorted = 1;\n"
     "  for (i = 1; i < 3000; i++) if (values[i - 1] > values[i]) sorted = 0;\n"
     "  answer = sorted; }\n",
     1},
};

// The names a case declared, removed so that the next repeat declares them
// anew.
const char* const kNames[] = {"fib", "composite", "values"};

void discard(const char*) {}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!initInterpreter()) {
    fprintf(stderr, "bench_script: the interpreter cannot start\n");
    return 1;
  }
  auto* answer = static_cast<int32_t*>(scriptHeapCalloc(1, sizeof(int32_t)));
  if (answer == nullptr || !declareHostVariable("int answer", answer)) {
    fprintf(stderr, "bench_script: no host variable\n");
    return 1;
  }
  int failures = 0;
  for (const Case& row : kCases) {
    double best = 1e30;
    for (int repeat = 0; repeat < repeats; ++repeat) {
      // A name not declared yet is no failure of the case.
      setOutputHook(discard);
      for (const char* name : kNames) runFormattedScript(":rm %s", name);
      setOutputHook(nullptr);
      *answer = -1;
      const auto start = std::chrono::steady_clock::now();
      const UnitStatus status = runScriptText(row.program);
      const auto stop = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
      if (status != UnitStatus::kRan || *answer != row.expected) {
        fprintf(stderr, "bench_script: %s gave %d, not %d\n", row.name, *answer, row.expected);
        ++failures;
        break;
      }
    }
    printf("%-28s %10.1f ms\n", row.name, best);
  }
  scriptHeapFree(answer);
  return failures == 0 ? 0 : 1;
}
