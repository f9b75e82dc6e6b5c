// Hostile program files: the trailer, the packed-file table it points to,
// and reads and seeks of every packed file served from the shared stream.
// Loads may fail; nothing may crash, loop without end or read outside the
// data.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/program_file.h"
#include "utils/string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  // The first byte picks the form of the table's names and whether the
  // harness supplies the tag (a file without it has no trailer at all).
  const uint8_t selector = data[0];
  SetLengthPrefixedStrings((selector & 1) != 0);
  SetScrambledStrings((selector & 2) != 0);
  std::vector<uint8_t> bytes(data + 1, data + size);
  if ((selector & 0x80) == 0) {
    bytes.insert(bytes.end(), {'V', 'Y', 'R', 'X'});
  }
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  ProgramTrailer trailer;
  if (ReadProgramTrailer(stream, trailer) == TrailerStatus::kFound) {
    LinkedList<PackedFileEntry> files;
    ReadPackedFileList(stream, trailer, files);
    GrowArray<String> names;
    ConstLinkedListIterator<PackedFileEntry> walk(files);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      names.PushBack(walk.Current()->name);
    }
    PackedFileTable& table = PackedFileTable::Instance();
    table.Register(stream, trailer.packedBase, files);
    uint8_t buffer[64];
    for (uint32_t i = 0; i < names.Count() && i < 16; ++i) {
      SDL_RWops* file = table.Open(names.At(i)->Text(), "rb");
      if (file == nullptr) {
        continue;
      }
      // Whole items of a few sizes, then seeks from every origin.
      const int sizes[] = {1, 3, 4, 7};
      for (int round = 0; round < 64; ++round) {
        if (SDL_RWread(file, buffer, sizes[round % 4], 8) <= 0) {
          break;
        }
      }
      const int offsets[] = {-100, -1, 0, 5, 1 << 20};
      for (int origin = 0; origin < 4; ++origin) {
        for (int offset : offsets) {
          SDL_RWseek(file, offset, origin);
          SDL_RWread(file, buffer, 2, 16);
        }
      }
      SDL_RWclose(file);
    }
    table.Deactivate();
    table.Clear();
  }
  SDL_RWclose(stream);
  SetLengthPrefixedStrings(true);
  SetScrambledStrings(false);
  SDL_ClearError();
  return 0;
}
