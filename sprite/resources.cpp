#include "sprite/resources.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "sprite/body_reader.h"
#include "sprite/data_resources.h"
#include "sprite/font.h"
#include "sprite/sprite_resource.h"
#include "utils/decoder.h"
#include "utils/game_data.h"

namespace {

uint32_t imageFormatLevel = 0;
StreamLock* streamLock = nullptr;
ResourceStreamClosedHook streamClosedHook = nullptr;
ResourceFactory* factoryInstance = nullptr;

constexpr uint32_t kEntryHeaderBytes = 12;

// Applies a store's string switches and image level for a lazy load and puts
// the previous ones back afterwards: the game file has set its own switches
// by the time a body is read.
class VersionSwitchScope {
public:
  VersionSwitchScope(bool lengthPrefixed, bool scrambled, uint32_t imageLevel)
      : lengthPrefixed_(LengthPrefixedStrings()),
        scrambled_(ScrambledStrings()),
        imageLevel_(ImageFormatLevel()) {
    SetLengthPrefixedStrings(lengthPrefixed);
    SetScrambledStrings(scrambled);
    SetImageFormatLevel(imageLevel);
  }
  ~VersionSwitchScope() {
    SetLengthPrefixedStrings(lengthPrefixed_);
    SetScrambledStrings(scrambled_);
    SetImageFormatLevel(imageLevel_);
  }
  VersionSwitchScope(const VersionSwitchScope&) = delete;
  VersionSwitchScope& operator=(const VersionSwitchScope&) = delete;

private:
  bool lengthPrefixed_;
  bool scrambled_;
  uint32_t imageLevel_;
};

struct VersionSwitches {
  bool lengthPrefixed;
  bool scrambled;
  uint32_t imageLevel;
};

VersionSwitches SwitchesForVersion(const String& version) {
  if (version.Equals("2.1.2")) {
    return {true, true, 2};
  }
  if (version.Equals("2.1.1")) {
    return {true, true, 0};
  }
  if (version.Equals("2.0.4") || version.Equals("2.0.2")) {
    return {false, false, 0};
  }
  return {true, false, 0};
}

bool ReadU32(SDL_RWops* stream, uint32_t& out) {
  uint8_t bytes[4];
  if (SDL_RWread(stream, bytes, 1, 4) != 4) {
    SDL_SetError("Resource store data cut short");
    out = 0;
    return false;
  }
  out = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
        (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

struct FreeBlock {
  void operator()(uint8_t* block) const { std::free(block); }
};
using BodyBlock = std::unique_ptr<uint8_t, FreeBlock>;

// Most bodies expand within this, in one pass.
constexpr uint32_t kFirstExpansionRoom = 256u * 1024u;
constexpr uint32_t kExpansionGrowth = 8;

// Expands a packed body into a new block of exactly size bytes, or gives
// null. The expansion starts in a smaller block and moves to a larger one
// only while the bytes keep producing, so a damaged entry costs about what
// its bytes expand to, not the size it claims; a valid body comes out the
// same, at worst a few passes of the smaller sizes later. Each block starts
// zeroed and is cleared only as far as a failure wrote it, so fresh pages
// that nothing wrote stay untouched. Clears remember when memory ran out.
BodyBlock ExpandBody(const uint8_t* stored, uint32_t storedSize, uint32_t size, bool& remember) {
  uint32_t room = std::min(size, kFirstExpansionRoom);
  for (;;) {
    BodyBlock block(static_cast<uint8_t*>(std::calloc(room > 0 ? room : 1, 1)));
    if (!block) {
      SDL_SetError("Resource body of %u bytes cannot be allocated", room);
      remember = false;
      return nullptr;
    }
    PackedBlockDecoder decoder;
    const DecodeResult result =
        decoder.DecodeIntoZeroed(stored, storedSize, block.get(), room, true);
    if (room == size) {
      return result.ok ? std::move(block) : nullptr;
    }
    if (!result.out_of_room) {
      // It would fail the same way in the whole size, and a block that
      // ended within the smaller room falls short of the size.
      if (result.ok) {
        SDL_SetError("Packed block expanded to %u of %u bytes", room, size);
      }
      return nullptr;
    }
    room = room > size / kExpansionGrowth ? size : room * kExpansionGrowth;
  }
}

int64_t StreamSize(SDL_RWops* stream) {
  const int64_t left = StreamBytesLeft(stream);
  const int position = SDL_RWtell(stream);
  if (left < 0 || position < 0) {
    return -1;
  }
  return left + position;
}

}  // namespace

void Resource::PrepareScaled(Fixed, Fixed) {}

CollisionMask* Resource::CollisionMaskFor(const SceneNode*, int) { return nullptr; }

void Resource::SetNameAndId(const String& name, uint32_t id) {
  name_ = name;
  id_ = id;
}

uint32_t ImageFormatLevel() { return imageFormatLevel; }

void SetImageFormatLevel(uint32_t level) { imageFormatLevel = level; }

void SetResourceStreamLock(StreamLock* lock) { streamLock = lock; }

StreamLock* ResourceStreamLock() { return streamLock; }

void SetResourceStreamClosedHook(ResourceStreamClosedHook hook) { streamClosedHook = hook; }

ResourceFactory* ResourceFactory::Instance() {
  if (factoryInstance == nullptr) {
    factoryInstance = new (std::nothrow) ResourceFactory();
  }
  return factoryInstance;
}

ResourceFactory::~ResourceFactory() {
  if (factoryInstance == this) {
    factoryInstance = nullptr;
  }
}

Resource* ResourceFactory::Create(uint32_t type, uint32_t size, SDL_RWops* stream) {
  switch (type) {
    case kSpriteResourceType: return new SpriteResource(stream, size);
    case kFontResourceType: return new FontResource(stream, size);
    case kTextDataResourceType: return new TextDataResource(size, stream);
    case kBinaryDataResourceType: return new BinaryDataResource(size, stream);
    default: return nullptr;
  }
}

ResourceStore::ResourceStore() { SetImageFormatLevel(0); }

ResourceStore::~ResourceStore() {
  while (!resources_.IsEmpty()) {
    delete *resources_.Front();
    resources_.PopFront();
  }
  CloseStream();
}

void ResourceStore::PrepareScaledAll(Fixed xScale, Fixed yScale) {
  LinkedListIterator<Resource*> walk(resources_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    (*walk.Current())->PrepareScaled(xScale, yScale);
  }
}

void ResourceStore::FreeScaledAll() {
  LinkedListIterator<Resource*> walk(resources_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    (*walk.Current())->FreeScaled();
  }
}

void ResourceStore::CloseStream() {
  index_.Clear();
  if (stream_ == nullptr) {
    return;
  }
  SDL_RWops* stream = stream_;
  stream_ = nullptr;
  if (streamClosedHook != nullptr) {
    streamClosedHook(stream);
  }
  SDL_RWclose(stream);
}

bool ResourceStore::LoadIndex(SDL_RWops* stream) {
  ResourceFactory* factory = ResourceFactory::Instance();
  if (factory == nullptr) {
    SDL_SetError("Out of memory for the resource factory");
    return false;
  }
  std::unique_ptr<ResourceFactory> factoryScope(factory);
  if (stream == stream_) {
    // Reading the kept stream again: forget it rather than close what is
    // about to be read.
    stream_ = nullptr;
  }
  CloseStream();
  if (stream == nullptr) {
    // The opener that failed has said why; keep its text.
    if (SDL_GetError()[0] == '\0') {
      SDL_SetError("Resource store has no stream");
    }
    return false;
  }
  StreamLockScope lock;
  char tag[4];
  if (SDL_RWread(stream, tag, 1, 4) != 4) {
    SDL_SetError("Resource store header cut short");
    return false;
  }
  const bool withIndex = std::memcmp(tag, kIndexedStoreTag, sizeof kIndexedStoreTag) == 0;
  if (!withIndex && std::memcmp(tag, kPlainStoreTag, sizeof kPlainStoreTag) != 0) {
    // In hexadecimal: a tag read from a wrong place is rarely text.
    const auto* bytes = reinterpret_cast<const uint8_t*>(tag);
    SDL_SetError("Resource store tag %02x %02x %02x %02x is neither VYRI nor VYRA", bytes[0],
                 bytes[1], bytes[2], bytes[3]);
    return false;
  }
  SetLengthPrefixedStrings(false);
  String version;
  ReadGameString(stream, version);
  const VersionSwitches switches = SwitchesForVersion(version);
  SetLengthPrefixedStrings(switches.lengthPrefixed);
  SetScrambledStrings(switches.scrambled);
  SetImageFormatLevel(switches.imageLevel);
  lengthPrefixed_ = switches.lengthPrefixed;
  scrambled_ = switches.scrambled;
  imageLevel_ = switches.imageLevel;
  uint32_t reserved = 0;
  for (int i = 0; i < 3; ++i) {
    if (!ReadU32(stream, reserved)) {
      return false;
    }
  }
  if (!withIndex) {
    return true;
  }
  if (!ReadIndexEntries(stream, StreamSize(stream))) {
    index_.Clear();
    return false;
  }
  stream_ = stream;
  return true;
}

// The count, the resume position and every entry position are bounded by the
// stream, so a damaged index fails here instead of filing names from beyond
// the data.
bool ResourceStore::ReadIndexEntries(SDL_RWops* stream, int64_t streamSize) {
  uint32_t resume = 0;
  uint32_t count = 0;
  if (!ReadU32(stream, resume) || !ReadU32(stream, count)) {
    return false;
  }
  if (streamSize < 0) {
    SDL_SetError("Resource store stream cannot tell its size");
    return false;
  }
  if (resume > streamSize) {
    SDL_SetError("Resource index resumes beyond the data");
    return false;
  }
  const int64_t left = StreamBytesLeft(stream);
  const uint64_t smallestEntry = (LengthPrefixedStrings() ? 2u : 1u) + 4u;
  if (left < 0 || static_cast<uint64_t>(count) * smallestEntry > static_cast<uint64_t>(left)) {
    SDL_SetError("Resource index count beyond the data");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    String name;
    uint32_t position = 0;
    if (!ReadGameString(stream, name) || !ReadU32(stream, position)) {
      return false;
    }
    if (static_cast<int64_t>(position) + kEntryHeaderBytes > streamSize) {
      SDL_SetError("Resource entry beyond the data");
      return false;
    }
    IndexEntry entry;
    entry.position = position;
    index_.Insert(name, entry);
  }
  if (SDL_RWseek(stream, static_cast<int>(resume), RW_SEEK_SET) != static_cast<int>(resume)) {
    SDL_SetError("Resource index resume position cannot be reached");
    return false;
  }
  return true;
}

Resource* ResourceStore::Find(uint32_t type, const String& name) {
  // The name's resources stand in the order of the list, so the first that
  // answers is the list's first.
  LinkedListIterator<Resource*> walk(byName_.Find(name));
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    Resource* resource = *walk.Current();
    if (resource->TypeCode() == type && resource->GetName().Equals(name)) {
      return resource;
    }
  }
  return LoadFromIndex(name);
}

// A typed find answers only with a resource of the type asked for: a font is
// a sprite resource by its cast, but never the answer to a sprite lookup.
SpriteResource* ResourceStore::FindSprite(const String& name) {
  Resource* found = Find(kSpriteResourceType, name);
  return found != nullptr && found->TypeCode() == kSpriteResourceType ? found->AsSpriteResource()
                                                                      : nullptr;
}

CanvasResource* ResourceStore::FindCanvas(const String& name) {
  Resource* found = Find(kCanvasResourceType, name);
  return found != nullptr && found->TypeCode() == kCanvasResourceType ? found->AsCanvasResource()
                                                                      : nullptr;
}

FontResource* ResourceStore::FindFont(const String& name) {
  Resource* found = Find(kFontResourceType, name);
  return found != nullptr && found->TypeCode() == kFontResourceType ? found->AsFontResource()
                                                                    : nullptr;
}

BinaryDataResource* ResourceStore::FindBinaryData(const String& name) {
  Resource* found = Find(kBinaryDataResourceType, name);
  return found != nullptr && found->TypeCode() == kBinaryDataResourceType ? found->AsBinaryData()
                                                                          : nullptr;
}

void ResourceStore::Add(Resource* resource) { File(resource, nullptr); }

void ResourceStore::File(Resource* resource, const String* loadedFrom) {
  Filing filing;
  filing.inList = resources_.PushBack(resource);
  filing.inName = byName_.FindOrInsert(resource->GetName())->PushBack(resource);
  if (loadedFrom != nullptr) {
    filing.loaded = true;
    filing.indexName = *loadedFrom;
  }
  filings_.Insert(resource, filing);
}

bool ResourceStore::Contains(const Resource* resource) const {
  return filings_.Find(const_cast<Resource*>(resource)) != nullptr;
}

void ResourceStore::Remove(Resource* resource) { RemoveChecked(resource); }

bool ResourceStore::RemoveChecked(Resource* resource) {
  // Only a resource found by its address is looked into: the one asked for
  // may be gone already.
  const Filing* filed = filings_.Find(resource);
  if (filed == nullptr) {
    return false;
  }
  const Filing filing = *filed;
  filings_.Remove(resource);
  resources_.RemoveNode(filing.inList);
  if (LinkedList<Resource*>* named = byName_.Find(resource->GetName())) {
    named->RemoveNode(filing.inName);
    if (named->IsEmpty()) {
      byName_.Remove(resource->GetName());
    }
  }
  if (filing.loaded) {
    ForgetLoaded(resource, filing.indexName);
  }
  delete resource;
  return true;
}

void ResourceStore::IndexNames(GrowArray<String>& out) const {
  out.Clear();
  ConstHashTableIterator<String, IndexEntry> walk(index_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    out.PushBack(*walk.Key());
  }
}

// Only the entry a resource was made from can name it: every load makes a
// new resource.
void ResourceStore::ForgetLoaded(const Resource* resource, const String& loadedFrom) {
  IndexEntry* entry = index_.Find(loadedFrom);
  if (entry != nullptr && entry->loaded == resource) {
    entry->loaded = nullptr;
  }
}

Resource* ResourceStore::LoadFromIndex(const String& name) {
  if (stream_ == nullptr) {
    return nullptr;
  }
  IndexEntry* entry = index_.Find(name);
  if (entry == nullptr) {
    return nullptr;
  }
  if (entry->loaded != nullptr && Contains(entry->loaded)) {
    return entry->loaded;
  }
  entry->loaded = nullptr;
  // A damaged entry is paid for once: its bytes cannot change while the
  // stream is kept, so a game that asks for it every frame never reads it
  // again.
  if (entry->refused) {
    if (entry->refusal.Length() > 0) {
      SDL_SetError("%s", entry->refusal.Text());
    }
    return nullptr;
  }
  Resource* resource = nullptr;
  bool remember = true;
  {
    StreamLockScope lock;
    const int remembered = SDL_RWtell(stream_);
    resource = ReadEntry(stream_, entry->position, remember);
    SDL_RWseek(stream_, remembered, RW_SEEK_SET);
  }
  if (resource != nullptr) {
    File(resource, &name);
    entry->loaded = resource;
  } else if (remember) {
    entry->refused = true;
    entry->refusal = String(SDL_GetError());
  }
  return resource;
}

// Reads the entry at the position into a new resource, or gives null with
// nothing made. The caller puts the stream back.
Resource* ResourceStore::ReadEntry(SDL_RWops* stream, uint32_t position, bool& remember) {
  remember = true;
  if (SDL_RWseek(stream, static_cast<int>(position), RW_SEEK_SET) != static_cast<int>(position)) {
    SDL_SetError("Resource entry cannot be reached");
    return nullptr;
  }
  uint32_t type = 0;
  uint32_t storedSize = 0;
  uint32_t size = 0;
  if (!ReadU32(stream, type) || !ReadU32(stream, storedSize) || !ReadU32(stream, size)) {
    return nullptr;
  }
  if (type != kSpriteResourceType && type != kFontResourceType && type != kTextDataResourceType &&
      type != kBinaryDataResourceType) {
    remember = false;
    return nullptr;
  }
  const int64_t left = StreamBytesLeft(stream);
  if (left < 0 || storedSize > left) {
    SDL_SetError("Resource entry of %u bytes, only %d left", storedSize,
                 left < 0 ? 0 : static_cast<int>(left));
    return nullptr;
  }
  if (size > kMaxBodyBytes || storedSize > kMaxBodyBytes) {
    SDL_SetError("Resource body of %u bytes is too large", size);
    return nullptr;
  }
  const bool packed = storedSize != size;
  // A size that the stored bytes could never expand to is refused before
  // the body is allocated.
  if (packed && size > PackedBlockDecoder::LargestExpansion(storedSize)) {
    SDL_SetError("Resource body of %u packed bytes cannot expand to %u", storedSize, size);
    return nullptr;
  }
  ResourceFactory* factory = ResourceFactory::Instance();
  if (factory == nullptr) {
    remember = false;
    return nullptr;
  }
  std::unique_ptr<ResourceFactory> factoryScope(factory);
  const VersionSwitchScope switches(lengthPrefixed_, scrambled_, imageLevel_);
  BodyBlock body;
  if (!packed) {
    body.reset(static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1)));
    if (!body) {
      // Read in place from the kept stream instead.
      remember = false;
      SDL_ClearError();
      Resource* direct = factory->Create(type, size, stream);
      if (direct != nullptr && SDL_GetError()[0] != '\0') {
        delete direct;
        return nullptr;
      }
      return direct;
    }
    if (size > 0 &&
        SDL_RWread(stream, body.get(), 1, static_cast<int>(size)) != static_cast<int>(size)) {
      SDL_SetError("Resource body cut short");
      return nullptr;
    }
  } else {
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[storedSize > 0 ? storedSize : 1]);
    if (!stored) {
      remember = false;
      return nullptr;
    }
    if (storedSize > 0 && SDL_RWread(stream, stored.get(), 1, static_cast<int>(storedSize)) !=
                              static_cast<int>(storedSize)) {
      SDL_SetError("Resource body cut short");
      return nullptr;
    }
    body = ExpandBody(stored.get(), storedSize, size, remember);
    if (!body) {
      return nullptr;
    }
  }
  SDL_RWops* memory = SDL_RWFromMem(body.get(), static_cast<int>(size));
  if (memory == nullptr) {
    remember = false;
    return nullptr;
  }
  SDL_ClearError();
  Resource* resource = factory->Create(type, size, memory);
  SDL_RWclose(memory);
  if (resource != nullptr && SDL_GetError()[0] != '\0') {
    delete resource;
    return nullptr;
  }
  return resource;
}
