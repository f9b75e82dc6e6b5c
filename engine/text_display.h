// The text an actor shows: a font, a text box node sized to the text when
// the display is made, a colour, and a place inside the actor.
#pragma once

#include <cstdint>

#include "utils/string.h"

class Actor;
class FontResource;
class TextBoxNode;

class TextDisplay {
public:
  // x or y of -2 centres the box in the owner (y by one line). A font the
  // store does not know gives a display that shows nothing but keeps its
  // font name, values and text.
  TextDisplay(const String& text, int32_t x, int32_t y, int32_t alignment, Actor* owner,
              int32_t red, int32_t green, int32_t blue, const String& fontName, int32_t fontValue1,
              int32_t fontValue2);
  TextDisplay(const TextDisplay&) = delete;
  TextDisplay& operator=(const TextDisplay&) = delete;
  // The box goes first: its glyph nodes draw the font.
  virtual ~TextDisplay();

  // Shows the text line by line; lines beyond its last keep what they show.
  void SetText(const String& text);
  // The box's size; 0 without a font.
  int32_t GetWidth() const;
  int32_t GetHeight() const;

  FontResource* GetFont() const { return font_; }
  TextBoxNode* GetBox() const { return box_; }
  const String& GetFontName() const { return fontName_; }
  // The text the display was made with.
  const String& GetText() const { return text_; }
  int32_t GetFontValue1() const { return fontValue1_; }
  int32_t GetFontValue2() const { return fontValue2_; }

private:
  FontResource* font_ = nullptr;
  TextBoxNode* box_ = nullptr;
  // Whether the box went into the scene tree, which then owns it.
  bool added_ = false;
  String fontName_;
  String text_;
  int32_t fontValue1_ = 0;
  int32_t fontValue2_ = 0;
};

// The height of frame 0 of the font's first animation (its step y); 0 when
// the font has no such frame.
int32_t FontLineHeight(const FontResource* font);
