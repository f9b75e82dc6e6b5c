/*
 * Implements four kinds of scene node: animated sprites, plain areas, canvases and text boxes. For
 * the first three, ComputeBounds refreshes the composite transform and then caches a screen
 * rectangle per window in bounds_, which the area and canvas hit tests read back, so it has to run
 * after a move or resize. Sprites and canvases pass drawing on to their animation or canvas, with
 * the composite transform and tint. A text box instead keeps its lines as 16-bit text and, once it
 * is in a tree, builds a line node with one SpriteNode per visible character under it. Hit tests
 * return whether the point was hit and append the node to the list when one is given.
 */
#include "sprite/nodes.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "sprite/sprite_engine.h"

namespace {

// Positions follow the system's 32-bit arithmetic, which wraps.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t WrapSubtract(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t ClampToInt(double value) {
  // Written as a negated comparison so that NaN lands here too and becomes 0. Casting a double
  // outside the int range is undefined, so both ends are settled before the cast.
  if (!(value > INT32_MIN)) {
    return value != value ? 0 : INT32_MIN;
  }
  if (value >= static_cast<double>(INT32_MAX)) {
    return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

// The size of a tile in node coordinates: the tile's screen size over the
// node's scale, truncated. A scale of 0 gives no tile.
int32_t TileSize(int32_t screenSize, Fixed scale) {
  if (scale.raw == 0) {
    return 0;
  }
  // A scale far below 1.0 can push the quotient past 32 bits, hence the clamp.
  return ClampToInt(static_cast<double>(screenSize) / FixedToDouble(scale));
}

// Maps a coordinate in any tile onto the tile drawn around the origin.
int32_t FoldIntoTile(int32_t value, int32_t tile) {
  // The tile must be above 0; callers check that. With a tile of 10, 12 folds to (12 + 5) % 10 - 5
  // = 2 and 7 folds to -3, while negative values mirror this, so -7 gives 3. The 64-bit magnitude
  // lets the lowest int be negated.
  const int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  const int64_t half = tile / 2;
  const int64_t folded = ((magnitude + half) % tile) - half;
  return static_cast<int32_t>(value < 0 ? -folded : folded);
}

// The rectangle from a composite position and a size, as areas and
// canvases have it.
Rect SizedRect(const NodeTransform& t, int32_t width, int32_t height) {
  // The far edge is scaled and rounded as a position, then reduced by 1 because ends are
  // inclusive. At x 0 and scale 1.5, a width of 3 reaches 4.5, which rounds to 4, so the columns
  // are 0 to 3. A width of 0 gives an invalid rectangle.
  return Rect(FixedRoundToInt(t.x), FixedRoundToInt(t.y),
              FixedRoundToInt(FixedAdd(t.x, FixedMul(t.xScale, FixedFromInt(width)))) - 1,
              FixedRoundToInt(FixedAdd(t.y, FixedMul(t.yScale, FixedFromInt(height)))) - 1);
}

// One hook shared by all area nodes. While it is null, an area that relies on its owner's test is
// never hit.
OwnerHitTest ownerHitTest = nullptr;

// Lets LineText return a terminated string, not null, for a line that does not exist.
const uint16_t kEmptyText[1] = {0};

}  // namespace

// ---------------------------------------------------------------------------
// SpriteNode

SpriteNode::SpriteNode(SpriteResource* resource, Actor* owner) : resource_(resource) {
  // Without a resource animation_ stays null, a state the methods below have to allow for.
  SetOwner(owner);
  animation_ = resource != nullptr ? resource->AnimationAt(0) : nullptr;
}

// Reports 0 for a missing animation as well, so a caller that finds a count above 0 may use
// animation_ without a null test.
int32_t SpriteNode::FrameCount() const {
  return animation_ != nullptr ? animation_->GetFrameCount() : 0;
}

void SpriteNode::SetFrame(int32_t index) {
  if (index == frame_) {
    return;
  }
  // Called while frame_ still holds the old index, before the picture changes. The new index is
  // then clamped: with 5 frames, 9 becomes 4, and with none it becomes 0.
  Invalidate(kAllWindows);
  frame_ = std::clamp(index, 0, std::max(FrameCount() - 1, 0));
}

void SpriteNode::ShowAnimation(SpriteAnimation* animation) {
  // A null animation is ignored, so a failed lookup by name or id leaves the current one showing.
  if (animation == nullptr || animation == animation_) {
    return;
  }
  Invalidate(kAllWindows);
  animation_ = animation;
  // The frame index carries over where it can: frame 7 becomes 3 in an animation of 4 frames.
  frame_ = std::clamp(frame_, 0, std::max(FrameCount() - 1, 0));
}

void SpriteNode::SetAnimationByName(const String& name) {
  ShowAnimation(resource_ != nullptr ? resource_->FindAnimation(name) : nullptr);
}

void SpriteNode::SetAnimationById(int32_t id) {
  ShowAnimation(resource_ != nullptr ? resource_->FindAnimationById(id) : nullptr);
}

void SpriteNode::SetTileMode(int32_t mode) {
  tileMode_ = mode;
  Invalidate(0);
}

// Moves one frame on or back when the animation says it is due, shifting the node by the step of
// the frame it leaves. Returns true when the step arrives at the last frame, or at frame 0 going
// backwards. With 4 frames, going from 2 to 3 returns true and the wrap from 3 to 0 returns false;
// a single frame never returns true.
bool SpriteNode::Step(bool forwards, double framesPerSecond) {
  const int32_t count = FrameCount();
  // An animation without frames is normal data: it never moves nor ends.
  if (count == 0 || !animation_->FrameDue(framesPerSecond)) {
    return false;
  }
  // The step has to be read before SetFrame below replaces the frame.
  const RunLengthImage* leaving = animation_->FrameAt(frame_);
  const int32_t dx = leaving->GetStepX();
  const int32_t dy = leaving->GetStepY();
  const int windows = WindowCount();
  for (int w = 0; w < windows; ++w) {
    const NodeTransform& local = GetLocalTransform(w);
    int32_t moveX = dx;
    int32_t moveY = dy;
    // The image step grows with the node's own scale only, since the position being changed is the
    // local one. A step of 3 at scale 1.5 is 4.5 and moves the node by 4.
    if (local.IsScaled()) {
      moveX = FixedRoundToInt(FixedMul(local.xScale, FixedFromInt(dx)));
      moveY = FixedRoundToInt(FixedMul(local.yScale, FixedFromInt(dy)));
    }
    if (forwards) {
      SetPosition(WrapAdd(GetX(w), moveX), WrapAdd(GetY(w), moveY), w);
    } else {
      SetPosition(WrapSubtract(GetX(w), moveX), WrapSubtract(GetY(w), moveY), w);
    }
  }
  if (forwards) {
    // Worked out before SetFrame, which changes frame_.
    const bool end = frame_ + 1 == count - 1;
    SetFrame((frame_ + 1) % count);
    return end;
  }
  const bool end = frame_ == 1;
  SetFrame(frame_ == 0 ? count - 1 : frame_ - 1);
  return end;
}

void SpriteNode::ComputeBounds(int window) {
  // Must come first: the composite transform read below is what this call brings up to date.
  SceneNode::ComputeTransform(window);
  Rect& bounds = bounds_[window];
  if (animation_ == nullptr) {
    bounds.SetEmpty();
    return;
  }
  animation_->ImageBounds(frame_, GetCompositeTransform(window), bounds);
  const SpriteEngine* engine = GetEngine();
  // Without an engine there is no window to stretch across, so even a tiled node keeps the bounds
  // of its single frame.
  if (engine == nullptr) {
    return;
  }
  // A tiled node reaches across window 0.
  const Rect& screen = engine->GetWindowRect(0);
  if (tileMode_ == kTileHorizontal || tileMode_ == kTileBoth) {
    bounds.x0 = screen.x0;
    bounds.x1 = screen.x1;
  }
  if (tileMode_ == kTileVertical || tileMode_ == kTileBoth) {
    bounds.y0 = screen.y0;
    bounds.y1 = screen.y1;
  }
}

// Gives the rectangle of the one frame at the node's position, even when tiled, and leaves bounds_
// untouched. It relies on the composite transform from the last ComputeBounds.
void SpriteNode::ImageBounds(Rect& out, int window) const {
  if (animation_ == nullptr) {
    out.SetEmpty();
    return;
  }
  animation_->ImageBounds(frame_, GetCompositeTransform(window), out);
}

void SpriteNode::Draw(PixelWriter& writer, const Rect& clip, int window) {
  // The frame count also covers a null animation_, which is used below without another test.
  if (GetVisible(window) != 1 || FrameCount() == 0) {
    return;
  }
  // A copy, because the tiling loop overwrites its position for each tile.
  NodeTransform t = GetCompositeTransform(window);
  const ColorTransform& colors = GetCompositeColorTransform(window);
  if (tileMode_ == kTileNone) {
    animation_->DrawFrame(writer, frame_, t, colors, clip);
    return;
  }
  Rect tile;
  animation_->ImageBounds(frame_, t, tile);
  // An empty tile would mean a division by zero below and a loop that never advances.
  if (tile.Width() < 1 || tile.Height() < 1) {
    return;
  }
  // The tile arithmetic runs in 64 bits so that sums near the ends of the int range do not
  // overflow.
  const int64_t tw = tile.Width();
  const int64_t th = tile.Height();
  const bool columns = tileMode_ == kTileHorizontal || tileMode_ == kTileBoth;
  const bool rows = tileMode_ == kTileVertical || tileMode_ == kTileBoth;
  // From one tile before the clip rectangle to one tile past it.
  const int64_t startX = FixedToInt(t.x);
  const int64_t startY = FixedToInt(t.y);
  // The remainder keeps tiles in step with the node's own position. With a start of 250, tiles of
  // 100 and a clip from 230 to 449, the first is 50 + 100 * (2 - 1) = 150 and the end is 549, so
  // tiles go to 150, 250, 350 and 450. A direction that is not tiled runs once, from the start to
  // start + 1.
  const int64_t firstY = rows ? (startY % th) + th * ((clip.y0 / th) - 1) : startY;
  const int64_t endY = rows ? clip.y1 + th : startY + 1;
  const int64_t firstX = columns ? (startX % tw) + tw * ((clip.x0 / tw) - 1) : startX;
  const int64_t endX = columns ? clip.x1 + tw : startX + 1;
  const int64_t stepY = rows ? th : 1;
  const int64_t stepX = columns ? tw : 1;
  for (int64_t y = firstY; y < endY; y += stepY) {
    for (int64_t x = firstX; x < endX; x += stepX) {
      // Tiles sit on whole pixels, as FixedToInt has already dropped the fraction of the node's
      // position.
      t.x = FixedFromInt(static_cast<int32_t>(x));
      t.y = FixedFromInt(static_cast<int32_t>(y));
      animation_->DrawFrame(writer, frame_, t, colors, clip);
    }
  }
}

bool SpriteNode::HitTestSeen(int32_t x, int32_t y, uint32_t, SceneNodeList* hits, int window,
                             bool visibleInTree) {
  // The alpha is the composite one, so a node faded out entirely by its parents cannot be hit
  // either.
  if (animation_ == nullptr || !IsHitTestable() || !visibleInTree ||
      GetCompositeColorTransform(window).GetAlpha() == 0) {
    return false;
  }
  FixedPoint local;
  // The frame is tested in its own unscaled coordinates, so the screen point is taken back through
  // the transform first.
  ScreenToLocal(x, y, local, window);
  int32_t lx = FixedRoundToInt(local.x);
  int32_t ly = FixedRoundToInt(local.y);
  if (tileMode_ != kTileNone) {
    const NodeTransform& t = GetCompositeTransform(window);
    Rect tile;
    animation_->ImageBounds(frame_, t, tile);
    // The point is now in node units, so the tile has to be as well. A tile 64 pixels wide at
    // scale 2.0 is 32 units, and a point at 40 folds to 8.
    const int32_t tw = TileSize(tile.Width(), t.xScale);
    const int32_t th = TileSize(tile.Height(), t.yScale);
    // The size test avoids a division by zero; without a usable tile the point is tested unfolded.
    if ((tileMode_ == kTileHorizontal || tileMode_ == kTileBoth) && tw > 0) {
      lx = FoldIntoTile(lx, tw);
    }
    if ((tileMode_ == kTileVertical || tileMode_ == kTileBoth) && th > 0) {
      ly = FoldIntoTile(ly, th);
    }
  }
  const bool hit = animation_->HitTestFrame(frame_, lx, ly);
  if (hit && hits != nullptr) {
    hits->PushBack(this);
  }
  return hit;
}

SceneNode* SpriteNode::Clone() const {
  // The copy has no owner and takes over only the resource, animation and frame. The animation is
  // set before the frame because SetFrame clamps to the frame count of the current animation.
  SpriteNode* copy = new SpriteNode(resource_, nullptr);
  if (animation_ != nullptr) {
    copy->SetAnimationById(animation_->GetId());
  }
  copy->SetFrame(frame_);
  return copy;
}

// ---------------------------------------------------------------------------
// AreaNode

void SetOwnerHitTest(OwnerHitTest hook) { ownerHitTest = hook; }

AreaNode::AreaNode(Actor* owner, int32_t width, int32_t height, const SpriteEngine* engine)
    : width_(width), height_(height) {
  SetOwner(owner);
  // Areas take no hits until hit testing is switched on for them.
  SetHitTestable(0);
  // Without an engine the screen size has to come from SetScreenSize or Clone before the
  // full-screen mode can use it.
  if (engine != nullptr) {
    screenWidth_ = engine->ScreenWidth();
    screenHeight_ = engine->ScreenHeight();
  }
}

void AreaNode::AreaRect(Rect& out, int window) const {
  out = SizedRect(GetCompositeTransform(window), width_, height_);
}

void AreaNode::ComputeBounds(int window) {
  SceneNode::ComputeTransform(window);
  // Full-screen bounds ignore the node's position and scale. Ends are inclusive, so a screen 640
  // wide gives columns 0 to 639.
  if (fullScreen_ != 0) {
    bounds_[window] = Rect(0, 0, screenWidth_ - 1, screenHeight_ - 1);
  } else {
    AreaRect(bounds_[window], window);
  }
}

// Reports the node's own rectangle even in full-screen mode, unlike bounds_.
void AreaNode::ImageBounds(Rect& out, int window) const { AreaRect(out, window); }

bool AreaNode::HitTestSeen(int32_t x, int32_t y, uint32_t, SceneNodeList* hits, int window,
                           bool visibleInTree) {
  if (!IsHitTestable() || !visibleInTree || GetCompositeColorTransform(window).GetAlpha() == 0) {
    return false;
  }
  const Rect& b = bounds_[window];
  bool hit;
  // The three ways to test exclude each other in this order: the whole rectangle, then the owner's
  // hook, then the border band. All work in screen coordinates, so the point needs no conversion.
  if (wholeArea_ != 0) {
    hit = b.Contains(x, y);
  } else if (ownerTest_ != 0 && GetOwner() != nullptr) {
    hit = ownerHitTest != nullptr && ownerHitTest(GetOwner(), x, y);
  } else {
    // Only a band round the border is hit.
    const int64_t t = tolerance_;
    // Differences are taken in 64 bits, since two distant ints can overflow 32.
    const auto near = [t](int64_t a, int64_t b) { return (a > b ? a - b : b - a) <= t; };
    const bool inColumns = b.x0 <= x && x <= b.x1;
    const bool inRows = b.y0 <= y && y <= b.y1;
    // Each edge counts only within the span of the other axis, so points diagonally off a corner
    // miss. The line one past each edge is hit whatever the tolerance. With columns 10 to 50 and
    // tolerance 0, x hits at 10, 11, 50 and 51; with tolerance 2 it hits from 8 to 12 and from 48
    // to 52.
    hit = ((near(y, b.y0) || near(y, b.y1)) && inColumns) ||
          ((near(x, b.x0) || near(x, b.x1)) && inRows) ||
          ((static_cast<int64_t>(y) == static_cast<int64_t>(b.y0) + 1 ||
            static_cast<int64_t>(y) == static_cast<int64_t>(b.y1) + 1) &&
           inColumns) ||
          ((static_cast<int64_t>(x) == static_cast<int64_t>(b.x0) + 1 ||
            static_cast<int64_t>(x) == static_cast<int64_t>(b.x1) + 1) &&
           inRows);
  }
  if (hit && hits != nullptr) {
    hits->PushBack(this);
  }
  return hit;
}

void AreaNode::Resize(int32_t width, int32_t height) {
  // A size below its minimum is ignored, not raised to it, and each direction is judged alone.
  // With a minimum of 20, a width of 10 keeps the old width while a valid height still applies.
  if (width >= minimumWidth_) {
    width_ = width;
  }
  if (height >= minimumHeight_) {
    height_ = height;
  }
  ComputeBounds(0);
}

void AreaNode::SetPositionAndSize(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width < minimumWidth_) {
    // A refused width also keeps the old x. Otherwise, dragging the left edge of a box past its
    // minimum would slide the whole box along.
    x = GetX(0);
  } else {
    width_ = width;
  }
  if (height < minimumHeight_) {
    y = GetY(0);
  } else {
    height_ = height;
  }
  SetPosition(x, y, kAllWindows);
  ComputeBounds(0);
}

void AreaNode::SetScreenSize(int32_t width, int32_t height) {
  screenWidth_ = width;
  screenHeight_ = height;
  ComputeBounds(0);
}

SceneNode* AreaNode::Clone() const {
  // Made without an engine, so the screen size is copied by hand. Hit testing is off in the copy,
  // as the constructor leaves it.
  AreaNode* copy = new AreaNode(nullptr, width_, height_);
  copy->screenWidth_ = screenWidth_;
  copy->screenHeight_ = screenHeight_;
  copy->fullScreen_ = fullScreen_;
  copy->wholeArea_ = wholeArea_;
  copy->ownerTest_ = ownerTest_;
  copy->tolerance_ = tolerance_;
  copy->minimumWidth_ = minimumWidth_;
  copy->minimumHeight_ = minimumHeight_;
  return copy;
}

// ---------------------------------------------------------------------------
// CanvasNode

CanvasNode::CanvasNode(CanvasResource* canvas, Actor* owner) : canvas_(canvas) {
  SetOwner(owner);
  // Paired with RemoveNode in the destructor. A canvas may be shown by several nodes, as Clone
  // makes them share one.
  if (canvas_ != nullptr) {
    canvas_->AddNode(this);
  }
}

CanvasNode::~CanvasNode() {
  // canvas_ must be null or still point to a live canvas at this time.
  if (canvas_ != nullptr) {
    canvas_->RemoveNode(this);
  }
}

void CanvasNode::ComputeBounds(int window) {
  SceneNode::ComputeTransform(window);
  if (canvas_ == nullptr) {
    bounds_[window].SetEmpty();
    return;
  }
  // The size is read from the canvas on each call, so a resized canvas shows in bounds_ only once
  // this has run again.
  bounds_[window] =
      SizedRect(GetCompositeTransform(window), canvas_->GetWidth(), canvas_->GetHeight());
}

void CanvasNode::Draw(PixelWriter& writer, const Rect& clip, int window) {
  // The clip test trusts the cached bounds_; a stale rectangle could leave out a canvas that
  // should show.
  if (canvas_ == nullptr || GetVisible(window) != 1 || !bounds_[window].Intersects(clip)) {
    return;
  }
  canvas_->Draw(writer, GetCompositeTransform(window), GetCompositeColorTransform(window), clip,
                GetEffectiveQuality(window));
}

void CanvasNode::ImageBounds(Rect& out, int window) const {
  if (canvas_ == nullptr) {
    out.SetEmpty();
    return;
  }
  canvas_->ImageBounds(GetCompositeTransform(window), out);
}

bool CanvasNode::HitTestSeen(int32_t x, int32_t y, uint32_t, SceneNodeList* hits, int window,
                             bool visibleInTree) {
  // The cached rectangle rules out distant points before the costlier lookup of a pixel.
  if (canvas_ == nullptr || !visibleInTree || GetCompositeColorTransform(window).GetAlpha() == 0 ||
      !bounds_[window].Contains(x, y) || !IsHitTestable()) {
    return false;
  }
  FixedPoint local;
  ScreenToLocal(x, y, local, window);
  // The pixel is looked up in canvas coordinates, so position and scale are undone first. A point
  // over a pixel that is not opaque is no hit.
  if (canvas_->IsOpaqueAt(FixedRoundToInt(local.x), FixedRoundToInt(local.y)) == 0) {
    return false;
  }
  if (hits != nullptr) {
    hits->PushBack(this);
  }
  return true;
}

void CanvasNode::Resize(int32_t width, int32_t height) {
  if (canvas_ != nullptr) {
    // This resizes the canvas itself, and so affects every node that shows it, clones included.
    canvas_->Resize(width, height);
  }
}

void CanvasNode::SetPositionAndSize(int32_t x, int32_t y, int32_t width, int32_t height) {
  SetPosition(x, y, kAllWindows);
  Resize(width, height);
}

SceneNode* CanvasNode::Clone() const { return new CanvasNode(canvas_, nullptr); }

// ---------------------------------------------------------------------------
// TextBoxNode

TextBoxNode::TextBoxNode(FontResource* font, int32_t width, int32_t height, int32_t lineSpacing,
                         int32_t alignment, Actor* owner)
    : width_(width),
      height_(height),
      font_(font),
      alignment_(alignment),
      lineSpacing_(lineSpacing) {
  SetOwner(owner);
  SetPartNode(true);
  // Summed in 64 bits and then clamped, so an extreme spacing cannot overflow.
  const int64_t lineHeight =
      static_cast<int64_t>(font_ != nullptr ? font_->GetLineHeight() : 0) + lineSpacing;
  lineHeight_ = static_cast<int32_t>(std::clamp<int64_t>(lineHeight, INT32_MIN, INT32_MAX));
  // No lines unless both the line height and the box height are positive.
  int32_t count = lineHeight_ > 0 ? height / lineHeight_ : 0;
  // A box 100 high with lines of 30 gets 3 lines, and a negative height gets none.
  count = std::clamp(count, 0, kMaxLines);
  for (int32_t i = 0; i < count; ++i) {
    AddLine();
  }
  // CreateLetters builds nothing for lines at or past this count. Lines that SetText16 adds later
  // can hold text without being shown.
  shownLineCount_ = lineCount_;
}

void TextBoxNode::AddLine() {
  TextLine line;
  line.y =
      static_cast<int32_t>(static_cast<uint32_t>(lineCount_) * static_cast<uint32_t>(lineHeight_));
  // A line always holds at least its terminating 0, which is why TextLength subtracts 1 and an
  // empty line has a count of 1.
  line.text.PushBack(0);
  lines_.PushBack(line);
  ++lineCount_;
}

// The pointer is good only until the next AddLine, which can move the records.
const TextLine* TextBoxNode::LineAt(int32_t line) const {
  if (line < 0 || line >= lineCount_) {
    return nullptr;
  }
  return lines_.At(static_cast<uint32_t>(line));
}

int32_t TextBoxNode::TextLength(int32_t line) const {
  const TextLine* record = LineAt(line);
  return record != nullptr ? static_cast<int32_t>(record->text.Count()) - 1 : 0;
}

const uint16_t* TextBoxNode::LineText(int32_t line) const {
  const TextLine* record = LineAt(line);
  return record != nullptr ? record->text.Data() : kEmptyText;
}

int32_t TextBoxNode::FitLength(int32_t line) const {
  if (line < 0 || static_cast<uint32_t>(line) >= fitLengths_.Count()) {
    return 0;
  }
  // The stored length is not reset when a line is emptied, so it is capped by the current text and
  // an emptied line gives 0.
  return std::min<int32_t>(*fitLengths_.At(static_cast<uint32_t>(line)), TextLength(line));
}

void TextBoxNode::SetText(const String& text, int32_t line) {
  const int32_t length = std::min(text.Length(), kMaxTextLength);
  const char* bytes = text.Text();
  // The extra element stays 0 and ends the string for SetText16.
  std::vector<uint16_t> wide(static_cast<size_t>(length) + 1, 0);
  for (int32_t i = 0; i < length; ++i) {
    const char c = bytes[i];
    // Tabs become spaces. Other bytes are sign-extended, so 0xE9 is stored as 0xFFE9 and not
    // 0x00E9.
    wide[static_cast<size_t>(i)] =
        c == '\t' ? uint16_t{32}
                  : static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
  }
  SetText16(wide.data(), line);
}

void TextBoxNode::SetText16(const uint16_t* text, int32_t line) {
  if (line < 0 || line >= kMaxLines) {
    return;
  }
  // The text may lie in one of this box's own lines, which adding lines
  // moves: it is copied first.
  std::vector<uint16_t> copy;
  // A null text counts as empty and clears the line.
  if (text != nullptr) {
    for (int32_t i = 0; i < kMaxTextLength && text[i] != 0; ++i) {
      copy.push_back(text[i]);
    }
  }
  const int32_t length = static_cast<int32_t>(copy.size());
  while (lineCount_ <= line) {
    AddLine();
  }
  TextLine& record = *lines_.At(static_cast<uint32_t>(line));
  // Unchanged text keeps its existing letter nodes. Empty text does not take this way out.
  if (length > 0 && length == static_cast<int32_t>(record.text.Count()) - 1 &&
      std::equal(copy.begin(), copy.end(), record.text.Data())) {
    return;
  }
  if (InTree()) {
    // The letters hang under the line node, so their pointers are dropped before that node is
    // deleted.
    record.glyphs.Clear();
    if (record.lineNode != nullptr) {
      if (SceneTree* tree = Tree()) {
        tree->DeleteNode(record.lineNode);
      }
      record.lineNode = nullptr;
    }
  }
  record.text.Clear();
  if (length > 0) {
    if (fitLengths_.Count() <= static_cast<uint32_t>(line)) {
      fitLengths_.Resize(static_cast<uint32_t>(line) + 1);
    }
    // TextWidth16 needs a terminated string; length still leaves the added 0 out.
    copy.push_back(0);
    int32_t fit = length;
    if (font_ != nullptr && font_->TextWidth16(copy.data()) > width_) {
      // The most leading characters whose width stays within the box.
      fit = 0;
      // In a box 20 wide with letters of 8, the sums are 8, 16 and 24, so 2 characters fit.
      int64_t sum = 0;
      for (int32_t i = 0; i < length; ++i) {
        sum += font_->GlyphWidth(copy[static_cast<size_t>(i)]);
        if (sum <= width_) {
          fit = i + 1;
        }
      }
    }
    *fitLengths_.At(static_cast<uint32_t>(line)) = static_cast<uint16_t>(fit);
    record.text.Reserve(static_cast<uint32_t>(length) + 1);
    for (int32_t i = 0; i < length; ++i) {
      record.text.PushBack(copy[static_cast<size_t>(i)]);
    }
  }
  record.text.PushBack(0);
  record.glyphs.Clear();
  // One slot per character, so that CreateLetters can store each node under its character's index.
  record.glyphs.Resize(static_cast<uint32_t>(length));
  record.width = font_ != nullptr ? font_->TextWidth16(record.text.Data()) : 0;
  // Outside a tree only the text is kept; AddedToTree builds the letters later.
  if (InTree()) {
    CreateLetters(line);
  }
}

void TextBoxNode::CreateLetters(int32_t line) {
  if (line < 0 || line >= shownLineCount_ || line >= lineCount_ || font_ == nullptr) {
    return;
  }
  SceneTree* tree = Tree();
  if (tree == nullptr) {
    return;
  }
  TextLine& record = *lines_.At(static_cast<uint32_t>(line));
  // Left-aligned text stays at 0. In a box 100 wide, text of 60 starts at 20 when centred and at
  // 40 when right-aligned.
  int32_t offset = 0;
  if (alignment_ == kAlignCentre) {
    offset = WrapSubtract(width_, record.width) / 2;
  } else if (alignment_ == kAlignRight) {
    offset = WrapSubtract(width_, record.width);
  }
  if (record.text.Count() <= 1) {
    return;
  }
  // The line node carries the alignment offset and the line's y, so letters need only their x
  // within the line.
  if (record.lineNode == nullptr) {
    SceneNode* lineNode = new SceneNode();
    lineNode->SetDepth(0x10000 + line);
    lineNode->SetPosition(offset, record.y, kAllWindows);
    tree->AddNode(this, lineNode);
    record.lineNode = lineNode;
  }
  // Only characters that the "NONE" animation shows with some width get a
  // node; the node itself shows the glyph of animation 0.
  const SpriteAnimation* shown = font_->FindAnimation(String("NONE"));
  // Characters past the fitted length stay in the text but get no node.
  const int32_t count = FitLength(line);
  // The pen position is kept in 16 bits and wraps beyond 32767.
  int16_t x = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t c = *record.text.At(static_cast<uint32_t>(i));
    const int32_t glyph = font_->GlyphIndex(c);
    SpriteNode* node = nullptr;
    // The null and frame count tests must precede FrameAt, which is used without checking its
    // result.
    if (font_->HasGlyph(c) && shown != nullptr && glyph < shown->GetFrameCount() &&
        shown->FrameAt(glyph)->GetWidth() > 0) {
      node = new SpriteNode(font_, GetOwner());
      // Letters take hits only when the box has an owner, which they share.
      node->SetHitTestable(GetOwner() != nullptr ? 1 : 0);
      node->SetPosition(x, 0, kAllWindows);
      node->SetFrame(glyph);
      node->SetDepth(i);
      node->SetQuality(1, kAllWindows);
      tree->AddNode(record.lineNode, node);
    }
    *record.glyphs.At(static_cast<uint32_t>(i)) = node;
    // The pen also advances for characters without a node, so a blank still leaves its gap.
    x = static_cast<int16_t>(x + font_->GlyphWidth(c));
  }
}

void TextBoxNode::AddDirtyAreaSeen(int window, int, bool visibleInTree) {
  SpriteEngine* engine = GetEngine();
  if (engine == nullptr || !visibleInTree) {
    return;
  }
  for (int32_t i = 0; i < lineCount_; ++i) {
    const TextLine& record = *lines_.At(static_cast<uint32_t>(i));
    if (record.lineNode == nullptr) {
      continue;
    }
    // Each line is reported as one rectangle around its letters: columns 10 to 17 and 18 to 25
    // become 10 to 25. The first valid bounds are assigned because uniting with the empty value
    // would stretch the area to -1.
    Rect area;
    ChildListIterator walk = record.lineNode->GetChildIterator();
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      const Rect& bounds = walk.Current()->GetBounds(window);
      if (!bounds.IsValid()) {
        continue;
      }
      if (area.IsValid()) {
        area.Unite(bounds);
      } else {
        area = bounds;
      }
    }
    if (area.IsValid()) {
      engine->InvalidateRect(area, window);
    }
  }
}

void TextBoxNode::AddedToTree() {
  SceneNode::AddedToTree();
  // Text set before the box joined the tree has no letter nodes yet, so they are built now.
  for (int32_t i = 0; i < lineCount_; ++i) {
    CreateLetters(i);
  }
}

SceneNode* TextBoxNode::Clone() const {
  TextBoxNode* copy = new TextBoxNode(font_, width_, height_, lineSpacing_, alignment_, nullptr);
  for (int32_t i = 0; i < lineCount_; ++i) {
    // Going through SetText16 also adds lines beyond those the constructor made. The copy is in no
    // tree yet, so it gets its letters when it is added to one.
    copy->SetText16(LineText(i), i);
  }
  return copy;
}
