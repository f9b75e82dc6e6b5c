#include "script/value.h"

#include <cstring>
#include <unordered_map>

#include "script/function_types.h"
#include "script/memory.h"

namespace {

int32_t pointerDefaultSwitch = 1;

// Sizes never wrap: a product beyond this is held at it.
constexpr int64_t kSizeCeiling = int64_t(1) << 62;

int64_t multiplySaturated(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > kSizeCeiling / b) return kSizeCeiling;
  return a * b;
}

void applyPointerDefault(TypeNode* node) {
  if (pointerDefaultSwitch) {
    node->flags &= uint8_t(~kTypeFlagUnsafe);
  } else {
    node->flags |= kTypeFlagUnsafe;
  }
}

// The size of one node that is not an array or indirect node.
int64_t nodeSize(const TypeNode* node) {
  switch (node->code) {
    case kTypeChar:
    case kTypeUnsignedChar: return 1;
    case kTypeShort:
    case kTypeUnsignedShort: return 2;
    case kTypeInt:
    case kTypeEnum:
    case kTypeUnsignedInt: return 4;
    case kTypeLong:
    case kTypeUnsignedLong: return kScriptLongSize;
    case kTypeLongLong: return 8;
    case kTypeFloat: return 4;
    case kTypeDouble: return 8;
    case kTypePointer:
      return (node->flags & kTypeFlagUnsafe) ? kUnsafePointerSize : kSafePointerSize;
    case kTypeStruct:
    case kTypeUnion: {
      const StructInfo* info = structInfoOf(node);
      return info != nullptr && info->size > 0 ? info->size : 0;
    }
    default: return 0;
  }
}

// Copies the nodes of list from the first one on; borrowed 1 or 0 marks
// every copy, -1 keeps each node's mark. Null when list is empty or memory
// runs out (nothing is left allocated then).
TypeNode* copyNodes(const TypeNode* list, int32_t borrowed) {
  TypeNode* head = nullptr;
  TypeNode** tail = &head;
  for (const TypeNode* node = list; node != nullptr; node = node->next) {
    auto* copy = static_cast<TypeNode*>(TRACKED_CALLOC(1, sizeof(TypeNode)));
    if (copy == nullptr) {
      // Only borrowed copies may be freed without touching the descriptions.
      setBorrowed(head, 1);
      freeType(head);
      return nullptr;
    }
    *copy = *node;
    copy->next = nullptr;
    if (borrowed >= 0) copy->borrowed = uint8_t(borrowed);
    if (copy->extra != nullptr) {
      noteDescriptionNode(node);
      noteDescriptionNode(copy);
    }
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

// The pairs of struct descriptions under comparison, innermost first. It is
// process-wide because the comparison of function members goes through the
// signature test and back.
struct ComparisonPair {
  const StructInfo* a;
  const StructInfo* b;
  const ComparisonPair* outer;
};
const ComparisonPair* activePairs = nullptr;

bool underComparison(const StructInfo* a, const StructInfo* b) {
  for (const ComparisonPair* pair = activePairs; pair != nullptr; pair = pair->outer) {
    if ((pair->a == a && pair->b == b) || (pair->a == b && pair->b == a)) return true;
  }
  return false;
}

int32_t sameStructs(const StructInfo* a, const StructInfo* b) {
  if (a == b) return 1;
  const int32_t countA = a != nullptr ? a->memberCount : 0;
  const int32_t countB = b != nullptr ? b->memberCount : 0;
  if (countA != countB) return 0;
  if (countA == 0) return 1;
  // Self-referential tags lead back to the same pair; a pair already being
  // compared is taken as the same, which ends the walk.
  if (underComparison(a, b)) return 1;
  const ComparisonPair pair = {a, b, activePairs};
  activePairs = &pair;
  int32_t same = 1;
  for (int32_t i = 0; i < countA && same; ++i) {
    const char* nameA = a->memberNames != nullptr ? a->memberNames[i] : nullptr;
    const char* nameB = b->memberNames != nullptr ? b->memberNames[i] : nullptr;
    const bool namesEqual =
        (nameA == nullptr || nameB == nullptr) ? nameA == nameB : std::strcmp(nameA, nameB) == 0;
    const TypeNode* typeA = a->memberTypes != nullptr ? a->memberTypes[i] : nullptr;
    const TypeNode* typeB = b->memberTypes != nullptr ? b->memberTypes[i] : nullptr;
    same = namesEqual && sameType(typeA, typeB);
  }
  activePairs = pair.outer;
  return same;
}

}  // namespace

int32_t basicTypeSize(int32_t row) {
  static const int16_t kSizes[] = {1, 2, 4, 4, 8, 4, 8, 4, 0};
  if (row < 0 || row >= int32_t(sizeof kSizes / sizeof kSizes[0])) return 0;
  return kSizes[row];
}

int32_t pointerDefault() { return pointerDefaultSwitch; }
void setPointerDefault(int32_t safe) { pointerDefaultSwitch = safe ? 1 : 0; }

int32_t typeCode(const TypeNode* node) { return node != nullptr ? node->code : -1; }

void* typeExtra(const TypeNode* node) { return node != nullptr ? node->extra : nullptr; }

TypeNode* newTypeNode(int32_t code, TypeNode* list) {
  auto* node = static_cast<TypeNode*>(TRACKED_CALLOC(1, sizeof(TypeNode)));
  if (node == nullptr) return nullptr;
  node->code = uint16_t(code);
  if (code == kTypePointer) applyPointerDefault(node);
  node->next = list;
  return node;
}

void setTypeCode(int32_t code, TypeNode* node) {
  if (node == nullptr) return;
  node->code = uint16_t(code);
  if (code == kTypePointer) applyPointerDefault(node);
}

int32_t baseTypeCode(const TypeNode* list) {
  if (list == nullptr) return -1;
  while (list->next != nullptr) list = list->next;
  return list->code;
}

void setBaseTypeCode(int32_t code, TypeNode* list) {
  if (list == nullptr) return;
  while (list->next != nullptr) list = list->next;
  list->code = uint16_t(code);
}

TypeNode* copyType(const TypeNode* list) { return copyNodes(list, 1); }

TypeNode* copySpecifierType(const TypeNode* list) {
  while (list != nullptr && !list->specifier) list = list->next;
  return copyNodes(list, 1);
}

TypeNode* duplicateType(const TypeNode* list) { return copyNodes(list, -1); }

TypeNode* appendType(TypeNode* a, TypeNode* b) {
  if (a == nullptr) return b;
  TypeNode* last = a;
  while (last->next != nullptr) last = last->next;
  last->next = b;
  return a;
}

void markSpecifier(TypeNode* list) {
  for (; list != nullptr; list = list->next) list->specifier = 1;
}

void setBorrowed(TypeNode* list, uint8_t borrowed) {
  for (; list != nullptr; list = list->next) list->borrowed = borrowed;
}

TypeNode* finishDeclaratorType(TypeNode* list) {
  int32_t derived = 0;
  for (const TypeNode* node = list; node != nullptr && !node->specifier; node = node->next)
    ++derived;
  if (derived == 0) return list;
  // Every new node is had before the list changes, so running out of memory
  // leaves the list as it was.
  TypeNode* fresh = nullptr;
  for (int32_t i = 0; i < derived; ++i) {
    auto* node = static_cast<TypeNode*>(TRACKED_CALLOC(1, sizeof(TypeNode)));
    if (node == nullptr) {
      freeType(fresh);
      return list;
    }
    node->next = fresh;
    fresh = node;
  }
  TypeNode* result = nullptr;
  TypeNode* lastNew = nullptr;
  TypeNode* node = list;
  while (node != nullptr && !node->specifier) {
    TypeNode* made = fresh;
    fresh = fresh->next;
    made->code = node->code;
    made->borrowed = node->borrowed;
    made->specifier = node->specifier;
    made->flags = node->flags;
    made->count = node->count;
    made->extra = node->extra;
    noteDescriptionNode(made);
    made->next = result;
    result = made;
    if (lastNew == nullptr) lastNew = made;
    TypeNode* following = node->next;
    node->borrowed = 1;
    freeTypeNode(node);
    node = following;
  }
  lastNew->next = node;
  return result;
}

TypeNode* popTypeNode(TypeNode* list) {
  if (list == nullptr) return nullptr;
  TypeNode* rest = list->next;
  freeTypeNode(list);
  return rest;
}

TypeNode* typeOrCopy(TypeNode* a, const TypeNode* b) { return a != nullptr ? a : copyType(b); }

StructInfo* newStructInfo() {
  return static_cast<StructInfo*>(TRACKED_CALLOC(1, sizeof(StructInfo)));
}

void freeStructInfo(StructInfo* info) {
  if (info == nullptr) return;
  for (int32_t i = 0; i < info->memberCount; ++i) {
    if (info->memberNames != nullptr) TRACKED_FREE(info->memberNames[i]);
    if (info->memberTypes != nullptr) freeType(info->memberTypes[i]);
  }
  TRACKED_FREE(info->memberNames);
  TRACKED_FREE(info->memberTypes);
  TRACKED_FREE(info->memberOffsets);
  for (int32_t i = 0; i < info->keptTypeCount && info->keptTypes != nullptr; ++i)
    freeType(info->keptTypes[i]);
  TRACKED_FREE(info->keptTypes);
  TRACKED_FREE(info);
}

namespace {

DescriptionKeeper gKeeper = nullptr;

// The nodes known to carry an extra record, and how many carry each record,
// so that a dying owner whose record no other node carries needs no search
// for a user to hand it to (a search visits every symbol's type). A node
// freed without freeTypeNode (the sweep of a failed unit) leaves its count
// too high, which only costs the search.
struct DescriptionNodes {
  std::unordered_map<const TypeNode*, const void*> extraOf;
  std::unordered_map<const void*, int32_t> carriers;
};
DescriptionNodes& descriptionNodes() {
  static auto* nodes = new DescriptionNodes;
  return *nodes;
}

void dropCarrier(DescriptionNodes& nodes, const void* extra) {
  const auto found = nodes.carriers.find(extra);
  if (found != nodes.carriers.end() && --found->second <= 0) nodes.carriers.erase(found);
}

void forgetDescriptionNode(const TypeNode* node) {
  DescriptionNodes& nodes = descriptionNodes();
  const auto found = nodes.extraOf.find(node);
  if (found == nodes.extraOf.end()) return;
  dropCarrier(nodes, found->second);
  nodes.extraOf.erase(found);
}

// False only when node is known to carry its record and no other known
// node carries it; a node carrying it unknown to the count was never
// copied, nor copied from.
bool othersMayCarry(const TypeNode* node) {
  DescriptionNodes& nodes = descriptionNodes();
  const auto known = nodes.extraOf.find(node);
  if (known == nodes.extraOf.end() || known->second != node->extra) return true;
  const auto count = nodes.carriers.find(node->extra);
  return count != nodes.carriers.end() && count->second > 1;
}

}  // namespace

void noteDescriptionNode(const TypeNode* node) {
  if (node == nullptr || node->extra == nullptr) return;
  DescriptionNodes& nodes = descriptionNodes();
  const auto [at, fresh] = nodes.extraOf.emplace(node, node->extra);
  if (!fresh) {
    if (at->second == node->extra) return;
    // A node of the same address freed without freeTypeNode.
    dropCarrier(nodes, at->second);
    at->second = node->extra;
  }
  ++nodes.carriers[node->extra];
}

void setDescriptionKeeper(DescriptionKeeper keeper) { gKeeper = keeper; }
DescriptionKeeper descriptionKeeper() { return gKeeper; }

void freeTypeNode(TypeNode* node) {
  if (node == nullptr) return;
  if (!node->borrowed && node->extra != nullptr && gKeeper != nullptr && othersMayCarry(node))
    gKeeper(node);
  if (node->extra != nullptr) forgetDescriptionNode(node);
  if (!node->borrowed && node->extra != nullptr) {
    if (node->code == kTypeStruct || node->code == kTypeUnion) {
      freeStructInfo(structInfoOf(node));
    } else if (isFunctionCode(node->code)) {
      freeFunctionInfo(functionInfoOf(node));
    }
  }
  TRACKED_FREE(node);
}

TypeNode* freeType(TypeNode* list) {
  while (list != nullptr) {
    TypeNode* rest = list->next;
    freeTypeNode(list);
    list = rest;
  }
  return nullptr;
}

int64_t objectSize(const TypeNode* list) {
  int64_t elements = 1;
  for (const TypeNode* node = list; node != nullptr; node = node->next) {
    if (node->code == kTypeIndirect) continue;
    if (node->code == kTypeArray) {
      // A negative count is refused by the declarations; it never makes a
      // negative size here.
      elements = multiplySaturated(elements, node->count > 0 ? node->count : 0);
      continue;
    }
    return multiplySaturated(elements, nodeSize(node));
  }
  return 0;
}

int32_t typeSize(const TypeNode* list) {
  const int64_t size = objectSize(list);
  return size > kMaxObjectSize ? int32_t(kMaxObjectSize) : int32_t(size);
}

int32_t typeAlign(const TypeNode* list) {
  const TypeNode* node = list;
  while (node != nullptr && (node->code == kTypeIndirect || node->code == kTypeArray))
    node = node->next;
  if (node == nullptr) return 0;
  switch (node->code) {
    case kTypeChar:
    case kTypeUnsignedChar: return 1;
    case kTypeShort:
    case kTypeUnsignedShort: return 2;
    case kTypeInt:
    case kTypeEnum:
    case kTypeUnsignedInt:
    case kTypeLong:
    case kTypeUnsignedLong:
    case kTypeFloat:
    case kTypePointer: return 4;
    case kTypeLongLong:
    case kTypeDouble: return 8;
    case kTypeStruct:
    case kTypeUnion: {
      const StructInfo* info = structInfoOf(node);
      return info != nullptr && info->alignment > 0 ? info->alignment : 0;
    }
    default: return 0;
  }
}

int64_t alignUp(int64_t offset, int32_t alignment) {
  const int64_t unit = alignment > 1 ? alignment : 1;
  return (offset + unit - 1) / unit * unit;
}

int32_t sameType(const TypeNode* a, const TypeNode* b) {
  while (true) {
    const int32_t codeA = typeCode(a);
    const int32_t codeB = typeCode(b);
    if (codeA == kTypeInt || codeA == kTypeEnum) return codeB == kTypeInt || codeB == kTypeEnum;
    if (codeA == kTypePointer || codeA == kTypeArray) {
      if (codeB != codeA) return 0;
      if (codeA == kTypePointer &&
          (typeCode(a->next) == kTypeVoid || typeCode(b->next) == kTypeVoid))
        return 1;
      a = a->next;
      b = b->next;
      continue;
    }
    if (codeA == kTypeStruct) {
      if (codeB != kTypeStruct) return 0;
      return sameStructs(structInfoOf(a), structInfoOf(b));
    }
    if (isFunctionCode(codeA) && isFunctionCode(codeB)) return sameSignature(a, b);
    while (a != nullptr && b != nullptr && a->code == b->code) {
      a = a->next;
      b = b->next;
    }
    return a == nullptr && b == nullptr;
  }
}

int32_t assignableType(const TypeNode* a, const TypeNode* b) {
  const int32_t codeA = typeCode(a);
  const int32_t codeB = typeCode(b);
  if ((codeA == kTypePointer || codeA == kTypeArray) &&
      (codeB == kTypePointer || codeB == kTypeArray)) {
    if (codeA == kTypePointer && codeB == kTypePointer &&
        (typeCode(a->next) == kTypeVoid || typeCode(b->next) == kTypeVoid))
      return 1;
    a = a->next;
    b = b->next;
  }
  return sameType(a, b);
}

int32_t sameSafety(const TypeNode* a, const TypeNode* b) {
  while (a != nullptr && b != nullptr && a->code == b->code) {
    if ((a->flags & kTypeFlagUnsafe) != (b->flags & kTypeFlagUnsafe)) return 0;
    a = a->next;
    b = b->next;
  }
  return 1;
}
