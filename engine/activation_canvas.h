// The activation-events canvas: a full-screen area above the world that
// keeps the activation links of the game being edited (which actor sends an
// activation event to which) and the names they join. The axis owns the
// one canvas; the links are module-wide.
#pragma once

#include <cstdint>

#include "engine/actor.h"
#include "utils/containers.h"
#include "utils/string.h"

class ActionRecord;

// A sender and a receiver joined by an Activation Event record, with the
// record's event as a text (the record itself belongs to its table, which
// may go before the links do).
struct ActivationLink {
  String sender;
  String receiver;
  String eventDescription;
};

class ActivationCanvas : public Actor {
public:
  // Covers a screen of that size; becomes the module's canvas.
  ActivationCanvas(int32_t screenWidth, int32_t screenHeight);
  ~ActivationCanvas() override;

  // Never hit: the links have no places on the screen to be found at.
  bool HitTest(int32_t x, int32_t y) override;
  int OnMouseButtonDown(int32_t x, int32_t y, int32_t button) override;
  int EditorHook(int value) override;
  const CursorSpec* GetCursor() override;
  const char* GetTooltip() override;

private:
  const ActivationLink* hovered_ = nullptr;
  CursorSpec* editCursor_ = nullptr;
  String tooltip_;
};

// The canvas the axis made, or null.
ActivationCanvas* TheActivationCanvas();

// Files the link of an Activation Event record. Unless quiet or in game
// mode the receiver counts one more expected sender.
void RegisterActivationLink(const ActionRecord& record, bool quiet);
void ClearActivationLinks();
// Whether the canvas shows and the name is one end of a link.
bool IsLinkedNameShown(const String& name);
uint32_t ActivationLinkCount();
const ActivationLink* ActivationLinkAt(uint32_t index);
