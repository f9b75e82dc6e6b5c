/*
 * Tests the search that lists which known actor names occur in a piece of text. Names come from
 * two sources, the registry of actors and the clone names in the game's actor index, and a test
 * fills either or both before it searches. Results are compared with written-out lists or with a
 * slow reference search that tries the names one by one, and the order has to match as well.
 * Further tests follow names as actors and index entries come and go, and bound the steps a search
 * takes.
 */
#include "engine/actor_names.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/registries.h"
#include "tests/engine/actor_fixture.h"
#include "tools/byte_writer.h"

namespace {

// A String of any bytes, NUL among them, as the game data's length-prefixed
// strings give them.
String Bytes(const std::string& bytes) {
  // The count leaves out the closing zero byte: "ab" is stored as the count 2, then a, b and 0.
  // Being 16 bits wide, it can describe at most 65535 bytes.
  ByteWriter stored;
  stored.U16(static_cast<uint16_t>(bytes.size())).Raw(std::string_view(bytes)).U8(0);
  StreamHandle stream = OpenMemoryStream(stored.Bytes());
  String out;
  // An ASSERT would not compile here, because it returns without a value and this function returns
  // a String.
  EXPECT_TRUE(out.Read(stream.get())) << SDL_GetError();
  return out;
}

// Takes the stored length instead of stopping at a NUL, so names that differ only after a NUL
// still compare as different.
std::string Plain(const String& text) {
  return std::string(text.Text(), static_cast<size_t>(text.Length()));
}

class ActorNamesTest : public ActorFixture {
protected:
  void SetUp() override {
    ActorFixture::SetUp();
    // Bytes() writes its strings unscrambled, so they must be read back that way.
    SetScrambledStrings(false);
  }

  // The caller owns the actor; deleting it is also how the tests take its name away again.
  static Actor* Register(const String& name) {
    return new Actor(name, nullptr, kAreaActor, 0, 0, false, nullptr);
  }

  void Index(const String& cloneName) {
    ActorOffsetEntry entry;
    entry.offset = 1;
    game_->ActorIndex().Insert(cloneName, entry);
  }

  // Copies the bytes out of the String pointers at once, so a result can still be compared after
  // actors are deleted or the index is cleared.
  static std::vector<std::string> Found(const String& text) {
    std::vector<const String*> found;
    FindActorNamesInText(text, found);
    std::vector<std::string> names;
    for (const String* name : found) {
      names.push_back(Plain(*name));
    }
    return names;
  }

  // The names as they were found by seeking every name in the text: the
  // registry's in its walk order, then the index's that are new, in its.
  std::vector<std::string> FoundOneNameAtATime(const String& text) const {
    // Holds the names already listed, so that "rock.0" and "rock.1" give "rock" once and a
    // registered name is not repeated by the index.
    HashTable<String, char> seen;
    std::vector<std::string> names;
    ConstHashTableIterator<String, LinkedList<Actor*>> registered(ActorsByName());
    for (registered.Begin(); !registered.Done(); registered.Next()) {
      const String& name = *registered.Key();
      if (name.Length() > 0 && text.Find(name) >= 0) {
        seen.Insert(name, 1);
        names.push_back(Plain(name));
      }
    }
    ConstHashTableIterator<String, ActorOffsetEntry> indexed(game_->ActorIndex().Walk());
    for (indexed.Begin(); !indexed.Done(); indexed.Next()) {
      const String& entry = *indexed.Key();
      const int32_t dot = entry.FindChar('.');
      // Cuts at the first dot, so "my.ship.0" gives "my", not "my.ship". An entry without a dot
      // counts whole, and ".3" becomes empty and is skipped below.
      const String name = dot < 0 ? entry : (dot > 0 ? entry.Substring(0, dot) : String());
      if (name.Length() > 0 && seen.Find(name) == nullptr && text.Find(name) >= 0) {
        seen.Insert(name, 1);
        names.push_back(Plain(name));
      }
    }
    return names;
  }
};

}  // namespace

// Each row is checked against a hand-written list and against the reference search, so an error
// common to both searches still shows.
TEST_F(ActorNamesTest, FindsTheNamesTheTextHoldsAsFindDoes) {
  struct Row {
    const char* name;
    std::vector<std::string> registered;
    std::vector<std::string> indexed;  // clone names
    std::string text;
    std::vector<std::string> found;  // in the order the game files them
  };
  // The NUL rows depend on searches stopping at the first NUL while results keep every byte.
  // "\0q.0" therefore shows no dot and is listed whole, and it matches any text that has a length,
  // though not the empty one.
  const Row rows[] = {
      {"a name inside a longer word, and one inside that",
       {"ship", "hip", "boat"},
       {},
       "spaceship.x = 1;",
       {"ship", "hip"}},
      {"names only the index gives, without their clone index",
       {},
       {"rock.0", "rock.1", "cave.2"},
       "rock.x = 1;",
       {"rock"}},
      {"a registered name is found once though indexed too",
       {"hero"},
       {"hero.0"},
       "hero.x = 1;",
       {"hero"}},
      {"a registered name with a dot, and the index's part before the dot",
       {"my.ship"},
       {"my.ship.0"},
       "my.ship.x = 2;",
       {"my.ship", "my"}},
      {"the part before the dot alone", {"my.ship"}, {"my.ship.0"}, "my.x = 2;", {"my"}},
      {"empty names and entries that begin with a dot give nothing",
       {""},
       {".3", ""},
       "x = .3;",
       {}},
      {"a text without length finds nothing", {"a", std::string("\0b", 2)}, {}, "", {}},
      {"a name is sought up to its first NUL",
       {std::string("ab\0zz", 5)},
       {},
       "ab = 1;",
       {std::string("ab\0zz", 5)}},
      {"a name that begins with a NUL is in every text",
       {},
       {std::string("\0q.0", 4)},
       "y = 1;",
       {std::string("\0q.0", 4)}},
      {"a text is read up to its first NUL", {"ship"}, {}, std::string("x\0ship", 6), {}},
      {"bytes above 0x7f", {"\xE9t\xE9", "\xE9t"}, {}, "x = \xE9t;", {"\xE9t"}},
      {"a name longer than the text", {"abcdefgh"}, {}, "abc", {}},
      {"a name absent from the text", {"ship"}, {"rock.0"}, "x = y;", {}},
  };
  for (const Row& row : rows) {
    std::vector<Actor*> actors;
    for (const std::string& name : row.registered) {
      actors.push_back(Register(Bytes(name)));
    }
    for (const std::string& cloneName : row.indexed) {
      Index(Bytes(cloneName));
    }
    const String text = Bytes(row.text);
    const std::vector<std::string> found = Found(text);
    EXPECT_EQ(found, row.found) << row.name;
    EXPECT_EQ(found, FoundOneNameAtATime(text)) << row.name;
    for (Actor* actor : actors) {
      delete actor;
    }
    game_->ActorIndex().Clear();
    // The same text is searched again once both sources are empty, which shows that a result kept
    // from the earlier search would be noticed.
    EXPECT_EQ(Found(text), std::vector<std::string>())
        << row.name << ": names outlived their actors";
  }
}

// Repeats one text while only the names change, so each step tests that the search notices the
// change. Two actors share "ghost", and the name must last until the second is deleted.
TEST_F(ActorNamesTest, NamesComeAndGoWithTheirActorsAndTheIndex) {
  const String text("ghost.x = shade.y;");
  Actor* first = Register(String("ghost"));
  Actor* second = Register(String("ghost"));
  EXPECT_EQ(Found(text), std::vector<std::string>({"ghost"}));
  delete first;
  EXPECT_EQ(Found(text), std::vector<std::string>({"ghost"})) << "one ghost is left";
  delete second;
  EXPECT_EQ(Found(text), std::vector<std::string>());
  Index(String("shade.4"));
  EXPECT_EQ(Found(text), std::vector<std::string>({"shade"}));
  game_->ActorIndex().Clear();
  EXPECT_EQ(Found(text), std::vector<std::string>());
  Actor* back = Register(String("ghost"));
  EXPECT_EQ(Found(text), std::vector<std::string>({"ghost"}));
  delete back;
  // The index of a game that is gone gives no names.
  Index(String("shade.0"));
  Game::Destroy();
  // The fixture's pointer still refers to the destroyed game, so it is renewed before anything
  // uses it.
  game_ = Game::Instance();
  EXPECT_EQ(Found(text), std::vector<std::string>());
}

// Names of one pattern share the chains of the registry and the index, so
// the order of those a text holds is the order within a chain; it holds
// while the tables grow, lose names and take them back.
TEST_F(ActorNamesTest, TheOrderIsTheWalkOrderOfTheRegistryAndTheIndex) {
  std::vector<Actor*> actors;
  std::vector<String> texts;
  // Gives texts such as "n38 = n266.x + m38;" for i = 38, which also hold shorter names like n3,
  // n26 and m3, so several matches have to be put in order.
  for (int i = 1; i < 3000; i += 37) {
    texts.push_back(String(("n" + std::to_string(i) + " = n" + std::to_string(i * 7 % 3000) +
                            ".x + m" + std::to_string(i % 500) + ";")
                               .c_str()));
  }
  // A failed ASSERT leaves only this lambda, so the test goes on and still deletes its actors.
  auto check = [&](const char* when) {
    for (const String& text : texts) {
      ASSERT_EQ(Found(text), FoundOneNameAtATime(text)) << when << ": " << text.Text();
    }
  };
  for (int i = 0; i < 3000; ++i) {
    actors.push_back(Register(String(("n" + std::to_string(i)).c_str())));
    // The 3000 clone names share 700 names: m0 comes from "m0.0", "m0.700" and so on, and may be
    // listed only once.
    Index(String(("m" + std::to_string(i % 700) + "." + std::to_string(i)).c_str()));
    if (i % 250 == 0) {
      check("while the tables grow");
    }
  }
  for (size_t i = 0; i < actors.size(); i += 3) {
    delete actors[i];
    // The null marks a free slot, which the final loop can delete harmlessly.
    actors[i] = nullptr;
  }
  check("after every third name went");
  // Multiples of 6 are also multiples of 3, so only emptied slots are refilled: n0 and n6 return
  // while n3 stays gone.
  for (size_t i = 0; i < actors.size(); i += 6) {
    actors[i] = Register(String(("n" + std::to_string(i)).c_str()));
  }
  check("after some came back");
  for (Actor* actor : actors) {
    delete actor;
  }
}

// What a search costs follows its text: the game's names are not looked at
// one by one.
TEST_F(ActorNamesTest, ASearchCostsTheTextNotTheNames) {
  const String text("if (frame < 0) x = x + 1; n17.y = m5.x;");
  for (const int names : {100, 20000}) {
    for (int i = 0; i < names; ++i) {
      Index(String(("m" + std::to_string(i) + ".0").c_str()));
    }
    std::vector<Actor*> actors;
    for (int i = 0; i < 50; ++i) {
      actors.push_back(Register(String(("n" + std::to_string(i)).c_str())));
    }
    // This search goes uncounted, so work done only on the first search after the names change
    // stays out of the measurement.
    Found(text);
    // The counter keeps running across searches, so the cost of one is the difference between two
    // readings.
    const uint64_t before = ActorNameSearchSteps();
    const std::vector<std::string> found = Found(text);
    const uint64_t steps = ActorNameSearchSteps() - before;
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              std::set<std::string>({"n1", "n17", "m5"}))
        << names << " names";
    EXPECT_EQ(found, FoundOneNameAtATime(text)) << names << " names";
    // The number of binary digits in the name count: 150 names give 8 and 20050 give 15. With 39
    // characters of text and three names found, the limit below is 630 steps in the first round
    // and 1176 in the second, less than double for over a hundred times the names.
    const double automata = std::floor(std::log2(names + 50)) + 1;
    EXPECT_LE(steps, 2 * static_cast<uint64_t>(text.Length() * automata) + 2 * found.size())
        << names << " names";
    for (Actor* actor : actors) {
      delete actor;
    }
    game_->ActorIndex().Clear();
  }
}
