// The stdio functions of the script C library, called through the machine
// as compiled code calls them: formatted output into buffers and files,
// formatted input, and files in a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/handles.h"
#include "script/library_stdio.h"
#include "tests/script/library_fixture.h"

namespace library_test {
namespace {

using namespace std::string_literals;

// Gives each test its own temporary folder and calls the library's functions by name, as the
// machine would. SetUp notes how many script files are open and TearDown expects the same number,
// so a test that leaves a file open fails even if its own checks pass. The public methods let the
// captureless lambdas of the case tables allocate script memory, which exists while a fixture is
// alive.
class StdioLibraryTest : public LibraryTest {
public:
  // For the rows of the tables, which build their own arguments.
  SafePointer textArgument(const char* value) { return text(value); }
  // The area holds exactly size bytes. Leaving out room for the NUL, as in areaArgument("abc", 3),
  // makes an unterminated string whose next byte is out of bounds.
  SafePointer areaArgument(const std::string& bytes, size_t size) { return area(bytes, size); }
  unsigned char* block(size_t size) { return data(size); }

protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The count is a baseline, not assumed to be zero, so files opened before the test do not fail
    // it.
    filesBefore_ = openScriptFileCount();
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and is copied to
    // folder_ only afterwards.
    char pattern[] = "/tmp/ludora-stdio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // Every test closes what it opens.
    EXPECT_EQ(openScriptFileCount(), filesBefore_);
    // Runs after the leak check and removes whatever the test and the script wrote, including the
    // folder itself.
    std::filesystem::remove_all(folder_);
    LibraryTest::TearDown();
  }

  // Looks the function up by its script name and passes the arguments in the order given. It hides
  // the base class's call, hence the qualified name inside. The status is returned unchecked, so
  // that refusal tests can hand it to expectRefused.
  RunStatus call(const char* name, const std::vector<Argument>& arguments) {
    return LibraryTest::call(hostFunction(stdioLibraryFunctions(), name), arguments);
  }
  // Calls that must finish without a message.
  int32_t intCall(const char* name, const std::vector<Argument>& arguments) {
    // The status is checked first because the result means something only after an accepted call.
    expectAccepted(call(name, arguments));
    return runResult().i;
  }
  // For functions that return a pointer or a file value. The result keeps its bounds, so callers
  // can compare the whole pointer and not just its address.
  SafePointer pointerCall(const char* name, const std::vector<Argument>& arguments) {
    expectAccepted(call(name, arguments));
    return runResult().p;
  }

  // The path in the folder as a script names it, with the handheld's '\'.
  std::string scriptPath(const std::string& name) const { return folder_ + "\\" + name; }
  std::string hostPath(const std::string& name) const { return folder_ + "/" + name; }

  // A failed open is an accepted call with a null result, so callers check the address themselves
  // before they use the file.
  SafePointer open(const std::string& name, const char* mode) {
    return pointerCall("fopen", {pointer(text(scriptPath(name).c_str())), pointer(text(mode))});
  }
  // Expects success, so it suits live files only. Tests that close a dead value call fclose
  // through intCall and expect EOF.
  void close(const SafePointer& file) { EXPECT_EQ(intCall("fclose", {pointer(file)}), 0); }

  // The stream is a temporary that is destroyed at the end of the statement, so the contents are
  // flushed and closed before a script opens the file.
  void writeHostFile(const std::string& name, const std::string& contents) const {
    std::ofstream(hostPath(name), std::ios::binary) << contents;
  }
  // Binary mode keeps the comparison exact to the byte. A file that cannot be opened reads as an
  // empty string, so a test that expects empty contents could not tell it from a missing file.
  std::string readHostFile(const std::string& name) const {
    std::ifstream in(hostPath(name), std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
  }

  // An int variable in script memory.
  SafePointer intArea() { return area("\x7e\x7e\x7e\x7e"s, 4); }
  // Copies the bytes out, which needs no alignment of the script address. An int from intArea that
  // nothing has stored to reads as 0x7e7e7e7e.
  static int32_t intAt(const SafePointer& at) {
    int32_t value;
    std::memcpy(&value, hostAddress(at.address), 4);
    return value;
  }

  std::string folder_;
  // TearDown compares against this. A test that closes files it did not open has to adjust it.
  int32_t filesBefore_ = 0;
};

// ---------------------------------------------------------------------------
// sprintf.

struct PrintCase {
  const char* label;
  const char* format;
  // A plain function pointer, so the row's lambda cannot capture. It receives the running fixture
  // and allocates its strings there. The buffer and the format are not part of its result; the
  // test puts them in front.
  std::vector<Argument> (*arguments)(StdioLibraryTest&);
  std::string expected;  // the buffer's 16 bytes after the call
  // The number of characters printed, without the NUL.
  int32_t result;
};

// GoogleTest finds this overload by argument type and shows the label in failure messages in place
// of the raw bytes of the row.
void PrintTo(const PrintCase& row, std::ostream* out) { *out << row.label; }

// The filler shows which bytes a call wrote. It must stay above kPrintCases, because constants in
// one file are initialised in order and the rows call padded while they are built.
const std::string kBlank(16, '.');

// Extends text with dots to the 16 bytes of the buffer: "42-ab|" plus its NUL is 7 bytes, so 9
// dots follow. The caller adds the NUL itself. Text longer than 16 bytes makes substr throw.
std::string padded(const std::string& text) { return text + kBlank.substr(text.size()); }

// Some results differ from what a C programmer may expect. A conversion with no argument left
// prints nothing and the text goes on, so "<%d|%d>" with 1 gives "<1|>". An unknown conversion
// loses its percent sign and ends formatting: "%d%q%d" with 7 gives "7q%d", 4 characters. An empty
// result does not even store a NUL.
const PrintCase kPrintCases[] = {
    {"integers and strings", "%d-%s|",
     [](StdioLibraryTest& t) {
       return std::vector{integer(42), pointer(t.textArgument("ab"))};
     },
     padded("42-ab|"s + '\0'), 6},
    {"a double", "%5.2f", [](StdioLibraryTest&) { return std::vector{real(3.14159)}; },
     padded(" 3.14"s + '\0'), 5},
    {"a star width", "%*d",
     [](StdioLibraryTest&) {
       // The star takes the first argument as the width: 42 in a field of 5 gets three leading
       // spaces.
       return std::vector{integer(5), integer(42)};
     },
     padded("   42"s + '\0'), 5},
    {"hexadecimal and binary", "%x %b",
     [](StdioLibraryTest&) {
       // 255 prints as ff and 5 as 101 in binary, which with the space makes 6 characters.
       return std::vector{integer(255), integer(5)};
     },
     padded("ff 101"s + '\0'), 6},
    {"no arguments", "plain", [](StdioLibraryTest&) { return std::vector<Argument>{}; },
     padded("plain"s + '\0'), 5},
    {"a conversion without an argument prints nothing", "<%d|%d>",
     [](StdioLibraryTest&) { return std::vector{integer(1)}; }, padded("<1|>"s + '\0'), 4},
    {"a string without an argument prints nothing", "[%s]",
     [](StdioLibraryTest&) { return std::vector<Argument>{}; }, padded("[]"s + '\0'), 2},
    {"a null string prints nothing", "[%s]",
     [](StdioLibraryTest&) { return std::vector{pointer(kNullPointer)}; }, padded("[]"s + '\0'), 2},
    {"a precision bounds an unterminated string", "%.2s",
     [](StdioLibraryTest& t) { return std::vector{pointer(t.areaArgument("abc", 3))}; },
     padded("ab"s + '\0'), 2},
    {"an unsafe string", "%s!",
     [](StdioLibraryTest& t) { return std::vector{unsafePointer(t.block(4))}; },
     padded("!"s + '\0'), 1},
    {"a doubled percent", "100%%", [](StdioLibraryTest&) { return std::vector<Argument>{}; },
     padded("100%"s + '\0'), 4},
    {"an unknown conversion copies the rest", "%d%q%d",
     [](StdioLibraryTest&) { return std::vector{integer(7)}; }, padded("7q%d"s + '\0'), 4},
    {"an empty text leaves the buffer", "",
     [](StdioLibraryTest&) { return std::vector<Argument>{}; }, kBlank, 0},
};

// The arguments need the fixture's memory, so each row builds its own.
class SprintfCases : public StdioLibraryTest, public ::testing::WithParamInterface<PrintCase> {};

// Comparing all 16 bytes of the area checks the text, the NUL and that nothing after the NUL was
// touched.
TEST_P(SprintfCases, FormatsIntoTheBuffer) {
  const PrintCase& row = GetParam();
  const SafePointer buffer = area(kBlank, 16);
  std::vector<Argument> arguments = {pointer(buffer), pointer(text(row.format))};
  for (const Argument& argument : row.arguments(*this)) arguments.push_back(argument);
  EXPECT_EQ(intCall("sprintf", arguments), row.result);
  EXPECT_EQ(bytesOf(buffer), row.expected);
}

// Makes a label into a legal test name, since GoogleTest takes only letters, digits and
// underscores: "a star width" becomes "a_star_width". Labels in one table must still differ after
// this, because test names must be unique. The cast keeps isalnum defined for negative char
// values.
std::string testName(const char* label) {
  std::string name;
  for (const char* c = label; *c != '\0'; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Formats, SprintfCases, ::testing::ValuesIn(kPrintCases),
                         [](const ::testing::TestParamInfo<PrintCase>& info) {
                           return testName(info.param.label);
                         });

TEST_F(StdioLibraryTest, SprintfStoresCountsAtTheirSize) {
  const SafePointer buffer = area(kBlank, 16);
  const SafePointer count = intArea();
  // Exactly two bytes, so a store of a full int through %hn would be refused and fail the test.
  const SafePointer shortCount = area("\x7e\x7e"s, 2);
  EXPECT_EQ(intCall("sprintf", {pointer(buffer), pointer(text("ab%nc%hnd")), pointer(count),
                                pointer(shortCount)}),
            4);
  EXPECT_EQ(bytesOf(buffer), padded("abcd"s + '\0'));
  // Each count is the number of characters printed before its conversion: 2 after "ab" for %n,
  // then 3 after "abc" for %hn. Neither adds to the result, which is 4 for "abcd". The short is
  // stored low byte first.
  EXPECT_EQ(intAt(count), 2);
  EXPECT_EQ(bytesOf(shortCount), "\x03\x00"s);
}

// The upper limit that is still accepted: three digits and the NUL fill all 4 bytes. The first
// refusal row below is one byte short of this.
TEST_F(StdioLibraryTest, SprintfFillsABufferExactly) {
  const SafePointer buffer = area("xxxx", 4);
  EXPECT_EQ(intCall("sprintf", {pointer(buffer), pointer(text("%d")), integer(123)}), 3);
  EXPECT_EQ(bytesOf(buffer), "123\0"s);
}

// Refused accesses touch nothing: the buffer keeps its bytes.
struct RefusedPrintCase {
  const char* label;
  // The area is filled with this many 'x' bytes, which must all survive the refused call.
  uint32_t bufferSize;
  // Unlike PrintCase, this builds the whole argument list, so a row can replace the buffer pointer
  // itself or move it out of bounds.
  std::vector<Argument> (*arguments)(StdioLibraryTest&, const SafePointer& buffer);
  const char* message;
};

void PrintTo(const RefusedPrintCase& row, std::ostream* out) { *out << row.label; }

const RefusedPrintCase kRefusedPrintCases[] = {
    {"a buffer without room for the NUL", 3,
     [](StdioLibraryTest& t, const SafePointer& b) {
       // "abc" needs 4 bytes with its NUL and the area has 3.
       return std::vector{pointer(b), pointer(t.textArgument("abc"))};
     },
     kWriteBeyond},
    {"a buffer pointer before its area", 8,
     [](StdioLibraryTest& t, const SafePointer& b) {
       // The address lies one byte below start while the bounds stay those of the real area, so
       // the lower bound is what fails.
       return std::vector{pointer(SafePointer{b.start - 1, b.start, b.end}),
                          pointer(t.textArgument("a"))};
     },
     kWriteBefore},
    {"a null buffer", 8,
     [](StdioLibraryTest& t, const SafePointer&) {
       // A null pointer fails with the message for the upper bound, not with one of its own.
       return std::vector{pointer(kNullPointer), pointer(t.textArgument("a"))};
     },
     kWriteBeyond},
    {"an unterminated format", 8,
     [](StdioLibraryTest& t, const SafePointer& b) {
       return std::vector{pointer(b), pointer(t.areaArgument("abc", 3))};
     },
     kReadBeyond},
    {"an unterminated string argument", 8,
     [](StdioLibraryTest& t, const SafePointer& b) {
       return std::vector{pointer(b), pointer(t.textArgument("x%s")),
                          pointer(t.areaArgument("abc", 3))};
     },
     kReadBeyond},
    {"a precision past an unterminated string", 8,
     [](StdioLibraryTest& t, const SafePointer& b) {
       // The precision allows 4 bytes, but the area ends after 3 without a NUL, so the fourth read
       // is out of bounds. The accepted row with "%.2s" on the same kind of area stops before it
       // gets there.
       return std::vector{pointer(b), pointer(t.textArgument("x%.4s")),
                          pointer(t.areaArgument("abc", 3))};
     },
     kReadBeyond},
    {"a count without room", 8,
     [](StdioLibraryTest& t, const SafePointer& b) {
       // %n stores a 4-byte int and the destination has 2 bytes. The refusal also keeps the text
       // printed before it out of the buffer.
       return std::vector{pointer(b), pointer(t.textArgument("x%n")),
                          pointer(t.areaArgument("zz", 2))};
     },
     kWriteBeyond},
    {"a count through a null pointer", 8,
     [](StdioLibraryTest& t, const SafePointer& b) {
       return std::vector{pointer(b), pointer(t.textArgument("x%n")), pointer(kNullPointer)};
     },
     kWriteBeyond},
};

class SprintfRefusals : public StdioLibraryTest,
                        public ::testing::WithParamInterface<RefusedPrintCase> {};

// The message identifies which bound was broken, and the comparison afterwards shows that no
// partial output was left behind.
TEST_P(SprintfRefusals, TouchNothing) {
  const RefusedPrintCase& row = GetParam();
  const std::string before(row.bufferSize, 'x');
  const SafePointer buffer = area(before, row.bufferSize);
  expectRefused(call("sprintf", row.arguments(*this, buffer)), row.message);
  EXPECT_EQ(bytesOf(buffer), before);
}

INSTANTIATE_TEST_SUITE_P(Accesses, SprintfRefusals, ::testing::ValuesIn(kRefusedPrintCases),
                         [](const ::testing::TestParamInfo<RefusedPrintCase>& info) {
                           return testName(info.param.label);
                         });

// ---------------------------------------------------------------------------
// sscanf.

TEST_F(StdioLibraryTest, SscanfStoresThroughItsArguments) {
  // Only the first 8 of the filler bytes fit the area. "abc" and its NUL take 4 of them, which
  // leaves the four dots expected below.
  const SafePointer word = area(kBlank, 8);
  const SafePointer number = intArea();
  // %lf stores a double and needs all 8 bytes; the row "a double into a float" shows the refusal
  // with 4.
  const SafePointer real = area("\x7e\x7e\x7e\x7e\x7e\x7e\x7e\x7e"s, 8);
  EXPECT_EQ(intCall("sscanf", {pointer(text("abc 12 2.5")), pointer(text("%s %d %lf")),
                               pointer(word), pointer(number), pointer(real)}),
            3);
  EXPECT_EQ(bytesOf(word), "abc\0...."s);
  EXPECT_EQ(intAt(number), 12);
  double value;
  std::memcpy(&value, hostAddress(real.address), 8);
  EXPECT_EQ(value, 2.5);
}

// The source is written as two literals because "\012" in one piece would be a single octal
// escape, a newline. As it stands, the area holds "abc", a NUL and the digits 12, which %d would
// find if the scan ran past the NUL.
TEST_F(StdioLibraryTest, SscanfStopsAtTheStringsEnd) {
  // The bytes after the string's NUL are no input.
  const SafePointer source = area(
      "abc\0"
      "12"s,
      6);
  const SafePointer word = area(kBlank, 8);
  const SafePointer number = intArea();
  EXPECT_EQ(
      intCall("sscanf", {pointer(source), pointer(text("%s%d")), pointer(word), pointer(number)}),
      1);
  // Still the filler, so the failed %d stored nothing.
  EXPECT_EQ(intAt(number), 0x7e7e7e7e);
}

// The input has two numbers and the format two conversions, but just one destination was passed.
// The scan stores the first and ends with 1; it does not take a stray value as a pointer.
TEST_F(StdioLibraryTest, SscanfReadsOnlyThePushedArguments) {
  const SafePointer first = intArea();
  EXPECT_EQ(intCall("sscanf", {pointer(text("1 2")), pointer(text("%d %d")), pointer(first)}), 1);
  EXPECT_EQ(intAt(first), 1);
}

TEST_F(StdioLibraryTest, SscanfStoresThroughAnUnsafePointer) {
  // This is a host pointer, so the result is copied from it directly, without hostAddress.
  unsigned char* number = data(4);
  EXPECT_EQ(intCall("sscanf", {pointer(text("77")), pointer(text("%d")), unsafePointer(number)}),
            1);
  int32_t value;
  std::memcpy(&value, number, 4);
  EXPECT_EQ(value, 77);
}

// One scan with a single destination that must be refused.
struct RefusedScanCase {
  const char* label;
  const char* input;  // null: an unterminated source
  const char* format;
  uint32_t size;  // of the one destination
  const char* message;
};

void PrintTo(const RefusedScanCase& row, std::ostream* out) { *out << row.label; }

// Strings and sets need a byte for the NUL, so 4 characters do not fit 4 bytes. %5c stores no NUL
// but wants 5 bytes. The number rows fail on the size of the type: %d stores 4 bytes and %lf
// stores 8, whatever the value.
const RefusedScanCase kRefusedScanCases[] = {
    {"a string too long for its array", "abcd", "%s", 4, kWriteBeyond},
    {"a set too long for its array", "aaaa", "%[a]", 4, kWriteBeyond},
    {"characters past the array", "abcde", "%5c", 4, kWriteBeyond},
    {"an int into two bytes", "5", "%d", 2, kWriteBeyond},
    {"a double into a float", "5", "%lf", 4, kWriteBeyond},
    {"an unterminated source", nullptr, "%d", 4, kReadBeyond},
};

class SscanfRefusals : public StdioLibraryTest,
                       public ::testing::WithParamInterface<RefusedScanCase> {};

TEST_P(SscanfRefusals, TouchNothing) {
  const RefusedScanCase& row = GetParam();
  const std::string before(row.size, 'x');
  const SafePointer destination = area(before, row.size);
  // The replacement for a null input is 3 digits with no NUL, so the scan reaches the end of the
  // area while looking for more.
  const SafePointer source = row.input != nullptr ? text(row.input) : area("123", 3);
  expectRefused(call("sscanf", {pointer(source), pointer(text(row.format)), pointer(destination)}),
                row.message);
  // Even the characters that would have fitted are not stored.
  EXPECT_EQ(bytesOf(destination), before);
}

INSTANTIATE_TEST_SUITE_P(Accesses, SscanfRefusals, ::testing::ValuesIn(kRefusedScanCases),
                         [](const ::testing::TestParamInfo<RefusedScanCase>& info) {
                           return testName(info.param.label);
                         });

// ---------------------------------------------------------------------------
// Files.

TEST_F(StdioLibraryTest, WritesAFileAndReadsItBack) {
  const SafePointer out = open("data.txt", "w");
  ASSERT_NE(out.address, 0u);
  // A file value is a handle with an empty area.
  EXPECT_EQ(out.start, out.address);
  EXPECT_EQ(out.end, out.address);
  EXPECT_EQ(intCall("fprintf",
                    {pointer(out), pointer(text("%d:%s\n")), integer(7), pointer(text("seven"))}),
            8);
  EXPECT_EQ(intCall("fputc", {integer('x'), pointer(out)}), 'x');
  EXPECT_GE(intCall("fputs", {pointer(text("yz\n")), pointer(out)}), 0);
  // The result counts whole items, not bytes: 3 items of 2 bytes. The last 2 bytes of the 8-byte
  // area are not written.
  EXPECT_EQ(intCall("fwrite", {pointer(area("12345678", 8)), integer(2), integer(3), pointer(out)}),
            3);
  // 8 bytes from fprintf, 1 from fputc, 3 from fputs and 6 from fwrite make 18.
  EXPECT_EQ(intCall("ftell", {pointer(out)}), 18);
  close(out);
  EXPECT_EQ(readHostFile("data.txt"), "7:seven\nxyz\n123456");

  const SafePointer in = open("data.txt", "r");
  ASSERT_NE(in.address, 0u);
  EXPECT_EQ(intCall("fgetc", {pointer(in)}), '7');
  const SafePointer line = area(kBlank, 16);
  // fgets continues after the '7' that fgetc took, stops after the newline and keeps it. On
  // success it returns the pointer it was given.
  const SafePointer got = pointerCall("fgets", {pointer(line), integer(16), pointer(in)});
  EXPECT_TRUE(samePointer(got, line));
  EXPECT_EQ(bytesOf(line), padded(":seven\n"s + '\0'));
  // 6 back from the end of 18 bytes is offset 12, where "123456" begins.
  EXPECT_EQ(intCall("fseek", {pointer(in), integer(-6), integer(SEEK_END)}), 0);
  const SafePointer block = area(kBlank, 8);
  // Just 6 bytes remain for 2 items of 4, so one item is complete and the result is 1. The 2 bytes
  // of the incomplete item are stored all the same, and the short read sets the end-of-file state
  // checked next.
  EXPECT_EQ(intCall("fread", {pointer(block), integer(4), integer(2), pointer(in)}), 1);
  EXPECT_EQ(bytesOf(block), "123456.."s);
  EXPECT_NE(intCall("feof", {pointer(in)}), 0);
  EXPECT_EQ(pointerCall("fgets", {pointer(line), integer(16), pointer(in)}).address, 0u);
  EXPECT_EQ(intCall("fgetc", {pointer(in)}), EOF);
  close(in);
}

TEST_F(StdioLibraryTest, FscanfReadsAFileAndGivesBackWhatItDidNotUse) {
  // The last %d must stop inside "7abc", after it has looked at the 'a'. That character has to go
  // back to the file for the next read.
  writeHostFile("numbers.txt", "12 words 3.5 7abc");
  const SafePointer in = open("numbers.txt", "r");
  ASSERT_NE(in.address, 0u);
  const SafePointer number = intArea();
  const SafePointer word = area(kBlank, 8);
  // %f stores a float in 4 bytes, where %lf would need 8.
  const SafePointer real = area("\x7e\x7e\x7e\x7e"s, 4);
  const SafePointer last = intArea();
  EXPECT_EQ(intCall("fscanf", {pointer(in), pointer(text("%d %s %f %d")), pointer(number),
                               pointer(word), pointer(real), pointer(last)}),
            4);
  EXPECT_EQ(intAt(number), 12);
  EXPECT_EQ(bytesOf(word), "words\0.."s);
  float value;
  std::memcpy(&value, hostAddress(real.address), 4);
  EXPECT_EQ(value, 3.5f);
  EXPECT_EQ(intAt(last), 7);
  // Reads the character that ended the number. The %s after it takes the rest, "bc", and the next
  // scan meets the end of the file before any conversion, which gives EOF and not 0.
  EXPECT_EQ(intCall("fgetc", {pointer(in)}), 'a');
  EXPECT_EQ(intCall("fscanf", {pointer(in), pointer(text("%s")), pointer(word)}), 1);
  EXPECT_EQ(intCall("fscanf", {pointer(in), pointer(text("%d")), pointer(number)}), EOF);
  close(in);
}

TEST_F(StdioLibraryTest, FopenFailsWithANullFile) {
  const SafePointer missing = open("missing.txt", "r");
  // Compares the whole pointer: a failed open returns the null pointer with no leftover bounds.
  EXPECT_TRUE(samePointer(missing, kNullPointer));
}

TEST_F(StdioLibraryTest, FopenChecksItsNames) {
  expectRefused(call("fopen", {pointer(area("abc", 3)), pointer(text("r"))}), kReadBeyond);
  // Here the path is good and the mode is null. The refusal has to come before the file system is
  // touched, so no file "x" may exist afterwards.
  expectRefused(call("fopen", {pointer(text(scriptPath("x").c_str())), pointer(kNullPointer)}),
                kReadBeyond);
  EXPECT_FALSE(std::filesystem::exists(hostPath("x")));
}

TEST_F(StdioLibraryTest, FreopenClosesTheOldFileAndOpensTheNew) {
  writeHostFile("second.txt", "B");
  const SafePointer first = open("first.txt", "w");
  ASSERT_NE(first.address, 0u);
  // This byte may still sit in the stream's buffer. Finding it on disk later shows that freopen
  // closed the old file properly.
  EXPECT_EQ(intCall("fputc", {integer('A'), pointer(first)}), 'A');
  const SafePointer second = pointerCall(
      "freopen",
      {pointer(text(scriptPath("second.txt").c_str())), pointer(text("r")), pointer(first)});
  ASSERT_NE(second.address, 0u);
  // The old file was flushed and closed; its value is dead.
  EXPECT_EQ(readHostFile("first.txt"), "A");
  EXPECT_EQ(intCall("fputc", {integer('A'), pointer(first)}), EOF);
  EXPECT_EQ(intCall("fgetc", {pointer(second)}), 'B');
  // Only the new value is closed. The old one is already dead, and closing it would give EOF.
  close(second);
}

TEST_F(StdioLibraryTest, FprintfFailsWhenAWriteFails) {
  writeHostFile("read-only.txt", "");
  const SafePointer in = open("read-only.txt", "r");
  ASSERT_NE(in.address, 0u);
  // The file is open for reading, so the write itself fails. That is an ordinary result of -1, not
  // a refusal that stops the script.
  EXPECT_EQ(intCall("fprintf", {pointer(in), pointer(text("abc"))}), -1);
  close(in);
}

TEST_F(StdioLibraryTest, RenameChangesNothing) {
  writeHostFile("keep.txt", "kept");
  // The source exists and both names are well formed, so the -1 does not come from a bad argument.
  EXPECT_EQ(intCall("rename", {pointer(text(scriptPath("keep.txt").c_str())),
                               pointer(text(scriptPath("moved.txt").c_str()))}),
            -1);
  EXPECT_EQ(readHostFile("keep.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(hostPath("moved.txt")));
}

// The buffers of the block functions are checked for the whole count, and
// nothing is read from or written to the file when they are refused.
TEST_F(StdioLibraryTest, BlockTransfersNeedTheWholeCount) {
  writeHostFile("block.bin", "0123456789");
  // Open for reading and writing, so the mode cannot be what stops fread or fwrite below.
  const SafePointer in = open("block.bin", "r+");
  ASSERT_NE(in.address, 0u);
  const SafePointer small = area("xxxx", 4);
  expectRefused(call("fread", {pointer(small), integer(5), integer(1), pointer(in)}), kWriteBeyond);
  // 65536 x 65536 wraps to 0 in 32 bits.
  expectRefused(call("fread", {pointer(small), integer(65536), integer(65536), pointer(in)}),
                kWriteBeyond);
  // fwrite reads from script memory, so its refusal carries the read message, while fread and
  // fgets store to memory and carry the write message.
  expectRefused(call("fwrite", {pointer(small), integer(1), integer(5), pointer(in)}), kReadBeyond);
  expectRefused(call("fgets", {pointer(small), integer(5), pointer(in)}), kWriteBeyond);
  EXPECT_EQ(bytesOf(small), "xxxx");
  // The position has not moved, so the refused calls consumed nothing from the file.
  EXPECT_EQ(intCall("ftell", {pointer(in)}), 0);
  // A size of zero needs no room, so it is accepted even with a count of 9, and it leaves the
  // position alone: the next fgetc still gets the first byte.
  EXPECT_EQ(intCall("fread", {pointer(small), integer(0), integer(9), pointer(in)}), 0);
  EXPECT_EQ(intCall("fgetc", {pointer(in)}), '0');
  close(in);
  EXPECT_EQ(readHostFile("block.bin"), "0123456789");
}

// A file value that names no open file: each function gives its failure
// result without reaching the runtime.
struct DeadFileCase {
  const char* function;
  int32_t result;  // for the pointer results: 0 when the address is null
  bool pointerResult;
};

// feof answers 1 for a dead file, so a script loop that runs until the end of the file stops. The
// count functions give 0 and the others -1, EOF or a null pointer.
const DeadFileCase kDeadFileCases[] = {
    {"feof", 1, false},     {"ftell", -1, false},   {"fgetc", EOF, false},  {"fputc", EOF, false},
    {"fputs", EOF, false},  {"fgets", 0, true},     {"fread", 0, false},    {"fwrite", 0, false},
    {"fclose", EOF, false}, {"fscanf", EOF, false}, {"fprintf", -1, false}, {"fseek", -1, false},
    {"freopen", 0, true},
};

TEST_F(StdioLibraryTest, DeadFileValuesGiveFailureResults) {
  const SafePointer closed = open("closed.txt", "w");
  ASSERT_NE(closed.address, 0u);
  close(closed);
  // A live handle of another kind. Being a valid handle is not enough; the value must name a file.
  const uint32_t otherKind = makeHostFunctionHandle([](Value* result) { return result; });
  handles_.push_back(otherKind);
  const SafePointer values[] = {kNullPointer, closed, SafePointer{0x12345, 0x12345, 0x12345},
                                SafePointer{otherKind, otherKind, otherKind}};
  for (const SafePointer& file : values) {
    for (const DeadFileCase& row : kDeadFileCases) {
      SCOPED_TRACE(std::string(row.function) + " of file value " + std::to_string(file.address));
      // A fresh buffer for each call, so a stray write is traced to the function that made it. It
      // is full of dots without a NUL.
      const SafePointer buffer = area(kBlank, 16);
      std::vector<Argument> arguments;
      const std::string name = row.function;
      if (name == "fputc") {
        arguments = {integer('a'), pointer(file)};
      } else if (name == "fputs") {
        arguments = {pointer(text("a")), pointer(file)};
      } else if (name == "fgets") {
        arguments = {pointer(buffer), integer(16), pointer(file)};
      } else if (name == "fread" || name == "fwrite") {
        arguments = {pointer(buffer), integer(1), integer(16), pointer(file)};
      } else if (name == "fscanf" || name == "fprintf") {
        // With %s, fprintf would be refused for reading past the unterminated buffer if it
        // formatted anything. Being accepted shows that the file is checked before the arguments
        // are read.
        arguments = {pointer(file), pointer(text("%s")), pointer(buffer)};
      } else if (name == "fseek") {
        arguments = {pointer(file), integer(0), integer(SEEK_SET)};
      } else if (name == "freopen") {
        // Mode "w" would create the file. Its absence at the end shows that a dead old file stops
        // freopen before it opens the new one.
        arguments = {pointer(text(scriptPath("reopened.txt").c_str())), pointer(text("w")),
                     pointer(file)};
      } else {
        arguments = {pointer(file)};
      }
      // A dead file is not a fault: the call finishes and the script goes on with the failure
      // result.
      expectAccepted(call(row.function, arguments));
      if (row.pointerResult) {
        EXPECT_EQ(runResult().p.address, 0u);
      } else {
        EXPECT_EQ(runResult().i, row.result);
      }
      EXPECT_EQ(bytesOf(buffer), kBlank);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(hostPath("reopened.txt")));
}

TEST_F(StdioLibraryTest, CloseScriptFilesEndsEveryFileValue) {
  const SafePointer a = open("a.txt", "w");
  const SafePointer b = open("b.txt", "w");
  EXPECT_EQ(openScriptFileCount(), filesBefore_ + 2);
  EXPECT_NE(fileOfValue(a.address), nullptr);
  // Closes every open script file, including those that the test did not open, so the count goes
  // to 0 and not to filesBefore_.
  closeScriptFiles();
  EXPECT_EQ(openScriptFileCount(), 0);
  EXPECT_EQ(fileOfValue(a.address), nullptr);
  EXPECT_EQ(intCall("fclose", {pointer(b)}), EOF);
  // Nothing is open any more, so the baseline moves to 0 to match the check in TearDown.
  filesBefore_ = 0;
}

// ---------------------------------------------------------------------------
// The same functions called from C text, with the prototypes and macros the
// binding declares.

class StdioScriptTest : public ScriptLibraryTest {
protected:
  // The same folder and leak check as in StdioLibraryTest, repeated here because this fixture
  // derives from the one that compiles and runs script text.
  void SetUp() override {
    ScriptLibraryTest::SetUp();
    filesBefore_ = openScriptFileCount();
    char pattern[] = "/tmp/ludora-stdio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    EXPECT_EQ(openScriptFileCount(), filesBefore_);
    std::filesystem::remove_all(folder_);
    ScriptLibraryTest::TearDown();
  }
  // A C string literal naming the file in the folder with the handheld's
  // separator.
  std::string literalPath(const std::string& name) const {
    // The four backslashes make two in the script text, which the script's compiler reads as one.
    // For a.txt the script sees the folder, two backslashes and a.txt between quotes.
    return "\"" + folder_ + "\\\\" + name + "\"";
  }
  std::string hostPath(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  int32_t filesBefore_ = 0;
};

TEST_F(StdioScriptTest, SprintfAndSscanfFromScripts) {
  // hostVariable declares the variable for the scripts and returns its host address, so the test
  // reads results directly. The count must match the array size in the declaration.
  char* out = hostVariable<char>("char out[32]", 32);
  int32_t* result = hostVariable<int32_t>("int result[8]", 8);
  runClean(
      "result[0] = sprintf(out, \"%d-%s-%5.1f|%c%x\", 42, \"ab\", 2.5, 'z', 255);"
      "{ int a; int h; double d; char word[8];"
      "  result[1] = sscanf(\"12 abc 3.5 ff\", \"%d %s %lf %x\", &a, word, &d, &h);"
      "  result[2] = a; result[3] = strcmp(word, \"abc\"); result[4] = d * 2; result[5] = h;"
      "  result[6] = sscanf(\"5 7\", \"%*d %d\", &a); result[7] = a; }");
  EXPECT_STREQ(out, "42-ab-  2.5|zff");
  // "42-ab-" is 6 characters, "  2.5" is 5, and "|zff" is 4.
  EXPECT_EQ(result[0], 15);
  EXPECT_EQ(result[1], 4);
  EXPECT_EQ(result[2], 12);
  EXPECT_EQ(result[3], 0);
  // 3.5 is doubled in the script so that it reaches the int array as a whole number.
  EXPECT_EQ(result[4], 7);
  EXPECT_EQ(result[5], 255);
  // The skipped %*d counts towards the result, which gives 2 although one value is stored.
  // Standard C would return 1 here.
  EXPECT_EQ(result[6], 2);
  EXPECT_EQ(result[7], 7);
}

TEST_F(StdioScriptTest, FormattedCallsUseOnlyThePushedArguments) {
  char* out = hostVariable<char>("char out[16]", 16);
  int32_t* result = hostVariable<int32_t>("int result[3]", 3);
  runClean(
      "result[0] = sprintf(out, \"<%d|%d|%s>\", 1);"
      "result[1] = 99; result[2] = sscanf(\"3 4\", \"%d %d\", &result[1]);");
  // The second %d and the %s have no arguments and print nothing, while the text around them
  // stays: 5 characters.
  EXPECT_STREQ(out, "<1||>");
  EXPECT_EQ(result[0], 5);
  // The 99 is overwritten by the first conversion. The second has no destination, so the scan ends
  // with 1.
  EXPECT_EQ(result[1], 3);
  EXPECT_EQ(result[2], 1);
}

TEST_F(StdioScriptTest, AFileRoundTrip) {
  int32_t* result = hostVariable<int32_t>("int result[6]", 6);
  runClean("FILE *fp = fopen(" + literalPath("round.txt") +
           ", \"w\");"
           "result[0] = fprintf(fp, \"%d %s\\n\", 7, \"seven\");"
           "fputs(\"tail\", fp); fclose(fp);");
  // The script closed the file at the end of its run, so the host sees all the bytes here.
  std::ifstream written(hostPath("round.txt"));
  std::stringstream contents;
  contents << written.rdbuf();
  EXPECT_EQ(contents.str(), "7 seven\ntail");
  runClean("FILE *fp = fopen(" + literalPath("round.txt") +
           ", \"r\"); char word[8]; int c; int count = 0;"
           "result[1] = fscanf(fp, \"%d %s\", &result[2], word);"
           "result[3] = strcmp(word, \"seven\");"
           "while ((c = fgetc(fp)) != EOF) count++;"
           "result[4] = count;"
           "fseek(fp, 0, SEEK_END); result[5] = ftell(fp);"
           "fclose(fp);");
  EXPECT_EQ(result[0], 8);
  EXPECT_EQ(result[1], 2);
  EXPECT_EQ(result[2], 7);
  EXPECT_EQ(result[3], 0);
  // fscanf stops after "seven", which leaves the newline and "tail", 5 characters. The whole file
  // is 8 + 4 = 12 bytes.
  EXPECT_EQ(result[4], 5);
  EXPECT_EQ(result[5], 12);
}

TEST_F(StdioScriptTest, DeadFilesGiveFailureResults) {
  int32_t* result = hostVariable<int32_t>("int result[8]", 8);
  // Three kinds of dead file in one run: the null result of a failed open, a number cast to a file
  // pointer, and a file after its fclose. The second fclose on the last one gives -1 and does not
  // close anything twice.
  runClean("FILE *fp = fopen(" + literalPath("missing/none.txt") +
           ", \"r\"); FILE *forged = (FILE *) 0x7ff01234; char line[8];"
           "result[0] = fp == NULL; result[1] = fgetc(fp); result[2] = fclose(fp);"
           "result[3] = fprintf(forged, \"x\"); result[4] = fgets(line, 8, forged) == NULL;"
           "fp = fopen(" +
           literalPath("closed.txt") +
           ", \"w\"); result[5] = fclose(fp); result[6] = fclose(fp); result[7] = fputc('a', fp);");
  EXPECT_EQ(result[0], 1);
  EXPECT_EQ(result[1], -1);
  EXPECT_EQ(result[2], -1);
  EXPECT_EQ(result[3], -1);
  EXPECT_EQ(result[4], 1);
  EXPECT_EQ(result[5], 0);
  EXPECT_EQ(result[6], -1);
  EXPECT_EQ(result[7], -1);
}

TEST_F(StdioScriptTest, RenameAlwaysFails) {
  int32_t* result = hostVariable<int32_t>("int result");
  { std::ofstream(hostPath("stay.txt")) << "x"; }
  runClean("result = rename(" + literalPath("stay.txt") + ", " + literalPath("gone.txt") + ");");
  EXPECT_EQ(*result, -1);
  EXPECT_TRUE(std::filesystem::exists(hostPath("stay.txt")));
}

// A script whose last statement sets done, so the test can tell whether the run got past the call.
struct FaultingScript {
  const char* label;
  const char* text;
  const char* message;  // null: no fault
};

void PrintTo(const FaultingScript& row, std::ostream* out) { *out << row.label; }

// These repeat the bounds checks with ordinary C variables, whose own sizes set the limits:
// "hello" needs 6 bytes and b has 4, %n stores 4 bytes and a char has one. The fgets row also asks
// for too much room, but its file is null and that is tested first.
const FaultingScript kStdioFaultingScripts[] = {
    {"sprintf into a short array", "char b[4]; sprintf(b, \"%s\", \"hello\"); done = 1;",
     kWriteBeyond},
    {"sprintf of an unterminated array",
     "char a[2]; char b[8]; a[0] = 'a'; a[1] = 'b'; sprintf(b, \"%s\", a); done = 1;", kReadBeyond},
    {"sprintf of a count into a char", "char c; char b[8]; sprintf(b, \"ab%n\", &c); done = 1;",
     kWriteBeyond},
    {"sscanf of a word into a short array", "char b[4]; sscanf(\"hello\", \"%s\", b); done = 1;",
     kWriteBeyond},
    {"sscanf of an int into a short", "short s; sscanf(\"5\", \"%d\", &s); done = 1;",
     kWriteBeyond},
    {"sscanf of a double into a float", "float f; sscanf(\"5\", \"%lf\", &f); done = 1;",
     kWriteBeyond},
    {"sscanf through a null pointer", "int *p = 0; sscanf(\"5\", \"%d\", p); done = 1;",
     kWriteBeyond},
    {"fgets past its array", "char b[4]; fgets(b, 8, 0); done = 1;", nullptr},
};

class StdioScriptFaultTest : public StdioScriptTest,
                             public ::testing::WithParamInterface<FaultingScript> {};

TEST_P(StdioScriptFaultTest, StopsTheRunWithTheMachinesMessage) {
  int32_t* done = hostVariable<int32_t>("int done");
  const FaultingScript& row = GetParam();
  if (row.message == nullptr) {
    // A dead file is refused before the buffer is looked at.
    runClean(row.text);
    EXPECT_EQ(*done, 1);
    return;
  }
  runFaulting(row.text, row.message);
  // Still zero, so the script stopped at the faulting call and did not run the statement after it.
  EXPECT_EQ(*done, 0);
}

// Without a name function the tests are numbered by row, so the order of the table decides their
// names. The label still shows through PrintTo.
INSTANTIATE_TEST_SUITE_P(Rows, StdioScriptFaultTest, ::testing::ValuesIn(kStdioFaultingScripts));

}  // namespace
}  // namespace library_test
