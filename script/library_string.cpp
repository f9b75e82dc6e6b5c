/*
 * Runs the memory, string, allocation and number-conversion calls of scripts on the host's C
 * runtime. A function takes its arguments by position from the current call, has its text and
 * buffer pointers checked against their areas, and only then turns them into host addresses for
 * the runtime. The result goes into the Value the caller passes in, often before the checks, so a
 * refused access still leaves a defined result. Allocations pass through the script memory
 * functions, and blocks come back as 32-bit script addresses with bounds. Two tables at the end
 * tie the script names to these functions and their prototypes.
 */
#include "script/library_string.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "script/address_space.h"
#include "script/machine.h"
#include "script/memory.h"

namespace {

// The result of an allocation: the block's whole area, or a null pointer
// with an empty area when there is no block.
Value* returnBlock(Value* result, void* block, uint32_t size) {
  if (block == nullptr) return returnNullPointer(result);
  const uint32_t start = scriptAddress(block);
  // The pointer starts at the beginning of its area, and the end is exclusive: a 16-byte block at
  // 1000 gives address 1000, start 1000, end 1016. Later checks on the script's pointer rest on
  // these bounds, so size must be what was really allocated.
  return returnPointer(result, SafePointer{start, start, start + size});
}

// ---------------------------------------------------------------------------
// Memory.

// memcpy and memmove are the same here: an overlapping copy is never
// undefined on the host.
Value* copyMemory(Value* result) {
  const SafePointer dest = pointerArgument(0);
  const SafePointer source = pointerArgument(1);
  const uint32_t count = unsignedArgument(2);
  returnPointer(result, dest);
  // Both areas are checked before any byte moves, so a refused destination is left untouched. The
  // result is already dest at this point, whatever the checks say.
  if (!checkArea(source, count, kAccessRead) || !checkArea(dest, count, kAccessWrite))
    return result;
  if (count > 0) std::memmove(areaAddress(dest), areaAddress(source), count);
  return result;
}

Value* compareMemory(Value* result) {
  const SafePointer first = pointerArgument(0);
  const SafePointer second = pointerArgument(1);
  const uint32_t count = unsignedArgument(2);
  if (!checkArea(first, count, kAccessRead) || !checkArea(second, count, kAccessRead))
    return returnInt(result, 0);
  // With nothing to compare, the answer is equal and no address is converted for the host.
  if (count == 0) return returnInt(result, 0);
  return returnInt(result, std::memcmp(areaAddress(first), areaAddress(second), count));
}

Value* setMemory(Value* result) {
  const SafePointer dest = pointerArgument(0);
  const int32_t value = intArgument(1);
  const uint32_t count = unsignedArgument(2);
  returnPointer(result, dest);
  if (!checkArea(dest, count, kAccessWrite)) return result;
  // Only the low byte of the value is stored, as in C: 257 fills with 1, and -1 fills with 255.
  if (count > 0) std::memset(areaAddress(dest), static_cast<unsigned char>(value), count);
  return result;
}

// ---------------------------------------------------------------------------
// Strings. Every length is measured inside the area first; a destination is
// checked for the whole result before a byte of it is written.

Value* copyString(Value* result) {
  const SafePointer dest = pointerArgument(0);
  const SafePointer source = pointerArgument(1);
  returnPointer(result, dest);
  uint32_t length = 0;
  // The sum is made in 64 bits so that adding the NUL cannot wrap a 32-bit length to 0 and pass
  // the check with an empty request.
  if (!stringLength(source, &length) || !checkArea(dest, uint64_t(length) + 1, kAccessWrite))
    return result;
  // The measured length plus one carries the source's NUL along; memmove keeps the copy right when
  // the two strings overlap.
  std::memmove(areaAddress(dest), areaAddress(source), size_t(length) + 1);
  return result;
}

// Copies at most n characters and pads the rest of the n with NULs, as
// strncpy does; the source needs no NUL when it has n characters.
Value* copyStringBounded(Value* result) {
  const SafePointer dest = pointerArgument(0);
  const SafePointer source = pointerArgument(1);
  const uint32_t count = unsignedArgument(2);
  returnPointer(result, dest);
  uint32_t length = 0;
  // The whole count must fit in dest even for a short source, because the padding writes there
  // too.
  if (!boundedStringLength(source, count, &length) || !checkArea(dest, count, kAccessWrite))
    return result;
  if (length > 0) std::memmove(areaAddress(dest), areaAddress(source), length);
  // With count 5 and source "ab", two characters are copied and three NULs follow. With count 2
  // and source "abc", nothing is padded and dest gets no NUL.
  if (count > length) std::memset(areaAddress(dest) + length, 0, count - length);
  return result;
}

// Appends the first appended characters of source to the string at dest.
Value* appendString(Value* result, const SafePointer& dest, const SafePointer& source,
                    uint32_t appended) {
  // Callers have already measured source and stored dest as the result, so a refusal here just
  // returns it.
  uint32_t length = 0;
  if (!stringLength(dest, &length)) return result;
  // The check covers the old text, the added text and the NUL: appending 3 characters to "ab"
  // needs 2 + 3 + 1 = 6 bytes from dest.
  if (!checkArea(dest, uint64_t(length) + appended + 1, kAccessWrite)) return result;
  char* end = areaAddress(dest) + length;
  if (appended > 0) std::memmove(end, areaAddress(source), appended);
  // The NUL is written last and by count, not copied from source. When a string is appended to
  // itself, the first copied character overwrites the source's own NUL, so only the length
  // measured beforehand tells where the text ends.
  end[appended] = 0;
  return result;
}

Value* concatenateString(Value* result) {
  const SafePointer dest = pointerArgument(0);
  const SafePointer source = pointerArgument(1);
  returnPointer(result, dest);
  uint32_t appended = 0;
  if (!stringLength(source, &appended)) return result;
  return appendString(result, dest, source, appended);
}

Value* concatenateStringBounded(Value* result) {
  const SafePointer dest = pointerArgument(0);
  const SafePointer source = pointerArgument(1);
  const uint32_t count = unsignedArgument(2);
  returnPointer(result, dest);
  uint32_t appended = 0;
  // The source needs no NUL within count characters. Unlike the bounded copy, nothing is padded,
  // and one NUL is added beyond the count: with count 2, "abc" adds "ab" and a NUL.
  if (!boundedStringLength(source, count, &appended)) return result;
  return appendString(result, dest, source, appended);
}

Value* compareString(Value* result) {
  const SafePointer first = pointerArgument(0);
  const SafePointer second = pointerArgument(1);
  uint32_t length = 0;
  // Both strings must have a NUL inside their areas before strcmp runs, since strcmp itself knows
  // no bounds. A refusal gives 0, the same value as equal strings.
  if (!stringLength(first, &length) || !stringLength(second, &length)) return returnInt(result, 0);
  return returnInt(result, std::strcmp(areaAddress(first), areaAddress(second)));
}

Value* compareStringBounded(Value* result) {
  const SafePointer first = pointerArgument(0);
  const SafePointer second = pointerArgument(1);
  const uint32_t count = unsignedArgument(2);
  uint32_t firstLength = 0;
  uint32_t secondLength = 0;
  if (!boundedStringLength(first, count, &firstLength) ||
      !boundedStringLength(second, count, &secondLength))
    return returnInt(result, 0);
  if (count == 0) return returnInt(result, 0);
  // The shorter of the two measured texts ends where strncmp must stop:
  // at its NUL, or at the count.
  return returnInt(result, std::strncmp(areaAddress(first), areaAddress(second), count));
}

Value* findCharacter(Value* result) {
  const SafePointer text = pointerArgument(0);
  const int32_t wanted = intArgument(1);
  // The result keeps the bounds of text and changes only the address, so the script can move from
  // the found character through the whole string. Address 0 is stored first and stands for both a
  // refused string and a character not found.
  SafePointer found = text;
  found.address = 0;
  returnPointer(result, found);
  uint32_t length = 0;
  if (!stringLength(text, &length)) return result;
  // The NUL counts as part of the string, so strchr(s, 0) finds it.
  const void* at =
      std::memchr(areaAddress(text), static_cast<unsigned char>(wanted), size_t(length) + 1);
  if (at != nullptr) found.address = scriptAddress(at);
  return returnPointer(result, found);
}

Value* spanWithout(Value* result) {
  const SafePointer text = pointerArgument(0);
  const SafePointer rejected = pointerArgument(1);
  uint32_t length = 0;
  // The second measurement overwrites the first; only the checks matter, as strcspn finds the
  // length itself. For "key=1" and "=" it gives 3, and with no rejected character present it gives
  // the whole length.
  if (!stringLength(text, &length) || !stringLength(rejected, &length)) return returnInt(result, 0);
  return returnInt(result,
                   static_cast<int32_t>(std::strcspn(areaAddress(text), areaAddress(rejected))));
}

Value* measureString(Value* result) {
  uint32_t length = 0;
  if (!stringLength(pointerArgument(0), &length)) return returnInt(result, 0);
  return returnInt(result, static_cast<int32_t>(length));
}

// ---------------------------------------------------------------------------
// Allocation.

Value* allocate(Value* result) {
  const uint32_t size = unsignedArgument(0);
  return returnBlock(result, scriptMalloc(size), size);
}

Value* allocateZeroed(Value* result) {
  const uint32_t count = unsignedArgument(0);
  const uint32_t size = unsignedArgument(1);
  // A product beyond 32 bits is no size a script can name: no block.
  if (size != 0 && count > UINT32_MAX / size) return returnNullPointer(result);
  return returnBlock(result, scriptCalloc(count, size), count * size);
}

Value* reallocate(Value* result) {
  const SafePointer block = pointerArgument(0);
  const uint32_t size = unsignedArgument(1);
  bool refused = false;
  // The refused flag decides the result, whatever pointer came back with it. On success the script
  // must go on with the returned pointer, which carries the new address and the bounds of the new
  // size.
  void* moved = scriptRealloc(hostAddress(block.address), size, &refused);
  return returnBlock(result, refused ? nullptr : moved, size);
}

Value* release(Value* result) {
  const StackCell* cell = builtinArgument(0);
  *result = cell != nullptr ? cell->value : Value{};
  scriptFree(hostAddress(pointerArgument(0).address));
  return result;
}

// ---------------------------------------------------------------------------
// Conversions.

// The handheld's runtime has a 32-bit long: its atoi and atol give what
// strtol gives there, clamped to the 32-bit range.
Value* convertInteger(Value* result) {
  const SafePointer text = pointerArgument(0);
  uint32_t length = 0;
  if (!stringLength(text, &length)) return returnInt(result, 0);
  // The runtime may set errno on an out-of-range number; putting the old value back keeps script
  // conversions from disturbing host code that reads it.
  const int saved = errno;
  const long long value = std::strtoll(areaAddress(text), nullptr, 10);
  errno = saved;
  // Parsing in 64 bits and then clamping turns "3000000000" into 2147483647. Parsing stops at the
  // first character that does not fit, so "12abc" gives 12 and text without a leading number gives
  // 0.
  return returnInt(result,
                   static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX)));
}

Value* convertDouble(Value* result) {
  const SafePointer text = pointerArgument(0);
  uint32_t length = 0;
  if (!stringLength(text, &length)) return returnDouble(result, 0.0);
  const int saved = errno;
  const double value = std::strtod(areaAddress(text), nullptr);
  errno = saved;
  return returnDouble(result, value);
}

// Rows hold the script name, the function and the prototype text, in registration order. A null
// prototype means there is no text to run for that name, so code that declares prototypes must not
// pass it on.
const LibraryFunction kStringFunctions[] = {
    {"memcpy", copyMemory, "void *memcpy( void *dest, const void *src, size_t count );"},
    {"memmove", copyMemory, "void *memmove( void *dest, const void *src, size_t count );"},
    {"memcmp", compareMemory, "int memcmp( const void *buf1, const void *buf2, size_t count );"},
    {"memset", setMemory, "void *memset( void *dest, int c, size_t count );"},
    {"strcpy", copyString, "char *strcpy(char * dst, const char * src);"},
    {"strncpy", copyStringBounded, "char *strncpy(char * dst, const char * src, size_t n);"},
    {"strcat", concatenateString, "char *strcat(char * s1, const char * s2);"},
    {"strncat", concatenateStringBounded, "char *strncat(char * s1, const char *s2, size_t n);"},
    {"strcmp", compareString, "int strcmp(const char * s1, const char * s2);"},
    {"strncmp", compareStringBounded, "int strncmp(const char * s1, const char *s2, size_t n);"},
    {"strchr", findCharacter, "char *strchr(const char *s, int c);"},
    {"strcspn", spanWithout, nullptr},
    {"strlen", measureString, "size_t  strlen(const char *s);"},
};

// atoi and atol share one function because int and long have the same range for scripts.
const LibraryFunction kStdlibFunctions[] = {
    {"malloc", allocate, "void *malloc(size_t size);"},
    {"calloc", allocateZeroed, "void *calloc(size_t num, size_t size);"},
    {"realloc", reallocate, "void *realloc(void *memblock, size_t size);"},
    {"free", release, "void free(void *memblock);"},
    {"atoi", convertInteger, "int atoi(const char *string);"},
    {"atof", convertDouble, "double atof(const char *string);"},
    {"atol", convertInteger, "long atol(const char *string); "},
};

}  // namespace

// The span refers to a constant table that lives as long as the program, so callers may keep it.
std::span<const LibraryFunction> stringLibraryFunctions() { return kStringFunctions; }
std::span<const LibraryFunction> stdlibLibraryFunctions() { return kStdlibFunctions; }
