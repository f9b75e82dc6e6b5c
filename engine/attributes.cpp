// The operations that change what an actor looks like and where it is. They
// keep the actor's scene node and the engine fields of its current block in
// agreement, whoever calls them: actions, scripts, the loader, cloning.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/actor.h"
#include "engine/axis.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/sequences.h"
#include "engine/text_display.h"
#include "engine/tiles.h"
#include "sprite/nodes.h"
#include "sprite/sprite_engine.h"

namespace {

// The index at which loaded actors' own animations start in the ordered
// list: the first two are the built-in "icon" and "text".
constexpr int32_t kBuiltinSequences = 2;
// New sprite nodes get this depth plus the running counter.
constexpr int32_t kCreationDepthBase = 30000;

enum ColorChannel { kRed, kGreen, kBlue };

// Null without an engine; callers then leave out the work on the tree.
SceneTree* Tree() {
  SpriteEngine* engine = GetSpriteEngine();
  return engine != nullptr ? engine->GetSceneTree() : nullptr;
}

void InvalidateWindow0(const Rect& rect) {
  SpriteEngine* engine = GetSpriteEngine();
  if (engine != nullptr && rect.IsValid()) {
    engine->InvalidateRect(rect, 0);
  }
}

// The node's screen position in window 0, from a fresh transform.
void ScreenPositionOf(SceneNode* node, int32_t& x, int32_t& y) {
  // The composite transform is read as last computed, so it has to be refreshed before it is read.
  node->ComputeTransform(0);
  const NodeTransform& screen = node->GetCompositeTransform(0);
  x = screen.x.ToInt();
  y = screen.y.ToInt();
}

// A screen point in the coordinates of a node (window 0).
void ToNodeCoordinates(const SceneNode* node, int32_t sx, int32_t sy, int32_t& x, int32_t& y) {
  // Uses the node's transform as it stands, so callers run ComputeTransform(0) on the node first.
  // The screen point is passed by value, which lets a caller give the same variables for input and
  // output.
  FixedPoint local;
  node->ScreenToLocal(sx, sy, local, 0);
  x = local.x.ToInt();
  y = local.y.ToInt();
}

// The weight of an area, width x height; one larger than an int can hold
// weighs the most an int holds, as a tile set's total does.
int32_t AreaMass(int32_t width, int32_t height) {
  // Multiplied in 64 bits: 70000 x 70000 is 4900000000, which does not fit an int and is cut to
  // 2147483647.
  const int64_t mass = int64_t(width) * height;
  return static_cast<int32_t>(std::clamp<int64_t>(mass, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Position and paths

void Actor::SetPosition(double x, double y, bool /*snap*/) {
  // An unchanged position costs nothing: no redraw, and the changed flag stays as it was. Code
  // that has already written the new place into the block must therefore move the node itself.
  if (x == vars_->x && y == vars_->y) {
    return;
  }
  SceneNode* node = GetNode();
  if (node != nullptr) {
    // The bounds are read before the node moves, so the area it leaves is the one redrawn.
    InvalidateWindow0(GetVisibleBounds());
    node->SetPosition(SaturatingToInt(x), SaturatingToInt(y), kAllWindows);
  }
  // The node takes whole coordinates while the block keeps the fraction, so a velocity of 0.25
  // adds up to a full unit after four frames.
  vars_->x = x;
  vars_->y = y;
  // Needs the node at its new place, so it follows the move.
  RefreshScreenPosition();
  PositionChangedFlag() = 1;
}

void Actor::RefreshScreenPosition() {
  // Without a node the screen fields keep their last values.
  if (SceneNode* node = GetNode()) {
    int32_t sx = 0;
    int32_t sy = 0;
    ScreenPositionOf(node, sx, sy);
    vars_->xscreen = sx;
    vars_->yscreen = sy;
  }
}

void Actor::SetScreenPosition(int32_t sx, int32_t sy) {
  int32_t x = sx;
  int32_t y = sy;
  // Positions are relative to the parent, so the screen point is converted into the parent's
  // coordinates.
  if (parent_ != nullptr && parent_->GetNode() != nullptr) {
    parent_->GetNode()->ComputeTransform(0);
    ToNodeCoordinates(parent_->GetNode(), sx, sy, x, y);
  }
  SetPosition(x, y, false);
  // Stores the point asked for, over what SetPosition worked out from the node. It also covers the
  // case where SetPosition found the actor already there and returned early.
  vars_->xscreen = sx;
  vars_->yscreen = sy;
}

void Actor::SetPathOrigin(int32_t x, int32_t y) {
  // The path starts over from here: both positions return to frame 0, and StepAxis adds the path's
  // points to this origin.
  pathOriginX_ = x;
  pathOriginY_ = y;
  vars_->pathxpos = 0;
  vars_->pathypos = 0;
}

void Actor::SetPath(const String& name, int32_t axis) {
  Path* path = Game::Instance()->FindPath(name);
  // Axis 0 sets both directions, 1 only the horizontal and 2 only the vertical one. If the path is
  // null, StepAxis moves that direction by velocity.
  if (axis == 0 || axis == 1) {
    xPath_ = path;
  }
  if (axis == 0 || axis == 2) {
    yPath_ = path;
  }
  SceneNode* node = GetNode();
  // Both path positions start over, even when only one direction got a new path.
  SetPathOrigin(node != nullptr ? node->GetX(0) : 0, node != nullptr ? node->GetY(0) : 0);
}

void Actor::SetViewSize(int32_t width, int32_t height, bool centre) {
  // Only the view actor can be resized here; for others the call does nothing.
  if (kind_ != kViewActor || areaNode_ == nullptr) {
    return;
  }
  areaNode_->Resize(width, height);
  if (centre) {
    // Puts the middle of the view at the origin of its coordinates: a view 640 wide starts at
    // -320.
    const int32_t x = -(width / 2);
    const int32_t y = -(height / 2);
    SetPosition(x, y, false);
    SetPathOrigin(x, y);
  }
}

void Actor::ResizeToScreen(int32_t width, int32_t height, bool viewFlag) {
  SetViewSize(width, height, viewFlag);
}

void Actor::CentreInView() {
  int32_t x = Game::ScreenWidth() / 2;
  int32_t y = Game::ScreenHeight() / 2;
  if (AxisActor* axis = Game::Instance()->GetAxis();
      axis != nullptr && axis->GetNode() != nullptr) {
    // The screen's centre is converted into the axis's coordinates; without an axis node it is
    // used as it is.
    axis->GetNode()->ComputeTransform(0);
    ToNodeCoordinates(axis->GetNode(), x, y, x, y);
  }
  // These kinds are moved back by half their size, so that their middle and not their position
  // falls on the centre: at 320, an actor 100 wide goes to 270.
  if (kind_ == kCanvasActor || kind_ == kBorderRegionActor || kind_ == kWholeRegionActor) {
    x -= GetWidth() / 2;
    y -= GetHeight() / 2;
  }
  SetPosition(x, y, false);
  SetPathOrigin(x, y);
}

void Actor::SavePreviousPosition() {
  savedX_ = vars_->x;
  savedY_ = vars_->y;
  savedPathX_ = vars_->pathxpos;
  savedPathY_ = vars_->pathypos;
  savedFrame_ = spriteNode_ != nullptr ? spriteNode_->GetFrameIndex() : 0;
  // From now on PreviousPosition gives the saved place, and UpdateVarsBeforeScript may derive
  // velocities from it.
  savedValid_ = 1;
}

Actor::PreviousPlace Actor::PreviousPosition() const {
  if (savedValid_ == 0) {
    // Before the first save the present place stands in, so going back to it moves nothing.
    return {vars_->x, vars_->y, vars_->pathxpos, vars_->pathypos};
  }
  return {savedX_, savedY_, savedPathX_, savedPathY_};
}

void Actor::RestorePreviousPosition() {
  // An actor going back to where it stands keeps its node and its changed
  // flag as they are.
  const PreviousPlace place = PreviousPosition();
  SetPosition(place.x, place.y, false);
  // The path positions go back too, or the next path step would continue from the frame that led
  // away from here.
  vars_->pathxpos = place.pathX;
  vars_->pathypos = place.pathY;
}

// ---------------------------------------------------------------------------
// Colour, transparency, frame

void Actor::ApplyColorToAllWindows(int channel, int32_t value) {
  // The clamped value goes to both the node and the block.
  value = value < 0 ? 0 : (value > 255 ? 255 : value);
  if (SceneNode* node = GetNode()) {
    // Starting from the present transform keeps the other channels and the alpha as they are.
    ColorTransform colors = node->GetColorTransform(0);
    switch (channel) {
      case kRed:
        // With a multiplier of 0 the image's own red drops out and the adder alone decides: the
        // channel shows the value itself.
        colors.multiplier.red = 0;
        colors.adder.red = static_cast<uint8_t>(value);
        break;
      case kGreen:
        colors.multiplier.green = 0;
        colors.adder.green = static_cast<uint8_t>(value);
        break;
      default:
        colors.multiplier.blue = 0;
        colors.adder.blue = static_cast<uint8_t>(value);
        break;
    }
    // The channels were changed directly, so the flags have to be brought into line before the
    // node gets the transform.
    colors.UpdateFlags();
    node->SetColorTransform(colors, kAllWindows);
  }
  // Written without a node too, so the block holds the colour either way.
  double& field = channel == kRed ? vars_->r : (channel == kGreen ? vars_->g : vars_->b);
  field = value;
}

void Actor::SetRed(int32_t value) { ApplyColorToAllWindows(kRed, value); }
void Actor::SetGreen(int32_t value) { ApplyColorToAllWindows(kGreen, value); }
void Actor::SetBlue(int32_t value) { ApplyColorToAllWindows(kBlue, value); }

void Actor::SetTransparency(double t) {
  // A NaN fails every comparison; testing t against itself catches it and makes it 0, which is
  // opaque.
  if (t > 1.0) {
    t = 1.0;
  } else if (t < 0.0 || t != t) {
    t = 0.0;
  }
  if (SceneNode* node = GetNode()) {
    ColorTransform colors;
    // Alpha runs against transparency and is truncated: t = 0.5 gives 127.5 and so 127.
    colors.SetAlpha(static_cast<int32_t>(255.0 - t * 255.0));
    node->SetColorTransform(colors, kAllWindows);
  }
  // The block keeps the exact value, while GetTransparency reads the rounded one back from the
  // node: for 0.5 it returns 128/255, about 0.502.
  vars_->transp = t;
}

double Actor::GetTransparency() const {
  SceneNode* node = GetNode();
  // Without a node the actor counts as opaque and the result is 0.
  const int32_t alpha = node != nullptr ? node->GetColorTransform(0).GetAlpha() : 255;
  return (255 - alpha) * (1.0 / 255);
}

void Actor::SetFrame(int32_t frame) {
  if (spriteNode_ != nullptr) {
    spriteNode_->SetFrame(frame);
  }
  // Set even without a sprite node; while the animation plays, StepAnimation replaces it with the
  // node's own frame index.
  vars_->animpos = frame;
}

// ---------------------------------------------------------------------------
// Animations

bool Actor::AddAnimation(const String& name, const String& fileName, int16_t attribute1,
                         int16_t attribute2, int16_t attribute3, int16_t attribute4,
                         uint16_t frameRate) {
  if (kind_ != kSpriteActor || spriteResource_ == nullptr) {
    return false;
  }
  const int16_t rate = static_cast<int16_t>(frameRate);
  // A new name is added and an entry still without a file name is filled in. One that already has
  // a file is left alone, and the call still returns true.
  SpriteAnimation* animation = spriteResource_->FindAnimation(name);
  if (animation == nullptr) {
    spriteResource_->AddAnimation(
        new SpriteAnimation(name, fileName, attribute1, attribute2, attribute3, attribute4, rate));
  } else if (animation->GetFileName().Length() == 0) {
    animation->SetAttributes(name, fileName, attribute1, attribute2, attribute3, attribute4, rate);
  }
  // Each animation also gets a sequence entry of the same name, because ChangeAnimation and
  // HasAnimation look names up among the sequences.
  if (sequences_ != nullptr && sequences_->Find(name) == nullptr) {
    AnimationSequence* wrapper = new AnimationSequence(0);
    wrapper->SetNames(name, name);
    sequences_->File(wrapper);
  }
  animationName_ = name;
  // Only the first animation creates the node; later calls find it in place.
  if (spriteNode_ == nullptr) {
    spriteNode_ = new SpriteNode(spriteResource_, this);
    Game* game = Game::Instance();
    if (SceneTree* tree = Tree()) {
      spriteNode_->SetId(NextNodeId());
      tree->AddNode(parent_ != nullptr ? parent_->GetNode() : nullptr, spriteNode_);
    }
    // The node starts where the block says the actor is.
    spriteNode_->SetPosition(SaturatingToInt(vars_->x), SaturatingToInt(vars_->y), kAllWindows);
    // The node has its place in the tree by now, so the screen position takes its parent into
    // account.
    RefreshScreenPosition();
    spriteNode_->SetDepth(kCreationDepthBase + ActorDepthCounter());
    // The counter moves on only outside game mode and only for actors directly under the axis, so
    // each of these gets a depth one higher than the last. Nodes made in game mode use the counter
    // without advancing it.
    if (!game->IsGameMode() && parent_ == game->GetAxis()) {
      ++ActorDepthCounter();
    }
  }
  return true;
}

void Actor::ChangeAnimation(const String& name, bool keepFrame) {
  AnimationSequence* sequence = FindSequence(name);
  // An unknown name changes nothing; the current animation and its fields stay.
  if (spriteNode_ == nullptr || sequence == nullptr) {
    return;
  }
  int32_t frame = keepFrame ? spriteNode_->GetFrameIndex() : 0;
  animationName_ = name;
  spriteNode_->SetAnimationByName(sequence->GetAnimationName());
  if (sequence->IsSequence()) {
    // For a sequence the number so far is a position within it, and this turns it into the
    // sprite's frame.
    frame = sequence->FrameAt(frame);
  }
  SetFrame(frame);
  // SetFrame has already stored animpos; with these two fields the block describes the new
  // animation without waiting for the next refresh.
  vars_->animindex = AnimationIndex(name);
  SpriteAnimation* shown = spriteNode_->GetAnimation();
  vars_->nframes = shown != nullptr ? shown->GetFrameCount() : 0;
}

int32_t Actor::AnimationIndex(const String& name) const {
  if (spriteNode_ == nullptr || sequences_ == nullptr) {
    return -1;
  }
  const int32_t position = sequences_->IndexOf(name);
  // Indexes count from the actor's own first animation: position 3 gives 1, while the built-in
  // positions 0 and 1 give -1.
  return position < kBuiltinSequences ? -1 : position - kBuiltinSequences;
}

String Actor::AnimationNameAt(int32_t index) const {
  if (kind_ != kSpriteActor || sequences_ == nullptr || index < 0) {
    return String();
  }
  // Unlike the result of AnimationIndex, this index counts the built-in entries, so the actor's
  // first own animation is at 2.
  AnimationSequence* sequence = sequences_->At(index);
  return sequence != nullptr ? sequence->GetName() : String();
}

bool Actor::HasAnimation(const String& name) const {
  return kind_ == kSpriteActor && FindSequence(name) != nullptr;
}

int32_t Actor::AnimationCount() const {
  if (kind_ != kSpriteActor || sequences_ == nullptr) {
    return 0;
  }
  // The built-in entries are in the list but do not count as the actor's animations.
  return static_cast<int32_t>(sequences_->ordered.Count()) - kBuiltinSequences;
}

String Actor::GetAnimationName() const {
  return spriteNode_ != nullptr ? animationName_ : String();
}

AnimationSequence* Actor::GetCurrentSequence() const {
  return spriteNode_ != nullptr ? FindSequence(animationName_) : nullptr;
}

AnimationSequence* Actor::FindSequence(const String& name) const {
  return sequences_ != nullptr ? sequences_->Find(name) : nullptr;
}

void Actor::ChangeAnimationDirection(int32_t state) {
  switch (state) {
    case kForward:
      // A negative count never runs down in StepAnimation, so the animation plays until it is
      // stopped.
      animationPlay_ = -1;
      animationForward_ = 1;
      break;
    case kBackward:
      animationPlay_ = -1;
      animationForward_ = 0;
      break;
    // The direction is kept when stopping.
    case kStopped: animationPlay_ = 0; break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Text

TextDisplay* Actor::CreateTextDisplay(const String& text, int32_t x, int32_t y, int32_t alignment,
                                      int32_t red, int32_t green, int32_t blue,
                                      const String& fontName, int32_t firstFontValue,
                                      int32_t secondFontValue) {
  TextDisplay* display = new TextDisplay(text, x, y, alignment, this, red, green, blue, fontName,
                                         firstFontValue, secondFontValue);
  // The display is only filed here; it becomes the shown one through SetTextDisplay.
  textDisplays_.PushBack(display);
  return display;
}

void Actor::SetTextDisplay(TextDisplay* display) {
  // The old display leaves the list before it is deleted, so the list keeps no pointer to it.
  // Passing the display already shown deletes nothing.
  if (textDisplay_ != nullptr && textDisplay_ != display) {
    textDisplays_.Remove(textDisplay_);
    delete textDisplay_;
  }
  textDisplay_ = display;
  if (display != nullptr) {
    // Scripts read and compare the block's text, so it holds what the new
    // display shows, as Actor::SetText keeps it.
    CopyTextToVars(display->GetText());
    // An actor does not collide while it shows text; taking the display away turns collisions on
    // again.
    collisionEnabled_ = 0;
    ChangeAnimation(String("text"), false);
  } else {
    collisionEnabled_ = 1;
    // Goes back to the actor's first own animation, or to the first entry of the list when it has
    // none.
    if (AnimationCount() != 0) {
      ChangeAnimation(AnimationNameAt(kBuiltinSequences), false);
    } else {
      ChangeAnimation(AnimationNameAt(0), false);
    }
  }
}

void Actor::SetText(const String& text) {
  if (textDisplay_ == nullptr) {
    return;
  }
  // A longer text gets a new display with the old one's font, white and at 0, 0. The font is read
  // before SetTextDisplay deletes the old display. A shorter text keeps the present box.
  if (text.Length() > textDisplay_->GetText().Length()) {
    // The box was sized for the text it was made with.
    TextDisplay* display =
        CreateTextDisplay(text, 0, 0, 1, 255, 255, 255, textDisplay_->GetFontName(),
                          textDisplay_->GetFontValue1(), textDisplay_->GetFontValue2());
    SetTextDisplay(display);
  }
  textDisplay_->SetText(text);
  CopyTextToVars(text);
}

void Actor::CopyTextToVars(const String& text) {
  // A text that does not fit the field leaves it as it was.
  if (vars_ != nullptr && static_cast<size_t>(text.Length()) < kMaxScriptText) {
    // Copies the terminating NUL as well, so the longest text that fits has 255 characters.
    std::memcpy(vars_->text, text.Text(), static_cast<size_t>(text.Length()) + 1);
  }
}

String Actor::GetText() const {
  return textDisplay_ != nullptr ? textDisplay_->GetText() : String();
}

// ---------------------------------------------------------------------------
// Parent, cursor, tiling, measures

int Actor::ChangeParent(Actor* newParent) {
  // Returns 1 without a new parent, 2 when the move cannot be made and 3 when it is done.
  if (newParent == nullptr) {
    return 1;
  }
  SceneNode* node = GetNode();
  SceneTree* tree = Tree();
  if (node == nullptr || tree == nullptr || newParent->GetNode() == nullptr) {
    return 2;
  }
  // The place on the screen is taken before the node changes parents; afterwards it would already
  // be measured under the new one.
  int32_t sx = 0;
  int32_t sy = 0;
  ScreenPositionOf(node, sx, sy);
  // When the tree refuses, the actor's parent and position are still untouched.
  if (tree->Reparent(newParent->GetNode(), node) == 0) {
    return 2;
  }
  SceneNode* parentNode = newParent->GetNode();
  parentNode->ComputeTransform(0);
  int32_t x = 0;
  int32_t y = 0;
  ToNodeCoordinates(parentNode, sx, sy, x, y);
  // The node kept its local position under the new parent; the block must
  // not claim it is already at the target.
  vars_->x = node->GetX(0);
  vars_->y = node->GetY(0);
  node->Invalidate(0);
  SetPosition(x, y, false);
  RefreshScreenPosition();
  // The path starts over at the new coordinates, since the old origin was measured in the former
  // parent's.
  SetPathOrigin(x, y);
  parent_ = newParent;
  return 3;
}

void Actor::ReParentToAxis() {
  SceneNode* node = GetNode();
  SceneTree* tree = Tree();
  AxisActor* axis = Game::Instance()->GetAxis();
  // Without a node or a tree there is nothing to convert, and only the parent pointer changes.
  if (node == nullptr || tree == nullptr) {
    parent_ = axis;
    return;
  }
  SceneNode* axisNode = axis != nullptr ? axis->GetNode() : nullptr;
  const int32_t oldX = node->GetX(0);
  const int32_t oldY = node->GetY(0);
  int32_t x = oldX;
  int32_t y = oldY;
  // In game mode the actor keeps its place on the screen, so its coordinates are converted;
  // otherwise the node's numbers are taken over unchanged.
  if (Game::Instance()->IsGameMode()) {
    int32_t sx = 0;
    int32_t sy = 0;
    ScreenPositionOf(node, sx, sy);
    x = sx;
    y = sy;
    if (axisNode != nullptr) {
      axisNode->ComputeTransform(0);
      ToNodeCoordinates(axisNode, sx, sy, x, y);
    }
    node->SetPosition(x, y, kAllWindows);
  }
  // Without an axis node the actor hangs from the tree's second root.
  tree->Reparent(axisNode != nullptr ? axisNode : tree->GetSecondRoot(), node);
  parent_ = axis;
  // The block and the path origin follow the node into the axis's
  // coordinates, so that the next step does not move it back.
  vars_->x = x;
  vars_->y = y;
  // The origin shifts by as much as the node's coordinates did, and the path goes on from its
  // present frame: when x goes from 50 to 80, an origin of 20 becomes 50. ChangeParent restarts
  // the path instead.
  pathOriginX_ += x - oldX;
  pathOriginY_ += y - oldY;
  RefreshScreenPosition();
}

void Actor::SetCursor(const String& image, int16_t value1, int16_t value2, int16_t value3,
                      int16_t value4) {
  cursor_->spriteName = image;
  cursor_->values[0] = value1;
  cursor_->values[1] = value2;
  cursor_->values[2] = value3;
  cursor_->values[3] = value4;
  cursor_->animate = 1;
}

void Actor::SetTiling(int32_t mode) {
  if (spriteNode_ == nullptr) {
    return;
  }
  // A tiled sprite does not collide; mode 0 turns tiling off and collisions on.
  collisionEnabled_ = mode == 0 ? 1 : 0;
  spriteNode_->SetTileMode(mode);
}

int32_t Actor::GetTiling() const { return spriteNode_ != nullptr ? spriteNode_->GetTileMode() : 0; }

int32_t Actor::GetWidth() const {
  // A text's own measures come first, whatever the kind of actor.
  if (textDisplay_ != nullptr) {
    return textDisplay_->GetWidth();
  }
  // These kinds report the size set on their area node; the other kinds, the view included, are
  // measured by their bounds.
  if (kind_ == kAreaActor || kind_ == kBorderRegionActor || kind_ == kWholeRegionActor) {
    return areaNode_ != nullptr ? areaNode_->GetWidth() : 0;
  }
  SceneNode* node = GetNode();
  if (node == nullptr) {
    return 0;
  }
  node->ComputeTransform(0);
  const Rect& bounds = node->GetBounds(0);
  if (!bounds.IsValid()) {
    return 0;
  }
  // The bounds are scaled already; the unscaled width times the scale is
  // that width again, truncated.
  return bounds.Width();
}

int32_t Actor::GetHeight() const {
  if (textDisplay_ != nullptr) {
    return textDisplay_->GetHeight();
  }
  if (kind_ == kAreaActor || kind_ == kBorderRegionActor || kind_ == kWholeRegionActor) {
    return areaNode_ != nullptr ? areaNode_->GetHeight() : 0;
  }
  SceneNode* node = GetNode();
  if (node == nullptr) {
    return 0;
  }
  node->ComputeTransform(0);
  const Rect& bounds = node->GetBounds(0);
  // Invalid bounds measure 0, as in GetWidth.
  return bounds.IsValid() ? bounds.Height() : 0;
}

Rect Actor::GetVisibleBounds() const {
  SceneNode* node = GetNode();
  if (node == nullptr) {
    return Rect();
  }
  // Texts and tile sets are measured by the bounds of the node's children. The transform is not
  // refreshed here: CheckVisibility relies on that to get the old bounds before it recomputes.
  if (textDisplay_ != nullptr || tileSet_ != nullptr) {
    return node->GetChildBounds(0);
  }
  return node->GetBounds(0);
}

int32_t Actor::GetMass() const {
  if (kind_ == kBorderRegionActor || kind_ == kWholeRegionActor) {
    return AreaMass(GetWidth(), GetHeight());
  }
  if (tileSet_ != nullptr) {
    return tileSet_->Mass();
  }
  if (spriteNode_ != nullptr) {
    return FramePixelCount(spriteNode_);
  }
  // A sprite actor without a node has no pixels to count and weighs nothing; without this test it
  // would be weighed by its area below.
  if (kind_ == kSpriteActor) {
    return 0;
  }
  // Canvases, plain areas and the view weigh their area.
  return AreaMass(GetWidth(), GetHeight());
}
