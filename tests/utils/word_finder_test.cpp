#include "utils/word_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The ids whose words a plain search finds in the text.
std::set<uint32_t> PlainSearch(const std::vector<std::pair<std::string, uint32_t>>& words,
                               const std::string& text) {
  std::set<uint32_t> found;
  for (const auto& [word, id] : words) {
    if (!word.empty() && text.find(word) != std::string::npos) {
      found.insert(id);
    }
  }
  return found;
}

std::vector<uint32_t> Search(WordFinder& finder, const std::string& text) {
  std::vector<uint32_t> out;
  finder.FindIn(text, out);
  return out;
}

std::set<uint32_t> AsSet(const std::vector<uint32_t>& ids) {
  return std::set<uint32_t>(ids.begin(), ids.end());
}

struct FinderRow {
  const char* name;
  std::vector<std::string> words;  // the id of each is its place
  std::string text;
  std::set<uint32_t> found;
};

}  // namespace

TEST(WordFinder, FindsEveryWordInTheTextOnce) {
  const FinderRow rows[] = {
      {"a word inside another", {"ship", "hip", "boat"}, "spaceship", {0, 1}},
      {"words that overlap", {"abab", "bab", "ba"}, "xababx", {0, 1, 2}},
      {"a word found many times is given once", {"aa"}, "aaaaaaaa", {0}},
      {"one word under two ids", {"rock", "rock"}, "a rock", {0, 1}},
      {"a word longer than the text", {"abcdef"}, "abc", {}},
      {"the empty word is never filed", {"", "x"}, "x", {1}},
      {"no word in an empty text", {"a"}, "", {}},
      {"bytes above 0x7f and NUL",
       {std::string("\xE9t\xE9"), std::string("a\0b", 3)},
       std::string("\xE9t\xE9 a\0b", 7),
       {0, 1}},
      {"a failure link to a shorter word", {"bcd", "abce"}, "abcd", {0}},
      {"words at the very start and end", {"st", "nd"}, "start and end", {0, 1}},
  };
  for (const FinderRow& row : rows) {
    WordFinder finder;
    for (uint32_t id = 0; id < row.words.size(); ++id) {
      finder.Add(row.words[id], id);
    }
    const std::vector<uint32_t> found = Search(finder, row.text);
    EXPECT_EQ(AsSet(found), row.found) << row.name;
    EXPECT_EQ(found.size(), row.found.size()) << row.name << ": a word was given twice";
  }
}

// Words arrive between searches, as names do between the scripts of a
// load; each search finds what a plain search of every word finds.
TEST(WordFinder, WordsAddedBetweenSearchesAreFound) {
  std::mt19937 random(7);
  // A small alphabet makes words overlap and share prefixes and suffixes.
  auto word = [&random](size_t longest) {
    std::string text(1 + random() % longest, 'a');
    for (char& ch : text) {
      ch = "abc\xF0"[random() % 4];
    }
    return text;
  };
  WordFinder finder;
  std::vector<std::pair<std::string, uint32_t>> words;
  for (uint32_t id = 0; id < 600; ++id) {
    words.emplace_back(word(id % 50 == 0 ? 40 : 6), id);
    finder.Add(words.back().first, id);
    if (id % 7 == 0) {
      const std::string text = word(60);
      const std::vector<uint32_t> found = Search(finder, text);
      ASSERT_EQ(AsSet(found), PlainSearch(words, text)) << "after word " << id << ": " << text;
      ASSERT_EQ(found.size(), AsSet(found).size()) << "after word " << id;
    }
  }
  EXPECT_EQ(finder.WordCount(), 600u);
  finder.Clear();
  EXPECT_TRUE(Search(finder, "abcabc").empty());
}

// A search reads the text once per automaton, and there are about
// log2(words) of them, however the words came: one at a time or all at
// once, short or as long as the text.
TEST(WordFinder, ASearchCostsTheTextNotTheWords) {
  struct Row {
    const char* name;
    uint32_t words;
    bool oneAtATime;
    std::string (*word)(uint32_t i);
  };
  const Row rows[] = {
      {"names one at a time", 5000, true, [](uint32_t i) { return "s" + std::to_string(i); }},
      {"names at once", 20000, false, [](uint32_t i) { return "s" + std::to_string(i); }},
      {"words of one letter repeated", 300, true,
       [](uint32_t i) { return std::string(i + 1, 'a'); }},
      {"words longer than the text", 40, true,
       [](uint32_t i) { return std::string(100 + i, 'a') + "b"; }},
  };
  for (const Row& row : rows) {
    WordFinder finder;
    const std::string text = std::string(200, 'a') + " s123 s4567 s19999 s5";
    uint64_t most = 0;
    for (uint32_t i = 0; i < row.words; ++i) {
      finder.Add(row.word(i), i);
      if (row.oneAtATime || i + 1 == row.words) {
        const uint64_t before = finder.Steps();
        const std::vector<uint32_t> found = Search(finder, text);
        most = std::max(most, finder.Steps() - before - found.size());
      }
    }
    const double automata = std::floor(std::log2(row.words)) + 1;
    EXPECT_LE(most, static_cast<uint64_t>(2 * text.size() * automata)) << row.name;
  }
}
