// The small containers beside the hash table: a singly linked list with its
// iterator, a growable array, and the intrusive links that chain a scene node
// among its siblings.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

// Each node knows the one before it, so a holder that keeps a node can take
// it out without a search.
template <typename T>
struct ListNode {
  ListNode* next;
  ListNode* previous;
  T item;
};

// Items are held by value: each is default-constructed inside its node and
// then assigned from the caller's item. The list never deletes what a pointer
// item points to; holders that own the pointed objects delete them.
template <typename T>
class LinkedList {
public:
  using Node = ListNode<T>;

  LinkedList() = default;
  LinkedList(const LinkedList& other) { Assign(other); }
  LinkedList& operator=(const LinkedList& other) {
    Assign(other);
    return *this;
  }
  virtual ~LinkedList() { Clear(); }

  Node* PushFront(const T& item) {
    Node* node = MakeNode(item);
    node->next = head_;
    if (head_ != nullptr) {
      head_->previous = node;
    }
    head_ = node;
    if (tail_ == nullptr) {
      tail_ = node;
    }
    return node;
  }

  Node* PushBack(const T& item) {
    if (tail_ == nullptr) {
      return PushFront(item);
    }
    Node* node = MakeNode(item);
    node->previous = tail_;
    tail_->next = node;
    tail_ = node;
    return node;
  }

  // Nothing on an empty list.
  void PopFront() {
    if (head_ == nullptr) {
      return;
    }
    RemoveNode(head_);
  }

  // Requires a non-empty list.
  T* Front() { return &head_->item; }
  const T* Front() const { return &head_->item; }
  Node* Head() const { return head_; }
  Node* Tail() const { return tail_; }

  // Removes the first element equal to item (pointers compare as pointers):
  // 1 when removed, 0 when absent.
  int Remove(const T& item) {
    Node* node = Find(item);
    if (node == nullptr) {
      return 0;
    }
    RemoveNode(node);
    return 1;
  }

  // Unlinks and frees a node of this list, in constant time.
  void RemoveNode(Node* node) {
    (node->previous != nullptr ? node->previous->next : head_) = node->next;
    (node->next != nullptr ? node->next->previous : tail_) = node->previous;
    delete node;
    --count_;
  }

  Node* Find(const T& item) const {
    for (Node* node = head_; node != nullptr; node = node->next) {
      if (node->item == item) {
        return node;
      }
    }
    return nullptr;
  }

  void Clear() {
    Node* node = head_;
    while (node != nullptr) {
      Node* next = node->next;
      delete node;
      node = next;
    }
    head_ = nullptr;
    tail_ = nullptr;
    count_ = 0;
  }

  uint32_t Count() const { return count_; }
  bool IsEmpty() const { return head_ == nullptr; }

  // Copies of the other's items, in its order.
  void Assign(const LinkedList& other) {
    if (&other == this) {
      return;
    }
    Clear();
    for (const Node* node = other.head_; node != nullptr; node = node->next) {
      PushBack(node->item);
    }
  }

private:
  Node* MakeNode(const T& item) {
    Node* node = new Node();
    node->item = item;
    node->next = nullptr;
    node->previous = nullptr;
    ++count_;
    return node;
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  uint32_t count_ = 0;
};

// Reads the node after the current one as it steps onto a node, before the
// holder works with it: removing the current element during a walk is safe,
// and the walk goes on with the element that followed it. Removing the
// element after the current one is not; holders that do begin a new walk.
// A walk over a null list is over at once.
template <typename T, bool kConst = false>
class BasicLinkedListIterator {
public:
  using List = std::conditional_t<kConst, const LinkedList<T>, LinkedList<T>>;
  using ItemType = std::conditional_t<kConst, const T, T>;

  explicit BasicLinkedListIterator(List* list) : list_(list) {}
  explicit BasicLinkedListIterator(List& list) : list_(&list) {}

  void Begin() {
    current_ = list_ != nullptr ? list_->Head() : nullptr;
    upcoming_ = current_ != nullptr ? current_->next : nullptr;
  }

  void Next() {
    current_ = upcoming_;
    if (current_ != nullptr) {
      upcoming_ = current_->next;
    }
  }

  bool Done() const { return current_ == nullptr; }

  // Requires a current node.
  ItemType* Current() const { return &current_->item; }

private:
  ListNode<T>* current_ = nullptr;
  ListNode<T>* upcoming_ = nullptr;
  List* list_;
};

template <typename T>
using LinkedListIterator = BasicLinkedListIterator<T, false>;
template <typename T>
using ConstLinkedListIterator = BasicLinkedListIterator<T, true>;

// A contiguous array whose storage grows through the powers of two. No bound
// tests: callers keep indices below Count(). The storage always holds
// Capacity() constructed elements; slots that no element has been written to
// hold value-initialised elements (zero for plain types).
template <typename T>
class GrowArray {
public:
  GrowArray() = default;
  GrowArray(const GrowArray& other) { Copy(other); }
  GrowArray& operator=(const GrowArray& other) {
    Copy(other);
    return *this;
  }
  ~GrowArray() { delete[] items_; }

  // The index of the new element.
  uint32_t PushBack(const T& element) {
    if (capacity_ < count_ + 1) {
      // The element may live in the storage that growth frees.
      T copy;
      copy = element;
      Reserve(count_ + 1);
      items_[count_] = std::move(copy);
    } else {
      items_[count_] = element;
    }
    return count_++;
  }

  // Inserts before the element at index; an index beyond Count() appends.
  void InsertAt(const T& element, uint32_t index) {
    T copy;
    copy = element;
    if (index > count_) {
      index = count_;
    }
    if (capacity_ < count_ + 1) {
      Reserve(count_ + 1);
    }
    for (uint32_t i = count_; i > index; --i) {
      items_[i] = std::move(items_[i - 1]);
    }
    items_[index] = std::move(copy);
    ++count_;
  }

  // Sets the count to n, with storage of the smallest power of two not below
  // n, which also shrinks storage that is larger. Elements revealed within
  // the storage keep the values they had; slots of new storage start
  // value-initialised.
  void Resize(uint32_t n) {
    if (n == count_) {
      return;
    }
    if (n != capacity_) {
      Reserve(n);
    }
    count_ = n;
  }

  // Storage of the smallest power of two not below n (at least one slot).
  void Reserve(uint32_t n) {
    uint32_t p = 1;
    while (p < n && p < kLargestCapacity) {
      p *= 2;
    }
    SetCapacity(p);
  }

  // Storage of exactly n elements; elements beyond it are dropped.
  void SetCapacity(uint32_t n) {
    if (n == capacity_) {
      return;
    }
    T* items = n != 0 ? new T[n]() : nullptr;
    const uint32_t kept = count_ < n ? count_ : n;
    for (uint32_t i = 0; i < kept; ++i) {
      items[i] = std::move(items_[i]);
    }
    delete[] items_;
    items_ = items;
    capacity_ = n;
    count_ = kept;
  }

  T* At(uint32_t index) { return &items_[index]; }
  const T* At(uint32_t index) const { return &items_[index]; }
  // Requires Count() > 0.
  T& Last() { return items_[count_ - 1]; }
  const T& Last() const { return items_[count_ - 1]; }
  T* Data() { return items_; }
  const T* Data() const { return items_; }
  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  bool IsEmpty() const { return count_ == 0; }

  void Clear() {
    delete[] items_;
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

  // The copy takes the other's capacity as well as its elements.
  void Copy(const GrowArray& other) {
    if (&other == this) {
      return;
    }
    T* items = other.capacity_ != 0 ? new T[other.capacity_]() : nullptr;
    for (uint32_t i = 0; i < other.count_; ++i) {
      items[i] = other.items_[i];
    }
    delete[] items_;
    items_ = items;
    capacity_ = other.capacity_;
    count_ = other.count_;
  }

private:
  static constexpr uint32_t kLargestCapacity = 0x80000000u;

  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  T* items_ = nullptr;
};

class SceneNode;

// The intrusive circular link that chains a scene node among its siblings.
// Each node has its own link (owner = the node) and a sentinel (owner null)
// that heads the circular chain of its children; an empty child list is a
// sentinel linked to itself. Links allocate nothing, and destroying one never
// touches its neighbours: the scene tree unlinks a node first.
class ChildLink {
public:
  ChildLink() : next_(this), prev_(this), owner_(nullptr) {}
  explicit ChildLink(SceneNode* owner) : next_(this), prev_(this), owner_(owner) {}
  ChildLink(const ChildLink&) = delete;
  ChildLink& operator=(const ChildLink&) = delete;
  virtual ~ChildLink() = default;

  // Both insertions first take the given link out of any chain it is in, so
  // moving a node cannot leave its old siblings pointing at it. Inserting
  // before a sentinel appends a child; inserting after it puts one first.
  ChildLink* InsertAfter(ChildLink* link) {
    link->Unlink();
    link->prev_ = this;
    link->next_ = next_;
    next_->prev_ = link;
    next_ = link;
    return this;
  }

  ChildLink* InsertBefore(ChildLink* link) {
    link->Unlink();
    link->prev_ = prev_;
    prev_->next_ = link;
    prev_ = link;
    link->next_ = this;
    return this;
  }

  // Leaves this link a chain of its own, its former neighbours joined.
  ChildLink* Unlink() {
    prev_->next_ = next_;
    next_->prev_ = prev_;
    next_ = this;
    prev_ = this;
    return this;
  }

  bool IsSentinel() const { return owner_ == nullptr; }
  ChildLink* Next() const { return next_; }
  ChildLink* Prev() const { return prev_; }
  SceneNode* Owner() const { return owner_; }

private:
  ChildLink* next_;
  ChildLink* prev_;
  SceneNode* owner_;
};

// Walks a child list in either direction. A walk is done when it comes back
// to a sentinel, which is told by its missing owner, not by its address.
class ChildListIterator {
public:
  explicit ChildListIterator(ChildLink* sentinel) : sentinel_(sentinel) {}

  void Begin() { current_ = sentinel_->Next(); }
  void BeginLast() { current_ = sentinel_->Prev(); }
  void Next() { current_ = current_->Next(); }
  void Prev() { current_ = current_->Prev(); }
  // Also done before the walk has begun.
  bool Done() const { return current_ == nullptr || current_->IsSentinel(); }
  SceneNode* Current() const { return current_->Owner(); }
  ChildLink* CurrentLink() const { return current_; }
  void SetCurrent(ChildLink* link) { current_ = link; }
  void InsertAfter(ChildLink* link) { current_->InsertAfter(link); }
  void InsertBefore(ChildLink* link) { current_->InsertBefore(link); }

private:
  ChildLink* sentinel_;
  ChildLink* current_ = nullptr;
};
