// Compile time of large units: each case is compiled and run at a size and
// at twice that size, so the growth shows beside the times. A compiler that
// is linear in the unit's size gives a ratio near 2; one that copies or
// searches what it has built so far gives 4.
//
//   bench_compile [repeats]
//
// A sum of many terms, many file-scope declarations, many locals of one
// function and a call with many arguments. Each line gives the best of the
// repeats for one compile and run of the unit, whose run is trivial, in
// processor time of the process, so that other work on the machine does not
// count.
//
// Before those, small units into an interpreter that holds more and more
// symbols: the script of one actor, compiled as the binding does it, first
// as a condition, which fails and is rolled back, then as a plain body,
// each line the best of the repeats. Units that cost what they hold take the
// same time at every size, a ratio near 1 per doubling; a rollback that
// walks the table doubles with it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "script/address_space.h"
#include "script/driver.h"

namespace {

struct Case {
  const char* name;
  int32_t size;  // the smaller size; the case runs at size and 2 x size
  // The unit for n, which leaves its answer in the host variable "answer";
  // every name it declares starts with the prefix.
  std::string (*program)(const std::string& prefix, int32_t n);
  int32_t (*expected)(int32_t n);
};

std::string sumOfTerms(const std::string& y, int32_t n) {
  std::string text = "int " + y + "; " + y + " = 1; answer = " + y;
  for (int32_t i = 1; i < n; ++i) text += " + " + y;
  return text + ";\n";
}

std::string fileScopeDeclarations(const std::string& prefix, int32_t n) {
  std::string text;
  for (int32_t i = 0; i < n; ++i) text += "int " + prefix + std::to_string(i) + ";\n";
  const std::string last = prefix + std::to_string(n - 1);
  return text + last + " = 3; answer = " + last + ";\n";
}

std::string functionLocals(const std::string& f, int32_t n) {
  std::string text = "int " + f + "() {\n";
  for (int32_t i = 0; i < n; ++i) text += "  int v" + std::to_string(i) + ";\n";
  const std::string last = "v" + std::to_string(n - 1);
  return text + "  " + last + " = 4; return " + last + ";\n}\nanswer = " + f + "();\n";
}

std::string callArguments(const std::string& f, int32_t n) {
  std::string text = "int " + f + "(int a, ...) { return a; }\nanswer = " + f + "(7";
  for (int32_t i = 1; i < n; ++i) text += ", 1";
  return text + ");\n";
}

const Case kCases[] = {
    {"sum of terms", 50000, sumOfTerms, [](int32_t n) { return n; }},
    {"file-scope declarations", 20000, fileScopeDeclarations, [](int32_t) { return 3; }},
    {"locals of one function", 10000, functionLocals, [](int32_t) { return 4; }},
    {"call arguments", 50000, callArguments, [](int32_t) { return 7; }},
};

// The best time of the repeats in milliseconds; negative when the unit did
// not give its answer. Each compile declares names of its own, so that none
// is a redeclaration and no removal runs between them: the names of earlier
// units stay, which a compiler that is linear in the unit's size does not
// feel.
double timeUnit(const Case& row, int32_t n, int repeats, int32_t* answer) {
  static int32_t unit = 0;
  double best = 1e30;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    const std::string program = row.program("u" + std::to_string(unit++) + "_", n);
    *answer = -1;
    const std::clock_t start = std::clock();
    const UnitStatus status = runScriptText(program.c_str());
    const std::clock_t stop = std::clock();
    if (status != UnitStatus::kRan || *answer != row.expected(n)) {
      fprintf(stderr, "bench_compile: %s of %d gave %d, not %d\n", row.name, n, *answer,
              row.expected(n));
      return -1;
    }
    best = std::min(best, 1000.0 * double(stop - start) / CLOCKS_PER_SEC);
  }
  return best;
}

// Declares file-scope ints, named with the prefix, until the table holds
// at least count symbols more than at the start; false when a unit fails.
bool holdSymbols(int32_t count) {
  static int32_t held = 0;
  constexpr int32_t kChunk = 1000;
  for (; held < count; held += kChunk) {
    std::string text;
    for (int32_t i = 0; i < kChunk; ++i) text += "int held" + std::to_string(held + i) + ";\n";
    if (runScriptText(text.c_str()) != UnitStatus::kRan) return false;
  }
  return true;
}

// Processor milliseconds for count actor scripts, each compiled as a
// condition that fails and then as the body it is; negative when one does
// not compile.
double timeActorScripts(int32_t count) {
  static int32_t script = 0;
  std::vector<std::string> conditions;
  std::vector<std::string> bodies;
  for (int32_t i = 0; i < count; ++i, ++script) {
    const std::string head = "void ex" + std::to_string(script) + "() {\n";
    conditions.push_back(head + "conditionalResult = if (x < 5) x = x + 1;\n}");
    bodies.push_back(head + "if (x < 5) x = x + 1;\n}");
  }
  const std::clock_t start = std::clock();
  for (int32_t i = 0; i < count; ++i) {
    runScriptText(conditions[size_t(i)].c_str());
    if (runScriptText(bodies[size_t(i)].c_str()) != UnitStatus::kRan) return -1;
  }
  return 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
}

void discardMessage(const char*) {}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!initInterpreter()) {
    fprintf(stderr, "bench_compile: the interpreter cannot start\n");
    return 1;
  }
  auto* answer = static_cast<int32_t*>(scriptDataCalloc(1, sizeof(int32_t)));
  if (answer == nullptr || !declareHostVariable("int answer", answer)) {
    fprintf(stderr, "bench_compile: no host variable\n");
    return 1;
  }
  int failures = 0;
  auto* x = static_cast<int32_t*>(scriptDataCalloc(2, sizeof(int32_t)));
  if (x == nullptr || !declareHostVariable("int x", x) ||
      !declareHostVariable("int conditionalResult", x + 1)) {
    fprintf(stderr, "bench_compile: no host variables for the actor scripts\n");
    return 1;
  }
  // The failing conditions would report an error each.
  setOutputHook(discardMessage);
  constexpr int32_t kScripts = 1000;
  const std::string label = std::to_string(kScripts) + " actor scripts";
  printf("%-24s %8s %10s %6s\n", "units", "held", "ms", "ratio");
  double previous = -1;
  for (int32_t held : {5000, 10000, 20000, 40000}) {
    double ms = holdSymbols(held) ? 1e30 : -1;
    for (int repeat = 0; repeat < repeats && ms > 0; ++repeat)
      ms = std::min(ms, timeActorScripts(kScripts));
    if (ms < 0) {
      ++failures;
      break;
    }
    if (previous > 0) {
      printf("%-24s %8d %10.1f %6.2f\n", label.c_str(), held, ms, ms / previous);
    } else {
      printf("%-24s %8d %10.1f %6s\n", label.c_str(), held, ms, "");
    }
    previous = ms;
  }
  setOutputHook(nullptr);

  printf("\n%-24s %8s %10s %8s %10s %6s\n", "unit", "n", "ms", "2n", "ms", "ratio");
  for (const Case& row : kCases) {
    const double single = timeUnit(row, row.size, repeats, answer);
    const double twice = single < 0 ? -1 : timeUnit(row, 2 * row.size, repeats, answer);
    if (single < 0 || twice < 0) {
      ++failures;
      continue;
    }
    printf("%-24s %8d %10.1f %8d %10.1f %6.2f\n", row.name, row.size, single, 2 * row.size, twice,
           twice / single);
  }
  scriptDataFree(x);
  scriptDataFree(answer);
  return failures == 0 ? 0 : 1;
}
