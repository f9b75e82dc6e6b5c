// Cost of resource-store lookups: a damaged store whose entries claim bodies
// at the 64 MiB limit that their few bytes cannot back, looked up every kind
// of way for many frames, and valid stores of one large packed body (very
// repetitive, so that it expands through the most passes) by each method.
// Each case prints its time and how far it raised the peak resident set.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sprite/body_reader.h"
#include "sprite/data_resources.h"
#include "sprite/resources.h"
#include "tools/resource_writer.h"
#include "utils/game_data.h"
#include "utils/platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDamagedEntries = 32;
constexpr int kFrames = 100;
constexpr size_t kLargeBody = 16u << 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void ResetPeak() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

// Loads the store, runs the lookups and prints the figures.
template <typename Lookups>
void Measure(const char* what, const std::vector<uint8_t>& bytes, Lookups lookups) {
  const int64_t before = ProcessMemoryKilobytes(0, "VmRSS");
  ResetPeak();
  const Clock::time_point start = Clock::now();
  bool found = false;
  {
    ResourceStore store;
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (store.LoadIndex(stream)) {
      found = lookups(store);
    }
    if (!store.HasStream()) {
      SDL_RWclose(stream);
    }
  }
  const double seconds = Seconds(Clock::now() - start);
  const int64_t peak = ProcessMemoryKilobytes(0, "VmHWM");
  std::printf("%-40s %9.3f s %9.1f MiB %s\n", what, seconds,
              before < 0 || peak < 0 ? -1.0 : static_cast<double>(peak - before) / 1024.0,
              found ? "found" : "nothing found");
}

std::vector<uint8_t> DamagedStore(int32_t version) {
  ResourceStoreBuilder builder("VYRI", "3.0");
  const uint32_t types[] = {kWrittenSpriteType, kWrittenFontType, kWrittenBinaryDataType,
                            kWrittenTextDataType};
  for (int i = 0; i < kDamagedEntries; ++i) {
    ResourceEntrySpec entry;
    entry.name = "entry" + std::to_string(i);
    entry.type = types[i % 4];
    entry.body =
        BinaryDataBody(entry.name, 1, std::vector<uint8_t>(32, 0x41), builder.StringForm());
    entry.packVersion = version;
    entry.sizeOverride = kMaxBodyBytes - static_cast<uint32_t>(i);
    builder.Add(entry);
  }
  return builder.Build();
}

std::vector<uint8_t> LargeStore(int32_t version) {
  ResourceStoreBuilder builder("VYRI", "3.0");
  ResourceEntrySpec entry;
  entry.name = "large";
  entry.type = kWrittenBinaryDataType;
  entry.body =
      BinaryDataBody("large", 1, std::vector<uint8_t>(kLargeBody, 0x5A), builder.StringForm());
  entry.packVersion = version;
  builder.Add(entry);
  return builder.Build();
}

}  // namespace

int main() {
  std::printf("%-40s %11s %13s\n", "case", "time", "peak growth");
  for (int32_t version : {19, 20}) {
    SetGameFormatVersion(version);
    const std::string name = "damaged store, version " + std::to_string(version);
    Measure(name.c_str(), DamagedStore(version), [](ResourceStore& store) {
      GrowArray<String> names;
      store.IndexNames(names);
      bool any = false;
      for (int frame = 0; frame < kFrames; ++frame) {
        for (uint32_t i = 0; i < names.Count(); ++i) {
          const String& key = *names.At(i);
          any |= store.FindSprite(key) != nullptr;
          any |= store.FindFont(key) != nullptr;
          any |= store.FindBinaryData(key) != nullptr;
          any |= store.Find(kTextDataResourceType, key) != nullptr;
        }
      }
      return any;
    });
  }
  for (int32_t version : {19, 20}) {
    SetGameFormatVersion(version);
    const std::string name = "16 MiB packed body, version " + std::to_string(version);
    Measure(name.c_str(), LargeStore(version), [](ResourceStore& store) {
      const BinaryDataResource* large = store.FindBinaryData(String("large"));
      return large != nullptr && large->Size() == kLargeBody;
    });
  }
  SetGameFormatVersion(0);
  return 0;
}
