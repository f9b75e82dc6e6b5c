#include "utils/word_finder.h"

#include <algorithm>
#include <iterator>
#include <utility>

// One automaton over a fixed set of words. Its trie is built from the words
// in byte order, so every node's children come in byte order and are found
// by a binary search; a node's failure link leads to the node of its longest
// proper suffix that the trie holds, and its output link to the nearest node
// along those links at which a word ends.
class WordFinder::Automaton {
public:
  using Word = std::pair<std::string, uint32_t>;

  // The words sorted by bytes (then id).
  explicit Automaton(std::vector<Word> words) : words_(std::move(words)) { Build(); }

  size_t Size() const { return words_.size(); }
  std::vector<Word>& Words() { return words_; }

  void FindIn(std::string_view text, uint32_t search, std::vector<uint32_t>& out, uint64_t& steps) {
    uint32_t state = 0;
    for (const char ch : text) {
      const auto byte = static_cast<uint8_t>(ch);
      for (;;) {
        ++steps;
        if (const uint32_t next = Child(state, byte); next != 0) {
          state = next;
          break;
        }
        if (state == 0) {
          break;
        }
        state = fail_[state];
      }
      // A node seen in this search had its whole output chain reported
      // then, so each word is reported once however often it occurs.
      for (uint32_t node = EndsWord(state) ? state : output_[state];
           node != 0 && seen_[node] != search; node = output_[node]) {
        seen_[node] = search;
        for (uint32_t i = firstId_[node]; i < firstId_[node + 1]; ++i) {
          out.push_back(ids_[i]);
          ++steps;
        }
      }
    }
  }

  void ForgetSearches() { std::fill(seen_.begin(), seen_.end(), 0); }

private:
  bool EndsWord(uint32_t node) const { return firstId_[node] != firstId_[node + 1]; }

  // The child of the node by that byte, or 0 (the root is nobody's child).
  uint32_t Child(uint32_t node, uint8_t byte) const {
    const auto begin = childByte_.begin() + firstChild_[node];
    const auto end = childByte_.begin() + firstChild_[node + 1];
    const auto found = std::lower_bound(begin, end, byte);
    return found != end && *found == byte ? childNode_[found - childByte_.begin()] : 0;
  }

  void Build() {
    // The trie, node 0 the root: each word shares with the word before it
    // the nodes of their common prefix, which a path from the root holds.
    std::vector<uint32_t> parent{0};
    std::vector<uint8_t> byte{0};
    std::vector<uint32_t> path{0};
    std::vector<uint32_t> ends;
    ends.reserve(words_.size());
    const std::string* previous = nullptr;
    for (const Word& word : words_) {
      size_t common = 0;
      if (previous != nullptr) {
        const size_t most = std::min(previous->size(), word.first.size());
        while (common < most && (*previous)[common] == word.first[common]) {
          ++common;
        }
      }
      path.resize(common + 1);
      for (size_t i = common; i < word.first.size(); ++i) {
        parent.push_back(path.back());
        byte.push_back(static_cast<uint8_t>(word.first[i]));
        path.push_back(static_cast<uint32_t>(parent.size() - 1));
      }
      ends.push_back(path.back());
      previous = &word.first;
    }
    const auto nodes = static_cast<uint32_t>(parent.size());

    // Children by parent, in the order they were made: byte order.
    firstChild_.assign(nodes + 1, 0);
    for (uint32_t node = 1; node < nodes; ++node) {
      ++firstChild_[parent[node] + 1];
    }
    for (uint32_t node = 0; node < nodes; ++node) {
      firstChild_[node + 1] += firstChild_[node];
    }
    childByte_.resize(nodes > 0 ? nodes - 1 : 0);
    childNode_.resize(childByte_.size());
    {
      std::vector<uint32_t> next(firstChild_.begin(), firstChild_.end() - 1);
      for (uint32_t node = 1; node < nodes; ++node) {
        const uint32_t at = next[parent[node]]++;
        childByte_[at] = byte[node];
        childNode_[at] = node;
      }
    }

    // The ids that end at each node.
    firstId_.assign(nodes + 1, 0);
    for (const uint32_t end : ends) {
      ++firstId_[end + 1];
    }
    for (uint32_t node = 0; node < nodes; ++node) {
      firstId_[node + 1] += firstId_[node];
    }
    ids_.resize(words_.size());
    {
      std::vector<uint32_t> next(firstId_.begin(), firstId_.end() - 1);
      for (size_t i = 0; i < words_.size(); ++i) {
        ids_[next[ends[i]]++] = words_[i].second;
      }
    }

    // Failure and output links, shallow nodes first.
    fail_.assign(nodes, 0);
    output_.assign(nodes, 0);
    std::vector<uint32_t> queue;
    queue.reserve(nodes);
    queue.push_back(0);
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint32_t node = queue[head];
      for (uint32_t i = firstChild_[node]; i < firstChild_[node + 1]; ++i) {
        const uint32_t child = childNode_[i];
        uint32_t link = 0;
        if (node != 0) {
          for (uint32_t suffix = fail_[node];; suffix = fail_[suffix]) {
            if (const uint32_t next = Child(suffix, childByte_[i]); next != 0) {
              link = next;
              break;
            }
            if (suffix == 0) {
              break;
            }
          }
        }
        fail_[child] = link;
        output_[child] = EndsWord(link) ? link : output_[link];
        queue.push_back(child);
      }
    }
    seen_.assign(nodes, 0);
  }

  std::vector<Word> words_;
  std::vector<uint32_t> firstChild_;
  std::vector<uint8_t> childByte_;
  std::vector<uint32_t> childNode_;
  std::vector<uint32_t> firstId_;
  std::vector<uint32_t> ids_;
  std::vector<uint32_t> fail_;
  std::vector<uint32_t> output_;
  // The search in which each node was last reported.
  std::vector<uint32_t> seen_;
};

WordFinder::WordFinder() = default;
WordFinder::~WordFinder() = default;

void WordFinder::Add(std::string_view word, uint32_t id) {
  if (word.empty()) {
    return;
  }
  pending_.emplace_back(std::string(word), id);
  ++words_;
}

void WordFinder::Clear() {
  automata_.clear();
  pending_.clear();
  words_ = 0;
}

void WordFinder::Settle() {
  if (pending_.empty()) {
    return;
  }
  std::sort(pending_.begin(), pending_.end());
  automata_.push_back(std::make_unique<Automaton>(std::move(pending_)));
  pending_.clear();
  // Each automaton stays more than twice the size of the next, so there are
  // at most log2(words) + 1 of them.
  while (automata_.size() >= 2 &&
         automata_[automata_.size() - 2]->Size() <= 2 * automata_.back()->Size()) {
    std::vector<Automaton::Word>& larger = automata_[automata_.size() - 2]->Words();
    std::vector<Automaton::Word>& smaller = automata_.back()->Words();
    std::vector<Automaton::Word> merged;
    merged.reserve(larger.size() + smaller.size());
    std::merge(std::make_move_iterator(larger.begin()), std::make_move_iterator(larger.end()),
               std::make_move_iterator(smaller.begin()), std::make_move_iterator(smaller.end()),
               std::back_inserter(merged));
    automata_.pop_back();
    automata_.back() = std::make_unique<Automaton>(std::move(merged));
  }
}

void WordFinder::FindIn(std::string_view text, std::vector<uint32_t>& out) {
  Settle();
  if (++search_ == 0) {
    for (const std::unique_ptr<Automaton>& automaton : automata_) {
      automaton->ForgetSearches();
    }
    search_ = 1;
  }
  for (const std::unique_ptr<Automaton>& automaton : automata_) {
    automaton->FindIn(text, search_, out, steps_);
  }
}
