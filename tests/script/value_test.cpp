/*
 * Checks how script types, held as linked lists of nodes, are measured, built, copied, compared
 * and freed. The helpers list, describe and ownedStruct build the types: list makes nodes that
 * only borrow a struct's description, while ownedStruct makes the one node that frees it. Two
 * tables of makers drive the size and comparison tests, and the remaining tests build their types
 * in place and free them again. Ownership is watched through the tracker's records, so a block
 * freed too early or kept too long shows up as live or not live. The pointer default and the
 * description keeper are shared by the whole process, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "script/driver.h"
#include "script/memory.h"

namespace {

// A node of a list under construction: its code, and the count of an array
// node or the description of a struct or union node.
struct NodeSpec {
  int32_t code;
  int32_t count = 0;
  // The node made from this borrows the description, so an owner must exist elsewhere to free it.
  StructInfo* info = nullptr;
  // Added to the flags a new node already has, so it can set a flag but not clear one.
  uint8_t flags = 0;
};

// Builds [specs...] from the outside in; the nodes own nothing.
TypeNode* list(std::initializer_list<NodeSpec> specs) {
  std::vector<NodeSpec> nodes(specs);
  TypeNode* type = nullptr;
  // Runs from the last spec to the first because newTypeNode takes the node that follows. For
  // {pointer, int} the int is made first with nothing after it, then the pointer in front of it.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    type = newTypeNode(it->code, type);
    type->count = it->count;
    type->extra = it->info;
    // Or-ed rather than assigned, since newTypeNode may already have marked a pointer unsafe under
    // the current pointer default.
    type->flags |= it->flags;
    // Without this mark, freeing the list would also free a description that belongs to an
    // ownedStruct node.
    type->borrowed = it->info != nullptr ? 1 : 0;
  }
  return type;
}

NodeSpec array(int32_t count) { return {kTypeArray, count}; }
// Carries the unsafe flag itself, so the result does not depend on the pointer default in force.
NodeSpec unsafePointer() { return {kTypePointer, 0, nullptr, kTypeFlagUnsafe}; }
// Used where a member or pointer refers to a description owned by another node, as in the
// self-referential types below.
NodeSpec structOf(StructInfo* info) { return {kTypeStruct, 0, info}; }

// A complete description with the given members, laid out as a C compiler
// lays out a struct (members take ownership of their types).
StructInfo* describe(std::vector<std::pair<std::string, TypeNode*>> members, bool isUnion = false) {
  StructInfo* info = newStructInfo();
  const int32_t n = int32_t(members.size());
  info->complete = 1;
  info->memberCount = n;
  // The extra slot keeps the request above zero bytes even when there are no members.
  info->memberTypes = static_cast<TypeNode**>(TRACKED_CALLOC(size_t(n) + 1, sizeof(TypeNode*)));
  info->memberNames = static_cast<char**>(TRACKED_CALLOC(size_t(n) + 1, sizeof(char*)));
  // A union never writes its offsets below, so it relies on this array starting out zeroed.
  info->memberOffsets = static_cast<int32_t*>(TRACKED_CALLOC(size_t(n) + 1, sizeof(int32_t)));
  int64_t size = 0;
  for (int32_t i = 0; i < n; ++i) {
    TypeNode* type = members[size_t(i)].second;
    info->memberTypes[i] = type;
    // The description needs a copy of its own, because the name is freed along with it while the
    // caller's string is not.
    info->memberNames[i] = copyText(members[size_t(i)].first.c_str());
    const int32_t align = typeAlign(type);
    // The struct ends up with the strictest alignment of its members. If none of them has one, it
    // stays as newStructInfo left it.
    if (align > info->alignment) info->alignment = align;
    if (isUnion) {
      // Members of a union overlap, so its size is that of the largest member and not a sum.
      if (typeSize(type) > size) size = typeSize(type);
    } else {
      // Pads up to the member's alignment first. For {char; double} the char takes offset 0 and
      // leaves size 1, then the double goes to alignUp(1, 8) = 8 and the size becomes 16.
      info->memberOffsets[i] = int32_t(alignUp(size, align));
      size = info->memberOffsets[i] + typeSize(type);
    }
  }
  // Tail padding keeps the elements of an array of this struct aligned: an int followed by a char
  // ends at 5 and is rounded to 8.
  info->size = int32_t(alignUp(size, info->alignment));
  return info;
}

// An owning struct node over a description.
TypeNode* ownedStruct(StructInfo* info, int32_t code = kTypeStruct) {
  TypeNode* node = newTypeNode(code, nullptr);
  // The borrowed mark is not set here, unlike in list, so freeing this node frees the description,
  // its member types and its names.
  node->extra = info;
  return node;
}

// Only the address is looked up in the tracker, so a test may ask about a block that has already
// been freed.
bool liveBlock(const void* block) { return recordOf(block) != nullptr; }

// Flattens a list so that its whole order can be compared in one expectation; a null list gives an
// empty vector.
std::vector<int32_t> codes(const TypeNode* type) {
  std::vector<int32_t> out;
  for (; type != nullptr; type = type->next) out.push_back(type->code);
  return out;
}

TEST(TypeNode, LayoutScriptsSee) {
  EXPECT_EQ(sizeof(Value), 16u);
  EXPECT_EQ(sizeof(SafePointer), 12u);
  EXPECT_EQ(sizeof(StackCell), 24u);
  EXPECT_EQ(offsetof(SafePointer, start), 4u);
  EXPECT_EQ(offsetof(SafePointer, end), 8u);
  EXPECT_EQ(kScriptLongSize, 4);
  EXPECT_EQ(kUnsafePointerSize, 4);
  // The binding sizes long and double by the table.
  EXPECT_EQ(basicTypeSize(kBasicLong), 4);
  EXPECT_EQ(basicTypeSize(kBasicDouble), 8);
  EXPECT_EQ(basicTypeSize(kBasicPointer), 4);
  EXPECT_EQ(basicTypeSize(kBasicVoid), 0);
  // Codes outside the table on either side must give 0 instead of reading beyond it.
  EXPECT_EQ(basicTypeSize(9), 0);
  EXPECT_EQ(basicTypeSize(-1), 0);
}

// Holds a maker and not a finished type, so nothing is allocated while the static table is set up,
// and each test frees a type of its own.
struct SizeRow {
  const char* name;
  TypeNode* (*make)();
  int64_t size;
  int32_t align;
};

// Lays out to size 16 and alignment 8 as a struct, with seven bytes of padding after the char. The
// caller must give the result to an owning node.
StructInfo* pairInfo() {
  return describe({{"c", list({{kTypeChar}})}, {"d", list({{kTypeDouble}})}});
}

const SizeRow kSizeRows[] = {
    {"char", [] { return list({{kTypeChar}}); }, 1, 1},
    {"unsigned char", [] { return list({{kTypeUnsignedChar}}); }, 1, 1},
    {"short", [] { return list({{kTypeShort}}); }, 2, 2},
    {"unsigned short", [] { return list({{kTypeUnsignedShort}}); }, 2, 2},
    {"int", [] { return list({{kTypeInt}}); }, 4, 4},
    {"enum", [] { return list({{kTypeEnum}}); }, 4, 4},
    {"unsigned", [] { return list({{kTypeUnsignedInt}}); }, 4, 4},
    {"long", [] { return list({{kTypeLong}}); }, 4, 4},
    {"unsigned long", [] { return list({{kTypeUnsignedLong}}); }, 4, 4},
    {"long long", [] { return list({{kTypeLongLong}}); }, 8, 8},
    {"float", [] { return list({{kTypeFloat}}); }, 4, 4},
    {"double", [] { return list({{kTypeDouble}}); }, 8, 8},
    {"safe pointer",
     [] {
       return list({{kTypePointer}, {kTypeInt}});
     },
     12, 4},
    {"unsafe pointer",
     [] {
       return list({unsafePointer(), {kTypeInt}});
     },
     4, 4},
    {"void", [] { return list({{kTypeVoid}}); }, 0, 0},
    {"struct without description", [] { return list({{kTypeStruct}}); }, 0, 0},
    {"struct {char; double}", [] { return ownedStruct(pairInfo()); }, 16, 8},
    {"union {char; double}",
     [] {
       // Laid out as a union, both members start at 0, so the size is the double's 8 and not the
       // struct's 16.
       return ownedStruct(
           describe({{"c", list({{kTypeChar}})}, {"d", list({{kTypeDouble}})}}, true), kTypeUnion);
     },
     8, 8},
    {"array of 10 safe pointers",
     [] {
       // Ten safe pointers of 12 bytes each make 120; the array takes the alignment of its
       // element.
       return list({array(10), {kTypePointer}, {kTypeChar}});
     },
     120, 4},
    {"array of unknown size",
     [] {
       // A count of zero makes the size 0, but the alignment is still that of the int element.
       return list({array(0), {kTypeInt}});
     },
     0, 4},
    {"array of negative size",
     [] {
       // A negative count is treated like an unknown one and must not produce a negative size.
       return list({array(-1), {kTypeInt}});
     },
     0, 4},
    {"int[3][2]",
     [] {
       // The sizes multiply along the list: 3 x (2 x 4) = 24.
       return list({array(3), array(2), {kTypeInt}});
     },
     24, 4},
    {"indirect double",
     [] {
       // An indirect node adds nothing of its own and reports the size and alignment of the type
       // behind it.
       return list({{kTypeIndirect}, {kTypeDouble}});
     },
     8, 8},
    {"function",
     [] {
       return list({{kTypePrototype}, {kTypeInt}});
     },
     0, 0},
    {"console command", [] { return list({{kTypeCommand}}); }, 0, 0},
    {"array of void",
     [] {
       return list({array(4), {kTypeVoid}});
     },
     0, 0},
};

class TypeSizes : public testing::TestWithParam<SizeRow> {};

TEST_P(TypeSizes, SizeAndAlignment) {
  TypeNode* type = GetParam().make();
  EXPECT_EQ(typeSize(type), GetParam().size);
  // Both functions agree for sizes this small; they part only above kMaxObjectSize, which the huge
  // array test covers.
  EXPECT_EQ(objectSize(type), GetParam().size);
  EXPECT_EQ(typeAlign(type), GetParam().align);
  freeType(type);
}

INSTANTIATE_TEST_SUITE_P(Table, TypeSizes, testing::ValuesIn(kSizeRows),
                         [](const testing::TestParamInfo<SizeRow>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "int[3][2]" becomes "int_3__2_". Row names must stay distinct after
                           // this replacement.
                           std::string name;
                           // The cast to unsigned char matters because isalnum is undefined for
                           // negative values other than EOF.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(TypeSize, HugeArraysNeverWrapOrTurnNegative) {
  // 2^30 x 16 ints is 2^36 bytes: exact in 64 bits, held at the largest
  // object size where an int is wanted.
  TypeNode* huge = list({array(1 << 30), array(16), {kTypeInt}});
  EXPECT_EQ(objectSize(huge), int64_t(1) << 36);
  EXPECT_EQ(typeSize(huge), kMaxObjectSize);
  freeType(huge);
  // Just past 2^31 - 1 in 32 bits it would wrap negative.
  TypeNode* past = list({array(0x20000000), {kTypeInt}});
  // 0x20000000 is 2^29, and four bytes for each int give 2^31, one more than a signed 32-bit int
  // can hold.
  EXPECT_EQ(objectSize(past), int64_t(0x80000000));
  EXPECT_GT(objectSize(past), kMaxObjectSize);
  EXPECT_EQ(typeSize(past), kMaxObjectSize);
  freeType(past);
  // The exact product, near 2^96, does not fit even in 64 bits, so only bounds are checked here:
  // above the limit for objectSize and positive for typeSize.
  TypeNode* deep = list({array(0x7fffffff), array(0x7fffffff), array(0x7fffffff), {kTypeDouble}});
  EXPECT_GT(objectSize(deep), kMaxObjectSize);
  EXPECT_GT(typeSize(deep), 0);
  freeType(deep);
}

TEST(TypeAlign, RoundingUpNeverDividesByZero) {
  // An alignment of zero or below leaves the offset as it is, as in 3 to -4. A positive one rounds
  // up to the next multiple, so 5 to 4 gives 8, while 8 to 4 stays 8.
  struct {
    int64_t offset;
    int32_t alignment;
    int64_t expected;
  } rows[] = {
      {0, 0, 0}, {5, 0, 5}, {5, 1, 5}, {5, 4, 8}, {8, 4, 8}, {9, 8, 16}, {3, -4, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.offset << " to " << row.alignment);
    EXPECT_EQ(alignUp(row.offset, row.alignment), row.expected);
  }
  // A struct whose only member was refused keeps alignment 0; laying out a
  // member after it, or rounding its size, must still work.
  StructInfo* empty = newStructInfo();
  empty->complete = 1;
  TypeNode* emptyStruct = ownedStruct(empty);
  EXPECT_EQ(typeAlign(emptyStruct), 0);
  EXPECT_EQ(alignUp(typeSize(emptyStruct), typeAlign(emptyStruct)), 0);
  // The empty member has size 0 and alignment 0, so the int after it also starts at offset 0 and
  // the outer struct is 4 bytes. The outer description now owns emptyStruct.
  StructInfo* outer = describe({{"e", emptyStruct}, {"i", list({{kTypeInt}})}});
  EXPECT_EQ(outer->memberOffsets[1], 0);
  EXPECT_EQ(outer->size, 4);
  TypeNode* outerType = ownedStruct(outer);
  // Freeing the outermost node is enough, since it takes the member types and, through them, the
  // empty description with it.
  freeType(outerType);
}

TEST(TypeNode, PointerDefaultDecidesNewPointers) {
  // Stops before anything is changed if an earlier test left another default behind.
  ASSERT_EQ(pointerDefault(), 1);
  TypeNode* safe = newTypeNode(kTypePointer, nullptr);
  EXPECT_FALSE(safe->flags & kTypeFlagUnsafe);
  setPointerDefault(0);
  TypeNode* unsafe = newTypeNode(kTypePointer, nullptr);
  EXPECT_TRUE(unsafe->flags & kTypeFlagUnsafe);
  // Retyping an array to a pointer takes the default too.
  TypeNode* retyped = list({array(3), {kTypeInt}});
  setTypeCode(kTypePointer, retyped);
  EXPECT_TRUE(retyped->flags & kTypeFlagUnsafe);
  // As an array this was 3 x 4 = 12 bytes; once it is an unsafe pointer the old count no longer
  // matters.
  EXPECT_EQ(typeSize(retyped), 4);
  TypeNode* other = newTypeNode(kTypeInt, nullptr);
  EXPECT_EQ(other->flags, 0);
  // Restored before the next retyping, which shows that setTypeCode also clears the unsafe flag,
  // and so that later tests start from the safe default.
  setPointerDefault(1);
  setTypeCode(kTypePointer, unsafe);
  EXPECT_FALSE(unsafe->flags & kTypeFlagUnsafe);
  for (TypeNode* type : {safe, unsafe, retyped, other}) freeType(type);
}

TEST(TypeNode, ListOperations) {
  EXPECT_EQ(typeCode(nullptr), -1);
  EXPECT_EQ(typeExtra(nullptr), nullptr);
  EXPECT_EQ(baseTypeCode(nullptr), -1);
  TypeNode* type = list({{kTypePointer}, array(3), {kTypeInt}});
  EXPECT_EQ(baseTypeCode(type), kTypeInt);
  // Changes the last node in place and leaves the pointer and array in front of it alone.
  setBaseTypeCode(kTypeDouble, type);
  EXPECT_EQ(codes(type), (std::vector<int32_t>{kTypePointer, kTypeArray, kTypeDouble}));
  // From here on the test works with rest, the list without its head, and does not touch type
  // again.
  TypeNode* rest = popTypeNode(type);
  EXPECT_EQ(codes(rest), (std::vector<int32_t>{kTypeArray, kTypeDouble}));
  TypeNode* tail = list({{kTypeChar}});
  EXPECT_EQ(appendType(nullptr, tail), tail);
  // The tail is linked in and not copied, so freeing joined frees it too.
  TypeNode* joined = appendType(list({{kTypePointer}}), tail);
  EXPECT_EQ(codes(joined), (std::vector<int32_t>{kTypePointer, kTypeChar}));
  EXPECT_EQ(typeOrCopy(rest, joined), rest);
  // With no first type the second is copied, which gives a list that must be freed separately from
  // joined.
  TypeNode* copied = typeOrCopy(nullptr, joined);
  EXPECT_NE(copied, joined);
  EXPECT_EQ(codes(copied), codes(joined));
  for (TypeNode* t : {rest, joined, copied}) freeType(t);
  EXPECT_EQ(popTypeNode(nullptr), nullptr);
}

TEST(TypeNode, CopiesBorrowAndNeverFreeTheDescription) {
  TypeNode* owner = list({{kTypePointer}});
  // The struct node is attached by hand because list would mark it as borrowing, and this test
  // needs a real owner.
  owner->next = ownedStruct(pairInfo());
  StructInfo* info = structInfoOf(owner->next);
  TypeNode* copy = copyType(owner);
  // The mark is set on every node of the copy, including the pointer, which has no description.
  for (TypeNode* node = copy; node; node = node->next) EXPECT_EQ(node->borrowed, 1);
  EXPECT_EQ(structInfoOf(copy->next), info);
  freeType(copy);
  EXPECT_TRUE(liveBlock(info));
  EXPECT_TRUE(liveBlock(info->memberTypes));

  // A duplicate keeps the owning mark: ownership moves with it.
  TypeNode* duplicate = duplicateType(owner);
  EXPECT_EQ(duplicate->next->borrowed, 0);
  // Original and duplicate both count as owners at this point. One must be turned into a borrower
  // before it is freed, or the description would go while the duplicate still uses it.
  setBorrowed(owner, 1);
  freeType(owner);
  EXPECT_TRUE(liveBlock(info));
  freeType(duplicate);
  EXPECT_FALSE(liveBlock(info));
}

TEST(TypeNode, CopySpecifierTypeSkipsTheDeclarator) {
  TypeNode* type = list({{kTypePointer}, array(4), {kTypeLong}, {kTypeInt}});
  // Until some node is marked as the specifier there is nothing to copy, and the result is null.
  EXPECT_EQ(copySpecifierType(type), nullptr);
  // Marks the long, the third node, so the copy runs from there to the end and leaves out the
  // pointer and the array.
  markSpecifier(type->next->next);
  TypeNode* specifier = copySpecifierType(type);
  EXPECT_EQ(codes(specifier), (std::vector<int32_t>{kTypeLong, kTypeInt}));
  EXPECT_EQ(specifier->borrowed, 1);
  EXPECT_EQ(specifier->specifier, 1);
  freeType(specifier);
  freeType(type);
}

TEST(TypeNode, FinishDeclaratorReversesTheDerivedNodes) {
  // A declarator for "an array of three unsafe pointers to int" arrives
  // inside-out as [*, [3], int].
  TypeNode* base = list({{kTypeInt}});
  markSpecifier(base);
  TypeNode* type = list({unsafePointer(), array(3)});
  type->next->next = base;
  const int64_t before = liveItemCount();
  TypeNode* finished = finishDeclaratorType(type);
  // An unchanged count of live items shows that the reversal relinks the existing nodes and
  // neither leaks nor drops one.
  EXPECT_EQ(liveItemCount(), before);
  ASSERT_EQ(codes(finished), (std::vector<int32_t>{kTypeArray, kTypePointer, kTypeInt}));
  EXPECT_EQ(finished->count, 3);
  EXPECT_TRUE(finished->next->flags & kTypeFlagUnsafe);
  EXPECT_EQ(finished->next->next, base);
  // An array of three unsafe pointers is 3 x 4 = 12 bytes; in the order it arrived the list would
  // have measured as a single pointer.
  EXPECT_EQ(typeSize(finished), 12);
  freeType(finished);
  // Nothing to finish: the list comes back as it is.
  TypeNode* plain = list({{kTypeInt}});
  markSpecifier(plain);
  EXPECT_EQ(finishDeclaratorType(plain), plain);
  freeType(plain);
}

TEST(TypeNode, FreeingAnOwnerFreesItsDescription) {
  TypeNode* member = list({{kTypeInt}});
  StructInfo* info = describe({{"m", member}});
  TypeNode* type = ownedStruct(info);
  // Fetched before the free, because info can't be read afterwards.
  char* name = info->memberNames[0];
  freeType(type);
  EXPECT_FALSE(liveBlock(info));
  EXPECT_FALSE(liveBlock(name));
  EXPECT_FALSE(liveBlock(member));
}

// The two results are kept apart because assignment accepts more than sameness does: a pointer
// takes an array of the same element type.
struct SameRow {
  const char* name;
  TypeNode* (*a)();
  TypeNode* (*b)();
  int32_t same;
  int32_t assignable;
};

// Makes a new description on each call, so two equal results come from comparing the members and
// not from sharing one address.
StructInfo* pointPair(const char* x, const char* y) {
  return describe({{x, list({{kTypeInt}})}, {y, list({{kTypeInt}})}});
}

const SameRow kSameRows[] = {
    {"int and enum", [] { return list({{kTypeInt}}); }, [] { return list({{kTypeEnum}}); }, 1, 1},
    {"enum and int", [] { return list({{kTypeEnum}}); }, [] { return list({{kTypeInt}}); }, 1, 1},
    {"int and unsigned", [] { return list({{kTypeInt}}); },
     [] { return list({{kTypeUnsignedInt}}); }, 0, 0},
    {"int[3] and int[5]",
     [] {
       // The counts 3 and 5 differ, yet the types are the same, as array length plays no part in
       // the comparison.
       return list({array(3), {kTypeInt}});
     },
     [] {
       return list({array(5), {kTypeInt}});
     },
     1, 1},
    {"void* and int*",
     [] {
       // A pointer to void matches a pointer to another type, on whichever side it stands; the
       // next row has it on the other.
       return list({{kTypePointer}, {kTypeVoid}});
     },
     [] {
       return list({{kTypePointer}, {kTypeInt}});
     },
     1, 1},
    {"char* and void*",
     [] {
       return list({{kTypePointer}, {kTypeChar}});
     },
     [] {
       return list({{kTypePointer}, {kTypeVoid}});
     },
     1, 1},
    {"int* and char*",
     [] {
       return list({{kTypePointer}, {kTypeInt}});
     },
     [] {
       return list({{kTypePointer}, {kTypeChar}});
     },
     0, 0},
    {"int* and int[4]",
     [] {
       // Here the pointer is the first argument, the side assigned to, and the array is the
       // second. Only that direction is covered.
       return list({{kTypePointer}, {kTypeInt}});
     },
     [] {
       return list({array(4), {kTypeInt}});
     },
     0, 1},
    {"int** and int*[2]",
     [] {
       return list({{kTypePointer}, {kTypePointer}, {kTypeInt}});
     },
     [] {
       return list({array(2), {kTypePointer}, {kTypeInt}});
     },
     0, 1},
    {"two tags with equal members", [] { return ownedStruct(pointPair("x", "y")); },
     [] { return ownedStruct(pointPair("x", "y")); }, 1, 1},
    {"two tags with other member names", [] { return ownedStruct(pointPair("x", "y")); },
     [] { return ownedStruct(pointPair("x", "z")); }, 0, 0},
    {"struct and union", [] { return ownedStruct(pointPair("x", "y")); },
     [] { return ownedStruct(pointPair("x", "y"), kTypeUnion); }, 0, 0},
    {"any two unions", [] { return ownedStruct(pointPair("x", "y"), kTypeUnion); },
     [] { return ownedStruct(pairInfo(), kTypeUnion); }, 1, 1},
    {"structs without members", [] { return list({{kTypeStruct}}); },
     [] { return list({{kTypeStruct}}); }, 1, 1},
    {"double and float", [] { return list({{kTypeDouble}}); }, [] { return list({{kTypeFloat}}); },
     0, 0},
    {"pointer and int",
     [] {
       // A pointer and an int are neither the same nor assignable, even though an unsafe pointer
       // has the int's size.
       return list({{kTypePointer}, {kTypeInt}});
     },
     [] { return list({{kTypeInt}}); }, 0, 0},
};

class SameTypes : public testing::TestWithParam<SameRow> {};

TEST_P(SameTypes, SameAndAssignable) {
  TypeNode* a = GetParam().a();
  TypeNode* b = GetParam().b();
  EXPECT_EQ(sameType(a, b), GetParam().same);
  EXPECT_EQ(assignableType(a, b), GetParam().assignable);
  freeType(a);
  freeType(b);
}

INSTANTIATE_TEST_SUITE_P(Table, SameTypes, testing::ValuesIn(kSameRows),
                         [](const testing::TestParamInfo<SameRow>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// struct <tag> { struct <tag> *<link>; int <value>; }: the member points back
// at its own description through a borrowed node.
TypeNode* selfReferential(const char* link, const char* value) {
  // The description must exist before its own members do, since the link member has to point at
  // it.
  StructInfo* info = newStructInfo();
  TypeNode* self = ownedStruct(info);
  // This node borrows: were it an owner, the description would own itself through its member.
  TypeNode* pointer = list({{kTypePointer}, structOf(info)});
  // Laid out in a separate description and then copied over info. The unfinished struct does no
  // harm here, since a pointer's size does not depend on what it points to.
  StructInfo* laidOut = describe({{link, pointer}, {value, list({{kTypeInt}})}});
  *info = *laidOut;
  // Frees only the outer block; the member arrays it pointed to now belong to info.
  TRACKED_FREE(laidOut);
  return self;
}

TEST(SameType, SelfReferentialTagsCompareWithoutEndlessRecursion) {
  TypeNode* a = selfReferential("n", "v");
  TypeNode* b = selfReferential("n", "v");
  // Differs from a and b only in the name of the second member, so the comparison has to get past
  // the recursive link to notice it.
  TypeNode* c = selfReferential("n", "w");
  EXPECT_EQ(sameType(a, b), 1);
  EXPECT_EQ(sameType(b, a), 1);
  EXPECT_EQ(sameType(a, c), 0);
  // Pointers to them compare the same way.
  TypeNode* pa = list({{kTypePointer}, structOf(structInfoOf(a))});
  TypeNode* pb = list({{kTypePointer}, structOf(structInfoOf(b))});
  EXPECT_EQ(sameType(pa, pb), 1);
  EXPECT_EQ(assignableType(pa, pb), 1);
  // The borrowing pointer lists are freed first, while the descriptions they refer to are still
  // live.
  for (TypeNode* t : {pa, pb, a, b, c}) freeType(t);
}

TEST(SameType, MutuallyReferentialTagsCompareWithoutEndlessRecursion) {
  // struct A { struct B *b; } struct B { struct A *a; } against the same
  // shape under the names C and D.
  auto build = [](TypeNode** first, TypeNode** second) {
    // Both descriptions are made before either is laid out, because the member of each points at
    // the other.
    StructInfo* infoA = newStructInfo();
    StructInfo* infoB = newStructInfo();
    StructInfo* laidA = describe({{"b", list({{kTypePointer}, structOf(infoB)})}});
    StructInfo* laidB = describe({{"a", list({{kTypePointer}, structOf(infoA)})}});
    *infoA = *laidA;
    *infoB = *laidB;
    TRACKED_FREE(laidA);
    TRACKED_FREE(laidB);
    *first = ownedStruct(infoA);
    *second = ownedStruct(infoB);
  };
  TypeNode *a, *b, *c, *d;
  build(&a, &b);
  build(&c, &d);
  EXPECT_EQ(sameType(a, c), 1);
  EXPECT_EQ(sameType(b, d), 1);
  // A against B: member names differ ("b" against "a").
  EXPECT_EQ(sameType(a, b), 0);
  // Each of the four descriptions has one owning node here, and the links between them only
  // borrow, so none is freed twice.
  for (TypeNode* t : {a, b, c, d}) freeType(t);
}

TEST(SameSafety, DiffersOnlyAlongCommonCodes) {
  struct {
    // Each pair is compared node by node until the codes differ. In the row with array(2) against
    // a pointer they part at the first node, so the unsafe pointer behind it is never weighed and
    // the result is 1.
    const char* name;
    TypeNode* a;
    TypeNode* b;
    int32_t expected;
  } rows[] = {
      {"safe and unsafe pointer", list({{kTypePointer}, {kTypeInt}}),
       list({unsafePointer(), {kTypeInt}}), 0},
      {"both safe", list({{kTypePointer}, {kTypeInt}}), list({{kTypePointer}, {kTypeChar}}), 1},
      {"inner pointers differ", list({{kTypePointer}, unsafePointer(), {kTypeInt}}),
       list({{kTypePointer}, {kTypePointer}, {kTypeInt}}), 0},
      {"codes part before the difference", list({array(2), unsafePointer()}),
       list({{kTypePointer}, {kTypePointer}}), 1},
      {"empty list", nullptr, list({unsafePointer()}), 1},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sameSafety(row.a, row.b), row.expected);
    // Asked in both directions, as the answer must not depend on the order of the arguments.
    EXPECT_EQ(sameSafety(row.b, row.a), row.expected);
    // The last row has a null list here, so freeType must accept null.
    freeType(row.a);
    freeType(row.b);
  }
}

// The keeper of a dying owner's description searches every symbol's type
// for a user to hand it to; it is asked only when some other node may carry
// the description, so a game's many functions leave without a search each.
int keeperAsked = 0;
// Counts the call and answers false, like a keeper that found nobody to take the description.
bool countAsked(TypeNode*) {
  ++keeperAsked;
  return false;
}

TEST(DescriptionKeeper, IsAskedOnlyWhenAnotherNodeMayCarryTheDescription) {
  // Kept so that the keeper in place before the test can be put back at its end.
  const DescriptionKeeper previous = descriptionKeeper();
  setDescriptionKeeper(countAsked);
  // Captures nothing, so that it converts to the plain function pointer that each case's run
  // takes.
  auto owner = []() {
    TypeNode* node = newTypeNode(kTypeStruct, nullptr);
    node->extra = newStructInfo();
    // Tells the bookkeeping that this node carries the description. Without it an owner counts as
    // one whose other carriers are unknown.
    noteDescriptionNode(node);
    return node;
  };
  struct Case {
    const char* what;
    // The number of calls expected over the whole case, not for each free.
    int asked;
    void (*run)(TypeNode* (*owner)());
  };
  const Case cases[] = {
      {"an owner alone", 0, [](TypeNode* (*make)()) { freeType(make()); }},
      {"an owner with a borrowing copy", 1,
       [](TypeNode* (*make)()) {
         TypeNode* node = make();
         TypeNode* copy = copyType(node);
         // The copy still carries the description at this moment, so the keeper is asked once;
         // freeing the copy afterwards adds no call, as it only borrows.
         freeType(node);
         freeType(copy);
       }},
      {"an owner whose copies went first", 0,
       [](TypeNode* (*make)()) {
         TypeNode* node = make();
         // Freeing a copy takes it off the count again, so by the last free the owner is alone and
         // no search is needed.
         freeType(copyType(node));
         freeType(copyType(node));
         freeType(node);
       }},
      {"an owning copy while the original still borrows", 1,
       [](TypeNode* (*make)()) {
         TypeNode* node = make();
         TypeNode* kept = duplicateType(node);
         // Ownership now rests with the duplicate, but the original still refers to the
         // description, so freeing the duplicate has to ask.
         setBorrowed(node, 1);
         freeType(kept);
         freeType(node);
       }},
      {"an owner nobody told of", 1,
       [](TypeNode* (*)()) {
         TypeNode* node = newTypeNode(kTypeStruct, nullptr);
         // The description is attached without noteDescriptionNode, so nothing proves this node is
         // the only carrier and the keeper is asked, although no copy exists.
         node->extra = newStructInfo();
         freeType(node);
       }},
  };
  for (const Case& c : cases) {
    // Reset for each case, since the counter is shared by them.
    keeperAsked = 0;
    c.run(owner);
    EXPECT_EQ(keeperAsked, c.asked) << c.what;
  }
  setDescriptionKeeper(previous);
}

}  // namespace
