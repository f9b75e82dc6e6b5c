/*
 * Builds, copies and takes down actors and hands their events to the event table they carry.
 * Construction settles the parent, fills two variable blocks (current and previous), makes the
 * node or resource of the actor's kind, and registers the actor with the game; the destructor
 * unregisters it before it frees anything. Clone makes sure the parent's copy exists, builds the
 * new actor, carries the state over and raises the create event last. Handlers that forward an
 * event do so only while its bit in enabledEvents_ is set and a table is attached.
 */
#include "engine/actor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/axis.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/pen.h"
#include "engine/regions.h"
#include "engine/registries.h"
#include "engine/script_side.h"
#include "engine/sequences.h"
#include "engine/text_display.h"
#include "engine/tiles.h"
#include "engine/timers.h"
#include "sprite/nodes.h"
#include "sprite/resources.h"
#include "sprite/sprite_engine.h"

namespace {

// While this is set, new actors keep clone index 0 and leave the clone counters untouched.
bool loadingFlag = false;
int32_t nextNodeId = 1;

// What scripts see in angle until the first refresh computes one.
constexpr double kAngleNotComputed = -1.12345;

// Region areas: the node of a new area and its hit-test border.
constexpr int32_t kAreaSize = 100;
constexpr int32_t kRegionSize = 200;
constexpr int32_t kRegionDepth = 60500;
constexpr int32_t kRegionTolerance = 3;
constexpr int32_t kRegionMinimumSize = 15;
constexpr double kHandleSize = 15.0;

Game* TheGame() { return Game::Instance(); }

// Looked up at each use because the engine may be absent; callers must handle null.
SceneTree* Tree() {
  SpriteEngine* engine = GetSpriteEngine();
  return engine != nullptr ? engine->GetSceneTree() : nullptr;
}

ResourceStore* Store() {
  SpriteEngine* engine = GetSpriteEngine();
  return engine != nullptr ? engine->GetResourceStore() : nullptr;
}

// Copies at most size - 1 bytes and always ends with a NUL.
void CopyBounded(char* field, size_t size, const char* text) {
  size_t n = std::strlen(text);
  // One byte is kept for the NUL: a 40-byte text in a 32-byte field keeps its first 31 bytes. A
  // shorter text has the whole rest of the field zeroed, so no old bytes stay behind it.
  if (n > size - 1) {
    n = size - 1;
  }
  std::memcpy(field, text, n);
  std::memset(field + n, 0, size - n);
}

// The templates whose copies wait for their parents' copies to be made.
HashTable<uint32_t, char>& CopiesBeingMade() {
  static HashTable<uint32_t, char> copies;
  return copies;
}

// Clone marks a template by its serial while it fetches the parent, and this test is what stops a
// chain of parents that leads back to itself.
bool IsBeingCopied(const Actor* actor) {
  return actor != nullptr && CopiesBeingMade().Find(actor->Serial()) != nullptr;
}

// The name by which a run-time copy finds its parent: the parent's clone
// name, its plain name for clone index 0; empty under the axis.
String ParentLookupName(const Actor* actor, Game* game) {
  const Actor* parent = actor->GetParent();
  if (parent == nullptr || parent == game->GetAxis()) {
    return String();
  }
  return parent->GetCloneIndex() == 0 ? parent->GetName() : parent->GetCloneName();
}

// A copy finds its parent in play, or copies the parent's template, whose
// copy finds its own parent so, and so on up. The templates that the walk
// up would copy are copied first, from the top down, each finding its
// parent's copy in play: a chain of any length is copied without a call per
// link. The nearest, named by the name given, is left to the caller.
void CopyAncestorsAtRest(const String& parentName, Game* game) {
  std::vector<String> names;
  // Serials already met on this walk; without them two templates naming each other as parent would
  // keep the loop going for ever.
  HashTable<uint32_t, char> seen;
  for (String name = parentName; name.Length() != 0;) {
    const Actor* resting = game->TemplateToCopy(name);
    // The walk ends at a name with no template to copy, at a template whose copy is already under
    // way, or at one met before.
    if (resting == nullptr || IsBeingCopied(resting) || seen.Find(resting->Serial()) != nullptr) {
      break;
    }
    seen.Insert(resting->Serial(), 1);
    names.push_back(name);
    name = ParentLookupName(resting, game);
  }
  // Runs from the topmost name down and stops before index 0. With names B, C, D (B the nearest
  // parent), i takes 2 and then 1, so D is copied, then C, and B is left to the caller. An empty
  // list or a single name does nothing.
  for (size_t i = names.size(); i-- > 1;) {
    game->GetActor(names[i], true, false, true);
  }
}

}  // namespace

// Holds the highest clone index given out for each name while editing. A name without an entry has
// given out none, so its next actor starts at 0.
HashTable<String, int32_t>& CloneCounters() {
  static HashTable<String, int32_t> counters;
  return counters;
}

bool& ActorLoadingFlag() { return loadingFlag; }

int32_t NextNodeId() { return nextNodeId++; }

// Finding the id is not enough: the tree must hold this very node under it. The node is read for
// its id, so the pointer must still be valid.
bool NodeInTree(const SceneNode* node) {
  SceneTree* tree = Tree();
  return node != nullptr && tree != nullptr && node->GetId() >= 0 &&
         tree->FindById(node->GetId()) == node;
}

void AddActorNode(SceneNode* node, Actor* parent) {
  SceneTree* tree = Tree();
  if (tree == nullptr) {
    return;
  }
  // The id is set before the node enters the tree, since NodeInTree later finds the node by it.
  node->SetId(NextNodeId());
  SceneNode* parentNode = parent != nullptr ? parent->GetNode() : nullptr;
  tree->AddNode(parentNode, node);
}

// Converting an out-of-range double to an integer is undefined in C++, so the ends are clamped
// first: 3e9 gives INT32_MAX, -3e9 gives INT32_MIN and NaN gives 0. Values in range lose their
// fraction, so 2.9 becomes 2 and -2.9 becomes -2.
int32_t SaturatingToInt(double value) {
  if (value != value) {
    return 0;
  }
  if (value >= 2147483647.0) {
    return INT32_MAX;
  }
  if (value <= -2147483648.0) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------------------
// Construction

Actor::Actor(const String& name, Actor* parent, int32_t kind, int32_t width, int32_t height,
             bool editorOnly, EventTable* table)
    : serial_(NextActorSerial()), name_(name), kind_(kind) {
  Game* game = TheGame();
  cursor_ = new CursorSpec();
  editorOnly_ = editorOnly ? 1 : 0;
  parent_ = parent;
  // An editor-only actor may stay without a parent; any other falls back to the axis. Clone relies
  // on this when it passes null.
  if (!editorOnly && parent_ == nullptr) {
    parent_ = game->GetAxis();
  }

  vars_ = AllocateActorVars();
  previousVars_ = AllocateActorVars();
  // The size is remembered per actor because ResizeVarBlocks needs the old one after the shared
  // size has changed.
  varsSize_ = ActorVarsSize();
  CopyBounded(vars_->name, sizeof vars_->name, name_.Text());
  vars_->animindex = -1;
  vars_->angle = kAngleNotComputed;

  // Needs parent_ and cursor_ already set: new nodes are hung under the parent's node, and the
  // region kinds fill in the cursor.
  CreateNode(width, height);

  if (table != nullptr) {
    AttachEventTable(table);
  }

  const bool gameMode = game->IsGameMode();
  cloneIndex_ = 0;
  // Only editing hands out indexes here. The first actor of a name files 0 and keeps index 0, the
  // second raises the counter to 1 and takes 1, the third takes 2. In game mode Clone sets the
  // index afterwards.
  if (!gameMode && !loadingFlag) {
    if (int32_t* counter = CloneCounters().Find(name_)) {
      cloneIndex_ = ++*counter;
    } else {
      CloneCounters().Insert(name_, 0);
    }
  }
  game->RegisterActor(this);
  WriteIdentityToBlock();

  if (gameMode) {
    UpdateVarsBeforeScript();
  }
  // Both blocks start out equal, so the first comparison of current with previous finds no change
  // left over from construction.
  CopyVarsToPrevious();

  // Sequences are shared by all actors of a name. This count is matched by the decrement in the
  // destructor, where the last actor deletes them.
  sequences_ = SequenceSets().FindOrInsert(name_);
  ++sequences_->liveActors;

  // The create event is only marked here, because the actor is not finished yet: Clone still has
  // to give it position, depth, tiles and index before raising it.
  if (JoinCurrentRegion() && eventTable_ != nullptr && !RegionsCreating()) {
    createEventPending_ = 1;
  }
}

void Actor::CreateNode(int32_t width, int32_t height) {
  ResourceStore* store = Store();
  switch (kind_) {
    case kSpriteActor: {
      // Resources are shared by name: one already in the store is reused, otherwise a new one is
      // added. A sprite actor gets only its resource here, no node.
      SpriteResource* sprite = store != nullptr ? store->FindSprite(name_) : nullptr;
      if (sprite == nullptr) {
        sprite = new SpriteResource(name_);
        if (store != nullptr) {
          store->Add(sprite);
        }
      }
      spriteResource_ = sprite;
      spriteResource_->IncrementUseCount();
      break;
    }
    case kCanvasActor: {
      CanvasResource* canvas = store != nullptr ? store->FindCanvas(name_) : nullptr;
      if (canvas == nullptr) {
        canvas = new CanvasResource(name_, width, height, true);
        // Only a newly made canvas is filled; one found in the store keeps what was drawn on it.
        PixelBuffer& pixels = canvas->GetPixels();
        Color transparent;
        transparent.Set(0, 0, 0, 1);
        for (int32_t y = 0; y < pixels.GetHeight(); ++y) {
          for (int32_t x = 0; x < pixels.GetWidth(); ++x) {
            pixels.PixelAt(x, y) = transparent;
          }
        }
        canvas->Changed();
        if (store != nullptr) {
          store->Add(canvas);
        }
      }
      canvasResource_ = canvas;
      canvasNode_ = new CanvasNode(canvas, this);
      AddActorNode(canvasNode_, parent_);
      CentreInView();
      // Matched by the decrement in DeleteNodeAndResources, which removes the resource when the
      // last user goes.
      canvasResource_->IncrementUseCount();
      break;
    }
    default: {
      // The default case serves every kind that is neither sprite nor canvas; views and regions
      // then adjust the plain area.
      areaNode_ = new AreaNode(this, kAreaSize, kAreaSize, GetSpriteEngine());
      AddActorNode(areaNode_, parent_);
      if (kind_ == kViewActor) {
        isView_ = 1;
        SetViewSize(Game::ScreenWidth(), Game::ScreenHeight(), true);
        areaNode_->SetHitTestable(1);
        areaNode_->SetWholeArea(false);
        TheGame()->SetViewActor(this);
      } else if (kind_ == kBorderRegionActor || kind_ == kWholeRegionActor) {
        areaNode_->Resize(kRegionSize, kRegionSize);
        areaNode_->SetDepth(kRegionDepth);
        SetTransparency(0.0);
        areaNode_->SetHitTestable(1);
        areaNode_->SetRectangleCollision(true);
        areaNode_->SetBorderTolerance(kRegionTolerance);
        areaNode_->SetMinimumSize(kRegionMinimumSize, kRegionMinimumSize);
        // The node settings of the two region kinds differ only in this flag.
        areaNode_->SetWholeArea(kind_ == kWholeRegionActor);
        cursor_->spriteName = String("quorcursorMao.bmp");
        cursor_->values[0] = 1;
        cursor_->values[1] = 1;
        cursor_->values[2] = 7;
        cursor_->values[3] = 0;
        cursor_->animate = 0;
        CentreInView();
      }
      break;
    }
  }
}

// Writes name, clone name and index to both blocks, so that identity never shows up as a change
// between them. Must run again whenever cloneIndex_ changes.
void Actor::WriteIdentityToBlock() {
  cloneName_ = CloneNameOf(name_, cloneIndex_);
  for (stActorVars* block : {vars_, previousVars_}) {
    CopyBounded(block->name, sizeof block->name, name_.Text());
    CopyBounded(block->clonename, sizeof block->clonename, cloneName_.Text());
    block->cloneindex = cloneIndex_;
  }
}

// One size serves both blocks, which holds because they are allocated and resized together.
void Actor::CopyVarsToPrevious() { std::memcpy(previousVars_, vars_, varsSize_); }

void Actor::SetCloneIndex(int32_t index) {
  const int32_t old = cloneIndex_;
  cloneIndex_ = index;
  WriteIdentityToBlock();
  // The registry is given the old index so that it can find the entry to move; an unchanged index
  // needs no refiling.
  if (old != index) {
    RefileCloneIndex(this, old);
  }
}

// ---------------------------------------------------------------------------
// Destruction

Actor::~Actor() {
  Game* game = TheGame();
  // The table hears of the destruction first, while the actor is still registered and its
  // variables and node are intact.
  if (eventTable_ != nullptr) {
    eventTable_->OnDestroyActor(this);
  }
  // Every registry forgets the actor at once, whatever its state: the
  // collision set, the pairs of this frame, the contacts and the requests
  // that name it, so that nothing reaches it once it is gone.
  game->UnregisterActor(this);
  LeaveAllRegions(this);

  delete pen_;
  pen_ = nullptr;

  const ScriptSide& scripts = ScriptSideEntries();
  if (scripts.releaseActorVariables != nullptr) {
    scripts.releaseActorVariables(this);
  }
  // Asked after the actor has left the registries, so finding nothing means that no other actor
  // bears the name and scripts can drop it.
  if ((active_ != 0 || isTemplate_ != 0) && ActorsByName().Find(name_) == nullptr &&
      scripts.forgetActorName != nullptr) {
    scripts.forgetActorName(this);
  }
  if (tileSet_ != nullptr) {
    // The game must let go of the tile set before it is deleted, or it would keep a dangling
    // pointer.
    if (game->ActiveTileSet() == tileSet_) {
      game->SetActiveTileSet(nullptr);
    }
    delete tileSet_;
    tileSet_ = nullptr;
  }
  RemoveActorTimers(this);
  if (eventTable_ != nullptr) {
    EventTable* table = eventTable_;
    // The member is cleared before the release, since dropping the last reference may end the
    // table.
    eventTable_ = nullptr;
    table->Release();
  }
  if (--sequences_->liveActors <= 0) {
    sequences_->liveActors = 0;
    sequences_->DeleteAll();
  }
  // Must come before the node is deleted, because deleting it takes its whole subtree along.
  ReparentChildNodes();

  // The boxes of the text displays hang under the node; they go first, so
  // that each display deletes its own box and then lets go of its font.
  textDisplay_ = nullptr;
  while (!textDisplays_.IsEmpty()) {
    TextDisplay* display = *textDisplays_.Front();
    textDisplays_.PopFront();
    delete display;
  }
  DeleteNodeAndResources();

  if (!game->IsGameMode()) {
    if (int32_t* counter = CloneCounters().Find(name_)) {
      // The counter falls back to the highest index still in use. With 0, 1 and 2 present,
      // deleting 2 sets it to 1 and the next actor is 2 again; deleting 1 instead leaves it at 2.
      // A negative result means none is left, and the entry goes.
      const int32_t highest = HighestCloneIndex(name_);
      if (highest >= 0) {
        *counter = highest;
      } else {
        CloneCounters().Remove(name_);
      }
    }
  }
  DropWaitingActions();
  FreeActorVars(vars_);
  FreeActorVars(previousVars_);
  vars_ = nullptr;
  previousVars_ = nullptr;
  delete cursor_;
  cursor_ = nullptr;
}

void Actor::ReparentChildNodes() {
  SceneNode* node = GetNode();
  if (node == nullptr || !NodeInTree(node)) {
    return;
  }
  // Other actors' nodes stay with their actors, whatever their state: they
  // move under the axis before this node's subtree is deleted.
  GrowArray<ActorRef> owners;
  // Owners are collected first and moved afterwards, because moving a node out changes the child
  // list being walked.
  ChildListIterator children = node->GetChildIterator();
  for (children.Begin(); !children.Done(); children.Next()) {
    SceneNode* child = children.Current();
    Actor* owner = child->GetOwner();
    if (!child->IsPartNode() && owner != nullptr && owner != this) {
      owners.PushBack(RefTo(owner));
    }
  }
  Game* game = TheGame();
  for (uint32_t i = 0; i < owners.Count(); ++i) {
    // An owner is moved only if a live actor still has its serial and is the same object, so a
    // reference that went stale during earlier moves is passed over.
    if (Actor* owner = game->FindLiveActor(owners.At(i)->serial);
        owner != nullptr && owner == owners.At(i)->actor) {
      owner->ReParentToAxis();
    }
  }
}

void Actor::DeleteNodeAndResources() {
  SceneTree* tree = Tree();
  ResourceStore* store = Store();
  // Does nothing for a null node, for one that is not in the tree, or when there is no tree.
  auto deleteNode = [tree](SceneNode* node) {
    if (tree != nullptr && NodeInTree(node)) {
      tree->DeleteNode(node);
    }
  };
  switch (kind_) {
    case kSpriteActor:
      if (spriteResource_ != nullptr && spriteResource_->DecrementUseCount() == 0) {
        // Removing from the store deletes the resource.
        if (store == nullptr || !store->RemoveChecked(spriteResource_)) {
          if (store == nullptr) {
            delete spriteResource_;
          }
        }
      }
      spriteResource_ = nullptr;
      deleteNode(spriteNode_);
      spriteNode_ = nullptr;
      break;
    case kCanvasActor:
      // The canvas node was built on the resource, so it goes before the resource can be deleted.
      deleteNode(canvasNode_);
      canvasNode_ = nullptr;
      if (canvasResource_ != nullptr && canvasResource_->DecrementUseCount() == 0) {
        if (store != nullptr) {
          store->RemoveChecked(canvasResource_);
        } else {
          delete canvasResource_;
        }
      }
      canvasResource_ = nullptr;
      break;
    default:
      deleteNode(areaNode_);
      areaNode_ = nullptr;
      break;
  }
}

// ---------------------------------------------------------------------------
// Registry, clone and activation

SceneNode* Actor::GetNode() const {
  switch (kind_) {
    case kSpriteActor: return spriteNode_;
    case kCanvasActor: return canvasNode_;
    default: return areaNode_;
  }
}

Actor* Actor::Clone(bool editorCopy) {
  Game* game = TheGame();
  // With an embedded game nothing is copied: the template itself is activated, made visible and
  // returned, so the result may be this very actor.
  if (game->HasEmbeddedGame()) {
    Activate();
    if (SceneNode* node = GetNode()) {
      node->SetVisible(1, kAllWindows);
    }
    isTemplate_ = 0;
    return this;
  }
  const int32_t width = GetWidth();
  const int32_t height = GetHeight();
  Actor* copy = nullptr;
  if (editorCopy) {
    // An editor copy of a region becomes a sprite actor; other kinds are kept.
    const int32_t kind =
        kind_ == kBorderRegionActor || kind_ == kWholeRegionActor ? kSpriteActor : kind_;
    copy = NewRecordActor(name_, parent_, isView_ != 0, kind, width, height);
    if (copy != nullptr && eventTable_ != nullptr) {
      copy->AttachEventTable(eventTable_);
    }
  } else {
    Actor* parent = nullptr;
    const String parentName = ParentLookupName(this, game);
    // A parent whose own copy waits for this one, through names that come
    // back to it, would never be made: the copy then hangs under the axis.
    if (parentName.Length() != 0 && !IsBeingCopied(game->TemplateToCopy(parentName))) {
      const uint32_t serial = serial_;
      // The mark stands while the ancestors and the parent are fetched, as these calls may come
      // back to Clone. It must be removed right after, or later copies would wrongly take this
      // template as still under way.
      CopiesBeingMade().Insert(serial, 1);
      CopyAncestorsAtRest(parentName, game);
      parent = game->GetActor(parentName, true, false, true);
      CopiesBeingMade().Remove(serial);
      // A marker is no real actor to hang under; null makes the constructor choose the axis.
      if (parent == EventActorMarker() || parent == CollideActorMarker()) {
        parent = nullptr;
      }
    }
    copy = new Actor(name_, parent, kind_, width, height, false, eventTable_);
    copy->Activate();
  }
  if (copy == nullptr) {
    return nullptr;
  }
  if (copy->kind_ == kSpriteActor) {
    copy->AddAnimation(String("icon"), String(), 0, 0, 0, 0, 0);
  }
  // Only the text, the font name and the two font values come from the original; the other
  // arguments are fixed.
  if (textDisplay_ != nullptr) {
    copy->SetTextDisplay(copy->CreateTextDisplay(
        textDisplay_->GetText(), 0, 0, 1, 255, 255, 255, textDisplay_->GetFontName(),
        textDisplay_->GetFontValue1(), textDisplay_->GetFontValue2()));
  }
  if (AnimationCount() != 0) {
    copy->ChangeAnimation(animationName_, false);
  }
  int32_t x = 0;
  int32_t y = 0;
  if (SceneNode* node = GetNode()) {
    x = node->GetX(0);
    y = node->GetY(0);
  }
  // Shifts an editor copy so that it does not hide the original: one at (50, 80) gets its copy at
  // (60, 90). A run-time copy keeps the exact position.
  if (editorCopy) {
    x += 10;
    y += 10;
  }
  copy->SetPosition(x, y, false);
  copy->SetPathOrigin(x, y);
  copy->xPath_ = xPath_;
  copy->yPath_ = yPath_;
  // Both must be areas, so this concerns run-time copies only: an editor copy of a region is a
  // sprite actor and has no area node.
  if ((kind_ == kBorderRegionActor || kind_ == kWholeRegionActor) && areaNode_ != nullptr &&
      copy->areaNode_ != nullptr) {
    copy->areaNode_->Resize(areaNode_->GetWidth(), areaNode_->GetHeight());
  }
  if (SceneNode* node = GetNode(); node != nullptr && copy->GetNode() != nullptr) {
    copy->GetNode()->SetDepth(node->GetDepth() + (editorCopy ? ActorDepthCounter() : 0));
  }
  copy->SetTransparency(GetTransparency());
  if (tileSet_ != nullptr) {
    copy->SetTileSet(tileSet_->CopyFor(copy));
  }
  if (GetTiling() != 0) {
    copy->SetTiling(GetTiling());
  }
  // A run-time copy takes over the template's clone index and the number of activation senders it
  // waits for. An editor copy keeps the index its constructor gave it.
  if (!editorCopy) {
    copy->SetCloneIndex(cloneIndex_);
    copy->activationSenderCount_ = activationSenderCount_;
  }
  // Raised last, so that the create actions see the copy with its final state.
  if (copy->createEventPending_ != 0 && copy->eventTable_ != nullptr) {
    copy->eventTable_->OnCreateActor(copy);
  }
  return copy;
}

void Actor::Activate() {
  active_ = 1;
  if (ScriptSideEntries().bindActorVariables != nullptr) {
    ScriptSideEntries().bindActorVariables(this);
  }
  if (QualifiesForCollision()) {
    TheGame()->AddToCollisionSet(this);
  }
}

// All four conditions must hold: a table, collision records in it, collision switched on, and the
// collision event enabled. Everything here that adds to the collision set asks this first.
bool Actor::QualifiesForCollision() const {
  return eventTable_ != nullptr && eventTable_->HasCollisionRecords() && collisionEnabled_ != 0 &&
         (enabledEvents_ & kEventCollision) != 0;
}

bool Actor::HasKeyDownActions() const {
  return eventTable_ != nullptr && eventTable_->HasKeyDownRecords();
}

// Switching on adds the actor only if it qualifies in full. Switching off files a removal request
// with the game instead of changing the set here.
void Actor::SetCollisionState(bool on) {
  collisionEnabled_ = on ? 1 : 0;
  if (on) {
    if (QualifiesForCollision()) {
      TheGame()->AddToCollisionSet(this);
    }
  } else {
    TheGame()->RequestCollisionRemoval(this);
  }
}

void Actor::SetEventsEnabled(uint32_t mask, bool on) {
  if (on) {
    enabledEvents_ |= mask;
  } else {
    enabledEvents_ &= ~mask;
  }
  // The mask may carry several bits; the collision set is touched only when the collision bit is
  // among them.
  if ((mask & kEventCollision) != 0) {
    if (on) {
      if (QualifiesForCollision()) {
        TheGame()->AddToCollisionSet(this);
      }
    } else {
      TheGame()->RequestCollisionRemoval(this);
    }
  }
}

// The reference taken here is given back by the destructor, which is what lets a template and its
// copies share one table.
void Actor::AttachEventTable(EventTable* table) {
  eventTable_ = table;
  if (table != nullptr) {
    table->AddReference();
  }
}

void Actor::RequestDeferred(Actor* target, int32_t a, int32_t b) {
  if (target != nullptr) {
    TheGame()->QueueRequest(this, target, a, b);
  }
}

// Views and regions never join a region, and nothing does outside game mode. The constructor takes
// a true result as leave to mark the create event.
bool Actor::JoinCurrentRegion() {
  if (!TheGame()->IsGameMode() || isView_ != 0 || isRegion_ != 0) {
    return false;
  }
  return JoinRegion(this);
}

// Gathers senders until their number equals the expected count, then empties the table for the
// next round. With a count of 2, the first of two different senders gives false and the second
// true. A count of 0 is never met, as the insertion comes first.
bool Actor::CountActivationSender(const String& sender) {
  activationSenders_.Insert(sender, 1);
  if (activationSenders_.Count() == activationSenderCount_) {
    activationSenders_.Clear();
    return true;
  }
  return false;
}

// The shared size is set first and varsSize_ last, because both reallocations need the old size
// next to the new one.
void Actor::ResizeVarBlocks(size_t size) {
  SetActorVarsSize(size);
  vars_ = ReallocateActorVars(vars_, varsSize_, ActorVarsSize());
  previousVars_ = ReallocateActorVars(previousVars_, varsSize_, ActorVarsSize());
  varsSize_ = ActorVarsSize();
}

// ---------------------------------------------------------------------------
// Timers

SDL_TimerID Actor::StartTimer(int32_t interval, int32_t count, int32_t type, int32_t minimum) {
  const ActorTimer* timer = StartActorTimer(this, interval, count, type, minimum);
  return timer != nullptr ? timer->sdlTimer : nullptr;
}

bool Actor::HasTimer(const ActorTimer* timer) const {
  return timers_.Find(const_cast<ActorTimer*>(timer)) != nullptr;
}

// A timer that is not among this actor's own is ignored.
void Actor::StopTimer(ActorTimer* timer) {
  if (HasTimer(timer)) {
    RemoveActorTimer(timer);
  }
}

// ---------------------------------------------------------------------------
// The twenty event operations

bool Actor::HitTest(int32_t, int32_t) { return false; }

void Actor::OnCollision(Actor* other) {
  if ((enabledEvents_ & kEventCollision) != 0 && eventTable_ != nullptr) {
    eventTable_->OnCollision(this, other);
  }
}

void Actor::OnCollisionFinish(Actor* other) {
  if ((enabledEvents_ & kEventCollisionFinish) != 0 && eventTable_ != nullptr) {
    eventTable_->OnCollisionFinish(this, other);
  }
}

int Actor::OnActivationEvent(Actor* sender) {
  if ((enabledEvents_ & kEventActivation) != 0 && eventTable_ != nullptr) {
    eventTable_->OnActivationEvent(this, sender);
  }
  return 0;
}

// The table receives the timer's serial, not its pointer.
int Actor::OnTimer(ActorTimer* timer) {
  if ((enabledEvents_ & kEventTimer) == 0 || eventTable_ == nullptr || timer == nullptr) {
    return 0;
  }
  return eventTable_->OnTimer(this, timer->serial);
}

void Actor::OnKeyDown(int32_t key, int32_t repeat) {
  if ((enabledEvents_ & kEventKeyDown) != 0 && eventTable_ != nullptr) {
    eventTable_->OnKeyDown(this, key, repeat);
  }
}

void Actor::OnKeyUp(int32_t key) {
  if ((enabledEvents_ & kEventKeyUp) != 0 && eventTable_ != nullptr) {
    eventTable_->OnKeyUp(this, key);
  }
}

int Actor::OnMouseButtonDown(int32_t x, int32_t y, int32_t button) {
  Game* game = TheGame();
  if (game->IsGameMode()) {
    if ((enabledEvents_ & kEventMouseButtonDown) == 0 || eventTable_ == nullptr) {
      return 0;
    }
    return eventTable_->OnMouseButtonDown(this, x, y, button);
  }
  // Editing: the corner handles of canvases and regions resize them.
  if (kind_ != kCanvasActor && kind_ != kBorderRegionActor && kind_ != kWholeRegionActor) {
    return 0;
  }
  SceneNode* node = GetNode();
  if (node == nullptr) {
    return 1;
  }
  FixedPoint local;
  // The handles are tested in the node's own coordinates, so the actor's place on the screen does
  // not matter.
  node->ScreenToLocal(x, y, local, 0);
  const int32_t px = local.x.ToInt();
  const int32_t py = local.y.ToInt();
  const double zoom = game->GetAxis() != nullptr ? game->GetAxis()->Zoom() : 1.0;
  // Handles scale with the zoom: 15 at zoom 1, 30 at zoom 2. Without an axis the zoom counts as 1.
  const int32_t h = SaturatingToInt(zoom * kHandleSize);
  const int32_t w = GetWidth();
  const int32_t hgt = GetHeight();
  const bool top = py <= h;
  const bool bottom = py >= hgt - h;
  const bool left = px <= h;
  const bool right = px >= w - h;
  // A corner needs one vertical and one horizontal edge at once. On a 200 by 200 region at zoom 1,
  // (10, 190) is at the left (10 <= 15) and the bottom (190 >= 185), so resizing starts and 0 is
  // returned; (100, 5) touches only the top and gives 1.
  if ((top || bottom) && (left || right)) {
    game->SetResizeTarget(this);
    return 0;
  }
  return 1;
}

void Actor::OnMouseButtonUp(int32_t x, int32_t y, int32_t button) {
  // Letting go of a button ends a resize whatever the event bits say, and before the table's
  // handler runs.
  TheGame()->SetResizeTarget(nullptr);
  if ((enabledEvents_ & kEventMouseButtonUp) != 0 && eventTable_ != nullptr) {
    eventTable_->OnMouseButtonUp(this, x, y, button);
  }
}

// The table's handlers of these do nothing.
void Actor::OnDeferredRequest(Actor*, int32_t, int32_t) {}

void Actor::OnDrawActor() {
  if ((enabledEvents_ & kEventDrawActor) != 0 && eventTable_ != nullptr) {
    eventTable_->OnDrawActor(this);
  }
}

void Actor::OnAnimationFinish() {
  if ((enabledEvents_ & kEventAnimationFinish) != 0 && eventTable_ != nullptr) {
    eventTable_->OnAnimationFinish(this);
  }
}

void Actor::OnPathFinish() {
  if ((enabledEvents_ & kEventPathFinish) != 0 && eventTable_ != nullptr) {
    eventTable_->OnPathFinish(this);
  }
}

void Actor::OnMouseEnter(int32_t, int32_t) {}
void Actor::OnMouseLeave(int32_t, int32_t) {}
void Actor::OnMouseMove(int32_t, int32_t) {}

int Actor::EditorHook(int value) { return value; }

// Regions offer their cursor only while editing. For other kinds a first value of 0 means that no
// cursor was set, and null is returned.
const CursorSpec* Actor::GetCursor() {
  if (kind_ == kBorderRegionActor || kind_ == kWholeRegionActor) {
    return TheGame()->IsGameMode() ? nullptr : cursor_;
  }
  return cursor_->values[0] == 0 ? nullptr : cursor_;
}

const char* Actor::GetTooltip() { return nullptr; }
