#include "script/library_stdio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/address_space.h"
#include "script/format_input.h"
#include "script/handles.h"
#include "script/machine.h"
#include "utils/format.h"
#include "utils/platform/platform.h"

namespace {

constexpr int32_t kEndOfFile = -1;

// ---------------------------------------------------------------------------
// The files scripts opened.

std::vector<uint32_t>& openFiles() {
  static auto* files = new std::vector<uint32_t>;
  return *files;
}

FILE* fileArgument(int32_t k) {
  if (k >= libraryArgumentCount()) return nullptr;
  return fileOfValue(unsignedArgument(k));
}

// A new file value for an open stream; a null pointer with an empty area
// when the stream is null or no handle is left (the stream is then closed).
Value* returnFile(Value* result, FILE* file) {
  if (file == nullptr) return returnNullPointer(result);
  const uint32_t handle = makeHandle(HandleKind::kFileStream, file);
  if (handle == kNoHandle) {
    std::fclose(file);
    return returnNullPointer(result);
  }
  openFiles().push_back(handle);
  // A quit that cannot wait for the script still keeps what it wrote.
  NoteStreamToFlushAtQuit(file);
  return returnPointer(result, fileValue(handle));
}

// Forgets the file value; the stream stays for the caller to close.
void forgetFile(uint32_t handle) {
  ForgetStreamToFlushAtQuit(fileOfValue(handle));
  std::vector<uint32_t>& files = openFiles();
  files.erase(std::remove(files.begin(), files.end(), handle), files.end());
  releaseHandle(handle);
}

// A string argument, checked to end with a NUL inside its area; null after
// the READ message and the fault of the call.
const char* stringArgument(int32_t k) {
  const SafePointer pointer = pointerArgument(k);
  uint32_t length = 0;
  if (!stringLength(pointer, &length)) return nullptr;
  return areaAddress(pointer);
}

// The same, copied: a format may lie in the buffer that its own output
// fills.
bool copiedStringArgument(int32_t k, std::string* text) {
  const SafePointer pointer = pointerArgument(k);
  uint32_t length = 0;
  if (!stringLength(pointer, &length)) return false;
  text->assign(areaAddress(pointer), length);
  return true;
}

// The bytes from the pointer's address on that lie inside both its area and
// the script address space.
uint64_t reachableBytes(const SafePointer& pointer) {
  const AddressSpace& space = scriptAddressSpace();
  if (!space.Usable()) return 0;
  const uint64_t regionStart = scriptAddress(space.ScriptPartStart());
  const uint64_t regionEnd = regionStart + space.ScriptPartSize();
  const uint64_t first = std::max<uint64_t>(pointer.start, regionStart);
  const uint64_t last = std::min<uint64_t>(pointer.end, regionEnd);
  if (pointer.address < first || pointer.address >= last) return 0;
  return last - pointer.address;
}

// ---------------------------------------------------------------------------
// Formatted output.

// The call's copied arguments as the formatter's arguments, from one on. A
// pointer's area is narrowed to the script address space, so an unsafe
// pointer is bounded there.
class CallArguments final : public FormatArguments {
public:
  CallArguments(const CopiedArguments& arguments, int32_t first, int32_t count)
      : arguments_(arguments), first_(first), count_(std::max(count, 0)) {}

  int32_t Count() const override { return count_; }
  uint32_t Word(int32_t index) const override { return arguments_.Word(first_ + index); }
  double Double(int32_t index) const override { return arguments_.Double(first_ + index); }
  FormatPointer Pointer(int32_t index) const override {
    const SafePointer pointer = arguments_.Pointer(first_ + index);
    FormatPointer bounded;
    bounded.address = pointer.address;
    bounded.start = pointer.address;
    bounded.end = pointer.address + reachableBytes(pointer);
    return bounded;
  }

private:
  const CopiedArguments& arguments_;
  int32_t first_;
  int32_t count_;
};

// One conversion of an output format, as the formatter reads it.
struct OutputConversion {
  const char* end = nullptr;       // past the conversion character, or at the NUL
  char conversion = '\0';          // '\0' when the format ends inside it
  int32_t arguments = 0;           // cells it takes: each '*' and the value
  int32_t precisionArgument = -1;  // which of them is a '*' precision
  int32_t precision = -1;          // a written precision
  bool shortCount = false;         // an 'h' among the size letters
  bool known = false;              // a conversion the formatter converts
};

// Reads the conversion after a '%' (not "%%").
OutputConversion readOutputConversion(const char* at) {
  OutputConversion c;
  while (*at != '\0' && std::strchr("-0+#|!", *at) != nullptr) ++at;
  if (*at == '*') {
    ++c.arguments;
    ++at;
  } else {
    while (*at >= '0' && *at <= '9') ++at;
  }
  if (*at == '.') {
    ++at;
    if (*at == '*') {
      c.precisionArgument = c.arguments++;
      ++at;
    } else {
      int32_t precision = 0;
      while (*at >= '0' && *at <= '9') {
        precision = std::min(precision * 10 + (*at - '0'), kMaxFieldSize);
        ++at;
      }
      c.precision = precision;
    }
  }
  while (*at == 'l' || *at == 'h' || *at == 'L') {
    if (*at == 'h') c.shortCount = true;
    ++at;
  }
  c.conversion = *at;
  if (*at != '\0') ++at;
  c.end = at;
  c.known = c.conversion != '\0' && std::strchr("diouxXbpcsneEfgG", c.conversion) != nullptr;
  if (c.known) ++c.arguments;
  return c;
}

// The checks of a conversion's pointer before anything is output: %s must
// find its NUL (or its precision) inside the area, %n must have room for its
// count. A null string prints nothing.
bool checkOutputArgument(const OutputConversion& c, const CopiedArguments& arguments,
                         int32_t first) {
  const int32_t value = first + c.arguments - 1;
  if (c.conversion == 's') {
    const SafePointer pointer = arguments.Pointer(value);
    if (pointer.address == 0) return true;
    int32_t precision = c.precision;
    if (c.precisionArgument >= 0) {
      const int32_t star = arguments.Int(first + c.precisionArgument);
      precision = star < 0 ? -1 : std::min(star, kMaxFieldSize);
    }
    uint32_t length = 0;
    return precision < 0 ? stringLength(pointer, &length)
                         : boundedStringLength(pointer, static_cast<uint32_t>(precision), &length);
  }
  if (c.conversion == 'n')
    return checkArea(arguments.Pointer(value), c.shortCount ? 2 : 4, kAccessWrite);
  return true;
}

// Stores through the copied pointer that the checks before the output
// passed; the output may since have rewritten the argument's cell, which
// changes nothing here. The area is checked once more where it is used.
bool storeCount(const OutputConversion& c, const CopiedArguments& arguments, int32_t argument,
                int32_t count) {
  const SafePointer pointer = arguments.Pointer(argument);
  if (!checkArea(pointer, c.shortCount ? 2 : 4, kAccessWrite)) return false;
  if (c.shortCount) {
    const int16_t narrow = static_cast<int16_t>(count);
    std::memcpy(areaAddress(pointer), &narrow, sizeof narrow);
  } else {
    std::memcpy(areaAddress(pointer), &count, sizeof count);
  }
  return true;
}

// Formatted output over the call's copied arguments; the result is the
// number of characters. The format is cut into segments at
// each %n, which is stored here at its own size (2 bytes with h, else 4)
// with the characters so far; the conversions without cells are left out.
// Every %s and %n pointer is checked before the first character goes out:
// *refused is set, with nothing output, when one fails. storeCounts false
// only measures.
int32_t formatOutputSegments(FormatSink sink, void* sinkData, const std::string& format,
                             const CopiedArguments& arguments, bool storeCounts, bool* refused) {
  *refused = false;
  const int32_t available = arguments.Count();

  // Every pointer is checked before the first character goes out.
  int32_t used = 0;
  for (const char* at = format.c_str(); *at != '\0';) {
    if (*at++ != '%') continue;
    if (*at == '%') {
      ++at;
      continue;
    }
    const OutputConversion c = readOutputConversion(at);
    if (!c.known || used + c.arguments > available) break;
    if (!checkOutputArgument(c, arguments, used)) {
      *refused = true;
      return 0;
    }
    used += c.arguments;
    at = c.end;
  }

  int32_t total = 0;
  std::string segment;
  int32_t segmentFirst = 0;
  used = 0;
  bool pastArguments = false;
  const auto flush = [&] {
    if (segment.empty()) return;
    const CallArguments segmentArguments(arguments, segmentFirst, available - segmentFirst);
    total += formatOutput(sink, sinkData, segment.c_str(), segmentArguments);
    segment.clear();
  };
  for (const char* at = format.c_str(); *at != '\0';) {
    if (*at != '%') {
      segment += *at++;
      continue;
    }
    const char* percent = at++;
    if (*at == '%') {
      segment += "%%";
      ++at;
      continue;
    }
    const OutputConversion c = readOutputConversion(at);
    if (!c.known) {
      // The formatter copies such a conversion and all that follows.
      segment.append(percent);
      break;
    }
    at = c.end;
    if (pastArguments || used + c.arguments > available) {
      pastArguments = true;
      continue;
    }
    if (c.conversion == 'n') {
      flush();
      if (storeCounts && !storeCount(c, arguments, used + c.arguments - 1, total)) {
        *refused = true;
        return total;
      }
      used += c.arguments;
      segmentFirst = used;
      continue;
    }
    segment.append(percent, size_t(c.end - percent));
    used += c.arguments;
  }
  flush();
  return total;
}

void countCharacter(int, void* sinkData) { ++*static_cast<int64_t*>(sinkData); }

// sprintf's sink: every character with the NUL after it, inside the
// buffer's area.
struct BufferSink {
  SafePointer buffer;
  bool refused = false;
};

void appendToScriptBuffer(int ch, void* sinkData) {
  auto* sink = static_cast<BufferSink*>(sinkData);
  if (sink->refused) return;
  if (!checkArea(sink->buffer, 2, kAccessWrite)) {
    sink->refused = true;
    return;
  }
  char* at = areaAddress(sink->buffer);
  at[0] = static_cast<char>(ch);
  at[1] = '\0';
  ++sink->buffer.address;
}

struct FileSink {
  FILE* file;
  bool failed = false;
};

void putToScriptFile(int ch, void* sinkData) {
  auto* sink = static_cast<FileSink*>(sinkData);
  if (std::fputc(ch, sink->file) == EOF) sink->failed = true;
}

// ---------------------------------------------------------------------------
// Formatted input.

// A script string: get stops at its NUL and stays there.
class StringSource final : public ScanSource {
public:
  StringSource(const char* text, uint32_t length) : text_(text), length_(length) {}
  int32_t Get() override {
    if (position_ >= length_) return -1;
    // The handheld's char is signed: a byte 255 reads as the end.
    const int32_t ch = static_cast<signed char>(text_[position_++]);
    return ch == -1 ? -1 : ch & 0xff;
  }
  void GiveBack(int32_t ch) override {
    if (ch != -1 && position_ > 0) --position_;
  }

private:
  const char* text_;
  uint32_t length_;
  uint32_t position_ = 0;
};

class FileSource final : public ScanSource {
public:
  explicit FileSource(FILE* file) : file_(file) {}
  int32_t Get() override { return std::fgetc(file_); }
  void GiveBack(int32_t ch) override { std::ungetc(ch, file_); }

private:
  FILE* file_;
};

// The call's arguments from one on, copied when the scan begins (a store
// may reach the cells of the arguments after it), each checked as its store
// is made.
class CellScanArguments final : public ScanArguments {
public:
  explicit CellScanArguments(int32_t first) : arguments_(first) {}

  bool Available() const override { return next_ < arguments_.Count(); }
  uint64_t Room() const override {
    return Available() ? reachableBytes(arguments_.Pointer(next_)) : 0;
  }
  bool Store(const void* bytes, uint64_t size) override {
    if (!Available()) return false;
    const SafePointer pointer = arguments_.Pointer(next_++);
    if (!checkArea(pointer, size, kAccessWrite)) return false;
    std::memcpy(areaAddress(pointer), bytes, size_t(size));
    return true;
  }

private:
  const CopiedArguments arguments_;
  int32_t next_ = 0;
};

// ---------------------------------------------------------------------------
// The host functions.

Value* scriptFeof(Value* result) {
  FILE* file = fileArgument(0);
  // A file that is not open reads as ended, so a read loop over a failed
  // open stops.
  if (file == nullptr) return returnInt(result, 1);
  return returnInt(result, std::feof(file) != 0 ? 1 : 0);
}

Value* scriptFtell(Value* result) {
  FILE* file = fileArgument(0);
  if (file == nullptr) return returnInt(result, -1);
  const long position = std::ftell(file);
  // A script's long is 32 bits.
  return returnInt(result,
                   position < 0 || position > INT32_MAX ? -1 : static_cast<int32_t>(position));
}

Value* scriptFopen(Value* result) {
  const char* name = stringArgument(0);
  if (name == nullptr) return returnNullPointer(result);
  const char* mode = stringArgument(1);
  if (mode == nullptr) return returnNullPointer(result);
  return returnFile(result, std::fopen(HostFileName(name).c_str(), mode));
}

Value* scriptFreopen(Value* result) {
  const uint32_t handle = unsignedArgument(2);
  FILE* file = fileArgument(2);
  if (file == nullptr) return returnNullPointer(result);
  const char* name = stringArgument(0);
  if (name == nullptr) return returnNullPointer(result);
  const char* mode = stringArgument(1);
  if (mode == nullptr) return returnNullPointer(result);
  const std::string hostName = HostFileName(name);
  const std::string modeText(mode);
  forgetFile(handle);
  std::fclose(file);
  return returnFile(result, std::fopen(hostName.c_str(), modeText.c_str()));
}

Value* scriptFclose(Value* result) {
  const uint32_t handle = unsignedArgument(0);
  FILE* file = fileArgument(0);
  if (file == nullptr) return returnInt(result, kEndOfFile);
  forgetFile(handle);
  return returnInt(result, std::fclose(file));
}

Value* scriptSprintf(Value* result) {
  const SafePointer buffer = pointerArgument(0);
  std::string format;
  if (!copiedStringArgument(1, &format)) return returnInt(result, -1);
  // The output may be written over the argument cells themselves.
  const CopiedArguments arguments(2);
  // Measured first, so that a buffer too short for the text is refused
  // before any of it is written.
  int64_t length = 0;
  bool refused = false;
  formatOutputSegments(countCharacter, &length, format, arguments, false, &refused);
  if (refused) return returnInt(result, -1);
  if (length > 0 && !checkArea(buffer, uint64_t(length) + 1, kAccessWrite))
    return returnInt(result, -1);
  BufferSink sink{buffer};
  const int32_t count =
      formatOutputSegments(appendToScriptBuffer, &sink, format, arguments, true, &refused);
  return returnInt(result, refused || sink.refused ? -1 : count);
}

Value* scriptFprintf(Value* result) {
  FILE* file = fileArgument(0);
  if (file == nullptr) return returnInt(result, -1);
  std::string format;
  if (!copiedStringArgument(1, &format)) return returnInt(result, -1);
  const CopiedArguments arguments(2);
  FileSink sink{file};
  bool refused = false;
  const int32_t count =
      formatOutputSegments(putToScriptFile, &sink, format, arguments, true, &refused);
  return returnInt(result, refused || sink.failed ? -1 : count);
}

Value* scriptFgetc(Value* result) {
  FILE* file = fileArgument(0);
  return returnInt(result, file == nullptr ? kEndOfFile : std::fgetc(file));
}

Value* scriptFputc(Value* result) {
  FILE* file = fileArgument(1);
  return returnInt(result, file == nullptr ? kEndOfFile : std::fputc(intArgument(0), file));
}

Value* scriptFputs(Value* result) {
  FILE* file = fileArgument(1);
  if (file == nullptr) return returnInt(result, kEndOfFile);
  const char* text = stringArgument(0);
  if (text == nullptr) return returnInt(result, kEndOfFile);
  const int written = std::fputs(text, file);
  return returnInt(result, written < 0 ? kEndOfFile : written);
}

Value* scriptFgets(Value* result) {
  SafePointer buffer = pointerArgument(0);
  const int32_t size = intArgument(1);
  FILE* file = fileArgument(2);
  if (file == nullptr || size <= 0) {
    buffer.address = 0;
    return returnPointer(result, buffer);
  }
  if (!checkArea(buffer, uint64_t(size), kAccessWrite)) {
    buffer.address = 0;
    return returnPointer(result, buffer);
  }
  if (std::fgets(areaAddress(buffer), size, file) == nullptr) buffer.address = 0;
  return returnPointer(result, buffer);
}

// fread and fwrite: the whole count must fit in the buffer's area.
Value* transferBlocks(Value* result, bool reading) {
  FILE* file = fileArgument(3);
  const uint32_t elementSize = unsignedArgument(1);
  const uint32_t elements = unsignedArgument(2);
  if (file == nullptr || elementSize == 0 || elements == 0) return returnInt(result, 0);
  const SafePointer buffer = pointerArgument(0);
  const uint64_t bytes = uint64_t(elementSize) * elements;
  if (!checkArea(buffer, bytes, reading ? kAccessWrite : kAccessRead)) return returnInt(result, 0);
  const size_t done = reading ? std::fread(areaAddress(buffer), elementSize, elements, file)
                              : std::fwrite(areaAddress(buffer), elementSize, elements, file);
  return returnInt(result, static_cast<int32_t>(done));
}

Value* scriptFread(Value* result) { return transferBlocks(result, true); }
Value* scriptFwrite(Value* result) { return transferBlocks(result, false); }

Value* scriptFscanf(Value* result) {
  FILE* file = fileArgument(0);
  if (file == nullptr) return returnInt(result, kEndOfFile);
  std::string format;
  if (!copiedStringArgument(1, &format)) return returnInt(result, kEndOfFile);
  FileSource source(file);
  CellScanArguments arguments(2);
  return returnInt(result, formatInput(source, format.c_str(), arguments));
}

Value* scriptSscanf(Value* result) {
  const SafePointer text = pointerArgument(0);
  uint32_t length = 0;
  if (!stringLength(text, &length)) return returnInt(result, kEndOfFile);
  std::string format;
  if (!copiedStringArgument(1, &format)) return returnInt(result, kEndOfFile);
  StringSource source(areaAddress(text), length);
  CellScanArguments arguments(2);
  return returnInt(result, formatInput(source, format.c_str(), arguments));
}

// Scripts may not rename files: the call always fails and touches nothing.
Value* scriptRename(Value* result) { return returnInt(result, -1); }

Value* scriptFseek(Value* result) {
  FILE* file = fileArgument(0);
  if (file == nullptr) return returnInt(result, -1);
  return returnInt(result, std::fseek(file, intArgument(1), intArgument(2)) == 0 ? 0 : -1);
}

const LibraryFunction kStdioFunctions[] = {
    {"feof", scriptFeof, "int feof(FILE *stream);"},
    {"ftell", scriptFtell, "long ftell(FILE *fp);"},
    {"freopen", scriptFreopen, "FILE *freopen(const char *name, const char *mode, FILE *fp);"},
    {"fopen", scriptFopen, "FILE *fopen(const char *name, const char *mode);"},
    {"fprintf", scriptFprintf, "int fprintf(FILE * fp,const char *fmt, ...);"},
    {"sprintf", scriptSprintf, "int sprintf(char *buf, const char * fmt, ...);"},
    {"fgetc", scriptFgetc, "int fgetc(FILE * fp);"},
    {"fputc", scriptFputc, "int fputc(int c, FILE * fp);"},
    {"fputs", scriptFputs, "int fputs(const char *s, FILE *fp);"},
    {"fgets", scriptFgets, "char * fgets(char *s, int n, FILE *fp);"},
    {"fread", scriptFread, "size_t fread(void *buf, size_t elsize, size_t nelems, FILE * fp);"},
    {"fwrite", scriptFwrite,
     "size_t fwrite(const void *buf, size_t elsize, size_t nelems, FILE * fp);"},
    {"fclose", scriptFclose, "int fclose(FILE * fp);"},
    {"fscanf", scriptFscanf, "int fscanf(FILE *fp, const char *fmt, ...);"},
    {"sscanf", scriptSscanf, "int sscanf(const char *str,const char *fmt, ...);"},
    {"rename", scriptRename, "int rename(const char *oldname, const char *newname);"},
    {"fseek", scriptFseek, "int fseek(FILE *fp, long off, int origin);"},
};

}  // namespace

std::span<const LibraryFunction> stdioLibraryFunctions() { return kStdioFunctions; }

SafePointer fileValue(uint32_t handle) { return SafePointer{handle, handle, handle}; }

FILE* fileOfValue(uint32_t address) {
  return static_cast<FILE*>(resolveHandle(address, HandleKind::kFileStream));
}

int32_t openScriptFileCount() { return static_cast<int32_t>(openFiles().size()); }

void closeScriptFiles() {
  std::vector<uint32_t> files;
  files.swap(openFiles());
  for (uint32_t handle : files) {
    FILE* file = fileOfValue(handle);
    ForgetStreamToFlushAtQuit(file);
    releaseHandle(handle);
    if (file != nullptr) std::fclose(file);
  }
}
