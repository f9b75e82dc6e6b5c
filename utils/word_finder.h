// Finds which words of a growing set occur in a text, in time of the text
// rather than of the set: a game files thousands of names while it compiles
// a script for each of its actors, and every script asks which names its
// text holds.
//
// The words are kept in a few automata of the Aho-Corasick kind, of sizes
// that halve from one to the next (one word, two, four, ...). A word joins a
// pending batch; the next search makes the batch an automaton and merges
// automata of like size into one. Each word is so rebuilt about log2(words)
// times over its life, and a search walks the text once per automaton.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class WordFinder {
public:
  WordFinder();
  ~WordFinder();
  WordFinder(const WordFinder&) = delete;
  WordFinder& operator=(const WordFinder&) = delete;

  // Files a word, any bytes but at least one, under the caller's id; a word
  // may be filed under several ids. An empty word is not filed.
  void Add(std::string_view word, uint32_t id);
  // Forgets every word.
  void Clear();
  // The ids of the words that occur in the text, each once, appended to out
  // in no particular order.
  void FindIn(std::string_view text, std::vector<uint32_t>& out);

  uint32_t WordCount() const { return words_; }
  // The work of every search so far: bytes read, failure links followed and
  // words reported. A search costs about the text's length times the number
  // of automata, plus the words it finds.
  uint64_t Steps() const { return steps_; }

private:
  class Automaton;

  // Turns the pending words into an automaton and merges automata of like
  // size.
  void Settle();

  std::vector<std::unique_ptr<Automaton>> automata_;
  std::vector<std::pair<std::string, uint32_t>> pending_;
  uint32_t words_ = 0;
  uint32_t search_ = 0;
  uint64_t steps_ = 0;
};
