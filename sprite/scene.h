// Scene nodes and the scene tree: everything shown on the screen or touched
// with the stylus, ordered by depth under two roots, with one local and one
// composite transform per view window. Setters only record a change and
// mark the node invalid; the next frame's walk catches the screen up.
#pragma once

#include <cstdint>
#include <map>

#include "sprite/geometry.h"
#include "utils/containers.h"
#include "utils/string.h"

class Actor;
class CanvasNode;
class PixelWriter;
class Resource;
class SceneTree;
class SpriteEngine;
class SpriteNode;
class TextBoxNode;
class VisualNode;

// Every per-window array has this many entries; the system uses window 0,
// covering the whole screen.
inline constexpr int kMaxWindows = 6;
// A window argument of -1 stands for every window: those of the engine, or
// all six while the node is in no tree.
inline constexpr int kAllWindows = -1;

// Hit-test and rectangle-query flag: list every node found instead of only
// the topmost one. The other bits are passed on to the node tests.
inline constexpr uint32_t kHitEveryNode = 4;

using SceneNodeList = GrowArray<SceneNode*>;

class SceneNode {
public:
  SceneNode();
  SceneNode(const SceneNode&) = delete;
  SceneNode& operator=(const SceneNode&) = delete;
  // Deletes nothing else: the tree deletes a node's children first.
  virtual ~SceneNode();

  virtual void SetColorTransform(const ColorTransform& colors, int window);
  virtual VisualNode* AsVisualNode() { return nullptr; }
  virtual SpriteNode* AsSpriteNode() { return nullptr; }
  virtual CanvasNode* AsCanvasNode() { return nullptr; }
  virtual TextBoxNode* AsTextBoxNode() { return nullptr; }
  // A node test appends the node to the hit list itself.
  bool HitTest(int32_t x, int32_t y, uint32_t flags, SceneNodeList* hits, int window) {
    return HitTestSeen(x, y, flags, hits, window, IsVisibleInTree(window));
  }
  // The same, told whether the node is visible in the tree, as the tree's
  // walk knows from the ancestors it came through.
  virtual bool HitTestSeen(int32_t x, int32_t y, uint32_t flags, SceneNodeList* hits, int window,
                           bool visibleInTree);
  virtual void SetVisible(int32_t value, int window);
  // A new node of the same class, in no tree.
  virtual SceneNode* Clone() const;
  // Phase 1 before a recompute, 0 after; no class looks at it.
  void AddDirtyArea(int window, int phase) {
    AddDirtyAreaSeen(window, phase, IsVisibleInTree(window));
  }
  // The same, told whether the node is visible in the tree: the tree's walk
  // knows it from the ancestors it came through, so that a deep subtree is
  // not walked up again for every node in it.
  virtual void AddDirtyAreaSeen(int window, int phase, bool visibleInTree);
  virtual void ComputeTransform(int window);
  virtual void AddedToTree();
  virtual void RemovedFromTree();

  const VisualNode* AsVisualNode() const { return const_cast<SceneNode*>(this)->AsVisualNode(); }
  const SpriteNode* AsSpriteNode() const { return const_cast<SceneNode*>(this)->AsSpriteNode(); }
  const CanvasNode* AsCanvasNode() const { return const_cast<SceneNode*>(this)->AsCanvasNode(); }
  const TextBoxNode* AsTextBoxNode() const { return const_cast<SceneNode*>(this)->AsTextBoxNode(); }

  // Integer positions; a window changes only when the position does.
  void SetPosition(int32_t x, int32_t y, int window);
  // Nothing in the game sets a scale other than 1.0, but every computation
  // honours one (tools and tests draw scaled nodes).
  void SetScale(Fixed xScale, Fixed yScale, int window);
  int32_t GetX(int window) const { return FixedToInt(local_[window].x); }
  int32_t GetY(int window) const { return FixedToInt(local_[window].y); }
  Fixed GetScaleX(int window) const { return local_[window].xScale; }
  Fixed GetScaleY(int window) const { return local_[window].yScale; }
  const NodeTransform& GetLocalTransform(int window) const { return local_[window]; }
  const NodeTransform& GetCompositeTransform(int window) const { return composite_[window]; }
  const ColorTransform& GetColorTransform(int window) const { return localColors_[window]; }
  const ColorTransform& GetCompositeColorTransform(int window) const {
    return compositeColors_[window];
  }
  const Rect& GetBounds(int window) const { return bounds_[window]; }
  const Rect& GetChildBounds(int window) const { return childBounds_[window]; }
  int32_t GetVisible(int window) const { return visible_[window]; }
  int32_t GetQuality(int window) const { return quality_[window]; }
  int32_t GetEffectiveQuality(int window) const { return effectiveQuality_[window]; }
  bool IsInvalid(int window) const { return invalid_[window] != 0; }

  void Invalidate(int window);
  void SetQuality(int32_t quality, int window);
  void SetHitTestable(uint8_t value) { hitTestable_ = value; }
  bool IsHitTestable() const { return hitTestable_ != 0; }
  void SetPartNode(bool value) { partNode_ = value ? 1 : 0; }
  bool IsPartNode() const { return partNode_ != 0; }

  // Moves the node among its siblings: up before the siblings of equal
  // depth, down after them.
  void SetDepth(int32_t depth);
  int32_t GetDepth() const { return depth_; }
  // Inside a tree the maps follow: only a non-empty name and an id of 0 or
  // more are filed, so that deleting the node always takes its entry away.
  void SetName(const String& name);
  const String& GetName() const { return name_; }
  void SetId(int32_t id);
  int32_t GetId() const { return id_; }

  Actor* GetOwner() const { return owner_; }
  void SetOwner(Actor* owner) { owner_ = owner; }
  SpriteEngine* GetEngine() const { return engine_; }
  SceneNode* GetParent() const { return parent_; }
  ChildListIterator GetChildIterator() { return ChildListIterator(&children_); }
  bool HasChildren() const { return children_.Next() != &children_; }

  // The node and every ancestor have a visible value other than 0.
  bool IsVisibleInTree(int window) const;
  void ScreenToLocal(int32_t x, int32_t y, FixedPoint& out, int window) const;
  void LocalToScreen(int32_t x, int32_t y, FixedPoint& out, int window) const;

protected:
  // The windows a window argument stands for: [first, end).
  void WindowRange(int window, int& first, int& end) const;
  int WindowCount() const;
  SceneTree* Tree() const;

  Rect bounds_[kMaxWindows];

private:
  friend class SceneTree;

  // Puts a child into the list by its depth: the first of the children of
  // that depth, or the last.
  void LinkChild(SceneNode* child, bool firstOfDepth);
  // Takes a child out of the list; its depth must be the one it was filed
  // under.
  void UnlinkChild(SceneNode* child);

  ChildLink link_;
  ChildLink children_;
  // The last child of each depth among the children, so that a child finds
  // its place without walking its siblings.
  std::map<int32_t, ChildLink*> depthTails_;
  Actor* owner_ = nullptr;
  uint8_t hitTestable_ = 1;
  uint8_t partNode_ = 0;
  int32_t visible_[kMaxWindows];
  int32_t depth_ = 0;
  NodeTransform local_[kMaxWindows];
  NodeTransform composite_[kMaxWindows];
  ColorTransform localColors_[kMaxWindows];
  ColorTransform compositeColors_[kMaxWindows];
  int32_t quality_[kMaxWindows];
  int32_t effectiveQuality_[kMaxWindows];
  Rect childBounds_[kMaxWindows];
  SceneNode* parent_ = nullptr;
  SpriteEngine* engine_ = nullptr;
  // The tree the node was added to, whose maps file its name and id.
  SceneTree* tree_ = nullptr;
  uint8_t invalid_[kMaxWindows];
  String name_;
  int32_t id_ = -1;
};

// The base of the nodes that have pixels or an area: sprite, canvas and area
// nodes.
class VisualNode : public SceneNode {
public:
  VisualNode();

  VisualNode* AsVisualNode() override { return this; }
  // Adds the bounds to the window's dirty region while the node is or was
  // visible, and remembers whether it is.
  void AddDirtyAreaSeen(int window, int phase, bool visibleInTree) override;
  void ComputeTransform(int window) final { ComputeBounds(window); }
  void RemovedFromTree() override;

  // The composite transform (SceneNode::ComputeTransform), then the bounds.
  virtual void ComputeBounds(int window) = 0;
  virtual void Draw(PixelWriter& writer, const Rect& clip, int window) = 0;
  virtual void ImageBounds(Rect& out, int window) const = 0;
  // The resource shown, or null.
  virtual Resource* GetResource() const = 0;
  virtual void Resize(int32_t width, int32_t height);
  virtual void SetPositionAndSize(int32_t x, int32_t y, int32_t width, int32_t height);

  // Collision by the bounds instead of the pixels.
  void SetRectangleCollision(bool value) { rectangleCollision_ = value ? 1 : 0; }
  bool HasRectangleCollision() const { return rectangleCollision_ != 0; }
  bool WasDrawn(int window) const { return drawn_[window] != 0; }

  // The number of pixel positions where both nodes are solid in the window
  // (0: no collision).
  static int32_t Collide(VisualNode* a, VisualNode* b, int window);
  // How the overlap with the other node (or, failing that, its children)
  // changes when the node moves one pixel: out dx is the overlap one to the
  // right minus one to the left, dy one down minus one up. The node ends
  // where it was, marked invalid.
  static void CollisionDirection(VisualNode* node, SceneNode* other, int32_t& dx, int32_t& dy);

private:
  uint8_t rectangleCollision_ = 0;
  uint8_t drawn_[kMaxWindows];
  // Where the node was last reported drawn: its bounds may be recomputed
  // before the frame walk reaches it (the game reads screen places through
  // the transform), and the area it leaves must still be repainted.
  Rect painted_[kMaxWindows];
};

class SceneTree {
public:
  // Makes the two roots; the first sits at each window's top-left corner, so
  // every composite position is a screen position.
  explicit SceneTree(SpriteEngine* engine);
  SceneTree(const SceneTree&) = delete;
  SceneTree& operator=(const SceneTree&) = delete;
  // Deletes every node without unlinking or telling them.
  ~SceneTree();

  // A null parent means the second root. The node goes after the siblings
  // of equal depth.
  void AddNode(SceneNode* parent, SceneNode* node);
  // Deletes the node and its subtree.
  void DeleteNode(SceneNode* node);
  // The per-frame walk: recomputes changed nodes, reports their old and new
  // areas to the dirty regions and gathers the subtree bounds.
  void Update();
  // Draws every visible node that meets the rectangle, parents first.
  void DrawRect(const Rect& rect, PixelWriter& writer, int window);
  // Without kHitEveryNode the single topmost node under the point; with it
  // every node hit, topmost first. The window is the first that holds the
  // point, or -1.
  void HitTest(int32_t x, int32_t y, uint32_t flags, SceneNodeList& hits, int& window);
  // The visual views (null entries for other nodes) of the nodes whose
  // subtree meets the rectangle.
  void QueryRect(SceneNode* start, const Rect& rect, uint32_t flags, GrowArray<VisualNode*>& out,
                 int& window);
  // The summed overlap of the node with the direct children of other, and
  // the children that overlap.
  int32_t CollideWithChildren(SceneNode* node, SceneNode* other, SceneNodeList& out, int window);
  // 1 when the node moved under the new parent; 0, changing nothing, for a
  // null argument, the same parent, or a parent inside the node's subtree.
  int Reparent(SceneNode* parent, SceneNode* node);

  SceneNode* FindById(int32_t id) const;
  SceneNode* FindByName(const String& name) const;
  SceneNode* GetFirstRoot() const { return firstRoot_; }
  SceneNode* GetSecondRoot() const { return secondRoot_; }
  SpriteEngine* GetEngine() const { return engine_; }

  // The map entries of a node, under the filing rule of the maps.
  void FileNode(SceneNode* node);
  void ForgetName(const String& name);
  void ForgetId(int32_t id);

private:
  // The walks pass down whether the node's ancestors are all visible.
  void UpdateNode(SceneNode* root, int window);
  void DrawNode(SceneNode* root, const Rect& rect, PixelWriter& writer, int window);
  bool HitNode(SceneNode* node, int32_t x, int32_t y, uint32_t flags, SceneNodeList& hits,
               int window);
  bool QueryNode(SceneNode* node, const Rect& rect, uint32_t flags, GrowArray<VisualNode*>& out,
                 int window);
  static void DeleteSubtree(SceneNode* node);

  SceneNode* firstRoot_ = nullptr;
  SceneNode* secondRoot_ = nullptr;
  SpriteEngine* engine_;
  HashTable<int32_t, SceneNode*> ids_;
  HashTable<String, SceneNode*> names_;
};
