// The string, memory and stdlib functions of the script C library, called
// through the machine as compiled code calls them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "script/library_string.h"
#include "script/memory.h"
#include "tests/script/library_fixture.h"

namespace library_test {
namespace {

using namespace std::string_literals;

// Calls each function by name with hand-built arguments, then checks the returned value and the
// bytes left in the areas it was given. Three tables drive most of it, one for writes, one for
// reads and one for refused accesses, each through its own parameterized test. The allocation
// tests also look at the tracker's records. The later tests reach the same functions from compiled
// C text and read results through variables shared with the script. The result of a call sits in
// shared run state, so a test has to read it before making the next call.
class StringLibraryTest : public LibraryTest {
protected:
  // The string table is searched first and the stdlib table only when that gives null, so a name
  // present in both resolves to the string one. A name in neither yields null, which is passed on
  // to the call.
  static HostFunction function(const char* name) {
    HostFunction found = hostFunction(stringLibraryFunctions(), name);
    return found != nullptr ? found : hostFunction(stdlibLibraryFunctions(), name);
  }
  // This overload hides the base class's call, so the base one, which takes a HostFunction, has to
  // be named with its class.
  RunStatus call(const char* name, const std::vector<Argument>& arguments) {
    return LibraryTest::call(function(name), arguments);
  }
};

// ---------------------------------------------------------------------------
// Functions that write into a destination: the whole destination area after
// the call, and the destination pointer returned as passed.

struct WriteCase {
  const char* label;
  const char* function;
  std::string dest;    // the destination area's bytes, its whole size
  std::string source;  // likewise; empty for memset
  int32_t count;       // the third argument, -1 for none; memset's value is 'c'
  // Covers the whole destination area, not just the part written, so the untouched x bytes after
  // the result are compared as well.
  std::string expected;
};

// The s suffix keeps embedded NULs, and a source written without \0 really has no terminator in
// its area. Note that strncat with n = 2 turns "a" into "abc" and then adds a NUL, so it writes n
// + 1 bytes, while strncpy writes exactly n: five for "ab", padded with three NULs.
const WriteCase kWriteCases[] = {
    {"strcpy copies the NUL", "strcpy", "xxxxxx"s, "abc\0"s, -1, "abc\0xx"s},
    {"strcpy fills the area exactly", "strcpy", "xxxx"s, "abc\0"s, -1, "abc\0"s},
    {"strcpy of an empty string", "strcpy", "xxx"s, "\0"s, -1, "\0xx"s},
    {"strncpy pads with NULs", "strncpy", "xxxxxx"s, "ab\0"s, 5, "ab\0\0\0x"s},
    {"strncpy cuts without a NUL", "strncpy", "xxxxxx"s, "abcdef\0"s, 3, "abcxxx"s},
    {"strncpy needs no NUL within n", "strncpy", "xxxx"s, "abc"s, 3, "abcx"s},
    {"strncpy of 0 touches nothing", "strncpy", "xxx"s, "abc\0"s, 0, "xxx"s},
    {"strcat appends", "strcat", "ab\0xxx"s, "cd\0"s, -1, "abcd\0x"s},
    {"strcat fills the area exactly", "strcat", "ab\0xx"s, "cd\0"s, -1, "abcd\0"s},
    {"strcat of an empty string", "strcat", "ab\0x"s, "\0"s, -1, "ab\0x"s},
    {"strncat appends at most n", "strncat", "a\0xxxx"s, "bcdef\0"s, 2, "abc\0xx"s},
    {"strncat stops at the NUL", "strncat", "a\0xxxx"s, "b\0"s, 4, "ab\0xxx"s},
    {"strncat needs no NUL within n", "strncat", "a\0xx"s, "bc"s, 2, "abc\0"s},
    {"memcpy copies count bytes", "memcpy", "xxxxx"s, "a\0b\0c"s, 4, "a\0b\0x"s},
    {"memcpy of 0 touches nothing", "memcpy", "xx"s, "ab"s, 0, "xx"s},
    {"memmove copies count bytes", "memmove", "xxxx"s, "abcd"s, 4, "abcd"s},
    {"memset fills count bytes", "memset", "xxxxx"s, ""s, 3,
     "ccc"
     "xx"s},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const WriteCase& row, std::ostream* out) { *out << row.label; }

// WithParamInterface only adds GetParam. TestWithParam would bring in a second testing::Test base
// next to the one the fixture already has.
class StringWriteTest : public StringLibraryTest,
                        public ::testing::WithParamInterface<WriteCase> {};

TEST_P(StringWriteTest, WritesTheResultAndReturnsTheDestinationAsPassed) {
  const WriteCase& row = GetParam();
  // The area is exactly as large as the row's string, so rows that fill it leave no slack: "abc"
  // with its NUL needs all 4 bytes of "xxxx".
  const SafePointer dest = area(row.dest, row.dest.size());
  std::vector<Argument> arguments = {pointer(dest)};
  // memset is the one function in this table whose second argument is a value and not a source
  // pointer.
  if (std::string(row.function) == "memset") {
    arguments.push_back(integer('c'));
  } else {
    arguments.push_back(pointer(area(row.source, row.source.size())));
  }
  // Zero is pushed as a real count and only a negative one is left out, which keeps the "of 0"
  // rows different from the rows without a count.
  if (row.count >= 0) arguments.push_back(integer(row.count));
  expectAccepted(call(row.function, arguments));
  EXPECT_EQ(bytesOf(dest), row.expected);
  EXPECT_TRUE(samePointer(runResult().p, dest));
}

INSTANTIATE_TEST_SUITE_P(Rows, StringWriteTest, ::testing::ValuesIn(kWriteCases));

TEST_F(StringLibraryTest, CopiesBetweenOverlappingAreasLikeMemmove) {
  const SafePointer whole = area("abcdef"s, 6);
  // Only the address moves; the bounds stay those of the whole area. Four bytes from offset 2 end
  // exactly at its end, 6.
  const SafePointer later{whole.address + 2, whole.start, whole.end};
  // The source overlaps the destination from below. A plain forward byte copy would read bytes it
  // had already overwritten and give "ababab"; the expected "ababcd" needs the source taken as it
  // was before the call.
  expectAccepted(call("memcpy", {pointer(later), pointer(whole), integer(4)}));
  EXPECT_EQ(bytesOf(whole), "ababcd");
  // Now the copy goes the other way. The bytes from offset 2 are "abcd" after the first call, and
  // they land at the front, leaving the old "cd" behind them.
  expectAccepted(call("memmove", {pointer(whole), pointer(later), integer(4)}));
  EXPECT_EQ(bytesOf(whole), "abcdcd");
}

TEST_F(StringLibraryTest, MemsetStoresTheLowByteOfItsValue) {
  const SafePointer dest = area("xxx"s, 3);
  // 0x141 has the low byte 0x41, which is 'A'. The count of 2 leaves the third byte alone.
  expectAccepted(call("memset", {pointer(dest), integer(0x141), integer(2)}));
  EXPECT_EQ(bytesOf(dest), "AAx");
}

TEST_F(StringLibraryTest, AnUnsafeDestinationIsBoundedOnlyByTheScriptMemory) {
  const SafePointer dest = area("xxxxxxxx"s, 8);
  // The pointer carries a host address and no area of its own, so the 8 bytes of dest put no limit
  // on the write; only 4 of them are used here.
  expectAccepted(call("strcpy", {unsafePointer(hostAddress(dest.address)), pointer(text("abc"))}));
  EXPECT_EQ(bytesOf(dest), "abc\0xxxx"s);
  // What comes back is the safe view of the unsafe pointer.
  EXPECT_TRUE(samePointer(runResult().p, SafePointer{dest.address, 0, 0xffffffffu}));
}

// ---------------------------------------------------------------------------
// Functions that read and return a number.

struct ReadCase {
  const char* label;
  const char* function;
  std::string first;   // the first argument's whole area
  std::string second;  // the second's, empty when there is none
  int32_t count;       // the third argument, -1 for none
  // For a signOnly row this is -1, 0 or 1 and is compared with the sign of the result, not with
  // its value.
  int32_t expected;
  bool signOnly;  // the runtime's comparison gives only a sign
};

// An empty second string means that no second argument is passed, so an empty set has to be
// written as "\0". The byte 0xe9 is 233 when unsigned and sorts above 'a' (97); as a signed char
// it would be negative and sort below. For atol, 4294967296 is 2^32, whose low 32 bits are zero,
// so INT_MAX tells clamping apart from wrapping.
const ReadCase kReadCases[] = {
    {"strlen", "strlen", "hello\0"s, ""s, -1, 5, false},
    {"strlen stops at the first NUL", "strlen", "ab\0cd\0"s, ""s, -1, 2, false},
    {"strlen of an empty string", "strlen", "\0"s, ""s, -1, 0, false},
    {"strcmp of equal strings", "strcmp", "abc\0"s, "abc\0"s, -1, 0, false},
    {"strcmp below", "strcmp", "abc\0"s, "abd\0"s, -1, -1, true},
    {"strcmp above on length", "strcmp", "abcd\0"s, "abc\0"s, -1, 1, true},
    {"strcmp reads chars as unsigned", "strcmp", "\xe9\0"s, "a\0"s, -1, 1, true},
    {"strcmp ignores bytes after the NUL", "strcmp", "ab\0x"s, "ab\0y"s, -1, 0, false},
    {"strncmp equal within n", "strncmp", "abcx\0"s, "abcy\0"s, 3, 0, false},
    {"strncmp differs within n", "strncmp", "abcx\0"s, "abcy\0"s, 4, -1, true},
    {"strncmp needs no NUL within n", "strncmp", "abc"s, "abd"s, 2, 0, false},
    {"strncmp stops at a NUL before n", "strncmp", "ab\0"s, "ab\0"s, 100, 0, false},
    {"strncmp of 0", "strncmp", "a"s, "b"s, 0, 0, false},
    {"memcmp equal", "memcmp", "a\0b"s, "a\0b"s, 3, 0, false},
    {"memcmp reads past NULs", "memcmp", "a\0b"s, "a\0c"s, 3, -1, true},
    {"memcmp reads bytes as unsigned", "memcmp", "\x80"s, "\x7f"s, 1, 1, true},
    {"memcmp of 0", "memcmp", "a"s, "b"s, 0, 0, false},
    {"strcspn to the first rejected", "strcspn", "hello, world\0"s, " ,\0"s, -1, 5, false},
    {"strcspn without a rejected character", "strcspn", "hello\0"s, "xyz\0"s, -1, 5, false},
    {"strcspn of an empty set", "strcspn", "hello\0"s, "\0"s, -1, 5, false},
    {"atoi", "atoi", "42\0"s, ""s, -1, 42, false},
    {"atoi skips blanks and stops at a letter", "atoi", "  -17xyz\0"s, ""s, -1, -17, false},
    {"atoi of no number", "atoi", "abc\0"s, ""s, -1, 0, false},
    {"atoi reads base 10 only", "atoi", "0x1A\0"s, ""s, -1, 0, false},
    {"atoi clamps above", "atoi", "2147483648\0"s, ""s, -1, INT_MAX, false},
    {"atoi clamps below", "atoi", "-99999999999\0"s, ""s, -1, INT_MIN, false},
    {"atol clamps as a 32-bit long", "atol", "4294967296\0"s, ""s, -1, INT_MAX, false},
    {"atol", "atol", "-2147483648\0"s, ""s, -1, INT_MIN, false},
};

void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.label; }

class StringReadTest : public StringLibraryTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StringReadTest, GivesTheRuntimeResult) {
  const ReadCase& row = GetParam();
  const SafePointer first = area(row.first, row.first.size());
  std::vector<Argument> arguments = {pointer(first)};
  // Single-string functions such as strlen and atoi have an empty second string and get one
  // pointer only.
  if (!row.second.empty()) arguments.push_back(pointer(area(row.second, row.second.size())));
  if (row.count >= 0) arguments.push_back(integer(row.count));
  expectAccepted(call(row.function, arguments));
  const int32_t result = runResult().i;
  // The C standard fixes only the sign of a comparison result, so it is reduced first: a result of
  // 7 becomes 1 - 0 = 1, and -7 becomes 0 - 1 = -1.
  if (row.signOnly) {
    EXPECT_EQ((result > 0) - (result < 0), row.expected) << result;
  } else {
    EXPECT_EQ(result, row.expected);
  }
  EXPECT_EQ(bytesOf(first), row.first) << "the source was changed";
}

INSTANTIATE_TEST_SUITE_P(Rows, StringReadTest, ::testing::ValuesIn(kReadCases));

TEST_F(StringLibraryTest, AtofGivesADouble) {
  // The leading blank is skipped and parsing ends at the blank before "rest". -350.0 is exact in
  // binary, so plain equality is enough.
  expectAccepted(call("atof", {pointer(text(" -3.5e2 rest"))}));
  EXPECT_EQ(runResult().d, -350.0);
  expectAccepted(call("atof", {pointer(text("none"))}));
  EXPECT_EQ(runResult().d, 0.0);
}

TEST_F(StringLibraryTest, StrchrKeepsTheStringsBoundsWhereverItPoints) {
  // Nine bytes with the NUL at offset 6, so the 'x' at offset 7 is inside the area but outside the
  // string.
  const SafePointer s = area("abcabc\0xy"s, 9);
  struct Row {
    const char* label;
    // Passed as an int and narrowed to char by the function: 0x100 + 'c' is 0x163, whose low byte
    // is 'c', first found at offset 2.
    int32_t wanted;
    uint32_t address;  // 0: not found
  } rows[] = {
      {"the first of two", 'b', s.address + 1},
      {"a character converted to char", 0x100 + 'c', s.address + 2},
      {"the NUL itself", 0, s.address + 6},
      {"after the NUL", 'x', 0},
      {"absent", 'z', 0},
  };
  for (const Row& row : rows) {
    expectAccepted(call("strchr", {pointer(s), integer(row.wanted)}));
    // A miss gives address 0 yet still carries the start and end of the searched string, so the
    // expected value is built from the same bounds in both cases.
    EXPECT_TRUE(samePointer(runResult().p, SafePointer{row.address, s.start, s.end})) << row.label;
  }
}

// ---------------------------------------------------------------------------
// Accesses that do not fit: the VM's message, the run stopped, and not a
// byte of any area changed.

struct RefusedCase {
  const char* label;
  const char* function;
  std::string first;    // first argument's area
  // May be negative or equal to the area's size. The bounds do not move with it, so -1 gives a
  // pointer one byte below its own start.
  int32_t firstOffset;  // where in it the pointer points
  std::string second;   // second argument's area; empty: an integer 'c'
  int32_t count;        // third argument, kNoCount for none
  // Tells both the direction of the access and the side of the area it left, so a row also fixes
  // which check is expected to fail.
  const char* message;
};

// The -1 used as "none" in the other tables would not do here, because -1 and -2 are passed as
// real counts.
constexpr int32_t kNoCount = INT32_MIN;

// Most rows miss by a single byte: strcpy of "abc" needs 4 bytes and has 3, and strncat of 2 onto
// "ab" needs 2 + 2 + 1 = 5 and has 4. strncpy with n = 5 fails on its padding, although its source
// is only 2 bytes long. In the memcpy row with count -2, an unsigned count of 4294967294, both
// areas are too short and the read message is expected, so the source is judged before the
// destination.
const RefusedCase kRefusedCases[] = {
    {"strcpy into a short array", "strcpy", "xxxx"s, 0, "hello\0"s, kNoCount, kWriteBeyond},
    {"strcpy with no room for the NUL", "strcpy", "xxx"s, 0, "abc\0"s, kNoCount, kWriteBeyond},
    {"strcpy from an unterminated area", "strcpy", "xxxxxxxx"s, 0, "abc"s, kNoCount, kReadBeyond},
    {"strcpy through a pointer moved before its area", "strcpy", "xxxx"s, -1, "a\0"s, kNoCount,
     kWriteBefore},
    {"strcpy to the end of the area", "strcpy", "xxxx"s, 4, "\0"s, kNoCount, kWriteBeyond},
    {"strncpy with n past the destination", "strncpy", "xxxx"s, 0, "a\0"s, 5, kWriteBeyond},
    {"strncpy from an unterminated area shorter than n", "strncpy", "xxxxxxxx"s, 0, "abc"s, 4,
     kReadBeyond},
    {"strcat past the destination", "strcat", "ab\0xx"s, 0, "cde\0"s, kNoCount, kWriteBeyond},
    {"strcat to an unterminated destination", "strcat", "abcd"s, 0, "\0"s, kNoCount, kReadBeyond},
    {"strcat from an unterminated source", "strcat", "a\0xxxxx"s, 0, "bc"s, kNoCount, kReadBeyond},
    {"strncat past the destination", "strncat", "ab\0x"s, 0, "cdef\0"s, 2, kWriteBeyond},
    {"memcpy past the destination", "memcpy", "xxx"s, 0, "abcd"s, 4, kWriteBeyond},
    {"memcpy past the source", "memcpy", "xxxxxx"s, 0, "abcd"s, 5, kReadBeyond},
    {"memcpy with a huge count", "memcpy", "xxxx"s, 0, "abcd"s, -2, kReadBeyond},
    {"memmove through a pointer moved before its area", "memmove", "xxxx"s, -2, "abcd"s, 2,
     kWriteBefore},
    {"memset past the area", "memset", "xxxx"s, 0, ""s, 5, kWriteBeyond},
    {"memset with a count from a negative int", "memset", "xxxx"s, 0, ""s, -1, kWriteBeyond},
    {"memcmp past the first area", "memcmp", "abc"s, 0, "abcd"s, 4, kReadBeyond},
    {"strcmp of an unterminated area", "strcmp", "abc\0"s, 0, "abc"s, kNoCount, kReadBeyond},
    {"strncmp past an area before n", "strncmp", "ab"s, 0, "abc\0"s, 3, kReadBeyond},
    {"strlen of an unterminated area", "strlen", "abc"s, 0, ""s, kNoCount, kReadBeyond},
    {"strlen before its area", "strlen", "abc\0"s, -1, ""s, kNoCount, kReadBefore},
    {"strchr of an unterminated area", "strchr", "abc"s, 0, ""s, kNoCount, kReadBeyond},
    {"strcspn of an unterminated set", "strcspn", "abc\0"s, 0, "xy"s, kNoCount, kReadBeyond},
    {"atoi of an unterminated area", "atoi", "123"s, 0, ""s, kNoCount, kReadBeyond},
    {"atof of an unterminated area", "atof", "1.5"s, 0, ""s, kNoCount, kReadBeyond},
};

void PrintTo(const RefusedCase& row, std::ostream* out) { *out << row.label; }

class StringRefusedTest : public StringLibraryTest,
                          public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(StringRefusedTest, TouchesNothingAndStopsTheRun) {
  const RefusedCase& row = GetParam();
  const SafePointer first = area(row.first, row.first.size());
  // Converting a negative offset to uint32_t and adding it wraps around to the lower address:
  // adding 0xffffffff is the same as subtracting 1.
  const SafePointer moved{first.address + uint32_t(row.firstOffset), first.start, first.end};
  std::vector<Argument> arguments = {pointer(moved)};
  SafePointer second = kNullPointer;
  const std::string name = row.function;
  // Lists the functions whose second argument is not a string. A new row for another such function
  // needs its name here, or it will be handed a pointer it does not take.
  const bool takesString =
      name != "memset" && name != "strlen" && name != "strchr" && name != "atoi" && name != "atof";
  if (takesString) {
    second = area(row.second, row.second.size());
    // What is left is memset and strchr, which take a character as their second argument.
    arguments.push_back(pointer(second));
  } else if (name != "strlen" && name != "atoi" && name != "atof") {
    arguments.push_back(integer('c'));
  }
  if (row.count != kNoCount) arguments.push_back(integer(row.count));
  expectRefused(call(row.function, arguments), row.message);
  // A copy that failed half way would show up here. With an unterminated "abc" and 8 bytes of
  // room, three bytes could have been stored before the fault, yet the destination must still be
  // all x.
  EXPECT_EQ(bytesOf(first), row.first);
  if (takesString) {
    EXPECT_EQ(bytesOf(second), row.second);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StringRefusedTest, ::testing::ValuesIn(kRefusedCases));

TEST_F(StringLibraryTest, ANullPointerNeverFits) {
  const SafePointer dest = area("xxxx"s, 4);
  expectRefused(call("strcpy", {pointer(dest), pointer(kNullPointer)}), kReadBeyond);
  // A null pointer has an empty area, so its first byte already lies past the end and the message
  // says beyond. The source is valid here, which leaves the destination as the only thing to
  // refuse.
  expectRefused(call("strcpy", {pointer(kNullPointer), pointer(text("a"))}), kWriteBeyond);
  // A null unsafe pointer passes its own area and fails the script memory's.
  expectRefused(call("strlen", {unsafePointer(nullptr)}), kReadBefore);
  expectRefused(call("memset", {unsafePointer(nullptr), integer(0), integer(4)}), kWriteBefore);
  EXPECT_EQ(bytesOf(dest), "xxxx");
}

TEST_F(StringLibraryTest, AFunctionCalledWithoutItsArgumentsReadsNothing) {
  // strcspn has no prototype, so a script may declare one with no
  // parameters and call it bare.
  expectRefused(call("strcspn", {}), kReadBeyond);
  // The source that was not pushed gives the same message as a null source does.
  expectRefused(call("strcpy", {pointer(area("xx"s, 2))}), kReadBeyond);
  // A count that was not pushed is 0: nothing to touch.
  expectAccepted(call("memcpy", {pointer(area("xx"s, 2))}));
}

// ---------------------------------------------------------------------------
// Allocation through the tracker.

class StdlibAllocationTest : public StringLibraryTest {
protected:
  // The blocks are released before the base fixture is torn down, since freeing them still needs
  // script addresses translated to host ones.
  void TearDown() override {
    for (uint32_t block : blocks_) scriptFree(hostAddress(block));
    StringLibraryTest::TearDown();
  }
  // The block of a successful allocation call, freed with the test.
  SafePointer allocated() {
    // Reads the result of the latest call, so it belongs right after the allocation and should run
    // once per block; a second use would list the same block twice for freeing.
    const SafePointer block = runResult().p;
    // A failed allocation has address 0 and leaves nothing to free.
    if (block.address != 0) blocks_.push_back(block.address);
    return block;
  }
  // Script addresses of blocks the test still owns. A block that the test itself frees or hands to
  // realloc must not be listed, so those tests take runResult().p directly.
  std::vector<uint32_t> blocks_;
};

TEST_F(StdlibAllocationTest, MallocGivesTheBlocksWholeAreaAndTracksIt) {
  expectAccepted(call("malloc", {integer(24)}));
  // The change in tracked blocks made by the last call: 1 after an allocation, -1 after a free
  // that took effect, 0 when nothing happened.
  EXPECT_EQ(lastCallItems(), 1);
  const SafePointer block = allocated();
  ASSERT_NE(block.address, 0u);
  EXPECT_TRUE(samePointer(block, SafePointer{block.address, block.address, block.address + 24}));
  const MemoryRecord* record = recordOf(hostAddress(block.address));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, 24u);
  // The mark of a block made by the script's own allocation. The tests below show that realloc and
  // free act on such blocks and leave the interpreter's alone.
  EXPECT_EQ(record->scriptBlock, 1);
}

TEST_F(StdlibAllocationTest, MallocOfNothingGivesAnEmptyArea) {
  expectAccepted(call("malloc", {integer(0)}));
  const SafePointer block = allocated();
  // A zero-size block has a real address, which tells it apart from a failed malloc, but its start
  // equals its end, so no byte of it may be touched.
  EXPECT_NE(block.address, 0u);
  EXPECT_EQ(block.start, block.address);
  EXPECT_EQ(block.end, block.address);
}

TEST_F(StdlibAllocationTest, CallocZeroFillsNumTimesSize) {
  expectAccepted(call("calloc", {integer(5), integer(3)}));
  const SafePointer block = allocated();
  ASSERT_NE(block.address, 0u);
  EXPECT_EQ(block.end - block.start, 15u);
  EXPECT_EQ(bytesOf(block), std::string(15, '\0'));
}

TEST_F(StdlibAllocationTest, CallocWhoseProductOverflows32BitsGivesNoBlock) {
  // Each product is too large for 32 bits and would look small if it wrapped: 65536 x 65537 is
  // 2^32 + 65536 and would leave 65536, 2^31 x 2 would leave 0, and the last would leave 1. A
  // block of the wrapped size would be far smaller than the script believes.
  struct Row {
    const char* label;
    uint32_t num;
    uint32_t size;
  } rows[] = {
      {"65536 x 65537", 65536, 65537},
      {"2^31 x 2", 0x80000000u, 2},
      {"all ones x all ones", 0xffffffffu, 0xffffffffu},
  };
  for (const Row& row : rows) {
    expectAccepted(call("calloc", {integer(int32_t(row.num)), integer(int32_t(row.size))}));
    EXPECT_TRUE(samePointer(runResult().p, kNullPointer)) << row.label;
    EXPECT_EQ(lastCallItems(), 0) << row.label;
  }
}

TEST_F(StdlibAllocationTest, AFailedMallocGivesANullPointerWithAnEmptyArea) {
  // As an unsigned 32-bit size, -1 is 4294967295. The call is accepted and not refused: the script
  // receives null and goes on running.
  expectAccepted(call("malloc", {integer(-1)}));
  EXPECT_TRUE(samePointer(allocated(), kNullPointer));
}

TEST_F(StdlibAllocationTest, ReallocMovesTheContentIntoTheNewArea) {
  expectAccepted(call("malloc", {integer(4)}));
  // Not taken through allocated(), because the realloc below takes the block over and its old
  // address must not be freed again at teardown.
  const SafePointer old = runResult().p;
  std::memcpy(hostAddress(old.address), "abcd", 4);
  expectAccepted(call("realloc", {pointer(old), integer(64)}));
  const SafePointer moved = allocated();
  ASSERT_NE(moved.address, 0u);
  EXPECT_TRUE(samePointer(moved, SafePointer{moved.address, moved.address, moved.address + 64}));
  EXPECT_EQ(bytesAt(moved, 4), "abcd");
  // The mark has to survive the move; without it the script could neither free nor resize the
  // block afterwards.
  EXPECT_EQ(recordOf(hostAddress(moved.address))->scriptBlock, 1);
  // A reallocation that cannot be had keeps the block as it was.
  expectAccepted(call("realloc", {pointer(moved), integer(-1)}));
  EXPECT_TRUE(samePointer(runResult().p, kNullPointer));
  EXPECT_EQ(bytesAt(moved, 4), "abcd");
  EXPECT_NE(recordOf(hostAddress(moved.address)), nullptr);
  // realloc of null allocates.
  expectAccepted(call("realloc", {pointer(kNullPointer), integer(8)}));
  // allocated() makes no call of its own, so both operands describe the same result and their
  // order does not matter. It also lists the block for teardown.
  EXPECT_EQ(allocated().end - runResult().p.start, 8u);
}

TEST_F(StdlibAllocationTest, ReallocRefusesWhatTheScriptsOwnAllocationDidNotMake) {
  expectAccepted(call("malloc", {integer(8)}));
  const SafePointer block = allocated();
  std::memcpy(hostAddress(block.address), "12345678", 8);
  expectAccepted(call("malloc", {integer(8)}));
  const SafePointer freed = runResult().p;
  expectAccepted(call("free", {pointer(freed)}));
  const SafePointer constant = area("literal\0"s, 8);  // tracked, but the interpreter's
  struct Row {
    const char* label;
    SafePointer pointer;
  } rows[] = {
      {"a pointer into a block", SafePointer{block.address + 1, block.start, block.end}},
      {"a freed block", freed},
      {"the interpreter's own block", constant},
  };
  for (const Row& row : rows) {
    // Each of these is accepted by the machine and answered with null, so a bad realloc does not
    // stop the script.
    expectAccepted(call("realloc", {pointer(row.pointer), integer(32)}));
    EXPECT_TRUE(samePointer(runResult().p, kNullPointer)) << row.label;
    EXPECT_EQ(lastCallItems(), 0) << row.label;
  }
  // The first row pointed into this block, so its content and its record must both have survived
  // the failed calls.
  EXPECT_EQ(bytesOf(block), "12345678");
  EXPECT_NE(recordOf(hostAddress(block.address)), nullptr);
  EXPECT_EQ(bytesOf(constant), "literal\0"s);
}

TEST_F(StdlibAllocationTest, FreeReleasesOnlyALiveBlockOfTheScriptsOwn) {
  expectAccepted(call("malloc", {integer(16)}));
  // Read directly and not through allocated(), since the test frees this block itself.
  const SafePointer block = runResult().p;
  ASSERT_NE(block.address, 0u);
  const SafePointer constant = area("literal\0"s, 8);
  struct Row {
    const char* label;
    SafePointer pointer;
  } refused[] = {
      {"null", kNullPointer},
      {"a pointer into the block", SafePointer{block.address + 4, block.start, block.end}},
      {"the interpreter's own block", constant},
  };
  // These run while the block is still live, so freeing a pointer 4 bytes into it has a real block
  // to damage if the address were not checked.
  for (const Row& row : refused) {
    expectAccepted(call("free", {pointer(row.pointer)}));
    EXPECT_EQ(lastCallItems(), 0) << row.label;
    // free gives its argument back unchanged.
    EXPECT_TRUE(samePointer(runResult().p, row.pointer)) << row.label;
  }
  expectAccepted(call("free", {pointer(block)}));
  EXPECT_EQ(lastCallItems(), -1);
  EXPECT_EQ(recordOf(hostAddress(block.address)), nullptr);
  // The second free of the same block does nothing.
  expectAccepted(call("free", {pointer(block)}));
  EXPECT_EQ(lastCallItems(), 0);
  EXPECT_EQ(bytesOf(constant), "literal\0"s);
}

}  // namespace
}  // namespace library_test

// ---------------------------------------------------------------------------
// From C text, through the prototypes the binding declares.

namespace library_test {
namespace {

class StringScriptTest : public ScriptLibraryTest {
protected:
  // Live blocks that the script's own allocation made.
  static int64_t scriptBlockCount() {
    int64_t count = 0;
    const MemoryBucket* buckets = memoryBuckets();
    for (int32_t b = 0; b < kMemoryBucketCount; ++b) {
      // Slots up to used can include emptied ones with a null pointer, so each record is checked
      // before it is counted. Tests compare the total with one taken earlier instead of expecting
      // a fixed number.
      for (int32_t r = 0; r < buckets[b].used; ++r) {
        const MemoryRecord& record = buckets[b].records[r];
        if (record.pointer != nullptr && record.scriptBlock) ++count;
      }
    }
    return count;
  }
};

TEST_F(StringScriptTest, EveryPrototypeDeclaresWithoutAMessage) {
  // A prototype the compiler rejected would leave its message in the text collected at
  // installation.
  EXPECT_EQ(libraryInstallMessages(), "");
}

TEST_F(StringScriptTest, StringFunctionsWorkOnScriptArrays) {
  int32_t* result = hostVariable<int32_t>("int result[6]", 6);
  // buf grows from "abc" to "abcde" (length 5) and, with two more characters, to "abcdefg", which
  // compares equal. 'd' is at offset 3. The miss for 'z' compares equal to 0 even though the
  // pointer keeps its bounds. memset then makes "xxxdefg", equal to "xxxd" over 4 characters, and
  // -42 + 7 gives -35.
  runClean(
      "char buf[12]; char *q;"
      "strcpy(buf, \"abc\"); strcat(buf, \"de\"); result[0] = strlen(buf);"
      "strncat(buf, \"fghij\", 2); result[1] = strcmp(buf, \"abcdefg\");"
      "q = strchr(buf, 'd'); result[2] = q - buf;"
      "result[3] = strchr(buf, 'z') == 0;"
      "memset(buf, 'x', 3); result[4] = strncmp(buf, \"xxxd\", 4);"
      "result[5] = atoi(\" -42\") + atol(\"7\");");
  EXPECT_EQ(result[0], 5);
  EXPECT_EQ(result[1], 0);
  EXPECT_EQ(result[2], 3);
  EXPECT_EQ(result[3], 1);
  EXPECT_EQ(result[4], 0);
  EXPECT_EQ(result[5], -35);
}

TEST_F(StringScriptTest, AtofGivesTheScriptADouble) {
  double* result = hostVariable<double>("double result");
  // Depends on the declared return type: the result must arrive as a double for the multiplication
  // to give 5.0.
  runClean("result = atof(\"2.5\") * 2;");
  EXPECT_EQ(*result, 5.0);
}

TEST_F(StringScriptTest, StrchrKeepsTheBoundsOfItsString) {
  // The first 'l' is at offset 2, so q[3] is s[5], the last byte of the array, and q[4] is s[6],
  // one past it.
  runFaulting("char s[6]; char *q; strcpy(s, \"hello\"); q = strchr(s, 'l'); q[3] = 0; q[4] = 0;",
              kWriteBeyond);
}

struct FaultingScript {
  const char* label;
  // May use the int variable done, which the test declares first. A script that assigns it after
  // the faulting access, or from the faulting call, must leave it 0.
  const char* text;
  const char* message;
};

void PrintTo(const FaultingScript& row, std::ostream* out) { *out << row.label; }

// The sizes are chosen to fail narrowly: "abc" and "def" with a NUL need 7 bytes of 6, and p[3] is
// the last byte of malloc(4) while p[4] is outside. In the calloc row the overflowing product
// gives null, so done becomes 1 before the store through p faults.
const FaultingScript kFaultingScripts[] = {
    {"strcpy into a short array", "char b[4]; strcpy(b, \"hello\"); done = 1;", kWriteBeyond},
    {"strcat into a short array", "char b[6]; strcpy(b, \"abc\"); strcat(b, \"def\"); done = 1;",
     kWriteBeyond},
    {"strncpy with n past the array", "char b[4]; strncpy(b, \"a\", 5); done = 1;", kWriteBeyond},
    {"memcpy with the script's count", "char a[4]; char b[8]; memcpy(a, b, 8); done = 1;",
     kWriteBeyond},
    {"memmove from a short source", "char a[8]; char b[4]; memmove(a, b, 8); done = 1;",
     kReadBeyond},
    {"memset with a negative count", "char a[4]; memset(a, 0, -1); done = 1;", kWriteBeyond},
    {"strlen of an unterminated array",
     "char a[3]; a[0] = 'a'; a[1] = 'b'; a[2] = 'c'; done = strlen(a);", kReadBeyond},
    {"strcmp of an unterminated array",
     "char a[2]; a[0] = 'a'; a[1] = 'b'; done = strcmp(\"ab\", a);", kReadBeyond},
    {"atoi of an unterminated array", "char a[2]; a[0] = '1'; a[1] = '2'; done = atoi(a);",
     kReadBeyond},
    {"strcpy into a block from malloc", "char *p = malloc(4); strcpy(p, \"abcd\"); done = 1;",
     kWriteBeyond},
    {"a store past a block from malloc", "char *p = malloc(4); p[3] = 1; p[4] = 1; done = 1;",
     kWriteBeyond},
    {"a store through a calloc that overflowed",
     "char *p = calloc(65536, 65537); done = p == 0; p[0] = 1;", kWriteBeyond},
    {"strcpy through a null pointer", "char *p = 0; strcpy(p, \"a\"); done = 1;", kWriteBeyond},
};

class StringScriptFaultTest : public StringScriptTest,
                              public ::testing::WithParamInterface<FaultingScript> {};

TEST_P(StringScriptFaultTest, StopsTheRunWithTheMachinesMessage) {
  int32_t* done = hostVariable<int32_t>("int done");
  const FaultingScript& row = GetParam();
  runFaulting(row.text, row.message);
  // The calloc row sets done before its store.
  EXPECT_EQ(*done, std::string(row.label).find("calloc") != std::string::npos ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, StringScriptFaultTest, ::testing::ValuesIn(kFaultingScripts));

TEST_F(StringScriptTest, FreeAndReallocLeaveWhatTheScriptDidNotAllocate) {
  int32_t* result = hostVariable<int32_t>("int result[3]", 3);
  const int64_t blocksBefore = scriptBlockCount();
  // The frees of a pointer into the block, an array, a literal and 0 have no effect, and neither
  // does the second free(p). Only malloc and the first free(p) change the count, which therefore
  // ends where it began.
  runClean(
      "char g[8]; char *p = malloc(8); char *lit = \"literal\";"
      "free(p + 1); free(g); free(lit); free(0);"
      "result[0] = realloc(g, 16) == 0; result[1] = realloc(p + 1, 16) == 0;"
      "free(p); free(p);"
      "result[2] = strcmp(lit, \"literal\") == 0;");
  EXPECT_EQ(result[0], 1);
  EXPECT_EQ(result[1], 1);
  EXPECT_EQ(result[2], 1);
  EXPECT_EQ(scriptBlockCount(), blocksBefore);
}

TEST_F(StringScriptTest, MallocMemoryOutlivesItsUnit) {
  int32_t* result = hostVariable<int32_t>("int result");
  const int64_t blocksBefore = scriptBlockCount();
  // A console unit, whose temporaries the sweep frees; no display.
  const bool display = resultDisplayOn();
  setResultDisplayOn(false);
  // A failed expectation does not leave the test, so the display setting is still restored below;
  // an ASSERT here could return before that.
  EXPECT_EQ(runConsoleText("char *kept; kept = malloc(16); strcpy(kept, \"kept\");"),
            UnitStatus::kRan);
  setResultDisplayOn(display);
  EXPECT_EQ(scriptBlockCount(), blocksBefore + 1) << "the unit sweep leaves the script's blocks";
  // A later unit still sees the pointer with its full bounds: kept[15] is the last byte of the 16.
  runClean("result = strlen(kept); kept[15] = 1;");
  EXPECT_EQ(*result, 4);
  runClean("free(kept);");
  EXPECT_EQ(scriptBlockCount(), blocksBefore);
}

TEST_F(StringScriptTest, StrcspnNeedsAPrototypeOfTheScriptsOwn) {
  int32_t* result = hostVariable<int32_t>("int result");
  output().clear();
  EXPECT_EQ(run("result = strcspn(\"hello\", \"l\");"), UnitStatus::kCompileError);
  // rfind with position 0 matches only at the very start, so this is a prefix test. The output was
  // cleared above so that the error comes first.
  EXPECT_EQ(output().rfind("Error: line 1: Incorrect function usage: strcspn\n", 0), 0u)
      << output();
  redeclares("strcspn");
  // The comma at offset 5 is the first character of "hello, world" found in the set.
  runClean(
      "size_t strcspn(const char *s, const char *reject); result = strcspn(\"hello, world\", \" "
      ",\");");
  EXPECT_EQ(*result, 5);
}

}  // namespace
}  // namespace library_test
