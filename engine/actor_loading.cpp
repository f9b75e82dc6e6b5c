// Actor records: the game file stores each actor field by field, with
// fields that come and go with the format version. The loader reads one
// record into a new actor (or into the reused view), bounding every count
// and size by what the data can hold, and refuses what it cannot build.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/actor.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/icon_text_actor.h"
#include "engine/regions.h"
#include "engine/sequences.h"
#include "engine/text_display.h"
#include "engine/tiles.h"
#include "sprite/body_reader.h"
#include "sprite/canvas_resource.h"
#include "sprite/nodes.h"
#include "sprite/resources.h"
#include "sprite/sprite_engine.h"
#include "sprite/sprite_resource.h"
#include "utils/game_data.h"

namespace {

// The depth that files of the older layout give actors meant to stack in
// loading order.
constexpr uint32_t kStackedDepth = 5000;
// An attribute record takes at least its two string lengths and six values.
constexpr int64_t kSmallestAnimationEntry = 1;

// Reads the fields of a record in order. The first short read sets SDL's
// error text and makes every later read fail, so nothing undelivered is
// used and the stream is read no further than where it went wrong.
class RecordReader {
public:
  explicit RecordReader(SDL_RWops* stream) : stream_(stream) {}

  bool Failed() const { return failed_; }
  SDL_RWops* Stream() const { return stream_; }

  bool Fail(const char* message) {
    if (!failed_) {
      SDL_SetError("%s", message);
      failed_ = true;
    }
    return false;
  }
  // A reader of another module failed; its error text stands.
  bool FailedElsewhere(const char* message) {
    if (SDL_GetError()[0] == '\0') {
      return Fail(message);
    }
    failed_ = true;
    return false;
  }

  bool Bytes(void* out, size_t count) {
    std::memset(out, 0, count);
    if (failed_) {
      return false;
    }
    if (SDL_RWread(stream_, out, 1, static_cast<int>(count)) != static_cast<int>(count)) {
      return Fail("Actor record cut short");
    }
    return true;
  }
  uint8_t U8() {
    uint8_t value = 0;
    Bytes(&value, 1);
    return value;
  }
  uint16_t U16() {
    uint8_t b[2];
    Bytes(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint32_t U32() {
    uint8_t b[4];
    Bytes(b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  String Text() {
    String text;
    if (!failed_ && !text.Read(stream_)) {
      failed_ = true;
      text.Clear();
    }
    return text;
  }

private:
  SDL_RWops* stream_;
  bool failed_ = false;
};

// The names whose records are being read, outermost first: a parent that is
// among them is being read already, and resolves to none. Any number of
// them is looked up at once: a chain waits whole while its top loads.
std::unordered_set<std::string>& NamesBeingLoaded() {
  static std::unordered_set<std::string> names;
  return names;
}

std::string Key(const String& name) {
  return std::string(name.Text(), static_cast<size_t>(name.Length()));
}

bool IsBeingLoaded(const String& name) { return NamesBeingLoaded().count(Key(name)) != 0; }

// The offsets of the index's records that wait for their parents to load: a
// parent filed at one of them closes a cycle, and resolves to none.
std::unordered_set<uint32_t>& RecordsBeingLoaded() {
  static std::unordered_set<uint32_t> records;
  return records;
}

bool KindHasSize(int32_t kind) {
  return kind == kCanvasActor || kind == kBorderRegionActor || kind == kWholeRegionActor;
}

// Whether a canvas of that size can be made: no negative side, and no more
// pixel bytes than any body may hold.
bool CanvasSizeIsSound(int32_t width, int32_t height) {
  if (width < 0 || height < 0) {
    return false;
  }
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4;
  return bytes <= kMaxBodyBytes;
}

// The kind and size of a record, read after its names; false with SDL's
// error text when the record asks for an actor that cannot be made.
bool ReadKindAndSize(RecordReader& reader, uint32_t version, int32_t& kind, int32_t& width,
                     int32_t& height) {
  kind = kSpriteActor;
  width = 0;
  height = 0;
  if (version >= kFirstActorKindVersion) {
    kind = reader.U16();
    if (KindHasSize(kind)) {
      width = reader.I32();
      height = reader.I32();
    }
  }
  if (!reader.Failed()) {
    if (kind > kWholeRegionActor) {
      reader.Fail("Actor record of an unknown kind");
    } else if (kind == kCanvasActor && !CanvasSizeIsSound(width, height)) {
      reader.Fail("Actor record of an impossible canvas size");
    }
  }
  return !reader.Failed();
}

Actor* FindParent(const String& parentName) {
  if (parentName.Length() == 0 || IsBeingLoaded(parentName)) {
    return nullptr;
  }
  Actor* parent = Game::Instance()->GetActor(parentName, false, false, true);
  if (parent == EventActorMarker() || parent == CollideActorMarker()) {
    return nullptr;
  }
  return parent;
}

// The clone index of a record of the older layout: clashes with a live actor
// of the name take the next counter value.
int32_t RenumberedCloneIndex(const Actor* actor, int32_t index) {
  const String& name = actor->GetName();
  auto clashes = [&](int32_t wanted) { return CloneIndexHeldByOther(name, wanted, actor); };
  if (!clashes(index)) {
    return index;
  }
  int32_t* counter = CloneCounters().Find(name);
  // In game mode the name has no counter: the highest live index stands in.
  int32_t fallback = index;
  if (counter == nullptr) {
    fallback = std::max(index, HighestCloneIndex(name));
    counter = &fallback;
  }
  do {
    if (*counter == INT32_MAX) {
      break;
    }
    index = ++*counter;
  } while (clashes(index));
  return index;
}

}  // namespace

Actor* NewRecordActor(const String& name, Actor* parent, bool isView, int32_t kind, int32_t width,
                      int32_t height) {
  return new IconTextActor(name, parent, isView, kind, width, height);
}

Actor* Actor::Load(SDL_RWops* stream, bool reuseView, uint32_t version) {
  return LoadRecord(stream, reuseView, version, false, nullptr);
}

Actor* Actor::LoadRecord(SDL_RWops* stream, bool reuseView, uint32_t version, bool parentGiven,
                         Actor* givenParent) {
  RecordReader reader(stream);
  const String name = reader.Text();
  const String parentName = reader.Text();
  if (reader.Failed()) {
    return nullptr;
  }
  Game* game = Game::Instance();
  const bool isView = name.Equals("view");
  Actor* actor = nullptr;
  if (reuseView && isView) {
    actor = game->GetActor(name, false, false, true);
    if (actor == EventActorMarker() || actor == CollideActorMarker()) {
      actor = nullptr;
    }
  }

  bool& loading = ActorLoadingFlag();
  const bool wasLoading = loading;
  if (version >= kFirstCloneIndexVersion) {
    loading = true;
  }
  int32_t kind = kSpriteActor;
  int32_t width = 0;
  int32_t height = 0;
  if (!ReadKindAndSize(reader, version, kind, width, height)) {
    loading = wasLoading;
    return nullptr;
  }
  const bool made = actor == nullptr;
  if (made) {
    // Our own name is being read too: a record that names itself as its
    // parent, or a cycle of parents, ends at the axis.
    const bool outermost = !IsBeingLoaded(name);
    if (outermost) {
      NamesBeingLoaded().insert(Key(name));
    }
    Actor* parent = parentGiven ? givenParent : FindParent(parentName);
    // A nested load of the parent restores the flag it found, so this
    // actor is still made as a loaded one.
    loading = version >= kFirstCloneIndexVersion ? true : wasLoading;
    actor = NewRecordActor(name, parent, isView, kind, width, height);
    if (outermost) {
      NamesBeingLoaded().erase(Key(name));
    }
  }
  loading = wasLoading;

  const uint32_t serial = actor->Serial();
  auto fail = [&]() -> Actor* {
    // A half-read actor of our own making goes; a reused view stays.
    if (made && game->FindLiveActor(serial) == actor) {
      delete actor;
    }
    return nullptr;
  };

  if (kind == kCanvasActor && version >= kFirstCanvasPixelsVersion) {
    CanvasResource* canvas = actor->GetCanvasResource();
    int read = 0;
    if (canvas != nullptr) {
      read = canvas->ReadPixels(stream);
      if (read != 0) {
        canvas->Changed();
      }
    } else {
      // The view is never a canvas; its pixel block is passed over.
      PixelBuffer scratch;
      read = scratch.Read(stream);
    }
    if (read == 0) {
      reader.FailedElsewhere("Actor record's canvas pixels cannot be read");
      return fail();
    }
  }
  if (!actor->LoadBody(stream, version)) {
    return fail();
  }
  actor->SetPosition(actor->pathOriginX_, actor->pathOriginY_, false);
  if (EventTable* table = ::GetEventTable(actor);
      table != nullptr && version < kFirstExactAnimationFinishVersion) {
    table->RefileUnknownAnimations(actor);
  }
  if ((kind == kBorderRegionActor || kind == kWholeRegionActor) && actor->areaNode_ != nullptr) {
    actor->areaNode_->SetPositionAndSize(actor->pathOriginX_, actor->pathOriginY_, width, height);
    actor->areaNode_->ComputeTransform(0);
    if (SpriteEngine* engine = GetSpriteEngine()) {
      engine->InvalidateRect(actor->areaNode_->GetBounds(0), 0);
    }
  }
  return actor;
}

bool Actor::LoadBody(SDL_RWops* stream, uint32_t version) {
  RecordReader reader(stream);
  Game* game = Game::Instance();
  const uint16_t count = reader.U16();
  const int64_t left = StreamBytesLeft(stream);
  if (!reader.Failed() && left >= 0 && int64_t{count} * kSmallestAnimationEntry > left) {
    return reader.Fail("Actor record's animation count is beyond its data");
  }
  for (uint16_t i = 0; i < count && !reader.Failed(); ++i) {
    const uint8_t tag = version >= kFirstTaggedAnimationVersion ? reader.U8() : 0;
    if (reader.Failed()) {
      break;
    }
    if (tag == 1) {
      AnimationSequence* sequence = new AnimationSequence(1);
      if (!sequence->Read(stream, version)) {
        delete sequence;
        reader.FailedElsewhere("Actor record's animation sequence cannot be read");
        break;
      }
      if (sequences_ != nullptr) {
        sequences_->File(sequence);
      } else {
        delete sequence;
      }
    } else if (tag == 0) {
      SpriteAnimation attributes(String(), String(), 0, 0, 0, 0, 0);
      if (!attributes.ReadAttributes(stream, static_cast<int32_t>(version))) {
        reader.FailedElsewhere("Actor record's animation cannot be read");
        break;
      }
      uint16_t rate = 0;
      if (version >= kFirstTaggedAnimationVersion) {
        rate = static_cast<uint16_t>(attributes.GetFrameRate());
        if (rate == 0) {
          rate = game->FrameRate();
        }
      }
      AddAnimation(attributes.GetName(), attributes.GetFileName(), attributes.GetAttribute(0),
                   attributes.GetAttribute(1), attributes.GetAttribute(2),
                   attributes.GetAttribute(3), rate);
    } else {
      reader.Fail("Actor record has an animation entry of an unknown kind");
    }
  }
  if (count > 0) {
    const String current = reader.Text();
    if (reader.Failed()) {
      return false;
    }
    if (current.Length() != 0) {
      ChangeAnimation(current, false);
    } else if (spriteNode_ != nullptr && spriteNode_->GetAnimation() != nullptr) {
      // The node shows the resource's first animation; the name says so.
      animationName_ = spriteNode_->GetAnimation()->GetName();
    }
  }

  xPathDirection_ = reader.U8();
  yPathDirection_ = reader.U8();
  const int32_t originX = reader.I32();
  const int32_t originY = reader.I32();
  collisionEnabled_ = reader.U8();
  animationForward_ = reader.U8();
  createAtStart_ = reader.U8();
  if (!reader.Failed() && !cursor_->Read(stream)) {
    reader.FailedElsewhere("Actor record's cursor cannot be read");
  }
  const String xPathName = reader.Text();
  const String yPathName = reader.Text();
  if (reader.Failed()) {
    return false;
  }
  SetPathOrigin(originX, originY);
  if (xPathName.Length() != 0) {
    xPath_ = game->FindPath(xPathName);
  }
  if (yPathName.Length() != 0) {
    yPath_ = game->FindPath(yPathName);
  }
  if (reader.U8() == 1) {
    const String text = reader.Text();
    const String fontName = reader.Text();
    const int32_t value1 = reader.U16();
    const int32_t value2 = reader.U16();
    if (reader.Failed()) {
      return false;
    }
    SetTextDisplay(CreateTextDisplay(text, 0, 0, 1, 255, 255, 255, fontName, value1, value2));
  }

  uint32_t depth = reader.U32();
  const uint8_t opacity = reader.U8();
  const uint8_t hasTiles = reader.U8();
  if (reader.Failed()) {
    return false;
  }
  if (version <= kLastLegacyGameFileVersion && depth == kStackedDepth) {
    depth += static_cast<uint32_t>(ActorDepthCounter());
    ++ActorDepthCounter();
  }
  if (SceneNode* node = GetNode()) {
    node->SetDepth(static_cast<int32_t>(depth));
  }
  SetTransparency((255 - opacity) * (1.0 / 255));
  if (hasTiles == 1) {
    TileSet* tiles = new TileSet(this);
    if (!tiles->Read(stream)) {
      delete tiles;
      return reader.FailedElsewhere("Actor record's tile set cannot be read");
    }
    if (tileSet_ != nullptr && game->ActiveTileSet() == tileSet_) {
      game->SetActiveTileSet(nullptr);
    }
    delete tileSet_;
    tileSet_ = tiles;
  }
  if (version >= kFirstTilingVersion) {
    if (const uint8_t tiling = reader.U8(); tiling != 0) {
      SetTiling(tiling);
    }
  }
  if (version >= kFirstCloneIndexVersion) {
    int32_t index = reader.I32();
    if (reader.Failed()) {
      return false;
    }
    if (version <= kLastLegacyGameFileVersion) {
      index = RenumberedCloneIndex(this, index);
    }
    SetCloneIndex(index);
    if (!game->IsGameMode()) {
      if (int32_t* counter = CloneCounters().Find(name_)) {
        if (*counter < index) {
          *counter = index;
        }
      } else {
        CloneCounters().Insert(name_, index);
      }
    }
    if (version >= kFirstActivationSenderCountVersion) {
      activationSenderCount_ = reader.U32();
    }
    if (version >= kFirstActorFlagVersion) {
      reader.U8();
    }
  }
  CopyVarsToPrevious();
  reader.U8();
  return !reader.Failed();
}

namespace {

// A record of the actor index that waits while its parent's record loads.
struct PendingRecord {
  PendingRecord(const String& name, uint32_t at) : recordName(name), offset(at) {}

  String recordName;
  uint32_t offset = 0;
  // Its parent was found missing and is loading; the record reads next.
  bool waitsForParent = false;
  // What this record put among the names and records being loaded; out
  // again before it is read, which marks its own name as the read does.
  String ownName;
  bool ownsName = false;
  bool ownsRecord = false;
};

// The names of the record at the offset; false when they cannot be read or
// the record asks for an actor that cannot be made: its read then fails on
// the same field, before any parent loads.
bool PeekRecordNames(SDL_RWops* stream, uint32_t offset, uint32_t version, String& name,
                     String& parentName) {
  StreamLockScope lock;
  const int resume = SDL_RWtell(stream);
  if (resume < 0 || SDL_RWseek(stream, static_cast<int>(offset), RW_SEEK_SET) < 0) {
    return false;
  }
  RecordReader reader(stream);
  name = reader.Text();
  parentName = reader.Text();
  int32_t kind = 0;
  int32_t width = 0;
  int32_t height = 0;
  const bool sound = !reader.Failed() && ReadKindAndSize(reader, version, kind, width, height);
  SDL_RWseek(stream, resume, RW_SEEK_SET);
  return sound;
}

}  // namespace

Actor* Actor::LoadByName(const String& name, bool allowLoaded) {
  Game* game = Game::Instance();
  SDL_RWops* stream = game->GameDataStream();
  const uint32_t offset = game->FindActorOffset(name, allowLoaded);
  if (stream == nullptr || offset == 0) {
    return nullptr;
  }
  const uint32_t version = game->DataVersion();
  // A record whose parent is neither live nor loaded waits while the
  // parent's record loads, and so on up: the ancestors load from the top
  // down, each made before the actors under it, and a chain of any length
  // loads without a call per link.
  std::vector<PendingRecord> pending;
  pending.emplace_back(name, offset);
  Actor* loaded = nullptr;
  // Each read below holds the shared stream from its seek to its seek
  // back, and no longer: the scripts of each record loaded compile and
  // run between them.
  while (true) {
    PendingRecord& record = pending.back();
    Actor* parent = nullptr;
    if (record.waitsForParent) {
      // As the parent's own lookup would have answered.
      parent = loaded;
      if (parent != nullptr && game->IsGameMode()) {
        AttachToActivatingRegion(parent);
      }
    } else if (String ownName, parentName;
               PeekRecordNames(stream, record.offset, version, ownName, parentName)) {
      if (!IsBeingLoaded(ownName)) {
        NamesBeingLoaded().insert(Key(ownName));
        record.ownName = ownName;
        record.ownsName = true;
      }
      if (RecordsBeingLoaded().insert(record.offset).second) {
        record.ownsRecord = true;
      }
      if (parentName.Length() != 0 && !IsBeingLoaded(parentName)) {
        // Without loading, the lookup finds what it finds with loading,
        // and does what it does then; it only loads when it finds none.
        parent = game->GetActor(parentName, false, false, false);
        if (parent == EventActorMarker() || parent == CollideActorMarker()) {
          parent = nullptr;
        }
        const String parentRecord = parent == nullptr ? game->RecordToLoad(parentName) : String();
        // A parent whose record waits below already closes a cycle of
        // parents, which ends at the axis.
        const uint32_t parentOffset =
            parentRecord.Length() != 0 ? game->FindActorOffset(parentRecord, false) : 0;
        if (parentOffset != 0 && RecordsBeingLoaded().count(parentOffset) == 0) {
          record.waitsForParent = true;
          pending.emplace_back(parentRecord, parentOffset);
          continue;
        }
      }
    }
    if (record.ownsName) {
      NamesBeingLoaded().erase(Key(record.ownName));
    }
    if (record.ownsRecord) {
      RecordsBeingLoaded().erase(record.offset);
    }
    const String recordName = record.recordName;
    const uint32_t at = record.offset;
    pending.pop_back();
    loaded = LoadIndexedRecord(recordName, at, parent);
    if (pending.empty()) {
      break;
    }
    if (loaded != nullptr && game->IsGameMode()) {
      loaded->StartAsRecorded();
    }
  }
  if (loaded != nullptr && game->IsGameMode()) {
    loaded->StartAsRecorded();
  }
  return loaded;
}

Actor* Actor::LoadIndexedRecord(const String& name, uint32_t offset, Actor* parent) {
  Game* game = Game::Instance();
  SDL_RWops* stream = game->GameDataStream();
  Actor* actor = nullptr;
  {
    StreamLockScope lock;
    const int resume = SDL_RWtell(stream);
    if (resume < 0 || SDL_RWseek(stream, static_cast<int>(offset), RW_SEEK_SET) < 0) {
      SDL_SetError("Couldn't seek to the actor %s", name.Text());
      return nullptr;
    }
    actor = LoadRecord(stream, false, game->DataVersion(), true, parent);
    SDL_RWseek(stream, resume, RW_SEEK_SET);
  }
  // The record's table was read with the stream held; its scripts compile
  // now, and their code may end the actor.
  const uint32_t serial = actor != nullptr ? actor->Serial() : 0;
  CompileScriptsOfLoadedTables();
  return actor != nullptr && game->FindLiveActor(serial) == actor ? actor : nullptr;
}

void Actor::StartAsRecorded() {
  if (CreatesAtStart()) {
    Activate();
  } else if (SceneNode* node = GetNode()) {
    node->SetVisible(0, kAllWindows);
  }
}
