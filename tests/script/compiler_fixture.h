// Units of C text through the compiler and the driver: the messages the
// output hook receives, the code a unit compiles to, host variables that
// let a test read what a script computed, and a clean symbol table after
// each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/compiler.h"
#include "script/data_cells.h"
#include "script/driver.h"
#include "script/function_bodies.h"
#include "script/lexer.h"
#include "script/preprocessor.h"
#include "script/string_table.h"

namespace compiler_test {

// What the output hook received since the fixture started or was cleared.
inline std::string& messages() {
  static std::string text;
  return text;
}
inline void collectMessage(const char* text) { messages() += text; }

// One compiled instruction, with the table of a switch copied out.
struct CompiledInstruction {
  uint32_t opcode;
  Value operand;
  int32_t ext;
  uint16_t line;
  std::vector<int32_t> switchEntries;
};

class CompilerTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(initInterpreter());
    // Other suites of the program put lines of their own in messages.
    setLineSource(currentInputLine);
    setOutputHook(collectMessage);
    messages().clear();
    firstId_ = nextSymbolId();
    stringMark_ = stringCount(&interpreterStrings());
    macroMark_ = macroCount();
    localStackPointer_ = dataCells().localStackPointer;
  }

  void TearDown() override {
    // Every symbol the test's units made goes, whatever they left.
    forgetSince(firstId_, stringMark_);
    preprocessorRollback(macroMark_);
    for (void* block : hostBlocks_) scriptDataFree(block);
    hostBlocks_.clear();
    setOutputHook(nullptr);
    EXPECT_EQ(dataCells().localStackPointer, localStackPointer_)
        << "a unit left the local stack raised";
  }

  // Removes every symbol from the serial firstId on and every string from
  // the count strings on, whatever the units left.
  static void forgetSince(int64_t firstId, int32_t strings) {
    for (Symbol*& head : symbolTable().buckets) {
      Symbol** link = &head;
      while (*link != nullptr) {
        Symbol* symbol = *link;
        if (symbol->id >= firstId) {
          unlinkSymbol(symbol);
          freeSymbol(symbol);
        } else {
          link = &symbol->next;
        }
      }
    }
    commitUnit();
    truncateStrings(&interpreterStrings(), strings);
  }

  static std::string& output() { return messages(); }

  static UnitStatus run(const char* text) { return runScriptText(text); }
  static UnitStatus run(const std::string& text) { return runScriptText(text.c_str()); }

  // Runs the text and expects it to compile and run without a message.
  static void runClean(const std::string& text) {
    messages().clear();
    EXPECT_EQ(runScriptText(text.c_str()), UnitStatus::kRan) << text << "\n" << messages();
    EXPECT_EQ(messages(), "") << text;
  }

  // A host variable the script sees under the declaration given ("int
  // result", "double d[4]"), in zero-filled script memory.
  template <typename T>
  T* hostVariable(const std::string& declaration, size_t count = 1) {
    void* block = scriptDataCalloc(count, sizeof(T));
    EXPECT_NE(block, nullptr);
    hostBlocks_.push_back(block);
    EXPECT_TRUE(declareHostVariable(declaration.c_str(), block)) << declaration << "\n"
                                                                 << messages();
    return static_cast<T*>(block);
  }

  // The instructions a unit compiles to, before jump threading, without
  // running it; a unit with errors is rolled back like a run one.
  static std::vector<CompiledInstruction> compile(const std::string& text) {
    std::vector<CompiledInstruction> code;
    compileScriptText(text.c_str(), copyCode, &code);
    return code;
  }

  static std::vector<uint32_t> opcodes(const std::vector<CompiledInstruction>& code) {
    std::vector<uint32_t> result;
    for (const CompiledInstruction& instruction : code) result.push_back(instruction.opcode);
    return result;
  }
  static std::vector<uint32_t> opcodes(const std::string& text) { return opcodes(compile(text)); }

  // The instructions of a function's stored body.
  static std::vector<CompiledInstruction> body(const char* function) {
    std::vector<CompiledInstruction> code;
    Symbol* symbol = lookupSymbol(kNameSpaceOrdinary, function);
    if (const CodeBlock* block = symbol != nullptr ? functionCode(symbol) : nullptr)
      copyCode(*block, &code);
    return code;
  }

  static bool declared(const char* name, int32_t nameSpace = kNameSpaceOrdinary) {
    const Symbol* symbol = lookupSymbol(nameSpace, name);
    return symbol != nullptr && typeCode(symbol->type) != kTypeUntyped;
  }

private:
  // Appends the block's instructions to the vector at code, with the table
  // of each switch.
  static void copyCode(const CodeBlock& block, void* code) {
    auto* copies = static_cast<std::vector<CompiledInstruction>*>(code);
    for (int32_t i = 0; i < block.count; ++i) {
      const Instruction& instruction = block.instructions[i];
      CompiledInstruction copy{
          instruction.opcode, instruction.operand, instruction.ext, instruction.line, {}};
      if (instruction.opcode == OP_SWITCH) {
        if (const SwitchTable* table = switchTableOf(instruction)) {
          for (int32_t entry = 0; entry < table->entryCount; ++entry)
            copy.switchEntries.push_back(table->entries[entry].i);
        }
      }
      copies->push_back(copy);
    }
  }

  int64_t firstId_ = 0;
  int32_t stringMark_ = 0;
  int32_t macroMark_ = 0;
  int32_t localStackPointer_ = 0;
  std::vector<void*> hostBlocks_;
};

}  // namespace compiler_test
