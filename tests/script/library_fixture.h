// Calls of the C library's host functions through the machine, with
// argument cells pushed as a compiled call pushes them, and the areas they
// point into laid out in script memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "script/driver.h"
#include "script/library.h"
#include "script/library_access.h"
#include "script/string_table.h"
#include "tests/script/compiler_fixture.h"
#include "tests/script/machine_fixture.h"

namespace library_test {

using machine_test::kReadBefore;
using machine_test::kReadBeyond;
using machine_test::kWriteBefore;
using machine_test::kWriteBeyond;
using machine_test::Op;
using machine_test::op;
using machine_test::opDouble;
using machine_test::opPointer;
using machine_test::over;

// One argument cell of a call.
struct Argument {
  enum Kind { kInt, kDouble, kPointer, kUnsafePointer } kind = kInt;
  int32_t word = 0;
  double real = 0;
  SafePointer pointer{};
};
inline Argument integer(int32_t value) { return Argument{Argument::kInt, value, 0, {}}; }
inline Argument real(double value) { return Argument{Argument::kDouble, 0, value, {}}; }
inline Argument pointer(SafePointer value) { return Argument{Argument::kPointer, 0, 0, value}; }
// An unsafe pointer: only its address travels, typed as such in its cell.
inline Argument unsafePointer(const void* at) {
  return Argument{Argument::kUnsafePointer, 0, 0, SafePointer{scriptAddress(at), 0, 0}};
}
inline constexpr SafePointer kNullPointer{0, 0, 0};

class LibraryTest : public machine_test::MachineTest {
protected:
  // Null when the family has no function of that name.
  static HostFunction hostFunction(std::span<const LibraryFunction> rows, const char* name) {
    const LibraryFunction* row = findLibraryFunction(rows.data(), int32_t(rows.size()), name);
    return row != nullptr ? row->function : nullptr;
  }

  // Calls the function with the arguments (the first first) and stops; the
  // call's value is then runResult().
  RunStatus call(HostFunction function, const std::vector<Argument>& arguments) {
    EXPECT_NE(function, nullptr) << "no such library function";
    if (function == nullptr) return RunStatus::kLinkError;
    std::vector<Op> ops = {loadHost(function), op(OP_ADJUST_TOP, 1)};
    if (!arguments.empty()) ops.push_back(op(OP_RESERVE_FRAME, int32_t(arguments.size()), 1));
    for (size_t i = arguments.size(); i-- > 0;) {
      const Argument& argument = arguments[i];
      switch (argument.kind) {
        case Argument::kInt:
          ops.push_back(op(OP_INT_LOAD_IMM, argument.word));
          ops.push_back(op(OP_PUSH_ARGUMENT));
          break;
        case Argument::kDouble:
          ops.push_back(opDouble(OP_DOUBLE_LOAD_IMM, argument.real));
          ops.push_back(op(OP_PUSH_ARGUMENT));
          break;
        case Argument::kPointer:
          ops.push_back(opPointer(OP_PTR_LOAD_IMM, argument.pointer));
          ops.push_back(op(OP_PUSH_ARGUMENT));
          break;
        case Argument::kUnsafePointer: {
          ops.push_back(opPointer(OP_PTR_LOAD_IMM, argument.pointer));
          ops.push_back(op(OP_PUSH_ARGUMENT));
          // The 656 owns the type and frees it with the block.
          TypeNode* type = newTypeNode(kTypePointer, newTypeNode(kTypeChar, nullptr));
          type->flags |= kTypeFlagUnsafe;
          Op argumentType = op(OP_ARGUMENT_TYPE);
          argumentType.operand.u = scriptAddress(type);
          ops.push_back(argumentType);
          break;
        }
      }
    }
    ops.push_back(op(OP_INT_LOAD_IMM, int32_t(arguments.size())));
    ops.push_back(op(OP_CALL_BUILTIN, 0, 1));
    ops.push_back(op(OP_HALT));
    const CodeBlock* block = assemble(ops);
    messages().clear();
    const int64_t itemsBefore = liveItemCount();
    const RunStatus status = runCode(block);
    lastCallItems_ = liveItemCount() - itemsBefore;
    return status;
  }

  // Tracked items the last call left (allocated less freed).
  int64_t lastCallItems() const { return lastCallItems_; }

  // A call that must be refused: the message names the access, and the run
  // does not finish normally.
  void expectRefused(RunStatus status, const char* message) {
    EXPECT_EQ(machine_test::allMessages(), message);
    EXPECT_EQ(status, RunStatus::kFault);
  }
  void expectAccepted(RunStatus status) {
    EXPECT_EQ(status, RunStatus::kFinished);
    EXPECT_EQ(machine_test::allMessages(), "");
  }

  // An area of exactly size bytes in script memory holding bytes (the rest
  // zero), freed with the test.
  SafePointer area(const std::string& bytes, size_t size) {
    unsigned char* block = data(size == 0 ? 1 : size);
    std::memcpy(block, bytes.data(), std::min(bytes.size(), size));
    return over(block, uint32_t(size));
  }
  // A string with its NUL in an area that holds just that.
  SafePointer text(const char* value) {
    return area(std::string(value) + '\0', std::strlen(value) + 1);
  }

  static std::string bytesAt(const SafePointer& pointer, size_t size) {
    return std::string(reinterpret_cast<const char*>(hostAddress(pointer.address)), size);
  }
  static std::string bytesOf(const SafePointer& pointer) {
    return bytesAt(SafePointer{pointer.start, pointer.start, pointer.end},
                   pointer.end - pointer.start);
  }

  static std::vector<std::string>& messages() { return machine_test::messages(); }

private:
  int64_t lastCallItems_ = 0;
};

inline bool samePointer(const SafePointer& a, const SafePointer& b) {
  return a.address == b.address && a.start == b.start && a.end == b.end;
}

// ---------------------------------------------------------------------------
// C text through the driver, with the whole library registered and declared
// as the binding does: once for each suite of these tests, before any test
// takes its marks (so no test's clean-up removes it), and taken out again
// after the suite, so that the process-wide tables are left to the other
// tests as they were.

// What the output hook received while the library was declared.
inline std::string& libraryInstallMessages() {
  static std::string text;
  return text;
}

struct LibraryInstallation {
  bool installed = false;
  int64_t firstId = 0;
  int32_t stringMark = 0;
  int32_t macroMark = 0;
};
inline LibraryInstallation& libraryInstallation() {
  static LibraryInstallation installation;
  return installation;
}

inline void installLibrary() {
  LibraryInstallation& installation = libraryInstallation();
  if (installation.installed) return;
  ASSERT_TRUE(initInterpreter());
  installation.installed = true;
  installation.firstId = nextSymbolId();
  installation.stringMark = stringCount(&interpreterStrings());
  installation.macroMark = macroCount();
  libraryInstallMessages().clear();
  setOutputHook([](const char* text) { libraryInstallMessages() += text; });
  registerLibrary();
  declareLibraryPrototypes();
  setOutputHook(nullptr);
}

// Every symbol, string and macro made since the installation goes; so do
// the host-function handles of the built-ins.
inline void uninstallLibrary() {
  LibraryInstallation& installation = libraryInstallation();
  if (!installation.installed) return;
  for (Symbol*& head : symbolTable().buckets) {
    Symbol** link = &head;
    while (*link != nullptr) {
      Symbol* symbol = *link;
      if (symbol->id < installation.firstId) {
        link = &symbol->next;
        continue;
      }
      unlinkSymbol(symbol);
      if (typeCode(symbol->type) == kTypeBuiltin) releaseHandle(symbol->value.u);
      freeSymbol(symbol);
    }
  }
  commitUnit();
  truncateStrings(&interpreterStrings(), installation.stringMark);
  preprocessorRollback(installation.macroMark);
  installation.installed = false;
}

class ScriptLibraryTest : public compiler_test::CompilerTest {
public:
  static void SetUpTestSuite() { installLibrary(); }
  static void TearDownTestSuite() { uninstallLibrary(); }

protected:
  void SetUp() override {
    installLibrary();
    CompilerTest::SetUp();
  }
  // A test that gives a prototype-less built-in a prototype of its own
  // removes it with ":rm" before its own symbols go (their descriptions may
  // be borrowed by the prototype), and the name is registered again bare.
  void TearDown() override {
    for (const std::string& name : redeclared_) run(":rm " + name);
    CompilerTest::TearDown();
    for (const std::string& name : redeclared_) {
      const LibraryFunction* row = nullptr;
      for (std::span<const LibraryFunction> rows :
           {mathLibraryFunctions(), stringLibraryFunctions()}) {
        if (row == nullptr)
          row = findLibraryFunction(rows.data(), int32_t(rows.size()), name.c_str());
      }
      ASSERT_NE(row, nullptr) << name;
      registerBuiltin(row->name, row->function);
    }
  }
  void redeclares(const char* name) { redeclared_.push_back(name); }

  // Runs the text and expects the unit to compile and its run to be stopped
  // with the message.
  static void runFaulting(const std::string& text, const char* message) {
    output().clear();
    EXPECT_EQ(run(text), UnitStatus::kRunFault) << text << "\n" << output();
    EXPECT_EQ(output(), message) << text;
  }

private:
  std::vector<std::string> redeclared_;
};

}  // namespace library_test
