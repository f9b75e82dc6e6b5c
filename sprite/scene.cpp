#include "sprite/scene.h"

#include <utility>
#include <vector>

#include "sprite/sprite_engine.h"

namespace {

bool IsFiledName(const String& name) { return name.Length() > 0; }

bool IsFiledId(int32_t id) { return id >= 0; }

// Accumulates subtree bounds: an accumulator that is still invalid holds
// nothing yet and is assigned, not united.
void UniteInto(Rect& accumulator, const Rect& rect) {
  if (!rect.IsValid()) {
    return;
  }
  if (accumulator.IsValid()) {
    accumulator.Unite(rect);
  } else {
    accumulator = rect;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// SceneNode

SceneNode::SceneNode() : link_(this) {
  for (int w = 0; w < kMaxWindows; ++w) {
    visible_[w] = 1;
    quality_[w] = 0;
    effectiveQuality_[w] = 1;
    invalid_[w] = 1;
  }
}

SceneNode::~SceneNode() = default;

int SceneNode::WindowCount() const {
  return engine_ != nullptr ? engine_->GetWindowCount() : kMaxWindows;
}

void SceneNode::WindowRange(int window, int& first, int& end) const {
  if (window == kAllWindows) {
    first = 0;
    end = WindowCount();
  } else if (window >= 0 && window < kMaxWindows) {
    first = window;
    end = window + 1;
  } else {
    first = 0;
    end = 0;
  }
}

SceneTree* SceneNode::Tree() const { return tree_; }

void SceneNode::SetPosition(int32_t x, int32_t y, int window) {
  const Fixed fx = FixedFromInt(x);
  const Fixed fy = FixedFromInt(y);
  int first;
  int end;
  WindowRange(window, first, end);
  for (int w = first; w < end; ++w) {
    if (fx.raw != local_[w].x.raw || fy.raw != local_[w].y.raw) {
      local_[w].x = fx;
      local_[w].y = fy;
      invalid_[w] = 1;
    }
  }
}

void SceneNode::SetScale(Fixed xScale, Fixed yScale, int window) {
  int first;
  int end;
  WindowRange(window, first, end);
  for (int w = first; w < end; ++w) {
    if (xScale.raw != local_[w].xScale.raw || yScale.raw != local_[w].yScale.raw) {
      local_[w].xScale = xScale;
      local_[w].yScale = yScale;
      invalid_[w] = 1;
    }
  }
}

void SceneNode::Invalidate(int window) {
  int first;
  int end;
  WindowRange(window, first, end);
  for (int w = first; w < end; ++w) {
    invalid_[w] = 1;
  }
}

void SceneNode::SetVisible(int32_t value, int window) {
  int first;
  int end;
  WindowRange(window, first, end);
  for (int w = first; w < end; ++w) {
    if (visible_[w] != value) {
      visible_[w] = value;
      invalid_[w] = 1;
    }
  }
}

void SceneNode::SetQuality(int32_t quality, int window) {
  int first;
  int end;
  WindowRange(window, first, end);
  for (int w = first; w < end; ++w) {
    if (quality_[w] != quality) {
      quality_[w] = quality;
      invalid_[w] = 1;
    }
  }
}

void SceneNode::SetColorTransform(const ColorTransform& colors, int window) {
  int first;
  int end;
  WindowRange(window, first, end);
  for (int w = first; w < end; ++w) {
    if (ColorTransform::Differs(localColors_[w], colors)) {
      localColors_[w] = colors;
      invalid_[w] = 1;
    }
  }
}

void SceneNode::SetDepth(int32_t depth) {
  if (depth == depth_) {
    return;
  }
  // Moving up, the node goes before the siblings of its new depth; moving
  // down, after them. In a list sorted by depth both leave a node in place
  // when no sibling lies between the old depth and the new.
  const bool up = depth > depth_;
  if (parent_ != nullptr) {
    parent_->UnlinkChild(this);
  }
  depth_ = depth;
  Invalidate(kAllWindows);
  if (parent_ != nullptr) {
    parent_->LinkChild(this, up);
  }
}

void SceneNode::LinkChild(SceneNode* child, bool firstOfDepth) {
  const int32_t depth = child->depth_;
  // The child goes after the last sibling of a smaller depth, or of a depth
  // not greater.
  auto above = firstOfDepth ? depthTails_.lower_bound(depth) : depthTails_.upper_bound(depth);
  ChildLink* after = above == depthTails_.begin() ? &children_ : std::prev(above)->second;
  after->InsertAfter(&child->link_);
  auto [tail, inserted] = depthTails_.try_emplace(depth, &child->link_);
  if (!inserted && !firstOfDepth) {
    tail->second = &child->link_;
  }
}

void SceneNode::UnlinkChild(SceneNode* child) {
  auto tail = depthTails_.find(child->depth_);
  if (tail != depthTails_.end() && tail->second == &child->link_) {
    ChildLink* before = child->link_.Prev();
    if (!before->IsSentinel() && before->Owner()->depth_ == child->depth_) {
      tail->second = before;
    } else {
      depthTails_.erase(tail);
    }
  }
  child->link_.Unlink();
}

void SceneNode::SetName(const String& name) {
  if (tree_ != nullptr && IsFiledName(name_)) {
    tree_->ForgetName(name_);
  }
  name_ = name;
  if (tree_ != nullptr && IsFiledName(name_)) {
    tree_->FileNode(this);
  }
}

void SceneNode::SetId(int32_t id) {
  if (tree_ != nullptr && IsFiledId(id_)) {
    tree_->ForgetId(id_);
  }
  id_ = id;
  if (tree_ != nullptr && IsFiledId(id_)) {
    tree_->FileNode(this);
  }
}

bool SceneNode::IsVisibleInTree(int window) const {
  for (const SceneNode* node = this; node != nullptr; node = node->parent_) {
    if (node->visible_[window] == 0) {
      return false;
    }
  }
  return true;
}

void SceneNode::ScreenToLocal(int32_t x, int32_t y, FixedPoint& out, int window) const {
  const NodeTransform& t = composite_[window];
  out.x = FixedDiv(FixedSubtract(FixedFromInt(x), t.x), t.xScale);
  out.y = FixedDiv(FixedSubtract(FixedFromInt(y), t.y), t.yScale);
}

void SceneNode::LocalToScreen(int32_t x, int32_t y, FixedPoint& out, int window) const {
  const NodeTransform& t = composite_[window];
  out.x = FixedAdd(FixedMul(FixedFromInt(x), t.xScale), t.x);
  out.y = FixedAdd(FixedMul(FixedFromInt(y), t.yScale), t.y);
}

bool SceneNode::HitTestSeen(int32_t, int32_t, uint32_t, SceneNodeList*, int, bool) { return false; }

SceneNode* SceneNode::Clone() const { return new SceneNode(); }

void SceneNode::AddDirtyAreaSeen(int, int, bool) {}

void SceneNode::ComputeTransform(int window) {
  composite_[window] = local_[window];
  compositeColors_[window] = localColors_[window];
  if (parent_ == nullptr) {
    return;
  }
  composite_[window].Compose(parent_->composite_[window]);
  if (parent_->compositeColors_[window].identity == 0) {
    compositeColors_[window].Compose(parent_->compositeColors_[window]);
  }
  // Only scaled drawing looks at the quality: an own quality of 0 inherits
  // from the nearest ancestor that has one, and the default is 1.
  int32_t quality = 1;
  if (composite_[window].IsScaled()) {
    for (const SceneNode* node = this; node != nullptr; node = node->parent_) {
      if (node->quality_[window] != 0) {
        quality = node->quality_[window];
        break;
      }
    }
  }
  effectiveQuality_[window] = quality;
}

void SceneNode::AddedToTree() {
  const int count = WindowCount();
  for (int w = 0; w < count; ++w) {
    ComputeTransform(w);
    Invalidate(w);
  }
}

void SceneNode::RemovedFromTree() {}

// ---------------------------------------------------------------------------
// VisualNode

VisualNode::VisualNode() {
  for (int w = 0; w < kMaxWindows; ++w) {
    drawn_[w] = 1;
  }
}

void VisualNode::AddDirtyAreaSeen(int window, int, bool visible) {
  SpriteEngine* engine = GetEngine();
  if ((drawn_[window] != 0 || visible) && engine != nullptr) {
    engine->InvalidateRect(bounds_[window], window);
    if (drawn_[window] != 0 && !(painted_[window] == bounds_[window])) {
      engine->InvalidateRect(painted_[window], window);
    }
  }
  drawn_[window] = visible ? 1 : 0;
  painted_[window] = visible ? bounds_[window] : Rect();
}

void VisualNode::RemovedFromTree() {
  SpriteEngine* engine = GetEngine();
  if (engine == nullptr) {
    return;
  }
  const int count = engine->GetWindowCount();
  for (int w = 0; w < count; ++w) {
    if (drawn_[w] != 0) {
      engine->InvalidateRect(bounds_[w], w);
      if (!(painted_[w] == bounds_[w])) {
        engine->InvalidateRect(painted_[w], w);
      }
    }
  }
}

void VisualNode::Resize(int32_t, int32_t) {}

void VisualNode::SetPositionAndSize(int32_t, int32_t, int32_t, int32_t) {}

// ---------------------------------------------------------------------------
// SceneTree

SceneTree::SceneTree(SpriteEngine* engine) : engine_(engine) {
  firstRoot_ = new SceneNode();
  secondRoot_ = new SceneNode();
  AddNode(firstRoot_, secondRoot_);
  const int count = engine_->GetWindowCount();
  for (int w = 0; w < count; ++w) {
    const Rect& window = engine_->GetWindowRect(w);
    firstRoot_->local_[w].x = FixedFromInt(window.x0);
    firstRoot_->local_[w].y = FixedFromInt(window.y0);
    firstRoot_->ComputeTransform(w);
  }
}

SceneTree::~SceneTree() { DeleteSubtree(firstRoot_); }

// The walks below keep their own stack instead of recursing: a chain of
// nodes as deep as a game makes it must not run the player out of stack.

void SceneTree::DeleteSubtree(SceneNode* root) {
  // Each entry: a node and the child to go into next.
  std::vector<std::pair<SceneNode*, ChildLink*>> stack{{root, root->children_.Next()}};
  while (!stack.empty()) {
    auto& [node, link] = stack.back();
    if (!link->IsSentinel()) {
      SceneNode* child = link->Owner();
      link = link->Next();
      stack.emplace_back(child, child->children_.Next());
      continue;
    }
    delete node;
    stack.pop_back();
  }
}

void SceneTree::AddNode(SceneNode* parent, SceneNode* node) {
  if (node == nullptr) {
    return;
  }
  if (parent == nullptr) {
    parent = secondRoot_;
  }
  node->parent_ = parent;
  node->engine_ = engine_;
  node->tree_ = this;
  parent->LinkChild(node, false);
  for (int w = 0; w < kMaxWindows; ++w) {
    node->invalid_[w] = 1;
  }
  FileNode(node);
  node->AddedToTree();
}

void SceneTree::DeleteNode(SceneNode* node) {
  if (node == nullptr || node == firstRoot_ || node == secondRoot_) {
    return;
  }
  // Children before their parent, each child's subtree before the next
  // child: the node on top goes once it has no child left, and leaving its
  // parent's list makes the next child its parent's first.
  std::vector<SceneNode*> stack{node};
  while (!stack.empty()) {
    SceneNode* top = stack.back();
    ChildLink* first = top->children_.Next();
    if (!first->IsSentinel()) {
      stack.push_back(first->Owner());
      continue;
    }
    stack.pop_back();
    if (top->parent_ != nullptr) {
      top->parent_->UnlinkChild(top);
    } else {
      top->link_.Unlink();
    }
    top->RemovedFromTree();
    if (top->tree_ == this) {
      if (IsFiledId(top->id_)) {
        ForgetId(top->id_);
      }
      if (IsFiledName(top->name_)) {
        ForgetName(top->name_);
      }
    }
    delete top;
  }
}

void SceneTree::FileNode(SceneNode* node) {
  if (IsFiledId(node->id_)) {
    ids_.Insert(node->id_, node);
  }
  if (IsFiledName(node->name_)) {
    names_.Insert(node->name_, node);
  }
}

void SceneTree::ForgetName(const String& name) { names_.Remove(name); }

void SceneTree::ForgetId(int32_t id) { ids_.Remove(id); }

SceneNode* SceneTree::FindById(int32_t id) const {
  SceneNode* const* found = ids_.Find(id);
  return found != nullptr ? *found : nullptr;
}

SceneNode* SceneTree::FindByName(const String& name) const {
  SceneNode* const* found = names_.Find(name);
  return found != nullptr ? *found : nullptr;
}

void SceneTree::Update() {
  const int count = engine_->GetWindowCount();
  for (int w = 0; w < count; ++w) {
    UpdateNode(firstRoot_, w);
  }
}

namespace {

// A node of a walk in progress: the child it is in or goes into next, and
// what its children inherit.
struct WalkEntry {
  SceneNode* node;
  ChildLink* link;
  bool changed;
  bool visible;
};

}  // namespace

void SceneTree::UpdateNode(SceneNode* root, int window) {
  // A node is recomputed on the way down, when it or an ancestor changed;
  // its subtree bounds gather its children's on the way up. Whether it is
  // visible in the tree comes down from its ancestors.
  std::vector<WalkEntry> stack;
  auto enter = [&](SceneNode* node, bool parentChanged, bool parentVisible) {
    const bool changed = parentChanged || node->invalid_[window] != 0;
    const bool visible = parentVisible && node->visible_[window] != 0;
    if (changed) {
      node->AddDirtyAreaSeen(window, 1, visible);
      node->ComputeTransform(window);
      node->AddDirtyAreaSeen(window, 0, visible);
    }
    node->childBounds_[window] = node->bounds_[window];
    stack.push_back({node, node->children_.Next(), changed, visible});
  };
  enter(root, root->invalid_[window] != 0, true);
  while (!stack.empty()) {
    const WalkEntry top = stack.back();
    if (!top.link->IsSentinel()) {
      enter(top.link->Owner(), top.changed, top.visible);
      continue;
    }
    top.node->invalid_[window] = 0;
    stack.pop_back();
    if (!stack.empty()) {
      WalkEntry& parent = stack.back();
      UniteInto(parent.node->childBounds_[window], top.node->childBounds_[window]);
      parent.link = parent.link->Next();
    }
  }
}

void SceneTree::DrawRect(const Rect& rect, PixelWriter& writer, int window) {
  const Rect& all = firstRoot_->childBounds_[window];
  if (all.IsValid() && all.Intersects(rect)) {
    DrawNode(firstRoot_, rect, writer, window);
  }
}

// Visited nodes are visible in the tree, except perhaps the first root:
// children are entered only when they are, which the visit knows from the
// node's own visibility in the tree and the child's value.
void SceneTree::DrawNode(SceneNode* root, const Rect& rect, PixelWriter& writer, int window) {
  std::vector<WalkEntry> stack;
  auto enter = [&](SceneNode* node, bool visible) {
    const Rect& bounds = node->bounds_[window];
    if (bounds.IsValid() && bounds.Intersects(rect) && visible) {
      if (VisualNode* visual = node->AsVisualNode()) {
        visual->Draw(writer, rect, window);
      }
    }
    stack.push_back({node, node->children_.Next(), false, visible});
  };
  enter(root, root->visible_[window] != 0);
  while (!stack.empty()) {
    WalkEntry& top = stack.back();
    if (top.link->IsSentinel()) {
      stack.pop_back();
      if (!stack.empty()) {
        stack.back().link = stack.back().link->Next();
      }
      continue;
    }
    SceneNode* child = top.link->Owner();
    const Rect& subtree = child->childBounds_[window];
    if (subtree.IsValid() && subtree.Intersects(rect) && top.visible &&
        child->visible_[window] != 0) {
      enter(child, true);
    } else {
      top.link = top.link->Next();
    }
  }
}

void SceneTree::HitTest(int32_t x, int32_t y, uint32_t flags, SceneNodeList& hits, int& window) {
  hits.Clear();
  window = -1;
  const int count = engine_->GetWindowCount();
  for (int w = 0; w < count; ++w) {
    if (engine_->GetWindowRect(w).Contains(x, y)) {
      window = w;
      break;
    }
  }
  if (window < 0) {
    return;
  }
  HitNode(secondRoot_, x, y, flags, hits, window);
}

namespace {

// Visits a subtree topmost first: the children from the last to the first,
// each with its own subtree, before their parent. A node whose `enter` test
// fails is skipped with its subtree; `leave` runs on a node once its children
// are done, and a true result ends the walk with true. The walk keeps its own
// stack, so a chain as deep as a game makes it takes no call stack.
template <typename Last, typename Enter, typename Leave>
bool WalkTopmostFirst(SceneNode* root, Last lastChild, Enter enter, Leave leave) {
  struct Entry {
    SceneNode* node;
    ChildLink* link;
  };
  if (!enter(root)) {
    return false;
  }
  std::vector<Entry> stack;
  stack.push_back({root, lastChild(root)});
  while (!stack.empty()) {
    Entry& top = stack.back();
    if (!top.link->IsSentinel()) {
      SceneNode* child = top.link->Owner();
      top.link = top.link->Prev();
      if (enter(child)) {
        stack.push_back({child, lastChild(child)});
      }
      continue;
    }
    SceneNode* done = top.node;
    stack.pop_back();
    if (leave(done)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool SceneTree::HitNode(SceneNode* node, int32_t x, int32_t y, uint32_t flags, SceneNodeList& hits,
                        int window) {
  // A node hidden in the tree hits nothing, nor does anything below it, so
  // the walk leaves out hidden subtrees and tells each node it reaches that
  // it is visible, instead of every node walking up its ancestors again.
  if (node->parent_ != nullptr && !node->parent_->IsVisibleInTree(window)) {
    return false;
  }
  return WalkTopmostFirst(
      node, [](SceneNode* parent) { return parent->children_.Prev(); },
      [&](SceneNode* visited) {
        return visited->visible_[window] != 0 && visited->childBounds_[window].Contains(x, y);
      },
      [&](SceneNode* visited) {
        return visited->AsVisualNode() != nullptr &&
               visited->HitTestSeen(x, y, flags, &hits, window, true) &&
               (flags & kHitEveryNode) == 0;
      });
}

void SceneTree::QueryRect(SceneNode* start, const Rect& rect, uint32_t flags,
                          GrowArray<VisualNode*>& out, int& window) {
  out.Clear();
  window = -1;
  const int count = engine_->GetWindowCount();
  for (int w = 0; w < count; ++w) {
    if (engine_->GetWindowRect(w).Intersects(rect)) {
      window = w;
      break;
    }
  }
  if (window < 0) {
    return;
  }
  if (start == nullptr) {
    QueryNode(secondRoot_, rect, flags, out, window);
    return;
  }
  for (ChildLink* link = start->children_.Prev(); !link->IsSentinel(); link = link->Prev()) {
    if (QueryNode(link->Owner(), rect, flags, out, window) && (flags & kHitEveryNode) == 0) {
      return;
    }
  }
}

bool SceneTree::QueryNode(SceneNode* node, const Rect& rect, uint32_t flags,
                          GrowArray<VisualNode*>& out, int window) {
  return WalkTopmostFirst(
      node, [](SceneNode* parent) { return parent->children_.Prev(); },
      [&](SceneNode* visited) {
        const Rect& subtree = visited->childBounds_[window];
        return subtree.IsValid() && subtree.Intersects(rect);
      },
      [&](SceneNode* visited) {
        out.PushBack(visited->AsVisualNode());
        return (flags & kHitEveryNode) == 0;
      });
}

int32_t SceneTree::CollideWithChildren(SceneNode* node, SceneNode* other, SceneNodeList& out,
                                       int window) {
  out.Clear();
  VisualNode* visual = node != nullptr ? node->AsVisualNode() : nullptr;
  if (visual == nullptr || other == nullptr) {
    return 0;
  }
  if (!other->childBounds_[window].Intersects(visual->GetBounds(window))) {
    return 0;
  }
  int64_t sum = 0;
  for (ChildLink* link = other->children_.Next(); !link->IsSentinel(); link = link->Next()) {
    SceneNode* child = link->Owner();
    VisualNode* candidate = child->AsVisualNode();
    if (candidate == nullptr || candidate == visual) {
      continue;
    }
    const int32_t overlap = VisualNode::Collide(visual, candidate, window);
    if (overlap > 0) {
      out.PushBack(child);
      sum += overlap;
    }
  }
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

int SceneTree::Reparent(SceneNode* parent, SceneNode* node) {
  if (parent == nullptr || node == nullptr || node->parent_ == parent) {
    return 0;
  }
  if (parent->tree_ != this || node->tree_ != this) {
    return 0;
  }
  for (const SceneNode* ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent_) {
    if (ancestor == node) {
      return 0;
    }
  }
  if (node->parent_ != nullptr) {
    node->parent_->UnlinkChild(node);
  } else {
    node->link_.Unlink();
  }
  node->parent_ = parent;
  parent->LinkChild(node, false);
  FileNode(node);
  engine_->InvalidateRect(engine_->GetScreenRect(), 0);
  engine_->Draw(nullptr);
  return 1;
}
