// Declarations: specifiers and their type codes, declarators, structs,
// unions and enumerations, initialisers, redeclarations, built-in
// prototypes, function definitions, temporaries and host-bound variables,
// through whole units and the symbols they leave.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "script/address_space.h"
#include "script/compiler.h"
#include "script/data_cells.h"
#include "script/driver.h"
#include "script/function_bodies.h"
#include "script/function_types.h"
#include "script/lexer.h"
#include "script/memory.h"
#include "script/preprocessor.h"
#include "script/string_table.h"
#include "script/value_stack.h"

namespace {

// Collects what the interpreter prints, one element for each call of the output hook. The vector
// is made on first use and is not deleted, so the hook can still append to it while static objects
// are being destroyed at exit.
std::vector<std::string>& messages() {
  static auto* collected = new std::vector<std::string>;
  return *collected;
}
// Each hook call becomes its own element, so a test can look at the first message or count them,
// while output() joins them for whole-text comparisons. The text is copied, since the pointer need
// only be good for the length of the call.
void collect(const char* text) { messages().emplace_back(text); }

// Values that scripts hand to d_record, in call order. This is how a test sees results computed
// inside a script; SetUp empties it. Several runs within one test keep adding to the same list, so
// expected lists cover the whole test.
std::vector<int32_t>& recorded() {
  static auto* values = new std::vector<int32_t>;
  return *values;
}
// The host function behind d_record. It stores the integer view of its first argument, so a char
// shows up as its character code: passing 'y' matches {'y'} in an expected list.
Value* recordValue(Value* result) {
  const StackCell* argument = builtinArgument(0);
  // A call that arrives without an argument is recorded as -999 instead of being dropped, so the
  // list keeps one entry per call and the failure shows up in the comparison.
  recorded().push_back(argument != nullptr ? argument->value.i : -999);
  result->i = 0;
  return result;
}

// One interpreter serves the whole process, and tests are kept apart by symbol ids: SetUp notes
// the next id and TearDown rolls back to it. Struct layouts, cells and strings are then checked
// through the lookup helpers below.
class Declarations : public ::testing::Test {
protected:
  // The parameterised fixtures inherit this function and googletest runs it once for each suite,
  // so initInterpreter and the declaration of d_record must also succeed when they have been done
  // before in the same process.
  static void SetUpTestSuite() {
    ASSERT_TRUE(initInterpreter());
    // The hook is in place while d_record is declared, so messages from that go to the list and
    // not to the default output. SetUp clears them before a test compares output.
    setOutputHook(collect);
    declareBuiltin("d_record", recordValue, "void d_record(int v);");
    setOutputHook(nullptr);
  }
  void SetUp() override {
    messages().clear();
    recorded().clear();
    setOutputHook(collect);
    setLineSource(currentInputLine);
    // Taken after d_record exists, so the rollback in TearDown removes the names a test adds and
    // leaves d_record for the next test.
    symbolMark_ = nextSymbolId();
  }
  // Every name a test declared goes again, so no test sees another's.
  void TearDown() override {
    rollbackSymbols(symbolMark_);
    setOutputHook(nullptr);
  }

  int64_t symbolMark_ = 0;

  static UnitStatus run(const std::string& text) { return runScriptText(text.c_str()); }
  // Joins without a separator, because the messages carry their own line ends; some end in two, as
  // the redeclaration error does with its empty line.
  static std::string output() {
    std::string joined;
    for (const std::string& text : messages()) joined += text;
    return joined;
  }
  static Symbol* global(const char* name) { return lookupSymbol(kNameSpaceOrdinary, name); }
  static Symbol* tag(const char* name) { return lookupSymbol(kNameSpaceTags, name); }
  // Finds the data cell of a global, or null when the name is unknown or its slot is negative. Not
  // meant for a const at file scope: there the slot is the value itself, so a constant of 4 would
  // lead to cell 4, which belongs to something else.
  static const StackCell* cellOf(const char* name) {
    const Symbol* symbol = global(name);
    if (symbol == nullptr || symbolSlot(symbol) < 0) return nullptr;
    return &dataCells().globalCells[symbolSlot(symbol)];
  }
  // The bytes of a global aggregate, through its cell's area.
  static std::vector<unsigned char> bytesOf(const char* name) {
    // An aggregate's cell holds a pointer whose start and end bound its bytes, so the length is
    // their difference. The bytes are copied out, and the result stays valid when the variable is
    // removed later. An unknown name gives an empty vector, which then fails the comparison.
    const StackCell* cell = cellOf(name);
    if (cell == nullptr) return {};
    const auto* start = static_cast<const unsigned char*>(hostAddress(cell->value.p.start));
    return std::vector<unsigned char>(start, start + (cell->value.p.end - cell->value.p.start));
  }
  // Views an aggregate as 32-bit words. Division drops an incomplete last word, so 6 bytes give
  // one word; such aggregates are better compared with bytesOf. The copy goes through memcpy,
  // which needs no alignment, and is skipped for an empty result, whose data() may be null.
  static std::vector<int32_t> wordsOf(const char* name) {
    const std::vector<unsigned char> bytes = bytesOf(name);
    std::vector<int32_t> words(bytes.size() / 4);
    if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
  }
};

// ---------------------------------------------------------------------------
// Specifiers.

struct SpecifierRow {
  const char* name;
  // Written in front of the variable name with a space between, so it may be several words, in
  // whatever order the row wants to try.
  const char* specifiers;
  int32_t code;
};
// googletest finds this by argument-dependent lookup and names the row in its reports; without it,
// it would print the raw bytes of the struct, pointers included.
void PrintTo(const SpecifierRow& row, std::ostream* out) { *out << row.name; }

class SpecifierCodes : public Declarations, public ::testing::WithParamInterface<SpecifierRow> {};

// Each row declares a variable named after itself, d_spec_short for instance, and reads the type
// code back from the symbol. That checks what the declaration stored, not just that the text was
// accepted.
TEST_P(SpecifierCodes, GiveTheTableCode) {
  const SpecifierRow& row = GetParam();
  const std::string name = std::string("d_spec_") + row.name;
  ASSERT_EQ(run(std::string(row.specifiers) + " " + name + ";"), UnitStatus::kRan) << output();
  EXPECT_EQ(output(), "");
  const Symbol* symbol = global(name.c_str());
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(typeCode(symbol->type), row.code);
  // A plain arithmetic type is a single node. A second node would mean that the specifiers had
  // been taken for a pointer, array or function.
  EXPECT_EQ(symbol->type->next, nullptr);
}

// The rows pin down which spellings share a code: word order does not matter (int long, char
// unsigned), long long is the same as long, and long double is the same as double. A storage class
// or qualifier with no type word means int.
INSTANTIATE_TEST_SUITE_P(
    Table, SpecifierCodes,
    ::testing::Values(SpecifierRow{"long_long", "long long", kTypeLong},
                      SpecifierRow{"unsigned_long_long", "unsigned long long", kTypeUnsignedLong},
                      SpecifierRow{"short", "short", kTypeShort},
                      SpecifierRow{"unsigned_short_int", "unsigned short int", kTypeUnsignedShort},
                      SpecifierRow{"signed", "signed", kTypeInt},
                      SpecifierRow{"unsigned", "unsigned", kTypeUnsignedInt},
                      SpecifierRow{"int_long", "int long", kTypeLong},
                      SpecifierRow{"signed_char", "signed char", kTypeChar},
                      SpecifierRow{"char_unsigned", "char unsigned", kTypeUnsignedChar},
                      SpecifierRow{"float", "float", kTypeFloat},
                      SpecifierRow{"long_double", "long double", kTypeDouble},
                      SpecifierRow{"storage_class_only", "static", kTypeInt},
                      SpecifierRow{"volatile_only", "volatile", kTypeInt}),
    [](const ::testing::TestParamInfo<SpecifierRow>& info) {
      // The row name becomes part of the test's name, so it has to be unique within the table and
      // made only of letters, digits and underscores.
      return std::string(info.param.name);
    });

struct ErrorRow {
  const char* name;
  const char* text;
  // Compared character for character in DeclarationErrors, so a follow-up error that a change in
  // the parser sets off fails the row too. FailedStructUnits reuses this struct and also accepts
  // "line ?:" here for any line number.
  const char* expected;  // the whole output of the unit
};
void PrintTo(const ErrorRow& row, std::ostream* out) { *out << row.name; }

class DeclarationErrors : public Declarations, public ::testing::WithParamInterface<ErrorRow> {};

// Runs one bad unit and checks three things: the status, the exact output, and that neither d_bad
// nor d_badTag is left. Rows use these two names for what they declare so that the last check
// means something.
TEST_P(DeclarationErrors, ReportTheirMessageAndRollBack) {
  const ErrorRow& row = GetParam();
  const int64_t symbols = nextSymbolId();
  EXPECT_EQ(run(row.text), UnitStatus::kCompileError);
  EXPECT_EQ(output(), row.expected);
  // Some rows declare d_bad correctly before the error, as in "int d_bad; char d_bad;". The unit
  // is undone as a whole, so the good declaration goes as well.
  EXPECT_EQ(global("d_bad"), nullptr);
  EXPECT_EQ(tag("d_badTag"), nullptr);
  (void)symbols;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeclarationErrors,
    ::testing::Values(
        ErrorRow{"short_double", "short double d_bad;",
                 "Error: line 1: invalid type specification\n"},
        ErrorRow{"unsigned_float", "unsigned float d_bad;",
                 "Error: line 1: invalid type specification\n"},
        ErrorRow{"long_char", "long char d_bad;", "Error: line 1: invalid type specification\n"},
        ErrorRow{"int_twice", "int int d_bad;", "Error: line 1: invalid specification\n"},
        ErrorRow{"long_three_times", "long long long d_bad;",
                 "Error: line 1: invalid specification\n"},
        ErrorRow{"two_storage_classes", "static extern int d_bad;",
                 "Error: line 1: invalid specification\n"},
        ErrorRow{"auto_at_file_scope", "auto int d_bad;",
                 "Error: line 1: Illegal storage class usage\n"},
        ErrorRow{"register_at_file_scope", "register int d_bad;",
                 "Error: line 1: Illegal storage class usage\n"},
        ErrorRow{"static_parameter", "int d_bad(static int a);",
                 "Error: line 1: Illegal storage class for parameter a\n"},
        ErrorRow{"no_declarator", "int 5;", "Error: line 1: Declaration error\n"},
        ErrorRow{"bad_list", "int d_bad, 5;", "Error: line 1: Init decl list error\n"},
        ErrorRow{"bad_direct_declarator", "int (5);", "Error: line 1: Direct declarator error\n"},
        ErrorRow{"old_style_parameters", "int d_bad(a, b);",
                 "Error: line 1: Unknown type 'a': possible old C type declaration\n"},
        ErrorRow{"not_an_ellipsis", "int d_bad(int a, .);", "Error: line 1: Expected ...\n"},
        ErrorRow{"bad_parameter", "int d_bad(int a, 5);",
                 "Error: line 1: Parameter declaration error\n"},
        ErrorRow{"unknown_parameter_type", "int d_bad(int a, d_noType b);",
                 "Error: line 1: Unknown type 'd_noType'\n"},
        ErrorRow{"variable_array_size", "int d_size; int d_bad[d_size];",
                 "Error: line 1: Constant int expression needed\n"},
        ErrorRow{"long_array_size", "int d_bad[4L];",
                 "Error: line 1: Constant int expression needed\n"},
        ErrorRow{"negative_array_size", "int d_bad[-1];",
                 "Error: line 1: Constant int expression needed\n"},
        ErrorRow{"function_returning_array", "int d_bad(void)[3];",
                 "Error: line 1: Illegal return type for d_bad\n"},
        ErrorRow{"void_array", "void d_bad[3];",
                 "Error: line 1: Ilegal size specified for d_bad\n"},
        ErrorRow{"redeclared_with_other_type", "int d_bad; char d_bad;",
                 "Error: line 1:  Redeclaration of parameter `d_bad'\n\n"},
        ErrorRow{"parameter_redeclared_in_body", "void d_bad(int a) { int a; }",
                 "Error: line 1:  Redeclaration of parameter `a'\n\n"},
        ErrorRow{"missing_parameter_name", "int d_bad(int a, double) { return a; }",
                 "Error: line 1: Missing name for Paramater 2\n"},
        ErrorRow{"nested_definition", "void d_bad() { int d_inner() { return 1; } d_record(1); }",
                 "Error: line 1: Illegal function definition in d_bad\n"},
        ErrorRow{"typedef_redeclared", "typedef int d_badTag; unsigned d_badTag;",
                 "Error: line 1: Illegal use of typedef d_badTag\n"},
        ErrorRow{"bit_field", "struct d_badTag { int a : 3; };",
                 "Error: line 1: Bit fields not supported\n"},
        ErrorRow{"unnamed_bit_field", "struct d_badTag { int a; int : 3; };",
                 "Error: line 1: Bit fields not supported\n"},
        ErrorRow{"duplicate_member", "struct d_badTag { int a; char a; };",
                 "Error: line 1: Duplication of identifier in struct/union\n"},
        ErrorRow{"incomplete_struct_member", "struct d_badTag { struct d_badTag inner; };",
                 "Error: line 1: Illegal Struct/Union member\n"},
        ErrorRow{"void_member", "struct d_badTag { void v; };",
                 "Error: line 1: Incomplete data type for struct/union member v\n"},
        ErrorRow{"member_list_error", "struct d_badTag { 5; };",
                 "Error: line 1: Struct/Union list declaration error\n"},
        ErrorRow{"bad_member_declarator", "struct d_badTag { int 5; };",
                 "Error: line 1: Struct/Union member declaration error\n"},
        ErrorRow{"enumerator_not_a_name", "enum d_badTag { 5 };",
                 "Error: line 1: Expected identifier in enumeration\n"},
        ErrorRow{"enumerator_not_constant", "int d_bad; enum d_badTag { d_E1 = d_bad };",
                 "Error: line 1: Assignment must be constant\n"},
        ErrorRow{"too_many_initialisers", "int d_bad[2] = {1, 2, 3};",
                 "Error: line 1: Too many initialisers\n"},
        ErrorRow{"array_without_braces", "int d_bad[2] = 5;",
                 "Error: line 1: missing { in initialisation of an array\n"},
        ErrorRow{"string_for_int_array", "int d_bad[4] = \"abc\";",
                 "Error: line 1: Illegal initialisation\n"},
        ErrorRow{"too_many_struct_initialisers", "struct d_badTag { int a; } d_bad = {1, 2};",
                 "Error: line 1: Too many initialisers\n"},
        ErrorRow{"static_needs_constant", "int d_size; static int d_bad = d_size;",
                 "Error: line 1: Expected constant expression as an initialiser\n"},
        ErrorRow{"static_address_of_local", "void d_bad() { int x; static int *p = &x; }",
                 "Error: line 1: Illegal initialization: illegal address operation\n"},
        ErrorRow{"aggregate_in_top_level_block", "{ int d_bad[2] = {1, 2}; }",
                 "Error: line 1: Initialisation not supported for non scalar local types\n"},
        ErrorRow{"extraneous_identifier", "int d_bad = sizeof(int x);",
                 "Error: line 1: extraneous identifier `x'\n"},
        ErrorRow{"huge_global", "char d_bad[1000000000];",
                 "Error: line 1: Ilegal size specified for d_bad\n"},
        // Refused before the compiler builds a 2 GB image of the initialiser.
        ErrorRow{"huge_initialised_global", "char d_bad[2000000000] = \"ok\";",
                 "Error: line 1: Ilegal size specified for d_bad\n"},
        ErrorRow{"size_past_every_limit", "char d_bad[2000000000][2];",
                 "Error: line 1: Ilegal size specified for d_bad\n"}),
    [](const ::testing::TestParamInfo<ErrorRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Constants and read-only variables.

TEST_F(Declarations, ConstAtFileScopeIsACompileTimeConstant) {
  // The constant is usable where the compiler needs a value at once: d_sized gets 4 ints, so its
  // size is 16, and d_N * 2 gives 8. An ordinary variable in the same place is an error, as the
  // variable_array_size row shows.
  ASSERT_EQ(
      run("const int d_N = 4; int d_sized[d_N]; d_record(sizeof(d_sized)); d_record(d_N * 2);"),
      UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  const Symbol* constant = global("d_N");
  ASSERT_NE(constant, nullptr);
  // The flag and the slot belong together: code that reads the slot as a cell index has to look at
  // the constant flag first.
  EXPECT_TRUE(constant->type->flags & kTypeFlagConstant);
  EXPECT_EQ(symbolSlot(constant), 4);  // no cell: the value itself
  EXPECT_EQ(recorded(), (std::vector<int32_t>{16, 8}));
}

TEST_F(Declarations, ConstInsideAFunctionIsReadOnly) {
  // Unlike a const at file scope, a const local is treated as a variable that refuses changes, so
  // the message says read-only and names it. The second unit shows that reading still works: 3 + 1
  // is 4.
  EXPECT_EQ(run("void d_ro() { const int c = 3; c++; }"), UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: increment of read-only variable c\n");
  messages().clear();
  ASSERT_EQ(run("int d_roRead() { const int c = 3; return c + 1; } d_record(d_roRead());"),
            UnitStatus::kRan);
  EXPECT_EQ(recorded(), std::vector<int32_t>{4});
}

// The first node of the type decides: a pointer to const data is a
// variable with a cell.
TEST_F(Declarations, PointerToConstIsAVariable) {
  // The pointer itself can be changed although its target is const. d_cp[1] reads 'y' from "xy",
  // and after the pointer moves on by one, *d_cp reads the same 'y', so both recorded values
  // agree.
  ASSERT_EQ(run("const char *d_cp = \"xy\"; d_record(d_cp[1]); d_cp = d_cp + 1; d_record(*d_cp);"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  const Symbol* pointer = global("d_cp");
  ASSERT_NE(pointer, nullptr);
  EXPECT_FALSE(pointer->type->flags & kTypeFlagConstant);
  // The counterpart of the file-scope constant: the flag sits deeper in the type, not on its first
  // node, so the symbol has a real cell index here.
  EXPECT_GE(symbolSlot(pointer), 0);
  EXPECT_EQ(recorded(), (std::vector<int32_t>{'y', 'y'}));
}

TEST_F(Declarations, StringForAFileScopePointerOutlivesTheUnit) {
  // The declaration and its use are two separate units on purpose. What the first compiled may be
  // gone when the second runs, so the characters have to live somewhere lasting, the interpreter's
  // string table.
  ASSERT_EQ(runConsoleText("char *d_kept = \"kept\"; char *d_list[] = {\"one\", \"two\"};"),
            UnitStatus::kRan);
  const StackCell* cell = cellOf("d_kept");
  ASSERT_NE(cell, nullptr);
  const char* text = static_cast<const char*>(hostAddress(cell->value.p.start));
  EXPECT_GE(findString(&interpreterStrings(), "kept"), 0);
  EXPECT_STREQ(text, "kept");
  // Four letters and the terminating zero: the pointer's bounds take in the terminator.
  EXPECT_EQ(cell->value.p.end - cell->value.p.start, 5u);
  // Reads through the stored pointers in a new unit: index 3 of "kept" is 't', and index 2 of
  // "two" is 'o'.
  ASSERT_EQ(run("d_record(d_kept[3]); d_record(d_list[1][2]);"), UnitStatus::kRan);
  EXPECT_EQ(recorded(), (std::vector<int32_t>{'t', 'o'}));
}

// ---------------------------------------------------------------------------
// Initialisers at compile time.

TEST_F(Declarations, CharArraysFromStrings) {
  // Three sizes, three outcomes. With room for 3, the letters fit, the terminating zero is dropped
  // and a warning is given. With no size, the array becomes 4 long to hold the zero. With room for
  // 6, the rest is filled with zeros.
  ASSERT_EQ(run("char d_c3[3] = \"abc\"; char d_c4[] = \"abc\"; char d_c6[6] = \"ab\";"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "Warning: line 1: Array of chars is too long\n");
  EXPECT_EQ(bytesOf("d_c3"), (std::vector<unsigned char>{'a', 'b', 'c'}));
  EXPECT_EQ(bytesOf("d_c4"), (std::vector<unsigned char>{'a', 'b', 'c', 0}));
  // An omitted size is written back into the type node, so a later sizeof sees 4 and not an open
  // array.
  EXPECT_EQ(global("d_c4")->type->count, 4);
  EXPECT_EQ(bytesOf("d_c6"), (std::vector<unsigned char>{'a', 'b', 0, 0, 0, 0}));
}

// A flat list fills a two-dimensional array row by row. An inner list that ends early leaves the
// rest of its row zero, so {{1}, {3, 4}} gives 1, 0, 3, 4. A comma after the last value adds no
// element: d_trailing has two ints, 8 bytes.
TEST_F(Declarations, ArraysFromLists) {
  ASSERT_EQ(
      run("int d_i3[] = {1, 2, 3}; int d_m23[2][3] = {1, 2, 3, 4, 5, 6}; int d_m22[2][2] = {{1}, "
          "{3, 4}};"
          "int d_trailing[] = {7, 8,}; d_record(sizeof(d_i3)); d_record(sizeof(d_trailing));"),
      UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(wordsOf("d_i3"), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(wordsOf("d_m23"), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(wordsOf("d_m22"), (std::vector<int32_t>{1, 0, 3, 4}));
  EXPECT_EQ(recorded(), (std::vector<int32_t>{12, 8}));
}

// In d_named the first element has its own braces and the second takes its values straight from
// the outer list: 2 goes to id and "cd" to name. The open size becomes 2 elements of 8 bytes, so
// 16 is recorded. The union stores only a short, so 0x12345 is cut to 0x2345 and the other two
// bytes stay zero.
TEST_F(Declarations, StructAndUnionInitialisers) {
  ASSERT_EQ(
      run("struct d_Pair { char c; int n; } d_pair = {'x', 300};"
          "union d_Either { short s; int i; } d_either = {0x12345};"
          "struct d_Named { int id; char name[4]; } d_named[] = {{1, \"ab\"}, 2, \"cd\"};"
          "d_record(sizeof(d_named)); d_record(d_named[1].id); d_record(d_named[1].name[1]);"),
      UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  const std::vector<unsigned char> pair = bytesOf("d_pair");
  ASSERT_EQ(pair.size(), 8u);
  EXPECT_EQ(pair[0], 'x');
  int32_t n = 0;
  // The char takes byte 0 and three bytes of padding follow, so the int starts at offset 4 and the
  // whole is 8 bytes. The padding is not compared.
  std::memcpy(&n, pair.data() + 4, 4);
  EXPECT_EQ(n, 300);
  // Only the first member is initialised, at its own width.
  EXPECT_EQ(wordsOf("d_either"), std::vector<int32_t>{0x2345});
  EXPECT_EQ(recorded(), (std::vector<int32_t>{16, 2, 'd'}));
}

TEST_F(Declarations, LocalAggregatesAreCopiedWhenTheDeclarationRuns) {
  // The function writes 9 into its own array and is called twice. In each sum 12 is sizeof(a) and
  // 'y' is s[2]. If the first call had changed the stored image instead of a copy, the second
  // would still see 9 in a[1].
  ASSERT_EQ(run("int d_localInit(int k) { int a[] = {4, 5, 6}; char s[] = \"hey\"; a[k] = 9;"
                "  return a[0] + a[1] + a[2] + sizeof(a) + s[2]; }"
                "d_record(d_localInit(1)); d_record(d_localInit(2));"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  // The second call starts again from the initialiser.
  EXPECT_EQ(recorded(), (std::vector<int32_t>{4 + 9 + 6 + 12 + 'y', 4 + 5 + 9 + 12 + 'y'}));
}

TEST_F(Declarations, StaticAddressInitialisers) {
  // Addresses count as constants for a static when they are those of globals: a variable, an array
  // plus an offset (d_row + 2 reads 3), or a function. The static_address_of_local row of the
  // error table holds the opposite case.
  ASSERT_EQ(run("int d_target = 5; int d_row[3] = {1, 2, 3}; static int *d_at = &d_target;"
                "static int *d_inRow = d_row + 2; int d_twice(int x) { return x * 2; }"
                "static int (*d_fn)(int) = d_twice;"
                "d_record(*d_at); d_record(*d_inRow); d_record(d_fn(4));"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{5, 3, 8}));
}

// ---------------------------------------------------------------------------
// Structs, unions and enumerations.

TEST_F(Declarations, StructLayout) {
  // Worked out by hand: the char is at 0, the double moves up to 8, the short sits at 16, and the
  // pointer, aligned to 4, at 20. A script pointer takes 12 bytes, so the end is 32, already a
  // multiple of 8. The union needs 5 bytes and is rounded up to 8 for its int.
  ASSERT_EQ(run("struct d_Layout { char c; double d; short s; int *p; } d_layout;"
                "union d_Overlay { char c[5]; int i; };"
                "d_record(sizeof(struct d_Layout)); d_record(sizeof(union d_Overlay));"),
            UnitStatus::kRan);
  const Symbol* layout = tag("d_Layout");
  ASSERT_NE(layout, nullptr);
  const StructInfo* info = structInfoOf(layout->type);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->memberCount, 4);
  EXPECT_EQ(std::vector<int32_t>(info->memberOffsets, info->memberOffsets + 4),
            (std::vector<int32_t>{0, 8, 16, 20}));
  EXPECT_EQ(info->alignment, 8);
  EXPECT_EQ(recorded(), (std::vector<int32_t>{32, 8}));
  // Members are not symbols.
  EXPECT_EQ(global("s"), nullptr);
}

TEST_F(Declarations, SecondDefinitionLeavesTheFirstDescription) {
  // A second member list for a complete tag is read, but the first layout stands, so the size
  // stays 4. A tag that was only announced is different: its list completes it, and the pointer
  // declared in between goes with the finished type of 8 bytes.
  ASSERT_EQ(run("struct d_Twice { int a; }; struct d_Twice { int a; int b; }; "
                "d_record(sizeof(struct d_Twice));"),
            UnitStatus::kRan);
  EXPECT_EQ(recorded(), std::vector<int32_t>{4});
  messages().clear();
  ASSERT_EQ(run("struct d_Later; struct d_Later *d_laterPointer; struct d_Later { int x, y; };"
                "d_record(sizeof(struct d_Later));"),
            UnitStatus::kRan);
  EXPECT_EQ(recorded(), (std::vector<int32_t>{4, 8}));
}

// An enumeration that takes the name of a struct tag hides the tag; the
// struct's description stays for the types that name it, also one the
// enumeration's own declaration is still reading. The sanitizer build sees
// the script heap, so a freed description read here fails the test there.
TEST_F(Declarations, EnumerationNamedLikeAStructTagLeavesItsDescription) {
  // The enumeration inside the brackets takes the tag's name while the array of structs is still
  // being declared. sizeof an enum is 4, so d_hx has 4 elements of 12 bytes, 48 in all. In the
  // block the union is 5 bytes and the count 1 + 4, which gives 25.
  ASSERT_EQ(run("struct d_Hidden { int a; char c[6]; } d_hx[sizeof(enum d_Hidden { d_he, d_hf })];"
                "d_hx[3].a = 7; d_record(sizeof d_hx); d_record(d_hx[3].a); d_record(d_hf);"
                "{ union d_Inner { char c[5]; } d_u[1 + sizeof(enum d_Inner { d_ie })];"
                "  d_record(sizeof d_u); }"),
            UnitStatus::kRan);
  ASSERT_EQ(run("struct d_Kept { short s[3]; };"), UnitStatus::kRan);
  // The same clash across units: the struct tag was committed by an earlier unit, and its
  // description must still serve d_kx after the tag is hidden. Three shorts are 6 bytes, times 4
  // elements makes 24.
  ASSERT_EQ(run("struct d_Kept d_kx[sizeof(enum d_Kept { d_ke })]; enum d_Kept d_ky = d_ke;"
                "d_record(sizeof d_kx); d_record(sizeof(enum d_Kept));"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{48, 7, 1, 25, 24, 4}));
  EXPECT_EQ(typeCode(tag("d_Hidden")->type), kTypeEnum);
  EXPECT_EQ(typeCode(tag("d_Kept")->type), kTypeEnum);
}

TEST_F(Declarations, EnumerationsAreIntConstants) {
  // Counting starts at 0 and goes on from the last given value, so d_Blue after d_Green = 5 is 6.
  // The variable takes 4 bytes like an int.
  ASSERT_EQ(
      run("enum d_Colour { d_Red, d_Green = 5, d_Blue } d_colour; d_colour = d_Blue;"
          "d_record(d_Red); d_record(d_Green); d_record(d_colour); d_record(sizeof(d_colour));"),
      UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{0, 5, 6, 4}));
  for (const char* name : {"d_Red", "d_Green", "d_Blue"}) {
    const Symbol* enumerator = global(name);
    ASSERT_NE(enumerator, nullptr);
    EXPECT_EQ(typeCode(enumerator->type), kTypeInt);
    EXPECT_TRUE(enumerator->type->flags & kTypeFlagConstant);
    // The storage value sets enumerators apart from a const int of the same type and flag.
    EXPECT_EQ(enumerator->storage, kStorageEnumConstant);
  }
  // Only the tag keeps the enum code. A variable declared with it is a plain int, so code that
  // looks at variables cannot tell that an enumeration was used.
  EXPECT_EQ(typeCode(global("d_colour")->type), kTypeInt);
  EXPECT_EQ(typeCode(tag("d_Colour")->type), kTypeEnum);
}

// A struct that names another tag in its members borrows that tag's
// description: when the struct goes first, the tag still works.
TEST_F(Declarations, NamedTagOutlivesTheStructThatUsedIt) {
  // d_Inner is committed by its own unit first. Three structs that use it then go in three ways:
  // by a failed unit, by the end of a block and by :rm. After each, the tag or d_after is used
  // again, and a description freed with the borrower would show up there.
  ASSERT_EQ(run("struct d_Inner { int a; };"), UnitStatus::kRan);
  EXPECT_EQ(run("struct d_Outer { struct d_Inner v; struct d_Inner *p; }; int d_broken = ;"),
            UnitStatus::kCompileError);
  EXPECT_EQ(tag("d_Outer"), nullptr);
  messages().clear();
  ASSERT_EQ(
      run("{ struct d_Local { struct d_Inner v; } local; local.v.a = 2; d_record(local.v.a); }"
          "struct d_Inner d_after; d_after.a = 7; d_record(d_after.a); d_record(sizeof(struct "
          "d_Inner));"),
      UnitStatus::kRan);
  EXPECT_EQ(tag("d_Local"), nullptr);
  ASSERT_EQ(run("struct d_Holder { struct d_Inner v; }; :rm d_Holder"), UnitStatus::kRan);
  EXPECT_EQ(tag("d_Holder"), nullptr);
  ASSERT_EQ(run("d_after.a = 9; d_record(d_after.a);"), UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{2, 7, 4, 9}));
}

// A tag defined inside a member list lives with the struct that holds it.
TEST_F(Declarations, TagDefinedInsideAMemberListLivesWithItsStruct) {
  // The function in the middle is there for its side effect: compiling and leaving it clears
  // symbols of deeper levels. The inner tag was declared while a member list was open, and its
  // description has to survive that clearing, because d_Box needs it.
  ASSERT_EQ(run("struct d_Box { struct d_Content { int z; } content; int w; };"
                "void d_clearsDeeperLevels() { int q; q = 1; } d_clearsDeeperLevels();"
                "struct d_Box d_box; d_box.content.z = 5; d_record(d_box.content.z); "
                "d_record(sizeof(struct d_Box));"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{5, 8}));
  const StructInfo* box = structInfoOf(tag("d_Box")->type);
  ASSERT_NE(box, nullptr);
  // The struct holds one type on behalf of its member list, the nested tag's. That entry makes the
  // inner description live as long as d_Box.
  EXPECT_EQ(box->keptTypeCount, 1);
}

// A function or extern declared inside a block outlives the block, and so
// does the struct its type names, though the block's tag goes.
TEST_F(Declarations, BlockDeclarationsKeepTheirStructAfterTheBlock) {
  // The function d_g is compiled but not called; the declarations take effect when they are read.
  // The fillers after it claim space freed at the end of the block, so a description that went too
  // early would give a wrong size. Expected are 12 chars and 3 shorts, that is 12 and 6.
  ASSERT_EQ(
      run("void d_g(void) { struct d_BlockResult { int x; int y; } d_h(void);"
          "  extern struct d_BlockVariable { char c[12]; } d_v; typedef struct { short s[3]; } "
          "d_Untagged;"
          "  extern d_Untagged d_u; return; }"
          "struct d_Filler { double a, b, c, d; } d_fill; struct d_Filler2 { char e[40]; } d_fill2;"
          "d_record(sizeof d_v); d_record(sizeof d_u);"),
      UnitStatus::kRan)
      << output();
  EXPECT_EQ(tag("d_BlockResult"), nullptr);
  EXPECT_EQ(tag("d_BlockVariable"), nullptr);
  // The tag is gone but the prototype of d_h still holds its struct. A new struct of the same name
  // and members is accepted as the return type of the definition, and the call gives 3 + 4 = 7.
  ASSERT_EQ(run("struct d_BlockResult { int x; int y; } d_h(void) {"
                "  struct d_BlockResult r; r.x = 3; r.y = 4; return r; }"
                "struct d_BlockResult d_got; d_got = d_h(); d_record(d_got.x + d_got.y); "
                "d_record(sizeof d_v);"),
            UnitStatus::kRan)
      << output();
  // A failed unit of the same shape takes its block's descriptions with it.
  const int64_t itemsBefore = liveItemCount();
  EXPECT_EQ(run("void d_bad(void) { struct d_badTag { int x; } d_badResult(void);"
                "  extern struct d_badInner { int q; } d_badVariable; return; } int d_broken = ;"),
            UnitStatus::kCompileError);
  EXPECT_EQ(global("d_badResult"), nullptr);
  EXPECT_EQ(global("d_badVariable"), nullptr);
  EXPECT_EQ(liveItemCount(), itemsBefore);
  messages().clear();
  // Removing d_v frees the description it took over from the block. d_u came from the same block
  // and must keep its own: the last record is 6 plus a size of 6.
  ASSERT_EQ(run(":rm d_v"), UnitStatus::kRan);
  EXPECT_EQ(global("d_v"), nullptr);
  ASSERT_EQ(run("struct d_Again { int a[5]; } d_again; d_again.a[4] = 6; d_record(d_again.a[4] + "
                "sizeof d_u);"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{12, 6, 7, 12, 12}));
}

// A description reached from a surviving symbol's parameters or members
// must still be the live record its scope made, with the members it had.
struct SurvivorRow {
  const char* name;
  // Run in order as separate units. The second one, where there is one, removes the name that
  // first held the description.
  const char* units[2];  // the second may be null
  const char* survivor;
  // From the survivor's type: "pN" the Nth parameter of the function it is
  // or points to, "mN" the Nth member of the struct it is or points to.
  const char* path;
  // What the description at the end of the path must still report: its number of members and its
  // size in bytes. A struct of two ints has 2 and 8.
  int32_t memberCount;
  int32_t size;
};
void PrintTo(const SurvivorRow& row, std::ostream* out) { *out << row.name; }

class DescriptionSurvivors : public Declarations,
                             public ::testing::WithParamInterface<SurvivorRow> {
protected:
  // Finds the first function node, or the first struct or union node, in a type list. Pointers and
  // arrays before it are stepped over, so a path can treat a pointer to a struct like the struct
  // itself. Null means the list holds no such node.
  static const TypeNode* described(const TypeNode* list, bool function) {
    for (const TypeNode* node = list; node != nullptr; node = node->next) {
      if (function ? isFunctionCode(node->code)
                   : (node->code == kTypeStruct || node->code == kTypeUnion))
        return node;
    }
    return nullptr;
  }
  // Follows the path; the type at its end, or null where a step finds a
  // freed record or nothing.
  static const TypeNode* follow(const TypeNode* type, const char* path) {
    // A step is a letter and one digit, so the path advances by two characters and reaches indices
    // 0 to 9. For "p0p0" on d_h9, the first step gives the type of cb; the second passes its
    // pointer, finds the function node and gives the type of q.
    for (const char* step = path; *step != 0; step += 2) {
      const TypeNode* node = described(type, *step == 'p');
      // This must come before the record is read: recordOf gives null for a freed record, and the
      // test should report that as a failure and not read released memory.
      if (node == nullptr || recordOf(node->extra) == nullptr) return nullptr;
      const int32_t index = step[1] - '0';
      if (*step == 'p') {
        const FunctionInfo* info = functionInfoOf(node);
        if (index >= info->parameterCount) return nullptr;
        type = info->parameters[index].type;
      } else {
        const StructInfo* info = structInfoOf(node);
        if (index >= info->memberCount) return nullptr;
        type = info->memberTypes[index];
      }
    }
    return type;
  }
};

TEST_P(DescriptionSurvivors, KeepTheirDescriptionWhenItsHolderGoes) {
  // Order matters here: warm up, count items, run the row's units, overwrite freed space, inspect
  // the description, then remove everything and count again. The first half catches a description
  // freed too early, the second half one that is leaked.
  const SurvivorRow& row = GetParam();
  // The first unit of a program makes a lasting item of its own.
  ASSERT_EQ(run("int d_sf0;"), UnitStatus::kRan);
  ASSERT_EQ(run(":rm d_sf0"), UnitStatus::kRan);
  const int64_t itemsBefore = liveItemCount();
  for (const char* unit : row.units) {
    if (unit == nullptr) continue;
    ASSERT_EQ(run(unit), UnitStatus::kRan) << unit << "\n" << output();
  }
  // Fill the freed space, so a description freed too early is overwritten.
  const char* fillers[] = {"d_sf1", "d_sf2", "d_sf3", "d_sf4", "d_sf5"};
  // The fillers use different sizes, so that freed records of several sizes are likely to be
  // handed out again and overwritten.
  ASSERT_EQ(run("struct d_SurvivorFill { double a, b, c, d; } d_sf1, d_sf2, d_sf3; char d_sf4[40], "
                "d_sf5[24];"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  const Symbol* survivor = global(row.survivor);
  ASSERT_NE(survivor, nullptr);
  const TypeNode* aggregate = described(follow(survivor->type, row.path), false);
  ASSERT_NE(aggregate, nullptr) << "a record on the way was freed";
  const StructInfo* info = structInfoOf(aggregate);
  ASSERT_NE(recordOf(info), nullptr) << "description freed";
  EXPECT_EQ(info->complete, 1);
  EXPECT_EQ(info->memberCount, row.memberCount);
  EXPECT_EQ(info->size, row.size);
  // Removing every name frees what the survivor took over, once.
  ASSERT_EQ(run(std::string(":rm ") + row.survivor), UnitStatus::kRan);
  EXPECT_EQ(global(row.survivor), nullptr);
  // The statuses are not looked at, because the removal only has to happen. The rollback on the
  // next line takes what is left, such as the outer function and the filler's tag, and the count
  // after it must be back at the start value.
  for (const char* name : fillers) run(std::string(":rm ") + name);
  rollbackSymbols(symbolMark_);
  EXPECT_EQ(liveItemCount(), itemsBefore);
}

// In each row the struct's first holder goes while another symbol still refers to it: a block
// ends, a parameter list closes, or a typedef is removed. Member counts and sizes differ between
// rows, so reading a neighbouring or reused description is noticed.
INSTANTIATE_TEST_SUITE_P(
    Declarations, DescriptionSurvivors,
    ::testing::Values(
        SurvivorRow{"BlockTagInAParameter",
                    {"void d_g1(void) { struct d_L1 { int x; int y; }; void d_h1(struct d_L1 *p); "
                     "return; }",
                     nullptr},
                    "d_h1",
                    "p0",
                    2,
                    8},
        SurvivorRow{"BlockTypedefInAParameter",
                    {"void d_g2(void) { typedef struct { char c[6]; } d_T2; void d_h2(int n, d_T2 "
                     "*p); return; }",
                     nullptr},
                    "d_h2",
                    "p1",
                    1,
                    6},
        SurvivorRow{"TagKeptByABlockStructInAParameter",
                    {"void d_g3(void) { struct d_O3 { struct d_I3 { int a, b, c; } i; };"
                     "  void d_h3(struct d_I3 *p); return; }",
                     nullptr},
                    "d_h3",
                    "p0",
                    3,
                    12},
        SurvivorRow{"BlockTagInAMemberOfATakenStruct",
                    {"void d_g4(void) { struct d_L4 { short s[5]; }; extern struct d_M4 { struct "
                     "d_L4 l; } d_m4;"
                     "  return; }",
                     nullptr},
                    "d_m4",
                    "m0",
                    1,
                    10},
        SurvivorRow{"RemovedTypedefInAParameter",
                    {"typedef struct { int a, b; } d_T5; void d_h5(d_T5 *p);", ":rm d_T5"},
                    "d_h5",
                    "p0",
                    2,
                    8},
        SurvivorRow{"TagOfAFunctionTypedefsParameterList",
                    {"typedef int d_F6(struct d_P6 { int q[3]; } *p); d_F6 *d_fp6;", ":rm d_F6"},
                    "d_fp6",
                    "p0",
                    1,
                    12},
        SurvivorRow{"TagOfAPrototypesParameterList",
                    {"void d_h7(int n, struct d_P7 { char c[7]; } *p);", nullptr},
                    "d_h7",
                    "p1",
                    1,
                    7},
        SurvivorRow{"TagOfADefinitionsParameterList",
                    {"int d_f8(struct d_P8 { int a, b, c, d; } *p) { return p->d; }", nullptr},
                    "d_f8",
                    "p0",
                    4,
                    16},
        SurvivorRow{"TagOfANestedParameterList",
                    {"void d_h9(void (*cb)(struct d_P9 { short s; } *q));", nullptr},
                    "d_h9",
                    "p0p0",
                    1,
                    2},
        SurvivorRow{
            "TagOfAMembersParameterList",
            {"struct d_S10 { int n; void (*cb)(struct d_P10 { int z[2]; } *q); } d_s10;", nullptr},
            "d_s10",
            "m1p0",
            1,
            8}),
    [](const ::testing::TestParamInfo<SurvivorRow>& info) { return std::string(info.param.name); });

// Shapes where a name or a description went while an outer declarator still
// held it; the sanitizer build sees the script heap, so a freed record read
// here fails the test there.
TEST_F(Declarations, InnerNamesNeverFreeWhatAnOuterDeclaratorHolds) {
  // A member named like the function whose parameter list holds it.
  ASSERT_EQ(run("int d_va(struct { int d_va; } *p); typedef int d_T; d_record(sizeof(struct { int "
                "d_T; }));"),
            UnitStatus::kRan)
      << output();
  // The member d_va was read while the function of that name was still being declared. The lookup
  // has to give the function, with its one parameter, and not the member or nothing.
  const Symbol* function = global("d_va");
  ASSERT_NE(function, nullptr);
  ASSERT_TRUE(isFunctionCode(typeCode(function->type)));
  EXPECT_EQ(functionInfoOf(function->type)->parameterCount, 1);
  EXPECT_EQ(typeCode(global("d_T")->type), kTypeInt);
  // A function redeclared in a block gives up the block tag it took over;
  // the tag is completed afterwards.
  ASSERT_EQ(
      run("void d_g(void) { struct d_V d_mk(void); struct d_W { int a; } d_mk(void);"
          "  struct d_V { int x, y; } v; v.y = 2; d_record(sizeof v + v.y); return; } d_g();"),
      UnitStatus::kRan)
      << output();
  // A tag defined in the member list of a struct that nothing keeps.
  ASSERT_EQ(
      run("struct { union d_Either { short s; } h; }; union d_Either d_i; d_record(sizeof d_i);"),
      UnitStatus::kRan)
      << output();
  // An undeclared operand whose name a broken type name inside its index
  // declares.
  EXPECT_EQ(run("d_q[(struct(union d_c d_q"), UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Struct/Union list declaration error\n");
  messages().clear();
  // A label named like the nested definition it sits in.
  EXPECT_EQ(run("void d_g2(void) { int d_h(void) { d_h: ; } return; }"), UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Illegal function definition in d_g2\n");
  // A block inside a rejected nested definition declaring the definition's
  // own name, then a second nested definition naming the first.
  messages().clear();
  // Three errors in a fixed order: the nested d_v is refused, its inner block is not accepted as a
  // declaration, and d_w is refused with d_v named as the enclosing function. The name d_v must
  // therefore still be readable at that point.
  EXPECT_EQ(run("void d_g3(void) { int d_v(void) { { int d_v; } int d_w(void) { } } return; }"),
            UnitStatus::kCompileError);
  EXPECT_EQ(
      output(),
      "Error: line 1: Illegal function definition in d_g3\nError: line 1: Unexpected declaration\n"
      "Error: line 1: Illegal function definition in d_v\n");
  // From the units that ran: a struct with one int is 4, sizeof v + v.y is 8 + 2, and a union with
  // one short is 2. The units that failed record nothing.
  EXPECT_EQ(recorded(), (std::vector<int32_t>{4, 10, 2}));
}

// A failed unit gives each cell it took back to the free list once, and
// never one it did not take: two symbols sharing a cell free each other's
// data and code.
TEST_F(Declarations, FailedUnitsGiveBackEachCellOnce) {
  // The texts fail after a name has been declared more than once, with a different constness, type
  // or state each time. Such repeats are where one cell could end up noted twice for release.
  for (const char* text :
       {"const d_tu = 3n int d_tu", "const int d_tk = 3; int d_tk; int d_bad = ;",
        "int d_twice; int d_twice; char d_twice; int d_bad = ;"}) {
    // The status is ignored on purpose. What matters is the state of the free list afterwards,
    // whichever error was reported.
    run(text);
    const ValueStack& free = dataCells().freeCells;
    std::set<int32_t> seen;
    for (int32_t i = 0; i < free.count; ++i) {
      const int32_t cell = free.values[i].i;
      // insert reports false for a number already in the set, which is how a cell listed twice is
      // found. The two checks after it keep the number within the range of cells that exist.
      EXPECT_TRUE(seen.insert(cell).second) << text << ": cell " << cell << " is free twice";
      EXPECT_GE(cell, 0);
      EXPECT_LT(cell, dataCells().globalCount);
    }
    // No cell on the free list belongs to a live symbol.
    for (Symbol* head : symbolTable().buckets) {
      for (const Symbol* symbol = head; symbol != nullptr; symbol = symbol->next) {
        // Only symbols with a cell take part. For others the slot can mean something else, as for
        // a file-scope const, whose slot is its value and could match a free cell's number by
        // chance.
        if (globalCellOf(symbol) == nullptr) continue;
        EXPECT_EQ(seen.count(symbolSlot(symbol)), 0u)
            << text << ": " << symbol->name << " holds a free cell";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Redeclarations and file-local statics.

TEST_F(Declarations, SameTypeRedeclarationMerges) {
  // The value 3 is stored before the later declarations, so reading 3 afterwards shows that they
  // neither made a new cell nor cleared the old one.
  ASSERT_EQ(
      run("int d_merged; d_merged = 3; int d_merged; extern int d_merged; d_record(d_merged);"),
      UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), std::vector<int32_t>{3});
  int count = 0;
  // Walks the bucket directly, because a lookup returns one symbol and would hide a duplicate.
  // Different names can share a bucket, hence the comparison of the full name.
  for (const Symbol* symbol = symbolTable().buckets[hashName("d_merged", kSymbolBucketCount)];
       symbol != nullptr; symbol = symbol->next) {
    if (std::strcmp(symbol->name, "d_merged") == 0) ++count;
  }
  EXPECT_EQ(count, 1);
}

// Declarations read as if from another input file, whose label is the
// file's name.
struct FileUnit {
  // The constructor does all the work; the object exists only to hold the text while it is read.
  // The text is a member because the parser is given a pointer into it.
  std::string text;
  const char* previousLabel;
  explicit FileUnit(const char* label, const char* source) : text(source) {
    SymbolTable& table = symbolTable();
    previousLabel = table.currentLabel;
    table.currentLabel = internString(&interpreterStrings(), label);
    // The marks must be taken before anything is parsed, since a failing unit is rolled back to
    // them. The label is already changed by then, so the symbols are declared as belonging to the
    // other file.
    takeMarks();
    setInputLine(SourceLine{text.c_str(), true});
    resetParserState();
    Token token;
    initToken(&token);
    // Reads declarations until the parser returns 0. What the token still holds, code and type, is
    // released afterwards, before the unit is committed or rolled back.
    while (parseDeclaration(&token) != 0) {
    }
    freeCode(&token.block);
    freeTokenType(&token);
    // The same split as for a script unit: an error undoes all declarations since the marks,
    // success keeps them. The flag is cleared here and the error count below in both cases, so the
    // next unit starts fresh, and the caller's label is put back last.
    if (errorFlag()) {
      rollbackToMarks();
      clearErrorFlag();
    } else {
      commitUnit();
    }
    clearErrorCount();
    table.currentLabel = previousLabel;
  }
};

// Counts symbols of one name across a hash bucket. Statics of different files may share a name,
// and lookupSymbol would show only one of them.
int countSymbols(const char* name) {
  int count = 0;
  for (const Symbol* symbol = symbolTable().buckets[hashName(name, kSymbolBucketCount)];
       symbol != nullptr; symbol = symbol->next) {
    if (std::strcmp(symbol->name, name) == 0) ++count;
  }
  return count;
}

TEST_F(Declarations, FileLocalStaticsStayInTheirFile) {
  FileUnit first("d_first.c", "static int d_fileLocal;");
  EXPECT_EQ(output(), "");
  ASSERT_EQ(countSymbols("d_fileLocal"), 1);
  // This object hides the fixture's global() for the rest of the test, so lookups here go through
  // countSymbols and the bucket. A non-static declaration clashes with another file's static, and
  // the count stays at 1.
  FileUnit global("d_second.c", "int d_fileLocal;");
  ASSERT_EQ(messages().size(), 1u);
  // Only the tail of the message is compared, because what stands before it names the place of the
  // error and is of no interest here.
  EXPECT_NE(output().find(":  Redeclaration of parameter `d_fileLocal'\n\n"), std::string::npos);
  EXPECT_EQ(countSymbols("d_fileLocal"), 1);
  messages().clear();
  // After the refused declaration, the same file may still declare its own static. The two symbols
  // then stand side by side, and both must carry the file-local flag.
  FileUnit second("d_second.c", "static int d_fileLocal;");
  EXPECT_EQ(output(), "");
  EXPECT_EQ(countSymbols("d_fileLocal"), 2);
  for (const Symbol* symbol = symbolTable().buckets[hashName("d_fileLocal", kSymbolBucketCount)];
       symbol != nullptr; symbol = symbol->next) {
    if (std::strcmp(symbol->name, "d_fileLocal") == 0) {
      EXPECT_TRUE(symbol->storage & kStorageFileLocal);
    }
  }
}

// ---------------------------------------------------------------------------
// Built-ins.

Value* hostTwice(Value* result) {
  // Uses the argument without a null check. That works because each prototype the test gives
  // d_host has a first parameter, and without a prototype the call is refused at compile time.
  result->i = builtinArgument(0)->value.i * 2;
  return result;
}

TEST_F(Declarations, BuiltinPrototypes) {
  // registerBuiltin gives only the name and the host function. The prototype comes later from
  // script text, unlike with declareBuiltin, which takes both at once.
  ASSERT_NE(registerBuiltin("d_host", hostTwice), nullptr);
  // Without a prototype a built-in cannot be called.
  EXPECT_EQ(run("d_record(d_host(4));"), UnitStatus::kCompileError);
  EXPECT_EQ(messages().front(), "Error: line 1: Incorrect function usage: d_host\n");
  messages().clear();
  ASSERT_EQ(run("int d_host(int v); d_record(d_host(4));"), UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  // A second prototype is accepted with a warning and replaces the first, so the count of
  // parameters becomes 2. This is the state the refused redefinitions below must leave untouched.
  ASSERT_EQ(run("int d_host(int v, int w);"), UnitStatus::kRan);
  EXPECT_EQ(output(), "Warning: line 1: 2nd prototype for builtin -> d_host\n");
  EXPECT_EQ(functionInfoOf(global("d_host")->type)->parameterCount, 2);
  messages().clear();
  EXPECT_EQ(run("int d_host(int v) { return v; }"), UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Illegal redefinition of builtin function d_host\n");
  EXPECT_EQ(typeCode(global("d_host")->type), kTypeBuiltin);
  EXPECT_EQ(functionInfoOf(global("d_host")->type)->parameterCount, 2);
  // Only a prototype redeclares a built-in; a variable of its name is refused
  // and the built-in stays callable.
  for (const char* text : {"struct { int a; } d_host;", "int d_host;"}) {
    messages().clear();
    EXPECT_EQ(run(text), UnitStatus::kCompileError) << text;
    EXPECT_EQ(output(), "Error: line 1: Illegal redefinition of builtin function d_host\n") << text;
    EXPECT_EQ(typeCode(global("d_host")->type), kTypeBuiltin);
  }
  messages().clear();
  // The call needs two arguments now, by the second prototype. hostTwice still reads only the
  // first: 5 * 2 is 10, after the 8 from the earlier call.
  ASSERT_EQ(run("d_record(d_host(5, 0));"), UnitStatus::kRan) << output();
  EXPECT_EQ(recorded(), (std::vector<int32_t>{8, 10}));
}

// ---------------------------------------------------------------------------
// Function definitions.

std::vector<uint32_t> opcodesOf(const char* function) {
  // Lists the opcodes of a compiled function in order. A symbol without code gives an empty list,
  // so check the size before asking for the last element.
  const CodeBlock* code = functionCode(lookupSymbol(kNameSpaceOrdinary, function));
  std::vector<uint32_t> opcodes;
  if (code == nullptr) return opcodes;
  for (int32_t i = 0; i < code->count; ++i) opcodes.push_back(code->instructions[i].opcode);
  return opcodes;
}

TEST_F(Declarations, FlowOffTheEndGetsAReturn) {
  ASSERT_EQ(run("int d_maybe(int a) { if (a) return 1; } d_record(d_maybe(1));"), UnitStatus::kRan);
  EXPECT_EQ(output(), "Warning: line 1: Flow reaches end of non-void function `d_maybe'\n");
  const std::vector<uint32_t> code = opcodesOf("d_maybe");
  ASSERT_GE(code.size(), 2u);
  // Both of the last two instructions are returns: the one written in the if, and the one appended
  // for the path where a is 0. A void function, d_plain below, gets its return without a warning.
  EXPECT_EQ(code.back(), OP_RETURN);
  EXPECT_EQ(code[code.size() - 2], OP_RETURN);
  messages().clear();
  ASSERT_EQ(run("void d_plain() { d_record(2); } d_plain();"), UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(opcodesOf("d_plain").back(), OP_RETURN);
  EXPECT_EQ(recorded(), (std::vector<int32_t>{1, 2}));
}

TEST_F(Declarations, UnreachableCodeIsWarnedOnce) {
  ASSERT_EQ(run("int d_early() { return 1; d_record(2); d_record(3); }"), UnitStatus::kRan);
  // Two statements follow the return, yet there is one warning. They are compiled all the same,
  // which is why the last opcode is the call of d_record.
  EXPECT_EQ(output(), "Warning: line 1: Unreachable code at line 1\n");
  // Nothing reaches the end, so nothing is appended.
  const std::vector<uint32_t> code = opcodesOf("d_early");
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(code.back(), OP_CALL_BUILTIN);
}

TEST_F(Declarations, EmptyFunctionReturns) {
  ASSERT_EQ(run("void d_empty() { }"), UnitStatus::kRan);
  EXPECT_EQ(output(), "Warning: line 1: Empty function definition\n");
  // The appended return is all the code there is. A function without it would run past the end of
  // its block when called.
  EXPECT_EQ(opcodesOf("d_empty"), std::vector<uint32_t>{OP_RETURN});
}

// Returns inside a body with local arrays go through the release of the
// aggregate block.
TEST_F(Declarations, ReturnsReleaseTheAggregateBlock) {
  ASSERT_EQ(run("int d_withArray(int c) { int a[2]; a[1] = 6; if (c) return a[1]; return 0; }"
                "d_record(d_withArray(1)); d_record(d_withArray(0));"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  const std::vector<uint32_t> code = opcodesOf("d_withArray");
  ASSERT_GE(code.size(), 2u);
  // The end of the function is shared: both return statements lead to this pair, which frees the
  // array's block and then returns. A return of its own would skip the release, so exactly one
  // OP_RETURN may exist in the code.
  EXPECT_EQ(code[code.size() - 2], OP_FREE_AGGREGATE_BLOCK);
  EXPECT_EQ(code.back(), OP_RETURN);
  int32_t returns = 0;
  for (uint32_t opcode : code) returns += opcode == OP_RETURN;
  EXPECT_EQ(returns, 1);
  EXPECT_EQ(recorded(), (std::vector<int32_t>{6, 0}));
}

TEST_F(Declarations, RedefinitionReplacesTheBodyAndRollsBack) {
  // Three versions over several units: the second replaces the first and gives 10 + 2 = 12; the
  // third is good in itself but its unit fails later on, so the second must come back with its
  // code.
  ASSERT_EQ(run("int d_version(int a) { return a + 1; }"), UnitStatus::kRan);
  ASSERT_EQ(run("int d_version(int b) { return b + 2; } d_record(d_version(10));"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "Warning: line 1: Function Re-definition of d_version\n");
  messages().clear();
  EXPECT_EQ(run("int d_version(int c) { return c + 3; } int d_broken = ;"),
            UnitStatus::kCompileError);
  ASSERT_EQ(run("d_record(d_version(10));"), UnitStatus::kRan);
  EXPECT_EQ(recorded(), (std::vector<int32_t>{12, 12}));
  // The parameter list is restored along with the code: b is the name from the second version.
  // Converting to std::string compares the characters and not two pointers.
  EXPECT_EQ(functionInfoOf(global("d_version")->type)->parameters[0].name, std::string("b"));
}

TEST_F(Declarations, StructResultsAndArgumentsByValue) {
  // Two calls returning structs are arguments of a third, so two results must exist at once: 1 * 3
  // + 2 * 4 = 11. The last record reads a member straight from a result that has no name.
  ASSERT_EQ(run("struct d_V { int x, y; };"
                "struct d_V d_make(int x, int y) { struct d_V v; v.x = x; v.y = y; return v; }"
                "int d_dot(struct d_V a, struct d_V b) { return a.x * b.x + a.y * b.y; }"
                "d_record(d_dot(d_make(1, 2), d_make(3, 4))); d_record(d_make(5, 6).y);"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{11, 6}));
}

// A temporary made in an initialiser lies below the next declarator's slot:
// it keeps its slot until the block ends.
TEST_F(Declarations, TemporariesNeverShareALaterSlot) {
  // The initialiser of r calls d_sum before b and c are declared, and the value it gives is
  // overwritten later. If the copy of s made for that call shared a slot with b or c, the second
  // call and the assignments would disturb each other, and 3, 10, 20 would not come out.
  ASSERT_EQ(run("struct d_T { int a, b; }; int d_sum(struct d_T t) { return t.a + t.b; }"
                "void d_slots() { struct d_T s; int r = d_sum(s), b; int c; s.a = 1; s.b = 2;"
                "  r = d_sum(s); b = 10; c = 20; d_record(r); d_record(b); d_record(c); }"
                "d_slots();"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{3, 10, 20}));
}

// ---------------------------------------------------------------------------
// Units compiled while a script runs.

Value* compileNested(Value* result) {
  // Compiles and runs a complete unit from inside a running script function. The status is not
  // checked here; the recorded 42 and 100 are the evidence that it worked.
  runScriptText(
      "int d_innerWork(int n) { int a = n, b = 2, c[3]; c[2] = a * b; return c[2]; }"
      "d_record(d_innerWork(21)); { int x = 100; d_record(x); }");
  result->i = 0;
  return result;
}

TEST_F(Declarations, UnitCompiledDuringARunUsesItsOwnFrame) {
  ASSERT_NE(declareBuiltin("d_nested", compileNested, "void d_nested(void);"), nullptr);
  // The outer locals are set before the nested unit runs and read after it: 1 + 2 + 3 = 6 and 7 +
  // 8 = 15. Had the nested unit laid out its variables from the outer function's frame, these sums
  // would change.
  ASSERT_EQ(
      run("void d_outerFrame() { int a = 1, b = 2, c = 3; int keep[2]; keep[0] = 7; keep[1] = 8;"
          "  d_nested(); d_record(a + b + c); d_record(keep[0] + keep[1]); }"
          "d_outerFrame();"),
      UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{42, 100, 6, 15}));
}

// ---------------------------------------------------------------------------
// Host-bound variables.

TEST_F(Declarations, HostBoundVariablesReachHostMemory) {
  // The memory comes from the script's own data heap, since the declarations name it by script
  // address.
  auto* counter = static_cast<int32_t*>(scriptDataCalloc(1, sizeof(int32_t)));
  auto* name = static_cast<char*>(scriptDataCalloc(8, 1));
  ASSERT_NE(counter, nullptr);
  ASSERT_NE(name, nullptr);
  *counter = 41;
  std::strcpy(name, "ab");
  // The @ after a declarator binds the variable to the given script address instead of giving it
  // storage. The addresses are printed into the text with %u before it is compiled.
  ASSERT_EQ(runFormattedScript("int d_hostCounter @ %u; char d_hostName[8] @ %u;",
                               scriptAddress(counter), scriptAddress(name)),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(typeCode(global("d_hostCounter")->type), kTypeHostBound);
  ASSERT_EQ(run("d_record(d_hostCounter); d_hostCounter = d_hostCounter + 1; d_hostName[1] = 'z';"
                "d_record(d_hostName[0]);"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  // Checked from the host side: the script's assignments reached this memory, 41 became 42, and
  // "ab" became "az".
  EXPECT_EQ(*counter, 42);
  EXPECT_STREQ(name, "az");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{41, 'a'}));
  // The names go before the memory does, so no script variable is left bound to a freed area.
  ASSERT_EQ(run(":rm d_hostCounter, d_hostName"), UnitStatus::kRan);
  scriptDataFree(counter);
  scriptDataFree(name);
}

// ---------------------------------------------------------------------------
// Type names.

TEST_F(Declarations, TypeNamesOfCastsAndSizeof) {
  // Sizes of unnamed types: 3 ints are 12, and the pointers are 12 whatever they point to, be it a
  // char, a function or an array. The struct is an int and a char rounded up to 8. The cast of 300
  // to unsigned char keeps 300 - 256 = 44.
  ASSERT_EQ(run("typedef int *d_IntPointer; d_record(sizeof(int[3])); d_record(sizeof(char *));"
                "d_record(sizeof(int (*)(int))); d_record(sizeof(struct { int a; char b; }));"
                "d_record(sizeof(d_IntPointer)); d_record(sizeof(double (*)[4]));"
                "d_record((unsigned char) 300); d_record((short) 70000 == 70000);"),
            UnitStatus::kRan);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{12, 12, 12, 8, 12, 12, 44, 1}));
}

TEST_F(Declarations, DeclaratorsBuildCTypes) {
  ASSERT_EQ(
      run("int *d_ptrs[3]; int (*d_rowPointer)[3]; int **d_twoLevels; int (*d_fnPointer)(int);"
          "char *(*d_fnTable[2])(int);"),
      UnitStatus::kRan);
  // Lists the codes of a type from its first node inwards, which is the order in which one reads a
  // declarator aloud. The symbol must exist, because the lookup is followed without a check.
  auto codes = [](const char* name) {
    std::vector<int32_t> list;
    for (const TypeNode* node = lookupSymbol(kNameSpaceOrdinary, name)->type; node != nullptr;
         node = node->next)
      list.push_back(node->code);
    return list;
  };
  EXPECT_EQ(codes("d_ptrs"), (std::vector<int32_t>{kTypeArray, kTypePointer, kTypeInt}));
  // Brackets bind tighter than the star, so d_ptrs is an array of pointers. The parentheses turn
  // it round: d_rowPointer is a pointer to an array. The two lists differ only in the order of the
  // first two nodes.
  EXPECT_EQ(codes("d_rowPointer"), (std::vector<int32_t>{kTypePointer, kTypeArray, kTypeInt}));
  EXPECT_EQ(codes("d_twoLevels"), (std::vector<int32_t>{kTypePointer, kTypePointer, kTypeInt}));
  EXPECT_EQ(codes("d_fnPointer"), (std::vector<int32_t>{kTypePointer, kTypePrototype, kTypeInt}));
  EXPECT_EQ(codes("d_fnTable"), (std::vector<int32_t>{kTypeArray, kTypePointer, kTypePrototype,
                                                      kTypePointer, kTypeChar}));
  EXPECT_EQ(global("d_ptrs")->type->count, 3);
  // The parameter names of the prototypes inside left with them.
  EXPECT_EQ(global("a"), nullptr);
}

}  // namespace

namespace {

// Hostile texts nest without end; each is refused with a message, and the
// unit still ends.
TEST_F(Declarations, DeepNestingIsRefused) {
  // Each text opens thousands of levels and does not close them. Every recursive part has its own
  // case: declarators, array and struct initialisers, member lists and parameter lists. Without a
  // limit the parser's recursion would use up the host's stack.
  const std::string deep(10000, '(');
  const std::string braces(10000, '{');
  std::string structs;
  for (int i = 0; i < 5000; ++i) structs += "struct { ";
  std::string parameters = "int d_bad(";
  for (int i = 0; i < 5000; ++i) parameters += "int (*f)(";
  const std::string texts[] = {"int " + deep + "d_bad;", "int d_bad[2] = " + braces + "1;",
                               "struct { int a; } d_bad = " + braces + "1;", structs + "int d_bad;",
                               parameters};
  for (const std::string& text : texts) {
    messages().clear();
    EXPECT_EQ(run(text), UnitStatus::kCompileError);
    // Searches for the phrase instead of comparing the whole output, as unwinding may add more
    // errors. The excerpt of 200 characters keeps a failure report readable.
    EXPECT_NE(output().find("nesting too deep"), std::string::npos) << output().substr(0, 200);
    EXPECT_EQ(global("d_bad"), nullptr);
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Failed units inside member lists and bodies after struct declarators.

class FailedStructUnits : public Declarations, public ::testing::WithParamInterface<ErrorRow> {};

// Whether actual is expected where each "line ?:" of expected stands for
// any line number: an error at the end of the input names no line of its
// own unit.
bool matchesAnyLine(const std::string& actual, const std::string& expected) {
  const std::string wildcard = "line ?:";
  size_t at = 0;
  size_t from = 0;
  for (;;) {
    const size_t hole = expected.find(wildcard, from);
    const std::string piece =
        expected.substr(from, hole == std::string::npos ? std::string::npos : hole - from);
    // The position stays within the string, because it moves forward only over text that matched;
    // compare would throw for a start past the end.
    if (actual.compare(at, piece.size(), piece) != 0) return false;
    at += piece.size();
    // After the last piece the text has to be used up, so extra messages count as a mismatch. An
    // expected text without a wildcard is thus compared for equality.
    if (hole == std::string::npos) return at == actual.size();
    if (actual.compare(at, 5, "line ") != 0) return false;
    at += 5;
    const size_t digits = at;
    while (at < actual.size() && actual[at] >= '0' && actual[at] <= '9') ++at;
    // At least one digit and then a colon are required; "line :" is not accepted as a line number.
    if (at == digits || at >= actual.size() || actual[at] != ':') return false;
    ++at;
    from = hole + wildcard.size();
  }
}

// The failed unit goes without a trace, and the same names then make a good
// unit that compiles and runs, with local aggregate initialisers and statics.
TEST_P(FailedStructUnits, RollBackAndLeaveTheInterpreterWorking) {
  const ErrorRow& row = GetParam();
  EXPECT_EQ(run(row.text), UnitStatus::kCompileError);
  EXPECT_TRUE(matchesAnyLine(output(), row.expected)) << output();
  EXPECT_EQ(global("d_bad"), nullptr);
  EXPECT_EQ(tag("d_badTag"), nullptr);
  EXPECT_EQ(tag("d_badInner"), nullptr);
  messages().clear();
  // The same names are used again at once, so anything the failed unit left under them would
  // clash. The static starts at zero, so k[1] becomes 5, plus 3 for the size of s makes 8; the
  // struct is 3 chars, one byte of padding and an int, also 8.
  ASSERT_EQ(run("struct d_badTag { char b[3]; int a; }; struct d_badTag d_bad = {\"x\", 4};"
                "void d_after() { static int k[2]; char s[] = \"ok\"; k[1] += 5; d_record(sizeof s "
                "+ k[1]); }"
                "d_after(); d_record(d_bad.a); d_record(sizeof(struct d_badTag));"),
            UnitStatus::kRan)
      << output();
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{8, 4, 8}));
}

// Several rows expect more than one error, since parsing goes on after the first, and the order
// given is the order of printing. The wildcard is used where the text ends before the error is
// found.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedStructUnits,
    ::testing::Values(
        // A body after a declarator that is no function has no function
        // record to keep its initialisers and statics in.
        ErrorRow{"body_after_struct_declarator_ends_in_initialiser",
                 "struct d_badTag d_bad{char b[]=",
                 "Error: line ?: missing { in initialisation of an array\n"},
        ErrorRow{"body_after_struct_declarator_with_aggregates",
                 "struct d_badTag d_bad{ static int k[2]; char b[]=\"ab\"; }",
                 "Error: line 1: Ilegal size specified for b\n"},
        ErrorRow{"initialised_member", "struct d_badTag{int a=1;}",
                 "Error: line 1: Expected  ; \nError: line ?: Declaration error\n"},
        ErrorRow{"string_initialised_member", "struct d_badTag{char b[]=\"x\";};",
                 "Error: line 1: Incomplete data type for struct/union member b\n"},
        ErrorRow{"error_after_nested_tag", "struct d_badTag{struct d_badInner{int q;} w; int z=}",
                 "Error: line 1: Expected  ; \nError: line ?: Declaration error\n"},
        // The member name is the name an operand still being parsed holds.
        ErrorRow{"member_named_like_an_undeclared_operand", "d_bad + d_badTag.d_bad;",
                 "Error: line 1: Undeclared identifier d_badTag\n"},
        // A failed member list, then a tag of the same name in the same
        // specifier, and a declaration whose type still names the struct.
        ErrorRow{"failed_list_then_enum_of_the_tag_before_a_function",
                 "struct d_badTag{}enum d_badTag{d_bad(F",
                 "Error: line 1: Struct/Union list declaration error\nError: line 1: Expected  "
                 "}\n"},
        ErrorRow{"failed_union_list_then_enum_of_the_tag",
                 "union d_badTag{}enum d_badTag{d_badE} d_bad;",
                 "Error: line 1: Struct/Union list declaration error\nError: line 1: invalid "
                 "specification\n"},
        ErrorRow{"failed_list_then_enum_of_the_tag_in_a_block",
                 "void d_badF(){struct d_badTag{}enum d_badTag{d_badE} d_bad;}",
                 "Error: line 1: Struct/Union list declaration error\nError: line 1: invalid "
                 "specification\n"},
        ErrorRow{"failed_list_then_enum_of_the_tag_in_sizeof",
                 "int d_bad = sizeof(struct d_badTag{}enum d_badTag{d_badE});",
                 "Error: line 1: Struct/Union list declaration error\nError: line 1: invalid "
                 "specification\nError: line 1: Invalid argument to sizeof\n"},
        ErrorRow{"failed_list_then_union_of_the_tag",
                 "struct d_badTag{}union d_badTag{int a;} d_bad;",
                 "Error: line 1: Struct/Union list declaration error\nError: line 1: invalid "
                 "specification\n"},
        ErrorRow{"failed_list_then_struct_of_the_tag",
                 "struct d_badTag{}struct d_badTag{int a;} d_bad[2];",
                 "Error: line 1: Struct/Union list declaration error\nError: line 1: invalid "
                 "specification\nError: line 1: Ilegal size specified for d_bad\n"}),
    [](const ::testing::TestParamInfo<ErrorRow>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A parameter of a declarator's own parameter list may bear the
// declarator's name; the two stay apart.
TEST_F(Declarations, ParameterNamedLikeItsDeclarator) {
  // In d_twice the parameter hides the function within the body, and the function is found again
  // after it: d_apply(d_twice, 21) gives 42. The prototype of d_nested repeats the name one level
  // deeper.
  ASSERT_EQ(run("int d_twice(int d_twice) { return 2 * d_twice; }"
                "int d_apply(int (*p)(int p), int v) { return p(v); }"
                "int d_nested(int a(int a));"
                "d_record(d_apply(d_twice, 21));"),
            UnitStatus::kRan)
      << output();
  EXPECT_EQ(output(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{42}));
  ASSERT_NE(global("d_apply"), nullptr);
  // A definition has the function code. Had a parameter p replaced the symbol under construction,
  // the type found here would be a different one, and p or a would still be found at file level.
  EXPECT_EQ(typeCode(global("d_apply")->type), kTypeFunction);
  EXPECT_EQ(global("p"), nullptr);
  EXPECT_EQ(global("a"), nullptr);
}

}  // namespace

namespace {

// Blocks of the given size, each allocated between two that are never
// freed, so that freeing them never gives a whole page back to the heap.
std::vector<void*> anchoredBlocks(size_t size, int count) {
  // Makes 2 * count + 1 allocations and returns only those in between; the blocks on either side
  // are lost on purpose. For a count of 64 that is 129 blocks.
  std::vector<void*> blocks;
  (void)scriptHeapAlloc(size);
  for (int i = 0; i < count; ++i) {
    blocks.push_back(scriptHeapAlloc(size));
    (void)scriptHeapAlloc(size);
  }
  return blocks;
}

void freeBlocks(const std::vector<void*>& blocks) {
  for (void* block : blocks) scriptHeapFree(block);
}

// Fills the records' part of the script heap until a block of size bytes can
// no longer be had, while blocks of up to 1 KiB still can: a few of each such
// size are given back once the heap is full. The heap stays full for the
// life of the process.
void exhaustRecordsFor(size_t size) {
  // The given size has to be above 1024: the spare blocks go back to the heap at the end and could
  // otherwise serve the request that is meant to fail. They come in 128 sizes, from 8 to 1024
  // bytes, with 64 of each.
  std::vector<void*> spare;
  for (size_t small = 8; small <= 1024; small += 8) {
    const std::vector<void*> blocks = anchoredBlocks(small, 64);
    spare.insert(spare.end(), blocks.begin(), blocks.end());
  }
  // Under the sanitizer a freed block waits in a quarantine before the heap
  // hands it out again. Pushing through it first what was freed before, and
  // then the spare blocks, leaves in it only blocks whose pages stay in use.
  const int quarantined = (1 << 16) + 1024;
  // Both sets of pushers are taken before the heap is filled, since there would be no room for
  // them afterwards.
  const std::vector<void*> earlierPushers = anchoredBlocks(1, quarantined);
  const std::vector<void*> sparePushers = anchoredBlocks(1, quarantined);
  freeBlocks(earlierPushers);
  // The fillers go from large to small, so that big requests use up most of the heap in few calls
  // and smaller ones take the gaps they leave. The last is the size itself, and when that fails
  // the goal is reached.
  for (const size_t filler :
       {size_t(1) << 20, size_t(64) << 10, size_t(8) << 10, size_t(4) << 10, size}) {
    while (scriptHeapAlloc(filler) != nullptr) {
    }
  }
  // First the spare blocks, then the pushers: freed in this order, the pushers move the spare
  // blocks out of the quarantine, and they become available again.
  freeBlocks(spare);
  freeBlocks(sparePushers);
}

struct ExhaustedNameRow {
  const char* name;
  // The test puts this, a long name and the part after it together into one unit. The name is left
  // out because it is 2000 characters long.
  const char* before;  // the declaration up to the name
  const char* after;
};
void PrintTo(const ExhaustedNameRow& row, std::ostream* out) { *out << row.name; }

// googletest runs suites whose names end in DeathTest before the others, so the child process is
// started while the parent has done little else.
class ExhaustedNamesDeathTest : public Declarations,
                                public ::testing::WithParamInterface<ExhaustedNameRow> {};

// A name declared again in a new scope, by a unit that finds no room left
// for it: the unit fails instead of giving a function a list short of that
// parameter or letting the declaration take over the older symbol, which
// keeps its type and cell. The heap is filled in a child process, so the
// tests after this one find it as it was.
TEST_P(ExhaustedNamesDeathTest, FailTheUnitAndLeaveTheOlderSymbol) {
  const ExhaustedNameRow& row = GetParam();
  // A name of 2000 characters needs 2001 bytes, more than the spare blocks of up to 1 KiB offer,
  // while smaller records can still be made. The exit code tells which check failed: 2 the first
  // declaration, 3 the status or message, 4 a function left with a type, 5 a changed older symbol.
  // Code 0 means that all held.
  EXPECT_EXIT(
      {
        const std::string name(2000, 'n');
        if (run("int " + name + ";") != UnitStatus::kRan) std::exit(2);
        const Symbol* older = global(name.c_str());
        const int32_t slot = older != nullptr ? symbolSlot(older) : -1;
        exhaustRecordsFor(name.size() + 1);
        messages().clear();
        const UnitStatus status = run(row.before + name + row.after);
        if (status != UnitStatus::kCompileError ||
            output().find("Out of script memory") == std::string::npos) {
          // Printed to stderr because the child's collected messages are lost when it exits; the
          // parent accepts any such output and shows it when the exit code is wrong.
          std::fprintf(stderr, "status %d: %s\n", int(status), output().c_str());
          std::exit(3);
        }
        const Symbol* function = global("d_lacking");
        if (function != nullptr && typeCode(function->type) != kTypeUntyped) std::exit(4);
        if (global(name.c_str()) != older || typeCode(older->type) != kTypeInt ||
            older->type->next != nullptr || symbolSlot(older) != slot)
          std::exit(5);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Each row introduces the long name in a new scope, where it is a different thing from the older
// int: a parameter in various positions, a local variable or an enumerator. The function bears the
// name d_lacking in each row, so that one check fits them all.
constexpr ExhaustedNameRow kExhaustedNameRows[] = {
    {"FirstParameter", "int d_lacking(int ", ");"},
    {"FunctionPointer", "int d_lacking(int (*", ")(int));"},
    {"SecondParameter", "int d_lacking(int a, int ", ");"},
    {"Definition", "int d_lacking(int ", ") { return 1; }"},
    {"LocalVariable", "void d_lacking() { int ", " = 3; }"},
    {"Enumerator", "void d_lacking() { enum { ", " }; }"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ExhaustedNamesDeathTest, testing::ValuesIn(kExhaustedNameRows));

}  // namespace
