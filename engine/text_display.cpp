/*
 * Builds, fills and takes down the text box of an actor. The constructor finds the font, measures
 * the text, fills the box through SetText, hands it to the scene tree and counts one use of the
 * font; the destructor undoes this. Without a font box_ stays null, which the other methods check
 * for.
 */
#include "engine/text_display.h"

#include <algorithm>

#include "engine/actor.h"
#include "engine/game.h"
#include "sprite/nodes.h"
#include "sprite/sprite_engine.h"

namespace {

int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t FontLineHeight(const FontResource* font) {
  // The font answers 0 when its first animation or that animation's first
  // frame is missing.
  return font != nullptr ? font->GetLineHeight() : 0;
}

TextDisplay::TextDisplay(const String& text, int32_t x, int32_t y, int32_t alignment, Actor* owner,
                         int32_t red, int32_t green, int32_t blue, const String& fontName,
                         int32_t fontValue1, int32_t fontValue2)
    : fontName_(fontName), text_(text), fontValue1_(fontValue1), fontValue2_(fontValue2) {
  Game* game = Game::Instance();
  font_ = game->FindFont(fontName);
  if (font_ == nullptr) {
    // Leaves before the use count is raised, and font_ is null, so the destructor releases
    // nothing.
    return;
  }
  const int32_t width = font_->TextWidth(text.Text());
  // Starts at 1 because line breaks separate lines: "a\nb" has one break and two lines.
  int64_t lines = 1;
  for (int32_t i = 0; i < text.Length(); ++i) {
    if (text.CharAt(i) == '\n') {
      ++lines;
    }
  }
  const int32_t lineHeight = FontLineHeight(font_);
  const int32_t boxAlignment = alignment == 1 || alignment == 2 ? alignment : 0;
  box_ =
      new TextBoxNode(font_, width, Clamp32(int64_t{lineHeight} * lines), 0, boxAlignment, owner);
  SetText(text);

  ColorTransform colors;
  colors.Set(red, 0, green, 0, blue, 0, 255);
  box_->SetColorTransform(colors, kAllWindows);

  // A text 40 wide in an owner 100 wide starts at 30; without an owner the width is 0 and x
  // becomes -20.
  if (x == -2) {
    x = Clamp32((int64_t{owner != nullptr ? owner->GetWidth() : 0} - width) / 2);
  }
  if (y == -2) {
    y = Clamp32((int64_t{owner != nullptr ? owner->GetHeight() : 0} - lineHeight) / 2);
  }
  box_->SetPosition(x, y, kAllWindows);
  if (SpriteEngine* engine = GetSpriteEngine()) {
    box_->SetId(NextNodeId());
    SceneNode* parent = owner != nullptr ? owner->GetNode() : nullptr;
    engine->GetSceneTree()->AddNode(parent, box_);
    added_ = true;
  }
  font_->IncrementUseCount();
}

TextDisplay::~TextDisplay() {
  // The glyph nodes of the box show the font, so the box goes first.
  if (box_ != nullptr) {
    // A box that never entered the tree still belongs to this object.
    if (!added_) {
      delete box_;
    } else if (NodeInTree(box_)) {
      GetSpriteEngine()->GetSceneTree()->DeleteNode(box_);
    }
    box_ = nullptr;
  }
  // The last user of the font takes it out of the store.
  if (font_ != nullptr && font_->DecrementUseCount() == 0) {
    SpriteEngine* engine = GetSpriteEngine();
    if (engine != nullptr && engine->GetResourceStore() != nullptr) {
      engine->GetResourceStore()->RemoveChecked(font_);
    }
  }
  font_ = nullptr;
}

void TextDisplay::SetText(const String& text) {
  if (box_ == nullptr) {
    return;
  }
  int32_t line = 0;
  int32_t start = 0;
  for (int32_t i = 0; i < text.Length(); ++i) {
    if (text.CharAt(i) == '\n') {
      box_->SetText(i > start ? text.Substring(start, i - start) : String(""), line);
      ++line;
      start = i + 1;
      if (line >= TextBoxNode::kMaxLines) {
        return;
      }
    }
  }
  // A count of 0 would take the rest of the text, which is what is wanted;
  // an empty rest leaves the line as it was.
  if (start < text.Length()) {
    box_->SetText(text.Substring(start), line);
  }
}

int32_t TextDisplay::GetWidth() const { return box_ != nullptr ? box_->GetWidth() : 0; }

int32_t TextDisplay::GetHeight() const { return box_ != nullptr ? box_->GetHeight() : 0; }
