// Resources: everything a game draws or reads as data. The store reads the
// resource part of the game data (its header and name index) and creates
// each indexed resource on its first lookup; the factory makes a resource of
// a type code from its body.
#pragma once

#include <cstdint>

#include "sprite/geometry.h"
#include "utils/containers.h"
#include "utils/string.h"

struct SDL_RWops;
class SceneNode;
class CollisionMask;
class SpriteResource;
class CanvasResource;
class FontResource;
class TextDataResource;
class BinaryDataResource;

// Type codes of resource entries.
enum ResourceTypeCode : uint32_t {
  kEmptyResourceType = 1,  // an entry that creates nothing
  kSpriteResourceType = 2,
  kCanvasResourceType = 4,  // made at run time only, never read by the factory
  kFontResourceType = 5,
  kTextDataResourceType = 7,
  kBinaryDataResourceType = 8,
};

class Resource {
public:
  Resource() = default;
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  virtual ~Resource() = default;

  virtual uint32_t TypeCode() const = 0;
  // A process-wide name of the type ("Sprite", "Canvas", ...).
  virtual const String& TypeName() const = 0;

  virtual SpriteResource* AsSpriteResource() { return nullptr; }
  virtual CanvasResource* AsCanvasResource() { return nullptr; }
  virtual FontResource* AsFontResource() { return nullptr; }
  virtual TextDataResource* AsTextData() { return nullptr; }
  virtual BinaryDataResource* AsBinaryData() { return nullptr; }

  // Scaled copies of the pixels; no resource of this system keeps any.
  virtual void PrepareScaled(Fixed xScale, Fixed yScale);
  virtual bool HasScaled() const { return false; }
  virtual void FreeScaled() {}

  // The mask that collision tests of the node in that window use, or null.
  virtual CollisionMask* CollisionMaskFor(const SceneNode* node, int window);

  void SetNameAndId(const String& name, uint32_t id);
  const String& GetName() const { return name_; }
  uint32_t GetId() const { return id_; }

  // Kept by the users that share a resource (actors, text displays); the
  // resource itself never looks at it.
  uint32_t GetUseCount() const { return useCount_; }
  uint32_t IncrementUseCount() { return ++useCount_; }
  uint32_t DecrementUseCount() { return useCount_ > 0 ? --useCount_ : 0; }

protected:
  void SetId(uint32_t id) { id_ = id; }

private:
  uint32_t useCount_ = 0;
  String name_;
  uint32_t id_ = 0;
};

// Run-length images are read by the image format level that the store's
// version selects: 2 for "2.1.2", 0 otherwise and after a store is made.
uint32_t ImageFormatLevel();
void SetImageFormatLevel(uint32_t level);

// The lock that serialises every use of the shared program-file stream. The
// store takes it itself, around the reading of the index and from the first
// seek of a lazy load to the seek back, so callers of LoadIndex and of the
// finds do not hold it already unless it is recursive (an SDL 1.2 mutex is).
// Closing the stream does not take it: the closed-stream hook runs first and
// stops the packed-file readers.
class StreamLock {
public:
  virtual ~StreamLock() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};
// Process-wide, since there is one program-file stream; null (the default)
// means no lock. The lock must outlive every store that may use it.
void SetResourceStreamLock(StreamLock* lock);
StreamLock* ResourceStreamLock();

// Holds the stream lock, when there is one, for the life of a scope.
class StreamLockScope {
public:
  StreamLockScope() : lock_(ResourceStreamLock()) {
    if (lock_ != nullptr) {
      lock_->Lock();
    }
  }
  ~StreamLockScope() {
    if (lock_ != nullptr) {
      lock_->Unlock();
    }
  }
  StreamLockScope(const StreamLockScope&) = delete;
  StreamLockScope& operator=(const StreamLockScope&) = delete;

private:
  StreamLock* lock_;
};

// Called with the kept stream just before the store closes it, so that the
// packed-file table stops reading from it. Null (the default) calls nothing.
using ResourceStreamClosedHook = void (*)(SDL_RWops* stream);
void SetResourceStreamClosedHook(ResourceStreamClosedHook hook);

// Creates resources from their bodies. Made on first use and deleted after
// each load, as every load does.
class ResourceFactory {
public:
  static ResourceFactory* Instance();
  ~ResourceFactory();

  // A new resource read from size bytes of the stream, or null for a type
  // it does not make (anything but sprite, font, text and binary data).
  Resource* Create(uint32_t type, uint32_t size, SDL_RWops* stream);

private:
  ResourceFactory() = default;
};

class ResourceStore {
public:
  ResourceStore();
  ResourceStore(const ResourceStore&) = delete;
  ResourceStore& operator=(const ResourceStore&) = delete;
  // Deletes every resource and closes the kept stream.
  virtual ~ResourceStore();

  virtual void PrepareScaledAll(Fixed xScale, Fixed yScale);
  virtual void FreeScaledAll();

  // Reads the store header (and the name index of a "VYRI" store) at the
  // stream's position. A "VYRI" store keeps the stream for lazy loads; on
  // any failure nothing is kept and the index is empty.
  bool LoadIndex(SDL_RWops* stream);

  // The first resource of that type and name in the list, else the indexed
  // entry of that name (whatever its type).
  Resource* Find(uint32_t type, const String& name);
  // Null when not found or of another type.
  SpriteResource* FindSprite(const String& name);
  CanvasResource* FindCanvas(const String& name);
  FontResource* FindFont(const String& name);
  BinaryDataResource* FindBinaryData(const String& name);

  // The store takes ownership.
  void Add(Resource* resource);
  bool Contains(const Resource* resource) const;
  // Deletes the resource when the list held it.
  void Remove(Resource* resource);
  bool RemoveChecked(Resource* resource);

  // The resource of the index entry of that name: the one this store made
  // from it earlier while it is still in the list, else a new one read from
  // the kept stream and appended. Null when nothing can be had; an entry
  // refused for what its bytes hold is refused again at once, with the same
  // error text, without reading it again.
  Resource* LoadFromIndex(const String& name);

  // Closes the kept stream (telling the packed-file table first) and empties
  // the name index; the resources stay.
  void CloseStream();

  bool HasStream() const { return stream_ != nullptr; }
  uint32_t IndexCount() const { return index_.Count(); }
  // The names in the index, in the table's walk order.
  void IndexNames(GrowArray<String>& out) const;
  uint32_t ResourceCount() const { return resources_.Count(); }
  const LinkedList<Resource*>& Resources() const { return resources_; }

  // The string switches and image level that the header's version selected.
  bool VersionLengthPrefixed() const { return lengthPrefixed_; }
  bool VersionScrambled() const { return scrambled_; }
  uint32_t VersionImageLevel() const { return imageLevel_; }

private:
  struct IndexEntry {
    uint32_t position = 0;
    // What this store made of the entry, forgotten when removed.
    Resource* loaded = nullptr;
    // Set once the entry's bytes have been found unusable, with the error
    // text of that refusal.
    bool refused = false;
    String refusal;
  };

  bool ReadIndexEntries(SDL_RWops* stream, int64_t streamSize);
  // Clears remember when a failure is not worth remembering: a lack of
  // memory may pass, and an entry of a type that makes nothing costs only
  // its header.
  Resource* ReadEntry(SDL_RWops* stream, uint32_t position, bool& remember);
  // Appends the resource to the list; loadedFrom is the index entry it was
  // made from, or null.
  void File(Resource* resource, const String* loadedFrom);
  void ForgetLoaded(const Resource* resource, const String& loadedFrom);

  // Where a resource of the list is filed, so that finding it, by name or
  // by address, and taking it out walk no list of the whole store.
  struct Filing {
    LinkedList<Resource*>::Node* inList = nullptr;
    LinkedList<Resource*>::Node* inName = nullptr;
    // The index entry the resource was made from; empty when added.
    bool loaded = false;
    String indexName;
  };

  LinkedList<Resource*> resources_;
  // The resources of the list by name, each name's in list order. Nothing
  // walks these two tables.
  HashTable<String, LinkedList<Resource*>> byName_;
  HashTable<Resource*, Filing> filings_;
  HashTable<String, IndexEntry> index_;
  SDL_RWops* stream_ = nullptr;
  bool lengthPrefixed_ = true;
  bool scrambled_ = false;
  uint32_t imageLevel_ = 0;
};
