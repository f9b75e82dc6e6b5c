// Decodes the input into a sequence of the script's malloc, calloc, realloc
// and free, writes through the areas those calls handed out (live or long
// freed, as a script may keep them), and allocations and frees of the
// interpreter's own records in between. Whatever the sequence, no crash, no
// sanitizer report, and no record changes under a stale pointer's write.
// Now and then a small unit is compiled and run with the library, so the
// compiler's records and the machine's local blocks share the heap too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "script/driver.h"
#include "script/library.h"

namespace {

constexpr size_t kSlots = 32;
constexpr size_t kMaxOperations = 2000;

// An area a script was handed: it keeps it after the block is freed.
struct Area {
  unsigned char* start = nullptr;
  uint32_t size = 0;
};

// A record of the interpreter, filled with a pattern that nothing but the
// interpreter may change.
struct Record {
  unsigned char* block = nullptr;
  uint32_t size = 0;
  unsigned char pattern = 0;
};

class Input {
public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word() {
    const uint32_t low = byte();
    return low | uint32_t(byte()) << 8;
  }
  // Mostly small sizes, some up to a few hundred kilobytes.
  uint32_t size() {
    const uint8_t scale = byte();
    const uint32_t base = word();
    if (scale < 160) return base % 128;
    if (scale < 250) return base % 4096;
    return base * 4;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void checkRecord(const Record& record) {
  for (uint32_t i = 0; i < record.size; ++i) {
    if (record.block[i] != record.pattern) __builtin_trap();
  }
}

bool ready() {
  static bool done = false;
  if (!done) {
    if (!initInterpreter()) __builtin_trap();
    registerLibrary();
    declareLibraryPrototypes();
    // A function with a local array, whose block each call makes and frees.
    runScriptText("int f(int n) { char a[24]; a[n % 24] = n; return a[0]; }");
    done = true;
  }
  return done;
}

const char* const kUnits[] = {
    "{ char *p; int i; p = malloc(40); for (i = 0; i < 40; i++) p[i] = i; free(p); p[3] = 9; }",
    "{ int i; for (i = 0; i < 30; i++) f(i); }",
    "{ struct S { int a; char b[20]; } s; s.a = f(5); }",
    "{ char *q; q = calloc(3, 8); q = realloc(q, 300); free(q); q[299] = 1; }",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ready();
  Input input(data, size);
  const int64_t firstItem = nextItemNumber();
  Area areas[kSlots];
  std::vector<Area> stale;
  std::vector<Record> records;
  for (size_t step = 0; step < kMaxOperations && !input.done(); ++step) {
    const uint8_t operation = input.byte();
    Area& area = areas[input.byte() % kSlots];
    switch (operation % 9) {
      case 0:
      case 1: {
        const uint32_t count = operation % 9 == 0 ? 1 : 1 + input.byte() % 8;
        const uint32_t each = input.size();
        if (area.start != nullptr) stale.push_back(area);
        void* block = operation % 9 == 0 ? scriptMalloc(each) : scriptCalloc(count, each);
        area = Area{static_cast<unsigned char*>(block), block != nullptr ? count * each : 0};
        if (block != nullptr && !inScriptRegion(block, area.size)) __builtin_trap();
        // A reused block is zero-filled like a new one: its ends tell.
        if (operation % 9 == 1 && area.size > 0) {
          for (uint32_t i = 0; i < area.size && i < 64; ++i) {
            if (area.start[i] != 0 || area.start[area.size - 1 - i] != 0) __builtin_trap();
          }
        }
        break;
      }
      case 2: {
        const uint32_t to = input.size();
        bool refused = false;
        void* moved = scriptRealloc(area.start, to, &refused);
        if (refused) break;  // a freed block: realloc leaves it alone
        if (moved == nullptr) break;
        if (moved != area.start && area.start != nullptr) stale.push_back(area);
        area = Area{static_cast<unsigned char*>(moved), to};
        break;
      }
      case 3: scriptFree(area.start); break;
      case 4:
      case 5: {
        // A write through a live or a stale area, within its bounds.
        Area target = area;
        if (operation % 9 == 5 && !stale.empty()) target = stale[input.word() % stale.size()];
        if (target.start == nullptr || target.size == 0) break;
        const uint32_t offset = input.word() % target.size;
        const uint32_t length = 1 + input.word() % (target.size - offset);
        std::memset(target.start + offset, input.byte(), length);
        break;
      }
      case 6: {
        Record record;
        record.size = input.size() % 512;
        record.pattern = input.byte();
        record.block = static_cast<unsigned char*>(TRACKED_ALLOC(record.size));
        if (record.block == nullptr) break;
        std::memset(record.block, record.pattern, record.size);
        records.push_back(record);
        break;
      }
      case 7:
        if (!records.empty()) {
          const size_t index = input.word() % records.size();
          checkRecord(records[index]);
          TRACKED_FREE(records[index].block);
          records[index] = records.back();
          records.pop_back();
        }
        break;
      case 8: runScriptText(kUnits[input.byte() % std::size(kUnits)]); break;
    }
  }
  for (const Record& record : records) {
    checkRecord(record);
    TRACKED_FREE(record.block);
  }
  // Every block the script's allocation made for this input goes, however
  // the areas lost track of it.
  std::vector<void*> made;
  const MemoryBucket* buckets = memoryBuckets();
  for (int32_t b = 0; b < kMemoryBucketCount; ++b) {
    for (int32_t r = 0; r < buckets[b].used; ++r) {
      const MemoryRecord& record = buckets[b].records[r];
      if (record.pointer != nullptr && record.scriptBlock && record.item >= firstItem)
        made.push_back(record.pointer);
    }
  }
  for (void* block : made) scriptFree(block);
  return 0;
}
