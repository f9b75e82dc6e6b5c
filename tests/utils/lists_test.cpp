/*
 * Checks the behaviour of LinkedList, GrowArray and the ChildLink ring with their iterators. Small
 * helpers build a container from a braced list and copy its contents back into a std::vector, so
 * that one comparison covers both the order and the number of items. The tests then check what
 * such a copy cannot show: head and tail pointers, backward links, capacities and storage
 * addresses. Tests share no containers, and table-driven ones build a fresh container for each row
 * because the operation under test changes it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utils/containers.h"

namespace {

// Follows the forward links only, so a wrong tail, count or previous pointer goes unnoticed here
// and needs its own check. The list is taken by non-const reference because the mutable iterator
// is built from it.
template <typename T>
std::vector<T> Items(LinkedList<T>& list) {
  std::vector<T> items;
  LinkedListIterator<T> walk(list);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    items.push_back(*walk.Current());
  }
  return items;
}

// Returning the local by value requires a usable copy or move constructor of LinkedList, even
// where the compiler elides the call.
LinkedList<int> ListOf(std::initializer_list<int> items) {
  LinkedList<int> list;
  for (int item : items) {
    list.PushBack(item);
  }
  return list;
}

// ---------------------------------------------------------------- LinkedList

TEST(LinkedList, PushBackOnEmptyListSetsHeadAndTail) {
  LinkedList<int> list;
  EXPECT_TRUE(list.IsEmpty());
  // PushBack returns the node it made, which lets the test compare head and tail by identity and
  // not just by value.
  ListNode<int>* node = list.PushBack(7);
  EXPECT_EQ(list.Head(), node);
  EXPECT_EQ(list.Tail(), node);
  EXPECT_EQ(node->next, nullptr);
  EXPECT_EQ(*list.Front(), 7);
  EXPECT_EQ(list.Count(), 1u);
  list.PopFront();
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_TRUE(list.IsEmpty());
  // Popping an empty list must change nothing; a count lowered without a check would no longer be
  // 0 below.
  list.PopFront();
  EXPECT_EQ(list.Count(), 0u);
}

// The list grows as 2, then 1 2, then 1 2 3, then 0 1 2 3. PushFront on a list that has items must
// leave the tail alone, so the tail is still 3.
TEST(LinkedList, PushFrontAndPushBackOrderItems) {
  LinkedList<int> list;
  list.PushBack(2);
  list.PushFront(1);
  list.PushBack(3);
  list.PushFront(0);
  EXPECT_EQ(Items(list), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(list.Tail()->item, 3);
  EXPECT_EQ(list.Count(), 4u);
}

// Remove returns 1 when it took an item out and 0 when none was equal. With 1 2 3 2, removing 2
// takes the earlier one and leaves 1 3 2. No row removes the last node, so the expected tail stays
// 2.
TEST(LinkedList, RemoveUnlinksFirstEqualItem) {
  struct Row {
    const char* name;
    int removed;
    int result;
    std::vector<int> left;
    int tail;
  };
  const Row rows[] = {
      {"First", 1, 1, {2, 3, 2}, 2},
      {"FirstOfTwoEqual", 2, 1, {1, 3, 2}, 2},
      {"Absent", 9, 0, {1, 2, 3, 2}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LinkedList<int> list = ListOf({1, 2, 3, 2});
    EXPECT_EQ(list.Remove(row.removed), row.result);
    EXPECT_EQ(Items(list), row.left);
    EXPECT_EQ(list.Count(), row.left.size());
    EXPECT_EQ(list.Tail()->item, row.tail);
  }
}

// Covers the case where the node being removed is the tail, so the tail pointer has to move to its
// predecessor, or to null if there is none.
TEST(LinkedList, RemovingLastItemMovesTailBack) {
  LinkedList<int> list = ListOf({1, 2, 3});
  EXPECT_EQ(list.Remove(3), 1);
  EXPECT_EQ(list.Tail()->item, 2);
  EXPECT_EQ(list.Tail()->next, nullptr);
  // The tail really is the last node: an append follows it.
  list.PushBack(4);
  EXPECT_EQ(Items(list), (std::vector<int>{1, 2, 4}));

  LinkedList<int> single = ListOf({5});
  EXPECT_EQ(single.Remove(5), 1);
  EXPECT_EQ(single.Head(), nullptr);
  EXPECT_EQ(single.Tail(), nullptr);
  // A stale tail would hang the new node behind the removed one, and the walk from the head would
  // miss it.
  single.PushBack(6);
  EXPECT_EQ(Items(single), std::vector<int>{6});
}

// A kept node leaves its list wherever it stands, and the list reads the
// same both ways afterwards.
TEST(LinkedList, RemoveNodeUnlinksAKeptNodeAnywhere) {
  struct Row {
    // An index into nodes, not an item value: 0 removes the item 1.
    int removed;
    std::vector<int> left;
  };
  for (const Row& row : {Row{0, {2, 3}}, Row{1, {1, 3}}, Row{2, {1, 2}}}) {
    LinkedList<int> list;
    // Braced initialisers are evaluated left to right, so nodes[0], nodes[1] and nodes[2] hold the
    // items 1, 2 and 3 in list order.
    ListNode<int>* nodes[] = {list.PushBack(1), list.PushBack(2), list.PushBack(3)};
    list.RemoveNode(nodes[row.removed]);
    EXPECT_EQ(Items(list), row.left) << row.removed;
    EXPECT_EQ(list.Count(), 2u);
    std::vector<int> backward;
    // Goes from tail to head and inserts at the front, which restores forward order. With the
    // middle node gone it meets 3, then 1, and yields {1, 3}, comparable with the same expected
    // row.
    for (ListNode<int>* node = list.Tail(); node != nullptr; node = node->previous) {
      backward.insert(backward.begin(), node->item);
    }
    EXPECT_EQ(backward, row.left) << row.removed;
    EXPECT_EQ(list.Head()->previous, nullptr);
    EXPECT_EQ(list.Tail()->next, nullptr);
  }
  LinkedList<int> single;
  // The only node is head and tail at once, so removing it must reset both ends.
  single.RemoveNode(single.PushFront(5));
  EXPECT_TRUE(single.IsEmpty());
  EXPECT_EQ(single.Tail(), nullptr);
}

// Both ints hold 1, so a search that compared the pointed-to values would stop at the node of &a.
// Only comparing addresses yields nodeB.
TEST(LinkedList, FindComparesPointerItemsAsPointers) {
  int a = 1;
  int b = 1;
  LinkedList<int*> list;
  list.PushBack(&a);
  ListNode<int*>* nodeB = list.PushBack(&b);
  EXPECT_EQ(list.Find(&b), nodeB);
  EXPECT_EQ(list.Find(nullptr), nullptr);
  EXPECT_EQ(list.Remove(&b), 1);
  EXPECT_EQ(list.Find(&b), nullptr);
  EXPECT_EQ(*list.Front(), &a);
}

// Next() has to work after the node under the iterator has left the list. Removing 2 tests the
// step to a following node, and removing 4 tests the step off the end.
TEST(LinkedList, WalkContinuesAfterRemovingCurrentItem) {
  LinkedList<int> list = ListOf({1, 2, 3, 4});
  std::vector<int> visited;
  LinkedListIterator<int> walk(list);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    visited.push_back(*walk.Current());
    if (*walk.Current() % 2 == 0) {
      // Nothing reads Current() between this removal and Next(), as the node it stood on is no
      // longer in the list.
      list.Remove(*walk.Current());
    }
  }
  EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Items(list), (std::vector<int>{1, 3}));
  EXPECT_EQ(list.Tail()->item, 3);
}

TEST(LinkedList, WalkOverNullOrEmptyListIsDoneAtBegin) {
  // The cast gives the null a list pointer type, so that the constructor taking a pointer is
  // chosen.
  LinkedListIterator<int> overNull(static_cast<LinkedList<int>*>(nullptr));
  overNull.Begin();
  EXPECT_TRUE(overNull.Done());
  // Stepping a finished walk must be harmless and leave it finished.
  overNull.Next();
  EXPECT_TRUE(overNull.Done());

  LinkedList<int> empty;
  LinkedListIterator<int> overEmpty(empty);
  overEmpty.Begin();
  EXPECT_TRUE(overEmpty.Done());
}

TEST(LinkedList, AssignCopiesItemsInOrder) {
  LinkedList<int> source = ListOf({3, 1, 2});
  // Starts with items of its own, to show that Assign replaces the old contents and does not
  // append to them.
  LinkedList<int> copy = ListOf({9, 9});
  copy.Assign(source);
  EXPECT_EQ(Items(copy), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(copy.Count(), 3u);
  EXPECT_EQ(copy.Tail()->item, 2);
  // Growing the source afterwards must not show in the copy, which proves that the nodes are not
  // shared.
  source.PushBack(4);
  EXPECT_EQ(copy.Count(), 3u);

  LinkedList<int> empty;
  copy = empty;
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(copy.Tail(), nullptr);
}

TEST(LinkedList, AssignToItselfKeepsItems) {
  LinkedList<int> list = ListOf({1, 2, 3});
  // An assignment that emptied its target before reading the source would lose the items here,
  // since both are the same list.
  list.Assign(list);
  LinkedList<int>& alias = list;
  list = alias;
  EXPECT_EQ(Items(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.Count(), 3u);
}

TEST(LinkedList, ItemsOfClassTypeAreCopiedDeep) {
  // A stack of saved lists, as the script binding keeps its fetched actors.
  LinkedList<LinkedList<int>> stack;
  LinkedList<int> saved = ListOf({1, 2});
  stack.PushFront(saved);
  // Changes the original after it was pushed; the stack's entry must still read 1 2, so the push
  // has to copy the inner nodes.
  saved.PushBack(3);
  ASSERT_EQ(stack.Count(), 1u);
  EXPECT_EQ(Items(*stack.Front()), (std::vector<int>{1, 2}));

  LinkedList<String> names;
  names.PushBack(String("first"));
  names.PushBack(String("second"));
  LinkedList<String> copy(names);
  // Emptying the original shows that the copy has nodes and text of its own.
  names.Clear();
  ASSERT_EQ(copy.Count(), 2u);
  EXPECT_STREQ(copy.Front()->Text(), "first");
  EXPECT_STREQ(copy.Tail()->item.Text(), "second");
}

TEST(LinkedList, ConstWalkReadsItems) {
  const LinkedList<int> list = ListOf({4, 5});
  std::vector<int> items;
  // Items() cannot be used on a const list, so the walk is written out with the const iterator.
  ConstLinkedListIterator<int> walk(list);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    items.push_back(*walk.Current());
  }
  EXPECT_EQ(items, (std::vector<int>{4, 5}));
}

// ---------------------------------------------------------------- GrowArray

GrowArray<int> ArrayOf(std::initializer_list<int> items) {
  // Built by repeated PushBack, so the capacity is the smallest power of two that fits: three
  // items give 4, six give 8.
  GrowArray<int> array;
  for (int item : items) {
    array.PushBack(item);
  }
  return array;
}

std::vector<int> Elements(const GrowArray<int>& array) {
  // For an empty array Data() is null and Count() is 0, which still forms a valid empty range.
  return std::vector<int>(array.Data(), array.Data() + array.Count());
}

TEST(GrowArray, PushBackDoublesCapacity) {
  GrowArray<int> array;
  EXPECT_EQ(array.Capacity(), 0u);
  EXPECT_EQ(array.Data(), nullptr);
  EXPECT_TRUE(array.IsEmpty());
  // Capacity after each push: the fourth element still fits in 4, and the fifth doubles the
  // storage to 8.
  const uint32_t capacities[] = {1, 2, 4, 4, 8};
  for (uint32_t i = 0; i < 5; ++i) {
    // PushBack returns the index of the new element.
    EXPECT_EQ(array.PushBack(static_cast<int>(10 * i)), i);
    EXPECT_EQ(array.Capacity(), capacities[i]) << "after element " << i;
  }
  EXPECT_EQ(Elements(array), (std::vector<int>{0, 10, 20, 30, 40}));
  EXPECT_EQ(array.Last(), 40);
  EXPECT_EQ(*array.At(2), 20);
}

TEST(GrowArray, ResizeFitsStorageToPowerOfTwo) {
  struct Row {
    const char* name;
    uint32_t size;
    uint32_t capacity;
  };
  // Each row starts with six elements in a storage of 8. Resize rounds the size up to a power of
  // two and also shrinks the storage: 3 gives 4, 5 stays at 8, 9 gives 16. Size 0 keeps one slot
  // and does not free the storage.
  const Row rows[] = {
      {"ShrinkBelowHalf", 3, 4},
      {"ShrinkWithinPower", 5, 8},
      {"SameAsCapacity", 8, 8},
      {"GrowPastCapacity", 9, 16},
      {"Zero", 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GrowArray<int> array = ArrayOf({1, 2, 3, 4, 5, 6});
    ASSERT_EQ(array.Capacity(), 8u);
    array.Resize(row.size);
    EXPECT_EQ(array.Count(), row.size);
    EXPECT_EQ(array.Capacity(), row.capacity);
    const std::vector<int> kept{1, 2, 3, 4, 5, 6};
    // Stops at the smaller of the new size and the six original elements, since nothing else was
    // stored.
    for (uint32_t i = 0; i < row.size && i < 6; ++i) {
      EXPECT_EQ(*array.At(i), kept[i]) << "element " << i;
    }
  }
}

TEST(GrowArray, RaisingCountWithinStorageKeepsOldValues) {
  GrowArray<String> array;
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
    array.PushBack(String(name));
  }
  array.Resize(5);
  ASSERT_EQ(array.Capacity(), 8u);
  // Resize(5) kept the storage of 8, so slot 5 still holds its string; raising the count exposes
  // it again and does not reset it.
  array.Resize(6);
  EXPECT_STREQ(array.At(5)->Text(), "f");

  // Shrinking the storage carries the elements that fit in it.
  array.Resize(3);
  ASSERT_EQ(array.Capacity(), 4u);
  array.Resize(4);
  // Index 3 lay beyond the count of 3 but inside the new capacity of 4, so it was carried over
  // too.
  EXPECT_STREQ(array.At(3)->Text(), "d");
}

TEST(GrowArray, NewStorageStartsDefaultConstructed) {
  GrowArray<String> strings;
  strings.PushBack(String("kept"));
  // Grows the storage from 1 to 8, so slots 1 to 4 are new and must be empty strings.
  strings.Resize(5);
  ASSERT_EQ(strings.Capacity(), 8u);
  EXPECT_STREQ(strings.At(0)->Text(), "kept");
  for (uint32_t i = 1; i < 5; ++i) {
    EXPECT_EQ(strings.At(i)->Length(), 0) << "element " << i;
  }
  GrowArray<int> numbers;
  // Plain ints must come out as zeros, so new storage may not be left uninitialised.
  numbers.Resize(3);
  EXPECT_EQ(Elements(numbers), (std::vector<int>{0, 0, 0}));
}

TEST(GrowArray, InsertAtShiftsOrAppends) {
  struct Row {
    const char* name;
    uint32_t index;
    std::vector<int> expected;
  };
  // An index past the count is treated as the count, so 100 appends just as 3 does. The fourth
  // element fits in the storage of 4, so no row grows it.
  const Row rows[] = {
      {"Front", 0, {9, 1, 2, 3}},
      {"Middle", 2, {1, 2, 9, 3}},
      {"AtCount", 3, {1, 2, 3, 9}},
      {"BeyondCount", 100, {1, 2, 3, 9}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GrowArray<int> array = ArrayOf({1, 2, 3});
    array.InsertAt(9, row.index);
    EXPECT_EQ(Elements(array), row.expected);
    EXPECT_EQ(array.Capacity(), 4u);
  }
  GrowArray<int> empty;
  empty.InsertAt(5, 3);
  EXPECT_EQ(Elements(empty), std::vector<int>{5});
  EXPECT_EQ(empty.Capacity(), 1u);
}

TEST(GrowArray, OwnElementSurvivesGrowth) {
  GrowArray<String> array;
  array.PushBack(String("x"));
  array.PushBack(String("y"));
  // Full: both calls free the storage their argument lives in.
  array.PushBack(*array.At(0));
  EXPECT_STREQ(array.At(2)->Text(), "x");
  // The third push raised the capacity to 4; a count of 4 fills it again, so the insertion must
  // grow the storage to 8.
  array.Resize(4);
  // The argument is the "y" at index 1, which the insertion itself moves. It has to be copied
  // before the shift and before the old storage goes.
  array.InsertAt(*array.At(1), 0);
  EXPECT_EQ(array.Count(), 5u);
  EXPECT_EQ(array.Capacity(), 8u);
  EXPECT_STREQ(array.At(0)->Text(), "y");
  EXPECT_STREQ(array.At(1)->Text(), "x");
}

TEST(GrowArray, CopyTakesCapacityAndElements) {
  GrowArray<int> source = ArrayOf({1, 2, 3});
  // Three elements alone would need only 4, so a capacity of 8 in the copy shows that it was taken
  // from the source and not recomputed.
  source.Reserve(8);
  ASSERT_EQ(source.Capacity(), 8u);
  GrowArray<int> copy = ArrayOf({7});
  copy.Copy(source);
  EXPECT_EQ(copy.Count(), 3u);
  EXPECT_EQ(copy.Capacity(), 8u);
  EXPECT_EQ(Elements(copy), (std::vector<int>{1, 2, 3}));
  EXPECT_NE(copy.Data(), source.Data());

  GrowArray<int> assigned;
  assigned = source;
  EXPECT_EQ(assigned.Capacity(), 8u);
  EXPECT_EQ(Elements(assigned), (std::vector<int>{1, 2, 3}));

  GrowArray<int> empty;
  // Assigning an empty array must drop the old storage of 8 as well as the elements.
  assigned = empty;
  EXPECT_EQ(assigned.Count(), 0u);
  EXPECT_EQ(assigned.Capacity(), 0u);
  EXPECT_EQ(assigned.Data(), nullptr);
}

TEST(GrowArray, CopyOfItselfKeepsElements) {
  GrowArray<String> array;
  array.PushBack(String("one"));
  array.PushBack(String("two"));
  // Freeing the target's storage before copying would destroy the source here, as they are the
  // same array.
  array.Copy(array);
  GrowArray<String>& alias = array;
  array = alias;
  ASSERT_EQ(array.Count(), 2u);
  EXPECT_STREQ(array.At(1)->Text(), "two");
}

TEST(GrowArray, ReserveAndSetCapacity) {
  struct Row {
    const char* name;
    uint32_t reserved;
    uint32_t capacity;
  };
  // Reserve rounds up to a power of two without touching the count: 3 gives 4, 17 gives 32, and 0
  // still gives one slot.
  const Row rows[] = {{"Zero", 0, 1},
                      {"One", 1, 1},
                      {"Three", 3, 4},
                      {"Power", 16, 16},
                      {"JustAbovePower", 17, 32}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GrowArray<int> array;
    array.Reserve(row.reserved);
    EXPECT_EQ(array.Capacity(), row.capacity);
    EXPECT_EQ(array.Count(), 0u);
  }

  // Set directly, the capacity need not be a power of two, and elements
  // beyond it are dropped.
  GrowArray<int> array = ArrayOf({1, 2, 3, 4, 5});
  array.SetCapacity(3);
  EXPECT_EQ(array.Capacity(), 3u);
  EXPECT_EQ(Elements(array), (std::vector<int>{1, 2, 3}));
  // Unlike Reserve(0) and Resize(0), this leaves no storage at all.
  array.SetCapacity(0);
  EXPECT_EQ(array.Count(), 0u);
  EXPECT_EQ(array.Data(), nullptr);
  // Growth must cope with a capacity of 0, which doubling alone would leave at 0.
  array.PushBack(8);
  EXPECT_EQ(Elements(array), std::vector<int>{8});
}

TEST(GrowArray, ClearFreesStorage) {
  GrowArray<int> array = ArrayOf({1, 2, 3});
  array.Clear();
  EXPECT_EQ(array.Count(), 0u);
  EXPECT_EQ(array.Capacity(), 0u);
  EXPECT_EQ(array.Data(), nullptr);
  array.PushBack(4);
  EXPECT_EQ(array.Capacity(), 1u);
}

// ---------------------------------------------------------------- ChildLink

// Child links only carry their owner; the tests never look inside one.
SceneNode* FakeNode(int index) {
  // Only the addresses matter. The array is static so that an index gives the same pointer on each
  // call; the index must be 0 to 7, and the result must not be dereferenced.
  static int slots[8];
  return reinterpret_cast<SceneNode*>(&slots[index]);
}

std::vector<SceneNode*> Forward(ChildLink& sentinel) {
  std::vector<SceneNode*> nodes;
  ChildListIterator walk(&sentinel);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    nodes.push_back(walk.Current());
  }
  return nodes;
}

// Follows the previous links, which Forward() does not touch. A ring broken in one direction only
// passes one helper and fails the other.
std::vector<SceneNode*> Backward(ChildLink& sentinel) {
  std::vector<SceneNode*> nodes;
  ChildListIterator walk(&sentinel);
  for (walk.BeginLast(); !walk.Done(); walk.Prev()) {
    nodes.push_back(walk.Current());
  }
  return nodes;
}

TEST(ChildLink, NewLinksAreChainsOfTheirOwn) {
  ChildLink sentinel;
  EXPECT_TRUE(sentinel.IsSentinel());
  EXPECT_EQ(sentinel.Next(), &sentinel);
  EXPECT_EQ(sentinel.Prev(), &sentinel);
  ChildLink own(FakeNode(0));
  EXPECT_FALSE(own.IsSentinel());
  EXPECT_EQ(own.Owner(), FakeNode(0));
  // A link outside a list points to itself, not to null, whether or not it has an owner.
  EXPECT_EQ(own.Next(), &own);

  ChildListIterator walk(&sentinel);
  // A new iterator stands on the sentinel, so it counts as done even before Begin().
  EXPECT_TRUE(walk.Done());
  walk.Begin();
  EXPECT_TRUE(walk.Done());
  EXPECT_EQ(walk.CurrentLink(), &sentinel);
}

// The chain is a ring, so the place before the sentinel is the end and the place after it is the
// front. Inserting a, b and then c gives a, then a b, then c a b. Both calls return the link they
// were called on, not the inserted one.
TEST(ChildLink, InsertBeforeSentinelAppendsInsertAfterPutsFirst) {
  ChildLink sentinel;
  ChildLink a(FakeNode(0));
  ChildLink b(FakeNode(1));
  ChildLink c(FakeNode(2));
  EXPECT_EQ(sentinel.InsertBefore(&a), &sentinel);
  sentinel.InsertBefore(&b);
  EXPECT_EQ(sentinel.InsertAfter(&c), &sentinel);
  EXPECT_EQ(Forward(sentinel), (std::vector<SceneNode*>{FakeNode(2), FakeNode(0), FakeNode(1)}));
  EXPECT_EQ(Backward(sentinel), (std::vector<SceneNode*>{FakeNode(1), FakeNode(0), FakeNode(2)}));
  EXPECT_EQ(sentinel.Next(), &c);
  EXPECT_EQ(sentinel.Prev(), &b);
}

TEST(ChildLink, UnlinkJoinsNeighbours) {
  ChildLink sentinel;
  ChildLink a(FakeNode(0));
  ChildLink b(FakeNode(1));
  ChildLink c(FakeNode(2));
  for (ChildLink* link : {&a, &b, &c}) {
    sentinel.InsertBefore(link);
  }
  // Unlink returns the link itself and closes it into a ring of its own, while its old neighbours
  // are joined to each other.
  EXPECT_EQ(b.Unlink(), &b);
  EXPECT_EQ(b.Next(), &b);
  EXPECT_EQ(b.Prev(), &b);
  EXPECT_EQ(a.Next(), &c);
  EXPECT_EQ(c.Prev(), &a);
  EXPECT_EQ(Forward(sentinel), (std::vector<SceneNode*>{FakeNode(0), FakeNode(2)}));

  a.Unlink();
  c.Unlink();
  EXPECT_EQ(sentinel.Next(), &sentinel);
  EXPECT_EQ(sentinel.Prev(), &sentinel);
}

TEST(ChildLink, InsertingLinkedLinkMovesIt) {
  // Moving a child to the front of another list leaves the old list whole.
  ChildLink first;
  ChildLink second;
  ChildLink a(FakeNode(0));
  ChildLink b(FakeNode(1));
  ChildLink c(FakeNode(2));
  first.InsertBefore(&a);
  first.InsertBefore(&b);
  second.InsertBefore(&c);
  // The link a still belongs to the first list, so the insertion has to take it out there before
  // putting it ahead of c.
  second.InsertAfter(&a);
  EXPECT_EQ(Forward(first), std::vector<SceneNode*>{FakeNode(1)});
  EXPECT_EQ(Backward(first), std::vector<SceneNode*>{FakeNode(1)});
  EXPECT_EQ(Forward(second), (std::vector<SceneNode*>{FakeNode(0), FakeNode(2)}));
  EXPECT_EQ(Backward(second), (std::vector<SceneNode*>{FakeNode(2), FakeNode(0)}));
}

TEST(ChildLink, IteratorInsertsAroundCurrent) {
  ChildLink sentinel;
  ChildLink a(FakeNode(0));
  ChildLink b(FakeNode(1));
  ChildLink c(FakeNode(2));
  sentinel.InsertBefore(&b);
  ChildListIterator walk(&sentinel);
  walk.Begin();
  ASSERT_EQ(walk.Current(), FakeNode(1));
  // Inserting must not move the iterator. Had it stepped to a, the next InsertAfter would give a c
  // b instead of a b c.
  walk.InsertBefore(&a);
  walk.InsertAfter(&c);
  EXPECT_EQ(Forward(sentinel), (std::vector<SceneNode*>{FakeNode(0), FakeNode(1), FakeNode(2)}));

  walk.SetCurrent(&c);
  EXPECT_EQ(walk.Current(), FakeNode(2));
  // Stepping past the last link arrives at the sentinel, which is what ends a walk.
  walk.Next();
  EXPECT_TRUE(walk.Done());
  walk.BeginLast();
  walk.Prev();
  EXPECT_EQ(walk.Current(), FakeNode(1));
}

}  // namespace
