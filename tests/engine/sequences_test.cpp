// Animation sequences and text displays: stepping, clamping, reading the
// stored record, and how a display lays out and lets go of its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/sequences.h"
#include "engine/text_display.h"
#include "sprite/nodes.h"
#include "tests/engine/actor_fixture.h"
#include "tools/actor_writer.h"
#include "utils/game_data.h"

namespace {

class SequenceTest : public ActorFixture {
protected:
  // A stored sequence of those frames, read back as the loader reads it.
  static std::unique_ptr<AnimationSequence> Stored(std::vector<uint16_t> frames, uint16_t rate = 0,
                                                   uint32_t version = 23) {
    // The frame list moves into the spec, and the other fields keep their defaults unless a test
    // passes a rate.
    SequenceSpec spec;
    spec.animationName = "walk";
    spec.name = "stroll";
    spec.frames = std::move(frames);
    spec.frameRate = rate;
    ByteWriter writer;
    WriteSequenceRecord(writer, spec, version);
    StreamHandle stream = writer.OpenStream();
    auto sequence = std::make_unique<AnimationSequence>(1);
    // Whether strings are read scrambled is a mode set outside the sequence, so it has to match
    // the version before Read and is put back afterwards for the next record.
    SetScrambledStrings(version >= kFirstScrambledVersion);
    // An EXPECT is used because the function returns a value, which gtest's fatal assertions do
    // not allow. After a failed read the sequence is still returned and the test goes on.
    EXPECT_TRUE(sequence->Read(stream.get(), version)) << SDL_GetError();
    SetScrambledStrings(false);
    return sequence;
  }

  // The positions of n steps, with the finishing ones marked by a '!'.
  static std::string Steps(AnimationSequence& sequence, bool forward, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      // Position is only an output here. It starts at 0 on every round, so the sequence itself has
      // to remember where it stands between the calls.
      int32_t position = 0;
      const bool end = sequence.Step(forward, position);
      out += std::to_string(position) + (end ? "!" : "") + " ";
    }
    return out;
  }
};

// Steps report positions in the list, not the stored frame numbers 4, 7 and 9. After Restart the
// first backward step gives the last position, 2, and the end mark then falls on position 0.
TEST_F(SequenceTest, StepsForwardAndBackwardWrapAndMarkTheEnd) {
  auto sequence = Stored({4, 7, 9});
  EXPECT_STREQ(sequence->GetAnimationName().Text(), "walk");
  EXPECT_STREQ(sequence->GetName().Text(), "stroll");
  EXPECT_EQ(Steps(*sequence, true, 6), "0 1 2! 0 1 2! ");
  sequence->Restart();
  EXPECT_EQ(Steps(*sequence, false, 6), "2 1 0! 2 1 0! ");
}

// With the game at 30 and the sequence at 15, each position is given for two calls. The end is
// reported only on the call that arrives at position 2, not on the one that repeats it, hence "2!
// 2". A stored rate of 0 moves on at every call.
TEST_F(SequenceTest, HalfTheGameRateStepsEverySecondFrame) {
  game_->ApplySettings(240, 320, 30, GameSettings());
  auto half = Stored({1, 2, 3}, 15);
  EXPECT_EQ(Steps(*half, true, 6), "0 0 1 1 2! 2 ");
  auto full = Stored({1, 2, 3}, 0);
  EXPECT_EQ(Steps(*full, true, 3), "0 1 2! ");
}

// Indexes outside the list take the nearest entry: -3 becomes 0 and gives 10, while 99 becomes 3
// and gives 13.
TEST_F(SequenceTest, FramesAreClampedToTheEntries) {
  auto sequence = Stored({10, 11, 12, 13});
  EXPECT_EQ(sequence->FrameAt(-3), 10);
  EXPECT_EQ(sequence->FrameAt(99), 13);
  EXPECT_EQ(sequence->FrameAt(2), 12);
}

// An empty sequence still writes its output: the 5 is replaced by -1, in both directions, and no
// end is reported. A caller must expect -1 as a position, and FrameAt answers 0 instead of reading
// an entry.
TEST_F(SequenceTest, ASequenceWithoutEntriesNeverSteps) {
  auto empty = Stored({});
  int32_t position = 5;
  EXPECT_FALSE(empty->Step(true, position));
  EXPECT_EQ(position, -1);
  EXPECT_FALSE(empty->Step(false, position));
  EXPECT_EQ(empty->FrameAt(0), 0);
}

TEST_F(SequenceTest, OlderRecordsHaveNoRateAndDamagedCountsAreRefused) {
  // The spec asks for rate 15, but the record is written and read as the version just before rates
  // were stored, so the sequence keeps 0.
  auto old = Stored({1, 2}, 15, kFirstFrameRateVersion - 1);
  EXPECT_EQ(old->GetFrameRate(), 0) << "before version 8 no rate is stored";
  SequenceSpec spec;
  spec.animationName = "walk";
  spec.name = "stroll";
  spec.frames = {1, 2};
  // The record claims 60000 frames and carries two. Read has to return false and leave an SDL
  // error when the data cannot fill the claimed count.
  spec.frameCountOverride = 60000;
  ByteWriter writer;
  WriteSequenceRecord(writer, spec, 9);
  StreamHandle stream = writer.OpenStream();
  AnimationSequence sequence(1);
  EXPECT_FALSE(sequence.Read(stream.get(), 9));
  EXPECT_STRNE(SDL_GetError(), "");
}

// The key is the sequence's own name, not the name of its animation: first and second play "walk"
// and "run" but share "stroll". Filing second therefore leaves the count at 2 and takes over
// position 0, while "jump" stays at 1. The pointer first is not used again once it has been
// replaced.
TEST_F(SequenceTest, FilingANameAgainReplacesTheSequence) {
  ActorSequenceSet set;
  AnimationSequence* first = new AnimationSequence(1);
  first->SetNames(String("walk"), String("stroll"));
  AnimationSequence* other = new AnimationSequence(0);
  other->SetNames(String("jump"), String("jump"));
  AnimationSequence* second = new AnimationSequence(1);
  second->SetNames(String("run"), String("stroll"));
  set.File(first);
  set.File(other);
  set.File(second);
  EXPECT_EQ(set.ordered.Count(), 2u);
  EXPECT_EQ(set.Find(String("stroll")), second);
  EXPECT_EQ(set.At(0), second) << "in the place of the one it replaced";
  EXPECT_EQ(set.IndexOf(String("jump")), 1);
  set.DeleteAll();
}

// Names of one pattern share chains of the name table; positions and names
// still answer as the creation order gives them, replacements included.
TEST_F(SequenceTest, ManyNamesKeepTheirPlacesInTheCreationOrder) {
  // The names run from a0 to a2999, so a3000 is the nearest name that was never filed.
  constexpr int kNames = 3000;
  ActorSequenceSet set;
  std::vector<AnimationSequence*> expected;
  for (int i = 0; i < kNames; ++i) {
    const String name(("a" + std::to_string(i)).c_str());
    auto* sequence = new AnimationSequence(0);
    sequence->SetNames(name, name);
    set.File(sequence);
    expected.push_back(sequence);
  }
  // Every seventh name, from a0 to a2996, is filed again with a new sequence, which makes 429
  // replacements. The expected pointer changes in place, because a replacement must neither move
  // to the end nor raise the count.
  for (int i = 0; i < kNames; i += 7) {
    const String name(("a" + std::to_string(i)).c_str());
    auto* sequence = new AnimationSequence(1);
    sequence->SetNames(String("other"), name);
    set.File(sequence);
    expected[static_cast<size_t>(i)] = sequence;
  }
  // The count is asserted before the walk, since the loop uses the running position as an index
  // into expected.
  ASSERT_EQ(set.ordered.Count(), static_cast<uint32_t>(kNames));
  int i = 0;
  // Three ways to the same order are compared at each node: the list itself, At by position and
  // IndexOf by name. Any shortcut kept for positions must stay in step with the list when an entry
  // is replaced.
  for (LinkedList<AnimationSequence*>::Node* node = set.ordered.Head(); node != nullptr;
       node = node->next, ++i) {
    ASSERT_EQ(node->item, expected[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(set.At(i), node->item) << i;
    EXPECT_EQ(set.IndexOf(node->item->GetName()), i) << i;
  }
  // Positions run from 0 to 2999. One past the end and one before the start both answer null.
  EXPECT_EQ(set.At(kNames), nullptr);
  EXPECT_EQ(set.At(-1), nullptr);
  EXPECT_EQ(set.IndexOf(String("a3000")), -1);
  // Emptying the set must also clear what the lookups by position and by name rely on, or they
  // would still answer with deleted sequences.
  set.DeleteAll();
  EXPECT_EQ(set.At(0), nullptr);
  EXPECT_EQ(set.IndexOf(String("a0")), -1);
}

class TextDisplayTest : public ActorFixture {};

TEST_F(TextDisplayTest, LinesAreSetPieceByPieceAndLaterLinesStay) {
  AddFont("letters");
  Actor* owner = Make("owner");
  TextDisplay* display =
      owner->CreateTextDisplay(String("AB\nCD"), 0, 0, 1, 255, 255, 255, String("letters"), 0, 0);
  ASSERT_NE(display->GetBox(), nullptr);
  EXPECT_EQ(display->GetBox()->GetLineCount(), 2);
  EXPECT_EQ(display->GetHeight(), 24);
  display->SetText(String("E"));
  EXPECT_EQ(display->GetBox()->TextLength(0), 1);
  EXPECT_EQ(display->GetBox()->TextLength(1), 2) << "the old second line stays";
  display->SetText(String("\nF"));
  EXPECT_EQ(display->GetBox()->TextLength(0), 0);
  EXPECT_EQ(display->GetBox()->TextLength(1), 1);
}

// A coordinate of -2 asks for centring on that axis. X 35 is (100 - 30) / 2 for three letters of
// 10, and y 44 is (100 - 12) / 2 for one line of 12.
TEST_F(TextDisplayTest, MinusTwoCentresInTheOwner) {
  AddFont("letters");
  Actor* owner = Make("owner");  // 100 x 100
  TextDisplay* display =
      owner->CreateTextDisplay(String("ABC"), -2, -2, 1, 255, 255, 255, String("letters"), 0, 0);
  EXPECT_EQ(display->GetBox()->GetX(0), 35);
  EXPECT_EQ(display->GetBox()->GetY(0), 44);
  const ColorTransform& colors = display->GetBox()->GetColorTransform(0);
  EXPECT_EQ(colors.multiplier.red, 255);
}

// Without a font there is no box, so callers of GetBox must expect null. The width falls to 0,
// while the text and the last two arguments are kept in the display and can still be read.
TEST_F(TextDisplayTest, AnUnknownFontShowsNothingButKeepsItsText) {
  Actor* owner = Make("owner");
  TextDisplay* display =
      owner->CreateTextDisplay(String("hello"), 0, 0, 1, 255, 255, 255, String("missing"), 5, 6);
  EXPECT_EQ(display->GetBox(), nullptr);
  EXPECT_EQ(display->GetWidth(), 0);
  EXPECT_STREQ(display->GetText().Text(), "hello");
  EXPECT_EQ(display->GetFontValue2(), 6);
}

// A font can exist and hold no glyphs. The line height then has nothing to come from, so both it
// and the height of the display are 0.
TEST_F(TextDisplayTest, AFontWithoutGlyphsHasNoLineHeight) {
  AddFont("empty", 0);
  Actor* owner = Make("owner");
  TextDisplay* display =
      owner->CreateTextDisplay(String("AB"), 0, 0, 1, 255, 255, 255, String("empty"), 0, 0);
  EXPECT_EQ(FontLineHeight(display->GetFont()), 0);
  EXPECT_EQ(display->GetHeight(), 0);
}

TEST_F(TextDisplayTest, TheLastDisplayOfAFontTakesTheFontAway) {
  FontResource* font = AddFont("letters");
  Actor* owner = Make("owner");
  // Once set as the owner's text display, the display goes away when the owner is deleted, which
  // is what gives up the only use of the font.
  owner->SetTextDisplay(
      owner->CreateTextDisplay(String("AB"), 0, 0, 1, 255, 255, 255, String("letters"), 0, 0));
  EXPECT_EQ(font->GetUseCount(), 1u);
  // The box's glyph nodes show the font: the box goes before the font.
  delete owner;
  // After the delete, font serves only as a key for the store and must not be dereferenced.
  EXPECT_FALSE(engine_->GetResourceStore()->Contains(font));
  // An update of the scene after the font has gone would run into any glyph node that had been
  // left in the tree.
  engine_->GetSceneTree()->Update();
}

}  // namespace
