// The interpreter's run-time values and cells, and C types as lists of type
// nodes read from the outside in.
//
// Scripts see a 32-bit machine: a safe pointer is three 32-bit words, an
// unsafe pointer one, a long 4 bytes. Every address a script can hold lies in
// the script address space below 4 GiB, so the address word is the host
// address itself. Host objects a script holds (host functions, FILE streams,
// function values) are 32-bit handles (script/handles.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct FunctionInfo;  // script/function_types.h
struct StructInfo;

// A checked pointer: only a read or write through it is bounds-checked.
struct SafePointer {
  uint32_t address;  // where it points
  uint32_t start;    // first byte of the area it may reach
  uint32_t end;      // one past the last byte of that area
};

// The 16-byte value every data area of the interpreter is made of. Integers
// of every width live in the first word (chars and shorts widened on the
// value stack); a double in the first 8 bytes; an unsafe pointer, a host
// handle or the address of an interpreter record in the first word.
union Value {
  int32_t i;
  uint32_t u;
  int64_t ll;
  float f;
  double d;
  SafePointer p;
  uint32_t word[4];
  unsigned char bytes[16];
};

struct TypeNode;

// A variable's storage, a value-stack entry or a host function's argument.
// The type is set only where somebody reads it.
struct StackCell {
  Value value;
  TypeNode* type;
};

// The host-call convention: the function receives the address of its result
// and returns it; its arguments are cells on the local stack.
using HostFunction = Value* (*)(Value* result);

// Type codes.
enum : uint16_t {
  kTypeChar = 2,
  kTypeUnsignedChar = 3,
  kTypeShort = 4,
  kTypeUnsignedShort = 5,
  kTypeInt = 6,
  kTypeEnum = 7,
  kTypeUnsignedInt = 8,
  kTypeLong = 9,
  kTypeUnsignedLong = 10,
  kTypeLongLong = 11,
  kTypeFloat = 12,
  kTypeDouble = 13,
  kTypePointer = 14,
  kTypeVoid = 15,
  kTypeStruct = 16,
  kTypeUnion = 17,
  kTypeIndirect = 18,   // the object is reached through the address in the value
  kTypeArray = 19,      // count = element count, 0 while not yet known
  kTypeFunction = 20,   // a function with a body; its code lives in a global cell
  kTypePrototype = 21,  // a function declared by a prototype or forward declaration
  kTypeCommand = 23,    // console command
  kTypeBuiltin = 24,    // host function
  kTypeEllipsis = 25,   // the variadic tail of a parameter list
  kTypeHostBound = 27,  // variable bound to a host address ("type name @ address;")
  kTypeUntyped = 364,   // entered by the lexer, not yet typed by a declaration
};

inline bool isFunctionCode(int32_t code) {
  return code == kTypeFunction || code == kTypePrototype || code == kTypeBuiltin;
}

// Flags of a type node.
enum : uint8_t {
  kTypeFlagConstant = 0x02,   // value known at compile time, held in the symbol
  kTypeFlagReadOnly = 0x04,   // a const object that has storage
  kTypeFlagTemporary = 0x10,  // type of a compiler temporary
  kTypeFlagUnsafe = 0x20,     // on a pointer node: 4 bytes, no bounds
};

// Sizes scripts see (the 32-bit machine), checked against the host layout.
inline constexpr int32_t kSafePointerSize = 12;
inline constexpr int32_t kUnsafePointerSize = 4;
inline constexpr int32_t kScriptLongSize = 4;
static_assert(sizeof(SafePointer) == 12, "a safe pointer is three 32-bit words");
static_assert(sizeof(Value) == 16, "a value is 16 bytes");
static_assert(sizeof(StackCell) == 24, "a cell is 24 bytes");
static_assert(alignof(Value) == 8 && alignof(StackCell) == 8);

// The largest object a declaration may give a size to.
inline constexpr int64_t kMaxObjectSize = 0x7fffffff;

struct TypeNode {
  uint16_t code;
  uint8_t borrowed;   // 1: this node does not own its extra record
  uint8_t specifier;  // 1: from a declaration's type specifier
  uint8_t flags;
  int32_t count;   // element count of an array node
  void* extra;     // StructInfo (16, 17) or FunctionInfo (20, 21, 24)
  TypeNode* next;  // the next node inward; null ends the list
};

// The description of a struct or union.
struct StructInfo {
  uint8_t complete;  // 1 once the closing brace of the member list was read
  int32_t memberCount;
  int32_t size;            // for a union the largest member
  int32_t alignment;       // largest member alignment; 0 when no member has one
  TypeNode** memberTypes;  // owned
  char** memberNames;      // owned
  int32_t* memberOffsets;
  int32_t keptTypeCount;
  TypeNode** keptTypes;  // owned types of tags defined inside, kept alive with it
};

// Rows of the basic size table.
enum BasicType : int32_t {
  kBasicChar = 0,
  kBasicShort = 1,
  kBasicInt = 2,
  kBasicLong = 3,
  kBasicLongLong = 4,
  kBasicFloat = 5,
  kBasicDouble = 6,
  kBasicPointer = 7,
  kBasicVoid = 8,
};

// The size column of a row; 0 for a row outside the table.
int32_t basicTypeSize(int32_t row);

// The process-wide pointer default: 1 makes new pointer nodes safe, 0 unsafe.
int32_t pointerDefault();
void setPointerDefault(int32_t safe);

int32_t typeCode(const TypeNode* node);
void* typeExtra(const TypeNode* node);
inline StructInfo* structInfoOf(const TypeNode* node) {
  return node ? static_cast<StructInfo*>(node->extra) : nullptr;
}
inline FunctionInfo* functionInfoOf(const TypeNode* node) {
  return node ? static_cast<FunctionInfo*>(node->extra) : nullptr;
}

// A new zero-filled tracked node in front of list; null when out of memory.
TypeNode* newTypeNode(int32_t code, TypeNode* list);
void setTypeCode(int32_t code, TypeNode* node);
int32_t baseTypeCode(const TypeNode* list);
void setBaseTypeCode(int32_t code, TypeNode* list);

// Copies whose nodes are all borrowed: they never free the descriptions.
TypeNode* copyType(const TypeNode* list);
TypeNode* copySpecifierType(const TypeNode* list);
// A copy that keeps each node's borrowed mark (ownership moves with it).
TypeNode* duplicateType(const TypeNode* list);
TypeNode* appendType(TypeNode* a, TypeNode* b);
void markSpecifier(TypeNode* list);
void setBorrowed(TypeNode* list, uint8_t borrowed);
TypeNode* finishDeclaratorType(TypeNode* list);
TypeNode* popTypeNode(TypeNode* list);
TypeNode* typeOrCopy(TypeNode* a, const TypeNode* b);
// Asked before a node frees the description it owns: true when another
// type still uses the description and took it over (the node then borrows
// and frees only itself). The symbol table installs it.
using DescriptionKeeper = bool (*)(TypeNode* node);
void setDescriptionKeeper(DescriptionKeeper keeper);
DescriptionKeeper descriptionKeeper();
// Records that node carries its extra record: whoever gives a node a new
// record tells it here, so that freeing the record's owner asks the keeper
// only when another node may still use it.
void noteDescriptionNode(const TypeNode* node);
void freeTypeNode(TypeNode* node);
TypeNode* freeType(TypeNode* list);

// A new zero-filled tracked description; null when out of memory.
StructInfo* newStructInfo();
// Frees the description and everything it owns.
void freeStructInfo(StructInfo* info);

// The size scripts see, in bytes. Never negative: a size beyond
// kMaxObjectSize reads as kMaxObjectSize; declarations refuse such objects
// by objectSize first.
int32_t typeSize(const TypeNode* list);
// The exact size, computed in 64 bits; a negative array count counts as 0.
int64_t objectSize(const TypeNode* list);
// 0 for void, for a struct without description and for unknown codes.
int32_t typeAlign(const TypeNode* list);
// offset rounded up to max(alignment, 1): an alignment of 0 leaves it alone.
int64_t alignUp(int64_t offset, int32_t alignment);

int32_t sameType(const TypeNode* a, const TypeNode* b);
int32_t assignableType(const TypeNode* a, const TypeNode* b);
int32_t sameSafety(const TypeNode* a, const TypeNode* b);
