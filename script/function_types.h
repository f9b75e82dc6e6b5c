// Function types: the record behind a function type node (code 20 with a
// body, 21 declared, 24 built-in), its parameter list and what must die with
// the function (string constants and initialiser data of its body, data of
// its static aggregates, its comment, the code by which the host calls it),
// and the prototype tests of declarations and expressions.
#pragma once

#include <cstdint>

#include "script/token.h"
#include "script/value.h"

struct CodeBlock;
struct Symbol;
struct Token;

struct ParameterEntry {
  TypeNode* type;  // owned unless its nodes are borrowed
  char* name;      // owned; null for an unnamed parameter
  void* extra[2];  // 0; a block set in the first is marked with the record
};

// Tracked, zero-filled; owned by the function's type node unless that node
// is borrowed. A function declared with () has one "..." parameter: no
// prototype, any arguments.
struct FunctionInfo {
  int32_t parameterCount;
  ParameterEntry* parameters;
  int32_t stringConstantCount;
  void** stringConstants;  // owned blocks of the body's string constants
  int32_t staticCount;
  int32_t* statics;  // global cell indexes; their data blocks are owned
  int32_t initialiserCount;
  void** initialisers;      // owned data of local aggregate initialisers
  char* comment;            // owned: the first comment of the definition
  CodeBlock* callbackCode;  // owned
};

// Puts a code-21 node with a new zero-filled record in front of the token's
// type; null when out of memory.
FunctionInfo* newFunctionType(Token* token);
// Appends a parameter whose type is a copy of type, taking over the
// descriptions that type owned; name may be null. 0 when out of memory.
int32_t addParameter(FunctionInfo* info, TypeNode* type, const char* name);
// A function becomes a pointer to it; an array a pointer to its element.
void adjustParameterType(ParameterEntry* entry);
// The body sees a parameter as the pointer the caller passes: when the entry
// became a pointer to a function and the parameter's symbol is no pointer,
// the symbol's type gets a pointer node in front too.
void adjustParameterSymbol(Symbol* symbol, const ParameterEntry* entry);

int32_t hasPrototype(const FunctionInfo* info);
int32_t isVariadic(const FunctionInfo* info);
// The 1-based index of the first unnamed parameter that is not "..."; 0 when
// none, without a prototype, or for (void).
int32_t firstUnnamedParameter(const FunctionInfo* info);
int32_t returnsAggregate(const TypeNode* functionType);
int32_t sameSignature(const TypeNode* a, const TypeNode* b);
// Gives a redefined function its new parameter list: the arrays and their
// counts change places together.
void swapParameters(FunctionInfo* a, FunctionInfo* b);

// Each returns 0 (nothing changed; the block stays the caller's) when out of
// memory.
int32_t addStringConstant(FunctionInfo* info, void* block);
int32_t addStatic(FunctionInfo* info, int32_t globalCell);
int32_t addInitialiser(FunctionInfo* info, void* block);

void dropComment(FunctionInfo* info);
// The function whose definition is being compiled; its comment is the one
// the preprocessor collects. Null outside a definition.
void setFunctionBeingDefined(FunctionInfo* info);
// Stores a copy of the text as the comment of the function being defined.
void setFunctionComment(const char* text);
using CommentSink = void (*)(const char* text);
// setFunctionComment while a function is being defined and has no comment
// yet; else null.
CommentSink commentSink();

void freeFunctionInfo(FunctionInfo* info);
void freeCallbackCode(FunctionInfo* info);
// Gives the record of a function or built-in node and all it owns the mark.
void markFunctionInfo(TypeNode* node, int32_t mark);

// Calls visit(node) for each node of the type that has a description (a
// struct, union or function record), and then, while that node owns its
// description, walks on into the types the description holds: members and
// the tags kept with a struct, parameters of a function. Each description has
// one owner, so the owned descriptions form a tree and the walk ends.
template <typename Visit>
void walkDescriptions(TypeNode* list, Visit& visit) {
  for (TypeNode* node = list; node != nullptr; node = node->next) {
    if (node->extra == nullptr) continue;
    const bool aggregate = node->code == kTypeStruct || node->code == kTypeUnion;
    if (!aggregate && !isFunctionCode(node->code)) continue;
    visit(node);
    if (node->borrowed) continue;
    if (aggregate) {
      StructInfo* info = structInfoOf(node);
      for (int32_t i = 0; info->memberTypes != nullptr && i < info->memberCount; ++i)
        walkDescriptions(info->memberTypes[i], visit);
      for (int32_t i = 0; info->keptTypes != nullptr && i < info->keptTypeCount; ++i)
        walkDescriptions(info->keptTypes[i], visit);
    } else {
      FunctionInfo* info = functionInfoOf(node);
      for (int32_t i = 0; info->parameters != nullptr && i < info->parameterCount; ++i)
        walkDescriptions(info->parameters[i].type, visit);
    }
  }
}
