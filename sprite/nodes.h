// The four kinds of scene node: a sprite node shows a frame of an animation
// (optionally tiled), an area node is an invisible rectangle for hit tests
// and collisions, a canvas node shows a canvas, and a text box lays out
// lines of text as one sprite node per glyph.
#pragma once

#include <cstdint>

#include "sprite/canvas_resource.h"
#include "sprite/font.h"
#include "sprite/scene.h"
#include "sprite/sprite_resource.h"

class SpriteEngine;

// Tiling modes of a sprite node.
enum SpriteTileMode : int32_t {
  kTileNone = 0,
  kTileHorizontal = 1,
  kTileVertical = 2,
  kTileBoth = 3,
};

class SpriteNode : public VisualNode {
public:
  // The resource's first animation at frame 0, not tiled. Without an
  // animation the node draws nothing, hits nothing and never steps.
  SpriteNode(SpriteResource* resource, Actor* owner);

  SpriteNode* AsSpriteNode() override { return this; }
  bool HitTestSeen(int32_t x, int32_t y, uint32_t flags, SceneNodeList* hits, int window,
                   bool visibleInTree) override;
  // On the same resource, showing the same animation and frame; position,
  // tiling and colours are not copied.
  SceneNode* Clone() const override;
  void ComputeBounds(int window) override;
  void Draw(PixelWriter& writer, const Rect& clip, int window) override;
  void ImageBounds(Rect& out, int window) const override;
  SpriteResource* GetResource() const override { return resource_; }

  // Clamped to the animation's frames (frame 0 when it has none).
  void SetFrame(int32_t index);
  // Unknown animations leave the node as it is.
  void SetAnimationByName(const String& name);
  void SetAnimationById(int32_t id);
  void SetTileMode(int32_t mode);
  int32_t GetTileMode() const { return tileMode_; }
  SpriteAnimation* GetAnimation() const { return animation_; }
  int32_t GetFrameIndex() const { return frame_; }

  // Advances (or goes back) one frame when the animation's timer says a
  // frame is due, moving the node by the step of the frame it leaves.
  // True when the step showed the last frame (forwards) or the first
  // (backwards); the next step wraps around.
  bool Step(bool forwards, double framesPerSecond);

private:
  void ShowAnimation(SpriteAnimation* animation);
  int32_t FrameCount() const;

  int32_t tileMode_ = kTileNone;
  SpriteResource* resource_;
  SpriteAnimation* animation_ = nullptr;
  int32_t frame_ = 0;
};

// Asks the owning actor whether it is hit at a screen point; the game engine
// installs it for the area nodes that let their owner decide.
using OwnerHitTest = bool (*)(Actor* owner, int32_t x, int32_t y);
void SetOwnerHitTest(OwnerHitTest hook);

class AreaNode : public VisualNode {
public:
  // Not hit-testable until the owner makes it so. The screen size is that
  // of the engine's window 0 when an engine is given, else 0 by 0 until
  // SetScreenSize.
  AreaNode(Actor* owner, int32_t width, int32_t height, const SpriteEngine* engine = nullptr);

  bool HitTestSeen(int32_t x, int32_t y, uint32_t flags, SceneNodeList* hits, int window,
                   bool visibleInTree) override;
  SceneNode* Clone() const override;
  void ComputeBounds(int window) override;
  void Draw(PixelWriter&, const Rect&, int) override {}
  // The rectangle of the position and size, full-screen or not.
  void ImageBounds(Rect& out, int window) const override;
  Resource* GetResource() const override { return nullptr; }
  // Sizes below the minimum are ignored.
  void Resize(int32_t width, int32_t height) override;
  // A width (height) below the minimum keeps the width (height) and the
  // current x (y) of window 0.
  void SetPositionAndSize(int32_t x, int32_t y, int32_t width, int32_t height) override;

  void SetWholeArea(bool value) { wholeArea_ = value ? 1 : 0; }
  void SetOwnerTest(bool value) { ownerTest_ = value ? 1 : 0; }
  void SetBorderTolerance(int32_t pixels) { tolerance_ = pixels; }
  void SetMinimumSize(int32_t width, int32_t height) {
    minimumWidth_ = width;
    minimumHeight_ = height;
  }
  void SetFullScreen(bool value) { fullScreen_ = value ? 1 : 0; }
  void SetScreenSize(int32_t width, int32_t height);

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetScreenWidth() const { return screenWidth_; }
  int32_t GetScreenHeight() const { return screenHeight_; }
  bool IsFullScreen() const { return fullScreen_ != 0; }
  bool IsWholeArea() const { return wholeArea_ != 0; }
  bool IsOwnerTest() const { return ownerTest_ != 0; }
  int32_t GetBorderTolerance() const { return tolerance_; }

private:
  void AreaRect(Rect& out, int window) const;

  int32_t width_;
  int32_t height_;
  int32_t screenWidth_ = 0;
  int32_t screenHeight_ = 0;
  uint8_t fullScreen_ = 0;
  uint8_t wholeArea_ = 1;
  uint8_t ownerTest_ = 0;
  int32_t tolerance_ = 2;
  int32_t minimumWidth_ = 0;
  int32_t minimumHeight_ = 0;
};

class CanvasNode : public VisualNode {
public:
  // Registers with the canvas, so that every change of its pixels redraws
  // the node; the destructor unregisters.
  CanvasNode(CanvasResource* canvas, Actor* owner);
  ~CanvasNode() override;

  CanvasNode* AsCanvasNode() override { return this; }
  bool HitTestSeen(int32_t x, int32_t y, uint32_t flags, SceneNodeList* hits, int window,
                   bool visibleInTree) override;
  SceneNode* Clone() const override;
  void ComputeBounds(int window) override;
  void Draw(PixelWriter& writer, const Rect& clip, int window) override;
  void ImageBounds(Rect& out, int window) const override;
  CanvasResource* GetResource() const override { return canvas_; }
  void Resize(int32_t width, int32_t height) override;
  void SetPositionAndSize(int32_t x, int32_t y, int32_t width, int32_t height) override;

  CanvasResource* GetCanvas() const { return canvas_; }

private:
  CanvasResource* canvas_;
};

// One line of a text box.
struct TextLine {
  int32_t y = 0;
  // 16-bit characters, always ending with one 0.
  GrowArray<uint16_t> text;
  // The plain node holding the glyph nodes; null until letters are built.
  SceneNode* lineNode = nullptr;
  // One entry per character, null where a character has no glyph node.
  GrowArray<SpriteNode*> glyphs;
  // The pixel width of the whole text.
  int32_t width = 0;
};

// Text alignments of a text box.
enum TextAlignment : int32_t {
  kAlignLeft = 0,
  kAlignCentre = 1,
  kAlignRight = 2,
};

class TextBoxNode : public SceneNode {
public:
  // Longer texts, and lines beyond this index, are cut off: fit lengths are
  // 16-bit values, and a script must not make a box allocate without end.
  static constexpr int32_t kMaxTextLength = 0xFFFF;
  static constexpr int32_t kMaxLines = 0x10000;

  TextBoxNode(FontResource* font, int32_t width, int32_t height, int32_t lineSpacing,
              int32_t alignment, Actor* owner);

  TextBoxNode* AsTextBoxNode() override { return this; }
  // The box is never drawn or hit itself; its glyph nodes are.
  VisualNode* AsVisualNode() override { return nullptr; }
  SceneNode* Clone() const override;
  void AddDirtyAreaSeen(int window, int phase, bool visibleInTree) override;
  void AddedToTree() override;
  void RemovedFromTree() override {}

  // Tabs become spaces; other bytes are taken as signed 8-bit codes, so
  // 0x80 to 0xFF become 0xFF80 to 0xFFFF and find no glyph.
  void SetText(const String& text, int32_t line);
  // A null or empty text empties the line; the same text again changes
  // nothing. Lines up to the index are added as needed.
  void SetText16(const uint16_t* text, int32_t line);

  // How many leading characters fit the box width, at most the text length.
  int32_t FitLength(int32_t line) const;
  int32_t TextLength(int32_t line) const;
  // The line's characters, ending with 0.
  const uint16_t* LineText(int32_t line) const;
  const TextLine* LineAt(int32_t line) const;

  int32_t GetLineCount() const { return lineCount_; }
  int32_t GetShownLineCount() const { return shownLineCount_; }
  int32_t GetLineHeight() const { return lineHeight_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetAlignment() const { return alignment_; }
  int32_t GetLineSpacing() const { return lineSpacing_; }
  FontResource* GetFont() const { return font_; }

private:
  void AddLine();
  void CreateLetters(int32_t line);
  bool InTree() const { return GetEngine() != nullptr; }

  int32_t width_;
  int32_t height_;
  int32_t lineCount_ = 0;
  GrowArray<TextLine> lines_;
  FontResource* font_;
  int32_t alignment_;
  int32_t lineSpacing_;
  GrowArray<uint16_t> fitLengths_;
  int32_t shownLineCount_ = 0;
  int32_t lineHeight_ = 0;
};
