/*
 * Keeps a module-wide list of sender and receiver pairs, a table of the names they join, and a
 * screen-covering actor whose visibility says whether those names are to be shown. Registering a
 * link files it in the list and its two names in the table; clearing empties both, so the two stay
 * in step. The canvas object holds no links itself, and links can be filed before it exists or
 * after it is gone. Outside game mode it offers its own cursor, in game mode none.
 */
#include "engine/activation_canvas.h"

#include "engine/action_records.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/registries.h"
#include "sprite/nodes.h"

namespace {

constexpr int32_t kCanvasSize = 1000;
constexpr int32_t kCanvasDepth = 60500;
constexpr int16_t kEditCursorValues[4] = {1, 1, 7, 0};

ActivationCanvas* theCanvas = nullptr;

LinkedList<ActivationLink>& Links() {
  static LinkedList<ActivationLink> links;
  return links;
}

// Used as a set: the value filed is 1 for every name and only presence is looked up.
HashTable<String, char>& LinkedNames() {
  static HashTable<String, char> names(64, 60);
  return names;
}

// A missing game counts as editing, not as game mode.
bool InGameMode() {
  Game* game = Game::Existing();
  return game != nullptr && game->IsGameMode();
}

}  // namespace

ActivationCanvas::ActivationCanvas(int32_t screenWidth, int32_t screenHeight)
    : Actor(String("vyrActivationEventsCanvas"), nullptr, kAreaActor, kCanvasSize, kCanvasSize,
            false, nullptr) {
  theCanvas = this;
  editCursor_ = new CursorSpec();
  editCursor_->spriteName = String("quorcursorMao.bmp");
  for (int i = 0; i < 4; ++i) {
    editCursor_->values[i] = kEditCursorValues[i];
  }
  if (AreaNode* area = GetAreaNode()) {
    // Placed by half the screen size: a screen of 640 by 480 gives (320, 240).
    area->SetPositionAndSize(screenWidth / 2, screenHeight / 2, kCanvasSize, kCanvasSize);
    area->SetDepth(kCanvasDepth);
    area->SetFullScreen(true);
    area->SetScreenSize(screenWidth, screenHeight);
    // Its hits are its own to decide.
    area->SetOwnerTest(true);
    area->SetHitTestable(1);
    area->SetWholeArea(false);
  }
  SetTransparency(0.0);
}

ActivationCanvas::~ActivationCanvas() {
  // A later canvas may have taken the pointer over, so only the canvas it still names clears it.
  if (theCanvas == this) {
    theCanvas = nullptr;
  }
  delete editCursor_;
}

bool ActivationCanvas::HitTest(int32_t, int32_t) {
  if (!InGameMode()) {
    // No link can be found under a point, so none is hovered.
    hovered_ = nullptr;
  }
  return false;
}

int ActivationCanvas::OnMouseButtonDown(int32_t, int32_t, int32_t) { return 0; }

int ActivationCanvas::EditorHook(int value) { return InGameMode() ? 1 : value; }

const CursorSpec* ActivationCanvas::GetCursor() { return InGameMode() ? nullptr : editCursor_; }

const char* ActivationCanvas::GetTooltip() {
  if (hovered_ == nullptr) {
    return nullptr;
  }
  // The text is held in a member so that the returned pointer outlives this call; the next call
  // replaces it.
  tooltip_ = String("Send Activation Event: \nFrom: ")
                 .Concat(hovered_->sender.Text())
                 .Concat("\n  To: ")
                 .Concat(hovered_->receiver.Text())
                 .Concat("\n  On: ")
                 .Concat(hovered_->eventDescription.Text());
  return tooltip_.Text();
}

ActivationCanvas* TheActivationCanvas() { return theCanvas; }

void RegisterActivationLink(const ActionRecord& record, bool quiet) {
  ActivationLink link;
  // The sender's name is what the record returns as its WaitAnimation text.
  link.sender = record.WaitAnimation();
  link.receiver = record.Target();
  link.eventDescription = EventDescription(record, false);
  Links().PushBack(link);
  LinkedNames().Insert(link.sender, 1);
  LinkedNames().Insert(link.receiver, 1);
  Game* game = Game::Existing();
  if (quiet || game == nullptr || game->IsGameMode()) {
    return;
  }
  Actor* receiver = game->GetActor(link.receiver, false, true, true);
  // The two markers stand for whichever actor an event concerns, not for a real one, so they count
  // no sender. The count raised here is the number that Actor::CountActivationSender waits for.
  if (receiver != nullptr && receiver != EventActorMarker() && receiver != CollideActorMarker()) {
    receiver->SetActivationSenderCount(receiver->GetActivationSenderCount() + 1);
  }
}

void ClearActivationLinks() {
  Links().Clear();
  LinkedNames().Clear();
}

bool IsLinkedNameShown(const String& name) {
  if (theCanvas == nullptr || theCanvas->GetNode() == nullptr ||
      !theCanvas->GetNode()->IsVisibleInTree(0)) {
    return false;
  }
  return LinkedNames().Find(name) != nullptr;
}

uint32_t ActivationLinkCount() { return Links().Count(); }

// Walks from the head, so the cost grows with the index. An index past the end gives null; the
// pointer refers to the list's own item and is good only until the links are cleared.
const ActivationLink* ActivationLinkAt(uint32_t index) {
  uint32_t i = 0;
  for (LinkedList<ActivationLink>::Node* node = Links().Head(); node != nullptr;
       node = node->next, ++i) {
    if (i == index) {
      return &node->item;
    }
  }
  return nullptr;
}
