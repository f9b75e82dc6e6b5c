#include "script/driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/address_space.h"
#include "script/code_passes.h"
#include "script/compiler.h"
#include "script/console_commands.h"
#include "script/data_cells.h"
#include "script/function_types.h"
#include "script/handles.h"
#include "script/input_sources.h"
#include "script/lexer.h"
#include "script/memory.h"
#include "script/preprocessor.h"
#include "script/string_table.h"
#include "script/temporaries.h"
#include "script/tokens.h"
#include "utils/format.h"

namespace {

struct DriverState {
  InterpreterState* state = nullptr;
  bool runSwitch = true;
  bool resultDisplay = true;
  bool unitSweep = true;
  int32_t lastResultType = -1;
};

DriverState& driver() {
  static auto* state = new DriverState;
  return *state;
}

// The machine shows the top cell of every run that comes to its end.
void displayResult(const StackCell& top) {
  DriverState& d = driver();
  d.lastResultType = top.type != nullptr ? typeCode(top.type) : -1;
  if (d.resultDisplay) showValue(top);
}

void markStateMemory(int32_t mark) {
  InterpreterState* state = driver().state;
  if (state == nullptr) return;
  setMemoryMark(__FILE__, __LINE__, state, mark);
  if (state->code.instructions != nullptr)
    setMemoryMark(__FILE__, __LINE__, codeStorage(&state->code), mark);
}

// Frees the code of the unit just run: the block the unit was parsed into,
// never the block an outer entry saved. Function bodies stay with their
// symbols.
void freeUnitCode(CodeBlock* block) {
  for (int32_t i = 0; i < block->count; ++i) {
    Instruction& instruction = block->instructions[i];
    if (instruction.opcode == OP_HALT) {
      freeType(typeListOf(instruction));
      instruction.operand.u = 0;
    }
  }
  freeOwnedOperands(block);
  freeCode(block);
}

UnitStatus statusOf(RunStatus run) {
  switch (run) {
    case RunStatus::kFault: return UnitStatus::kRunFault;
    case RunStatus::kLinkError: return UnitStatus::kLinkError;
    default: return UnitStatus::kRan;
  }
}

// What an entry does with its unit besides compiling it: the sweep and the
// result display of the run, or no run at all; and who looks at the code.
struct UnitSteps {
  bool sweep = false;
  bool display = false;
  bool run = true;
  CodeInspector inspect = nullptr;
  void* context = nullptr;
};

// One unit of the text on top of the input sources, parsed into the state's
// current block, then run when the steps say so. localStackPointer is where
// the entry found the local stack.
UnitStatus compileAndRunUnit(int32_t localStackPointer, const UnitSteps& steps) {
  DriverState& d = driver();
  InterpreterState& state = *d.state;
  const int32_t sourceDepth = inputSourceDepth();
  // Messages and instructions of a unit take the line of its input source.
  setLineSource(currentInputLine);
  // A unit run inside another one answers for its own allocations only.
  const bool outerFailure = takeTrackedAllocationFailure();
  clearOutOfMemoryReport();
  takeMarks();
  setInputLine(nextPreprocessedLine());
  resetParserState();
  parseUnit(&state.code);
  // Whatever part of the compiler went without memory, the unit never runs
  // half-built.
  if (takeTrackedAllocationFailure()) reportOutOfMemory();
  // The code is seen as the parser emitted it, jumps not yet threaded.
  if (steps.inspect != nullptr) steps.inspect(state.code, steps.context);
  threadJumps(&state.code);

  UnitStatus status = UnitStatus::kRan;
  if (errorFlag()) {
    status = UnitStatus::kCompileError;
  } else if (steps.run && state.code.count > 0 && d.runSwitch) {
    status = statusOf(runCode(&state.code));
    if (takeTrackedAllocationFailure()) {
      reportOutOfMemory();
      status = UnitStatus::kRunFault;
    }
  }
  if (errorCount() != 0) clearErrorCount();
  if (d.unitSweep) freeItemsWithMark(kMarkUnitTemporary);
  freeUnitCode(&state.code);
  // A unit compiled while another one runs leaves the compiler's
  // temporaries to the outer one, whose code may still use theirs.
  if (runDepth() == 0) removeTemporaries();
  // A unit that stopped early leaves its text on the source stack.
  while (inputSourceDepth() > sourceDepth - 1 && inputSourceDepth() > 1) popInputSource();

  if (errorFlag()) {
    DataCells& cells = dataCells();
    if (cells.localStackPointer != localStackPointer) {
      writeOutput("Reset Local Stack Pointer\n");
      cells.localStackPointer = localStackPointer;
    }
    if (cells.freeCells.count > 0) {
      setMemoryMark(__FILE__, __LINE__, cells.freeCells.values, kMarkPermanent);
    }
    rollbackToMarks();
    clearErrorFlag();
  } else {
    commitUnit();
  }
  // What the rollback could not have lies with no unit.
  takeTrackedAllocationFailure();
  restoreTrackedAllocationFailure(outerFailure);
  clearOutOfMemoryReport();
  return status;
}

// The text as one unit with a fresh code block; sweep and display as the
// steps give, put back afterwards with the block and the local stack pointer.
UnitStatus compileAndRunText(const char* text, const UnitSteps& steps) {
  if (!initInterpreter()) return UnitStatus::kCompileError;
  DriverState& d = driver();
  InterpreterState& state = *d.state;
  DataCells& cells = dataCells();
  const int32_t localStackPointer = cells.localStackPointer;
  const bool savedSweep = d.unitSweep;
  const bool savedDisplay = d.resultDisplay;
  d.unitSweep = steps.sweep;
  d.resultDisplay = steps.display;

  pushStringSource(text != nullptr ? text : "");
  CodeBlock saved = state.code;
  state.code.count = 0;
  state.code.capacity = 0;
  state.code.instructions = nullptr;
  state.code.labels = nullptr;
  state.code.gotos = nullptr;
  state.code.enclosing = &saved;
  const UnitStatus status = compileAndRunUnit(localStackPointer, steps);
  state.code = saved;

  d.unitSweep = savedSweep;
  d.resultDisplay = savedDisplay;
  cells.localStackPointer = localStackPointer;
  return status;
}

void countCharacter(int, void* sinkData) { ++*static_cast<size_t*>(sinkData); }

// Appends formatted text (short: one number or pointer).
void writeFormatted(std::string* out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void writeFormatted(std::string* out, const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  EngineVsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  *out += buffer;
}

// Whether size bytes at address may be read through the pointer: inside its
// area and inside the part of the script address space that scripts reach.
bool readable(const SafePointer& pointer, uint32_t address, uint32_t size) {
  const uint64_t last = uint64_t(address) + size;
  return address >= pointer.start && last <= pointer.end && address != 0 &&
         inScriptPart(hostAddress(address), size);
}

// A text through a char pointer, at most 100 characters, read only where the
// pointer may reach.
void appendText(std::string* out, const SafePointer& pointer) {
  for (uint32_t i = 0; i < 100; ++i) {
    const uint32_t address = pointer.address + i;
    if (address < pointer.address || !readable(pointer, address, 1)) break;
    const char c = *static_cast<const char*>(hostAddress(address));
    if (c == 0) break;
    *out += c;
  }
}

bool isCharCode(int32_t code) { return code == kTypeChar || code == kTypeUnsignedChar; }

void appendPointer(std::string* out, const TypeNode* type, const SafePointer& pointer) {
  if (isCharCode(typeCode(type != nullptr ? type->next : nullptr))) {
    appendText(out, pointer);
  } else {
    writeFormatted(out, "%p", hostAddress(pointer.address));
  }
}

// Values narrower than a cell's word (and float) shown at their own width;
// false for every other type.
bool appendNarrowValue(std::string* out, int32_t code, const Value& value) {
  switch (code) {
    case kTypeChar: writeFormatted(out, "%d", int(int8_t(value.bytes[0]))); return true;
    case kTypeUnsignedChar: writeFormatted(out, "%d", int(value.bytes[0])); return true;
    case kTypeShort: {
      int16_t half;
      std::memcpy(&half, value.bytes, sizeof half);
      writeFormatted(out, "%d", int(half));
      return true;
    }
    case kTypeUnsignedShort: {
      uint16_t half;
      std::memcpy(&half, value.bytes, sizeof half);
      writeFormatted(out, "%d", int(half));
      return true;
    }
    case kTypeFloat: writeFormatted(out, "%.9g", double(value.f)); return true;
    default: return false;
  }
}

// A member of a struct shown at its own width; false when it cannot be read.
bool appendMember(std::string* out, const TypeNode* type, const SafePointer& base,
                  uint32_t address) {
  const int32_t code = typeCode(type);
  switch (code) {
    case kTypeStruct: *out += "Struct"; return true;
    case kTypeUnion: *out += "Union"; return true;
    case kTypeArray: *out += "Array"; return true;
    case kTypeEnum: *out += "(enumeration)"; return true;
    case kTypeVoid: *out += "(void)"; return true;
    default: break;
  }
  uint32_t size = uint32_t(typeSize(type));
  if (code == kTypePointer) size = (type->flags & kTypeFlagUnsafe) ? 4 : 12;
  if (size == 0 || size > 16 || !readable(base, address, size)) return false;
  Value value{};
  std::memcpy(&value, hostAddress(address), size);
  if (appendNarrowValue(out, code, value)) return true;
  switch (code) {
    case kTypeInt: writeFormatted(out, "%d", value.i); return true;
    case kTypeUnsignedInt: writeFormatted(out, "%u", value.u); return true;
    case kTypeLong:
    case kTypeLongLong: writeFormatted(out, "%ld", long(value.i)); return true;
    case kTypeUnsignedLong:
      writeFormatted(out, "%lu", static_cast<unsigned long>(value.u));
      return true;
    case kTypeDouble: writeFormatted(out, "%.9g", value.d); return true;
    case kTypePointer: {
      SafePointer pointer = value.p;
      if (type->flags & kTypeFlagUnsafe) pointer = SafePointer{value.u, 0, 0xffffffffu};
      appendPointer(out, type, pointer);
      return true;
    }
    default: *out += "Unknown type"; return true;
  }
}

void appendStruct(std::string* out, const TypeNode* type, const SafePointer& pointer) {
  *out += "{";
  if (pointer.address == 0) {
    *out += "(null struct) ";
  } else if (const StructInfo* info = structInfoOf(type)) {
    for (int32_t i = 0; i < info->memberCount; ++i) {
      const uint32_t address = pointer.address + uint32_t(info->memberOffsets[i]);
      if (!appendMember(out, info->memberTypes[i], pointer, address)) *out += "?";
      *out += ",";
    }
  }
  *out += "\b}";
}

// A constant's value is shown at its own width; false for the types that
// show as any other value.
bool appendConstant(std::string* out, const TypeNode* type, const Value& value) {
  if (!(type->flags & kTypeFlagConstant) || type->code == kTypePointer) return false;
  return appendNarrowValue(out, type->code, value);
}

void appendValue(std::string* out, const TypeNode* type, const Value& value) {
  const int32_t code = type->code;
  switch (code) {
    case kTypeChar:
    case kTypeUnsignedChar:
    case kTypeShort:
    case kTypeUnsignedShort:
    case kTypeInt: writeFormatted(out, "%d", value.i); break;
    case kTypeEnum: *out += "(enumeration)"; break;
    case kTypeUnsignedInt: writeFormatted(out, "%u", value.u); break;
    case kTypeLong:
    case kTypeLongLong: writeFormatted(out, "%ld", long(value.i)); break;
    case kTypeUnsignedLong: writeFormatted(out, "%lu", static_cast<unsigned long>(value.u)); break;
    case kTypeFloat:
    case kTypeDouble: writeFormatted(out, "%.9g", value.d); break;
    case kTypePointer:
    case kTypeArray: {
      SafePointer pointer = value.p;
      if (code == kTypePointer && (type->flags & kTypeFlagUnsafe))
        pointer = SafePointer{value.u, 0, 0xffffffffu};
      appendPointer(out, type, pointer);
      break;
    }
    case kTypeVoid: *out += "(void)"; break;
    case kTypeStruct: appendStruct(out, type, value.p); break;
    case kTypeUnion: *out += "(Union)"; break;
    default: *out += "Unknown type"; break;
  }
}

}  // namespace

InterpreterState* interpreterState() { return driver().state; }

bool initInterpreter() {
  DriverState& d = driver();
  if (d.state != nullptr) return true;
  DataCells& cells = dataCells();
  if (cells.globalCells == nullptr || cells.localCells == nullptr) return false;
  auto* state = static_cast<InterpreterState*>(TRACKED_CALLOC(1, sizeof(InterpreterState)));
  if (state == nullptr) return false;
  if (!initPreprocessor()) {
    TRACKED_FREE(state);
    return false;
  }
  setMemoryMark(__FILE__, __LINE__, state, kMarkPermanent);
  state->code.name = kScriptLabel;
  d.state = state;
  symbolTable().currentNameSpace = kNameSpaceOrdinary;
  MarkHooks hooks{};
  hooks.macroMark = preprocessorMark;
  hooks.rollbackMacros = preprocessorRollback;
  hooks.markPreprocessorMemory = markPreprocessorMemory;
  hooks.markStateMemory = markStateMemory;
  setMarkHooks(hooks);
  setResultDisplay(displayResult);
  registerCommand("rm", rmCommand);
  return true;
}

UnitStatus runFormattedScript(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The whole text is compiled: it is measured first, so nothing is cut.
  size_t length = 0;
  va_list measure;
  va_copy(measure, args);
  FormatOutput(countCharacter, &length, format, measure);
  va_end(measure);
  std::vector<char> text(length + 1, '\0');
  EngineVsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  return compileAndRunText(text.data(), UnitSteps{});
}

UnitStatus runScriptText(const char* text) { return compileAndRunText(text, UnitSteps{}); }

UnitStatus compileScriptText(const char* text, CodeInspector inspect, void* context) {
  return compileAndRunText(text, UnitSteps{.run = false, .inspect = inspect, .context = context});
}

UnitStatus runConsoleText(const char* text) {
  const DriverState& d = driver();
  return compileAndRunText(text, UnitSteps{.sweep = d.unitSweep, .display = d.resultDisplay});
}

UnitStatus runCompiledCode(const CodeBlock* block) {
  if (block == nullptr) return UnitStatus::kRan;
  if (!initInterpreter()) return UnitStatus::kRunFault;
  DriverState& d = driver();
  InterpreterState& state = *d.state;
  DataCells& cells = dataCells();
  const int32_t localStackPointer = cells.localStackPointer;
  const bool savedSweep = d.unitSweep;
  const bool savedDisplay = d.resultDisplay;
  d.unitSweep = false;
  d.resultDisplay = false;
  CodeBlock saved = state.code;
  state.code = *block;
  state.code.enclosing = &saved;
  const bool outerFailure = takeTrackedAllocationFailure();
  RunStatus run = runCode(&state.code);
  if (takeTrackedAllocationFailure()) {
    writeOutput("Out of script memory\n");
    run = RunStatus::kFault;
  }
  restoreTrackedAllocationFailure(outerFailure);
  state.code.enclosing = nullptr;
  state.code = saved;
  d.unitSweep = savedSweep;
  d.resultDisplay = savedDisplay;
  cells.localStackPointer = localStackPointer;
  return statusOf(run);
}

Symbol* registerBuiltin(const char* name, HostFunction function) {
  if (!initInterpreter() || name == nullptr || function == nullptr) return nullptr;
  const uint32_t handle = makeHostFunctionHandle(function);
  if (handle == kNoHandle) return nullptr;
  Symbol* symbol = insertSymbol(kNameSpaceOrdinary, name, kTypeUntyped);
  if (symbol == nullptr) {
    releaseHandle(handle);
    return nullptr;
  }
  freeType(symbol->type);
  symbol->value = Value{};
  symbol->value.u = handle;
  symbol->level = 1;
  symbol->type = newTypeNode(kTypeBuiltin, nullptr);
  resortSymbol(symbol);
  return symbol;
}

Symbol* declareBuiltin(const char* name, HostFunction function, const char* prototype) {
  Symbol* symbol = registerBuiltin(name, function);
  if (symbol == nullptr) return nullptr;
  return runScriptText(prototype) == UnitStatus::kRan ? symbol : nullptr;
}

bool declareHostVariable(const char* declaration, const void* address) {
  if (declaration == nullptr || address == nullptr || !inScriptPart(address, 1)) return false;
  return runFormattedScript("%s @ %u;", declaration, scriptAddress(address)) == UnitStatus::kRan;
}

bool wordCanBeDeclared(const char* word) {
  if (word == nullptr || isKeyword(word) || findMacro(word) >= 0) return false;
  const Symbol* symbol = lookupSymbol(kNameSpaceOrdinary, word);
  return symbol == nullptr || (symbol->storage & kStorageTypedef) == 0;
}

Symbol* findSymbolByName(const char* name) {
  return name != nullptr ? firstSymbolNamed(name) : nullptr;
}

void forEachSymbolName(void (*visit)(const char* name, void* context), void* context) {
  for (const Symbol* chain : symbolTable().buckets) {
    for (const Symbol* symbol = chain; symbol != nullptr; symbol = symbol->next) {
      if (symbol->name != nullptr) {
        visit(symbol->name, context);
      }
    }
  }
}

void showValue(const StackCell& cell) {
  if (!driver().resultDisplay || cell.type == nullptr) return;
  const TypeNode* type = cell.type;
  std::string out = "\t";
  if (!appendConstant(&out, type, cell.value)) appendValue(&out, type, cell.value);
  out += "\n";
  fwrite(out.data(), 1, out.size(), stdout);
}

bool runSwitch() { return driver().runSwitch; }
void setRunSwitch(bool on) { driver().runSwitch = on; }
bool resultDisplayOn() { return driver().resultDisplay; }
void setResultDisplayOn(bool on) { driver().resultDisplay = on; }
bool unitSweepOn() { return driver().unitSweep; }
void setUnitSweepOn(bool on) { driver().unitSweep = on; }

const Value& lastResult() { return runResult(); }
int32_t lastResultTypeCode() { return driver().lastResultType; }

void moveTextToStringTable(SafePointer* pointer) {
  const char* text = static_cast<const char*>(hostAddress(pointer->start));
  if (text == nullptr) return;
  const uint32_t length = pointer->end - pointer->start;
  const char* interned = internString(&interpreterStrings(), text);
  if (interned == nullptr) return;
  const uint32_t start = scriptAddress(interned);
  const uint32_t offset = pointer->address - pointer->start;
  pointer->start = start;
  pointer->address = start + offset;
  pointer->end = start + length;
}
