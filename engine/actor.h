// Actors: the named objects of a game. Each owns one scene node (a sprite, a
// canvas or an invisible area), a current and a previous script-visible
// variable block, its timers, its animations and an optional text. Events
// reach an actor through twenty virtual operations, which hand them to the
// event table of the actor's name while the event's bit is enabled.
//
// The actor's identity is its serial (never reused), its name and its clone
// index, all kept by the engine; the name fields of the variable block are
// copies that scripts may overwrite without effect on the registries.
#pragma once

#include <SDL_timer.h>

#include <cstdint>

#include "engine/actor_vars.h"
#include "sprite/geometry.h"
#include "utils/containers.h"
#include "utils/string.h"

struct SDL_RWops;
class ActionRecord;
class ActivationRegion;
class ActorTimer;
class AnimationSequence;
class AreaNode;
class CanvasNode;
struct CanvasPen;
class CanvasResource;
class EventTable;
class Path;
class SceneNode;
class SpriteNode;
class SpriteResource;
class TextDisplay;
class TileSet;
struct ActorSequenceSet;

// The cursor an actor shows at the stylus (declared with the game).
struct CursorSpec;

// Bits of an actor's enabled-events mask, one per event operation.
enum ActorEventBit : uint32_t {
  kEventMouseButtonDown = 0x1,
  kEventMouseButtonUp = 0x2,
  kEventMouseMove = 0x4,
  kEventDrawActor = 0x8,
  kEventAnimationFinish = 0x10,
  kEventPathFinish = 0x20,
  kEventMouseEnter = 0x40,
  kEventMouseLeave = 0x80,
  kEventKeyDown = 0x100,
  kEventKeyUp = 0x200,
  kEventTimer = 0x400,
  kEventDeferredRequest = 0x800,
  kEventCollision = 0x1000,
  kEventCreate = 0x2000,
  kEventDestroy = 0x4000,
  kEventOutOfVision = 0x8000,
  kEventActivation = 0x10000,
  kEventCollisionFinish = 0x20000,
};

// Actor kinds, fixed at construction.
enum ActorKind : int32_t {
  kSpriteActor = 0,
  kCanvasActor = 1,
  kAreaActor = 2,
  kViewActor = 3,
  // Region areas: hit near the border only, or anywhere inside.
  kBorderRegionActor = 4,
  kWholeRegionActor = 5,
};

// Path directions and animation states, as scripts name them.
inline constexpr int32_t kForward = 4;
inline constexpr int32_t kBackward = 5;
inline constexpr int32_t kStopped = 6;

// Follow-the-mouse modes.
enum FollowMode : int32_t {
  kFollowBoth = 0,
  kFollowX = 1,
  kFollowY = 2,
  kFollowNone = 3,
};

// The serial the next actor gets. Serials start at 1 and are never reused,
// so 0 always means "no actor".
uint32_t NextActorSerial();

// A record waiting for an animation frame, with the tick of the dispatch
// that queued it: the record itself is shared by every actor of the name and
// is dispatched again meanwhile.
struct WaitingAction {
  ActionRecord* record = nullptr;
  uint32_t tick = 0;
  // Tells this queuing apart from others of the same record.
  uint32_t id = 0;
};

class Actor {
public:
  // A null parent becomes the game's axis unless editorOnly is set; before
  // the axis exists the node goes under the scene root. The actor is
  // registered at once; a non-null table is attached.
  Actor(const String& name, Actor* parent, int32_t kind, int32_t width, int32_t height,
        bool editorOnly, EventTable* table);
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  // ---- The twenty event operations, in slot order ----------------------

  // Asked by area nodes that let their owner decide; the base is never hit.
  virtual bool HitTest(int32_t x, int32_t y);
  virtual void OnCollision(Actor* other);
  virtual void OnCollisionFinish(Actor* other);
  virtual int OnActivationEvent(Actor* sender);
  // 0: the timer is not kept.
  virtual int OnTimer(ActorTimer* timer);
  virtual void OnKeyDown(int32_t key, int32_t repeat);
  virtual void OnKeyUp(int32_t key);
  // Non-zero: the actor starts being dragged.
  virtual int OnMouseButtonDown(int32_t x, int32_t y, int32_t button);
  virtual void OnMouseButtonUp(int32_t x, int32_t y, int32_t button);
  virtual void OnDeferredRequest(Actor* sender, int32_t a, int32_t b);
  virtual void OnDrawActor();
  virtual void OnAnimationFinish();
  virtual void OnPathFinish();
  virtual void OnMouseEnter(int32_t x, int32_t y);
  virtual void OnMouseLeave(int32_t x, int32_t y);
  virtual void OnMouseMove(int32_t x, int32_t y);
  virtual int EditorHook(int value);
  // Null: no cursor of its own (the system cursor shows).
  virtual const CursorSpec* GetCursor();
  // Null: no tooltip.
  virtual const char* GetTooltip();
  virtual ~Actor();

  // ---- Identity and registry -------------------------------------------

  uint32_t Serial() const { return serial_; }
  // Where the registries filed the actor under its name and its clone name,
  // so that it leaves them without a search of lists that may be long.
  ListNode<Actor*>*& NameEntry() { return nameEntry_; }
  ListNode<Actor*>*& CloneNameEntry() { return cloneNameEntry_; }
  // The engine's own copies, which the registries use.
  const String& GetName() const { return name_; }
  int32_t GetCloneIndex() const { return cloneIndex_; }
  // The name, a dot and the clone index.
  const String& GetCloneName() const { return cloneName_; }
  // Sets the clone index and writes the clone fields of the block.
  void SetCloneIndex(int32_t index);

  // A copy of the actor (a run-time copy unless editorCopy), or null. In a
  // game appended to the program the actor itself is put in play instead.
  Actor* Clone(bool editorCopy);
  // Puts the actor in play.
  void Activate();
  void SetCollisionState(bool on);
  void SetEventsEnabled(uint32_t mask, bool on);
  // Stores the table and counts the reference.
  void AttachEventTable(EventTable* table);
  // Queues {this, target, a, b} for the next frame tick; null target: none.
  void RequestDeferred(Actor* target, int32_t a, int32_t b);
  // Joins the activation region being activated, in game mode.
  bool JoinCurrentRegion();
  // Counts a sender of an event addressed to all actors; true when the
  // count is complete (the count starts over then).
  bool CountActivationSender(const String& sender);
  // Sets the size of every block and reallocates this actor's two.
  void ResizeVarBlocks(size_t size);
  // Outside game mode the loader marks the actors it makes as templates.
  void SetTemplate(bool on) { isTemplate_ = on ? 1 : 0; }

  // ---- What the registries, the main loop and the actions read ---------

  Actor* GetParent() const { return parent_; }
  // The node of the kind; a sprite actor's is null until its first
  // animation is added.
  SceneNode* GetNode() const;
  EventTable* GetEventTable() const { return eventTable_; }
  Path* GetXPath() const { return xPath_; }
  Path* GetYPath() const { return yPath_; }
  int32_t GetKind() const { return kind_; }
  bool IsActive() const { return active_ != 0; }
  bool IsTemplate() const { return isTemplate_ != 0; }
  bool IsEditorOnly() const { return editorOnly_ != 0; }
  bool IsView() const { return isView_ != 0; }
  bool IsRegion() const { return isRegion_ != 0; }
  void SetRegion(bool on) { isRegion_ = on ? 1 : 0; }
  bool CreatesAtStart() const { return createAtStart_ != 0; }
  void SetCreateAtStart(bool on) { createAtStart_ = on ? 1 : 0; }
  bool IsCollisionEnabled() const { return collisionEnabled_ != 0; }
  bool IsAnimationForward() const { return animationForward_ != 0; }
  uint8_t GetXPathDirection() const { return xPathDirection_; }
  uint8_t GetYPathDirection() const { return yPathDirection_; }
  int32_t GetAnimationPlay() const { return animationPlay_; }
  void SetAnimationPlay(int32_t count) { animationPlay_ = count; }
  int32_t GetFollowMode() const { return followMode_; }
  void SetFollowMode(int32_t mode) { followMode_ = mode; }
  bool IsInView() const { return inView_ != 0; }
  bool IsCreateEventPending() const { return createEventPending_ != 0; }
  uint32_t EnabledEvents() const { return enabledEvents_; }
  uint32_t GetActivationSenderCount() const { return activationSenderCount_; }
  void SetActivationSenderCount(uint32_t count) { activationSenderCount_ = count; }
  int32_t GetPathOriginX() const { return pathOriginX_; }
  int32_t GetPathOriginY() const { return pathOriginY_; }
  const CursorSpec& GetCursorSpec() const { return *cursor_; }
  SpriteResource* GetSpriteResource() const { return spriteResource_; }
  SpriteNode* GetSpriteNode() const { return spriteNode_; }
  CanvasResource* GetCanvasResource() const { return canvasResource_; }
  CanvasNode* GetCanvasNode() const { return canvasNode_; }
  AreaNode* GetAreaNode() const { return areaNode_; }
  TextDisplay* GetTextDisplay() const { return textDisplay_; }
  TileSet* GetTileSet() const { return tileSet_; }
  void SetTileSet(TileSet* tileSet) { tileSet_ = tileSet; }
  ActorSequenceSet* GetSequences() const { return sequences_; }
  // The regions the actor belongs to, by region serial.
  HashTable<uint32_t, ActivationRegion*>& Regions() { return regions_; }
  CanvasPen* GetPen() const { return pen_; }
  // The current and previous variable blocks; null only when the script
  // region could not give them.
  stActorVars* Vars() const { return vars_; }
  stActorVars* PreviousVars() const { return previousVars_; }

  // Whether the event table has Key Down records.
  bool HasKeyDownActions() const;
  // Collision records in the event table, collision on and its event bit
  // enabled: the conditions for a place in the collision set.
  bool QualifiesForCollision() const;

  // ---- Timers (the timer records are the timer module's) ---------------

  // Starts a timer; the SDL timer id, or null when none could be started.
  SDL_TimerID StartTimer(int32_t interval, int32_t count, int32_t type, int32_t minimum);
  // Whether the record is one of the actor's live timers.
  bool HasTimer(const ActorTimer* timer) const;
  // Removes the timer's SDL timer and its event-table entry, takes it out of
  // the actor's timers and deletes the record.
  void StopTimer(ActorTimer* timer);
  HashTable<ActorTimer*, char>& Timers() { return timers_; }

  // ---- Loading ---------------------------------------------------------

  // One actor record at the stream's position; null when it cannot be read
  // (SDL's error text then says why) or the actor cannot be made.
  static Actor* Load(SDL_RWops* stream, bool reuseView, uint32_t version);
  // Fields 6 to 23 of a record into this actor. False with SDL's error text.
  bool LoadBody(SDL_RWops* stream, uint32_t version);
  // The record filed under the clone name in the game's actor index.
  static Actor* LoadByName(const String& name, bool allowLoaded);
  // What a record read while the game runs does: the actor comes into play
  // when it is created at start, else it rests hidden in every window.
  void StartAsRecorded();

  // ---- Per-frame update and the exchange with scripts ------------------

  void UpdateVarsBeforeScript();
  void ApplyVarsAfterScript();
  // The frame tick's steps for an actor in play, in the tick's order.
  void StepHorizontal(bool gameMode);
  void StepVertical(bool gameMode);
  void FollowMouse(int32_t x, int32_t y);
  void CheckVisibility();
  void StepMoveTo();
  void StepAnimation(bool gameMode, int32_t framesPerSecond);
  void RunWaitingActions();
  void MoveTo(double x, double y, double velocity);
  bool IsMovingTo() const { return movingTo_ != 0; }
  void QueueWaitingAction(ActionRecord* record);
  uint32_t WaitingActionCount() const { return waitingActions_.Count(); }

  // ---- Attributes: position and paths ----------------------------------

  void SetPosition(double x, double y, bool snap);
  void SetScreenPosition(int32_t sx, int32_t sy);
  void SetPathOrigin(int32_t x, int32_t y);
  void SetPath(const String& name, int32_t axis);
  // Only for the view.
  void SetViewSize(int32_t width, int32_t height, bool centre);
  // The view follows the screen size of the game's settings.
  void ResizeToScreen(int32_t width, int32_t height, bool viewFlag);
  void CentreInView();
  // Position, path positions and frame, as the previous ones.
  void SavePreviousPosition();
  void RestorePreviousPosition();
  // Where the actor stood when the last frame ended, and its path
  // positions then. Before its first frame has ended an actor has no
  // earlier place than where it is: scripts read that as xprevious and
  // yprevious, and going back leaves it there.
  struct PreviousPlace {
    double x, y, pathX, pathY;
  };
  PreviousPlace PreviousPosition() const;
  bool HasSavedPosition() const { return savedValid_ != 0; }
  double GetSavedX() const { return savedX_; }
  double GetSavedY() const { return savedY_; }
  int32_t GetSavedFrame() const { return savedFrame_; }

  // ---- Attributes: colour, transparency, frame -------------------------

  void SetRed(int32_t value);
  void SetGreen(int32_t value);
  void SetBlue(int32_t value);
  void SetTransparency(double t);
  double GetTransparency() const;
  void SetFrame(int32_t frame);

  // ---- Attributes: animations ------------------------------------------

  // Kind 0 only.
  bool AddAnimation(const String& name, const String& fileName, int16_t attribute1,
                    int16_t attribute2, int16_t attribute3, int16_t attribute4, uint16_t frameRate);
  void ChangeAnimation(const String& name, bool keepFrame);
  int32_t AnimationIndex(const String& name) const;
  String AnimationNameAt(int32_t index) const;
  bool HasAnimation(const String& name) const;
  int32_t AnimationCount() const;
  String GetAnimationName() const;
  AnimationSequence* GetCurrentSequence() const;
  AnimationSequence* FindSequence(const String& name) const;
  void ChangeAnimationDirection(int32_t state);

  // ---- Attributes: text ------------------------------------------------

  TextDisplay* CreateTextDisplay(const String& text, int32_t x, int32_t y, int32_t alignment,
                                 int32_t red, int32_t green, int32_t blue, const String& fontName,
                                 int32_t firstFontValue, int32_t secondFontValue);
  void SetTextDisplay(TextDisplay* display);
  void SetText(const String& text);
  String GetText() const;

  // ---- Attributes: parent, cursor, tiling, measures --------------------

  // 1: no new parent; 2: the tree refused the move; 3: moved.
  int ChangeParent(Actor* newParent);
  void ReParentToAxis();
  void SetCursor(const String& image, int16_t value1, int16_t value2, int16_t value3,
                 int16_t value4);
  void SetTiling(int32_t mode);
  int32_t GetTiling() const;
  int32_t GetWidth() const;
  int32_t GetHeight() const;
  Rect GetVisibleBounds() const;
  int32_t GetMass() const;

  // ---- The canvas pen (canvas actors only; others ignore these) ---------
  // Each makes the pen on first use, except the two backup operations.
  void SetPen(int32_t red, int32_t green, int32_t blue, double transparency, int32_t size);
  void MovePen(int32_t x, int32_t y);
  // A line from (x, y) to the pen, which then moves to (x, y).
  void LineTo(int32_t x, int32_t y);
  void PutPixel(int32_t x, int32_t y);
  void EraseCanvas(int32_t red, int32_t green, int32_t blue, double transparency);
  void SaveCanvas();
  void RestoreCanvas();

private:
  // Load, with the parent given by a caller that found or loaded it first
  // (null given: under the axis); without one it is looked up by name.
  static Actor* LoadRecord(SDL_RWops* stream, bool reuseView, uint32_t version, bool parentGiven,
                           Actor* givenParent);
  // One record of the index, its parent found or loaded already.
  static Actor* LoadIndexedRecord(const String& name, uint32_t offset, Actor* parent);

  // Parts of construction and destruction.
  void CreateNode(int32_t width, int32_t height);
  void DeleteNodeAndResources();
  void ReparentChildNodes();
  void WriteIdentityToBlock();
  // The text into the block's text field, when it fits with its NUL.
  void CopyTextToVars(const String& text);
  // The current block onto the previous one, this actor's block size.
  void CopyVarsToPrevious();
  // The block's head as the engine knows it, before a script.
  void RefreshScreenPosition();
  void ApplyColorToAllWindows(int channel, int32_t value);
  // One axis of the per-frame movement.
  void StepAxis(bool horizontal, bool gameMode);
  void DropWaitingActions();

  const uint32_t serial_;
  ListNode<Actor*>* nameEntry_ = nullptr;
  ListNode<Actor*>* cloneNameEntry_ = nullptr;
  String name_;
  String cloneName_;
  int32_t cloneIndex_ = 0;

  uint8_t xPathDirection_ = kForward;
  uint8_t yPathDirection_ = kForward;
  int32_t pathOriginX_ = 0;
  int32_t pathOriginY_ = 0;
  uint8_t collisionEnabled_ = 1;
  uint8_t animationForward_ = 1;
  uint8_t createAtStart_ = 1;
  CursorSpec* cursor_ = nullptr;
  Actor* parent_ = nullptr;
  EventTable* eventTable_ = nullptr;
  Path* xPath_ = nullptr;
  Path* yPath_ = nullptr;
  TileSet* tileSet_ = nullptr;
  uint8_t isTemplate_ = 0;
  uint8_t editorOnly_ = 0;
  uint8_t isRegion_ = 0;
  int32_t animationPlay_ = -1;
  uint8_t active_ = 0;
  int32_t followMode_ = kFollowNone;
  uint8_t isView_ = 0;
  double savedX_ = 0.0;
  double savedY_ = 0.0;
  double savedPathX_ = 0.0;
  double savedPathY_ = 0.0;
  int32_t savedFrame_ = 0;
  uint8_t xVelocityDerived_ = 0;
  uint8_t yVelocityDerived_ = 0;
  uint8_t savedValid_ = 0;
  HashTable<ActorTimer*, char> timers_;
  LinkedList<TextDisplay*> textDisplays_;
  int32_t kind_ = kAreaActor;
  SpriteResource* spriteResource_ = nullptr;
  SpriteNode* spriteNode_ = nullptr;
  CanvasResource* canvasResource_ = nullptr;
  CanvasNode* canvasNode_ = nullptr;
  AreaNode* areaNode_ = nullptr;
  TextDisplay* textDisplay_ = nullptr;
  uint32_t enabledEvents_ = 0xFFFFFFFFu;
  stActorVars* vars_ = nullptr;
  stActorVars* previousVars_ = nullptr;
  // The size of this actor's two blocks, which may lag the module's size
  // while every actor is resized in turn.
  size_t varsSize_ = 0;
  String animationName_;
  LinkedList<WaitingAction> waitingActions_;
  HashTable<uint32_t, LinkedList<ActionRecord*>> waitingByTick_;
  uint32_t lastQueuedTick_ = 0;
  uint32_t nextWaitingId_ = 1;
  ActionRecord* lastQueuedAction_ = nullptr;
  double restAngle_ = 0.0;
  uint8_t createEventPending_ = 0;
  uint8_t inView_ = 0;
  // An actor stands in few regions, and its set is walked only to take it
  // out of each of them, so the set starts at the smallest table size.
  HashTable<uint32_t, ActivationRegion*> regions_{1};
  uint8_t movingTo_ = 0;
  double moveTargetX_ = 0.0;
  double moveTargetY_ = 0.0;
  ActorSequenceSet* sequences_ = nullptr;
  uint32_t activationSenderCount_ = 0;
  HashTable<String, char> activationSenders_;
  CanvasPen* pen_ = nullptr;
};

// Module-wide state of actors (the resize target and the creation depth
// counter are the game's: Game::ResizeTarget, ActorDepthCounter).
// The clone counters outside game mode: actor name to the highest index.
HashTable<String, int32_t>& CloneCounters();
// Set by the loader while it makes an actor of a file newer than version 6,
// so that construction hands out no clone index.
bool& ActorLoadingFlag();

// A new actor for a record of the game data, or for an editor copy: an
// icon-and-text template of the name, under the parent (null: the axis), of
// kind 3 when it is the view.
Actor* NewRecordActor(const String& name, Actor* parent, bool isView, int32_t kind, int32_t width,
                      int32_t height);

// The scene nodes of actors carry ids of their own, by which the tree tells
// whether a node is still in it.
int32_t NextNodeId();
bool NodeInTree(const SceneNode* node);
// Gives the node an id and adds it under the parent actor's node (the scene
// root without one).
void AddActorNode(SceneNode* node, Actor* parent);

// Converts a script double to a 32-bit integer: truncation toward zero,
// NaN gives 0, values beyond the range give its ends.
int32_t SaturatingToInt(double value);
