/*
 * Writes fonts into memory from small glyph specs, reads them back through FontResource and checks
 * glyph lookup, text widths, line height and space width. Read is the common path: it opens a
 * stream over the bytes, constructs the resource and records in failed_ whether SDL holds an error
 * afterwards. SetUp fixes the string form and image format level beforehand, because the payload
 * has to be read with the settings it was written with.
 */
#include "sprite/font.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/font_writer.h"

namespace {

constexpr GameStringForm kForm = GameStringForm::kLengthPrefixed;

// Glyphs for 'A' (65) to 'D' (68); space is code 32. The line height is the
// step y of the first glyph, never its height.
FontSpec LetterFont() {
  // Step y is 99 in the later glyphs, so a line height taken from one of them would show. The
  // advances differ, so a wrong glyph changes a width sum.
  FontSpec font =
      MakeFontSpec("letters", 65, 32, {{6, 11, 5, 8}, {7, 99, 6, 8}, {9, 99, 8, 8}, {0, 99, 0, 0}});
  // The top bit is set, so a value read as signed 16-bit would compare unequal.
  font.fontKind = 0xBEEF;
  return font;
}

class FontTest : public ::testing::Test {
protected:
  // Level 2 pairs with the 2 passed to FontPayload. A test that writes at another level has to set
  // that level itself before it calls Read.
  void SetUp() override {
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(false);
    SetImageFormatLevel(2);
  }
  void TearDown() override { SetImageFormatLevel(0); }

  std::unique_ptr<FontResource> Read(const std::vector<uint8_t>& bytes) {
    // SDL keeps its last message until it is cleared, so without this an earlier error would count
    // as a failure of this read.
    SDL_ClearError();
    StreamHandle stream = OpenMemoryStream(bytes);
    auto font = std::make_unique<FontResource>(stream.get(), static_cast<uint32_t>(bytes.size()));
    failed_ = SDL_GetError()[0] != '\0';
    return font;
  }

  bool failed_ = false;
};

TEST_F(FontTest, ReadsTheSpritePartAndTheFontFields) {
  std::unique_ptr<FontResource> font = Read(FontPayload(LetterFont(), 2, kForm));
  ASSERT_FALSE(failed_) << SDL_GetError();
  EXPECT_STREQ(font->GetName().Text(), "letters");
  EXPECT_EQ(font->GetFirstGlyphCode(), 65);
  EXPECT_EQ(font->GetSpaceCode(), 32);
  EXPECT_EQ(font->GetFontKind(), 0xBEEF);
  EXPECT_EQ(font->GetAnimationCount(), 2);
  EXPECT_EQ(font->TypeCode(), 5u);
  EXPECT_STREQ(font->TypeName().Text(), "Font");
  EXPECT_EQ(font->AsFontResource(), font.get());
  EXPECT_EQ(font->AsSpriteResource(), font.get());
  // (6 + 7 + 9 + 0) / 4, integer division.
  EXPECT_EQ(font->GetSpaceWidth(), 5);
  EXPECT_EQ(font->GetLineHeight(), 11);
}

struct GlyphRow {
  const char* name;
  int32_t code;
  bool has;
  // The code minus the first glyph code, not limited to the glyph range, so it is usable as an
  // index only where has is true.
  int32_t index;
  int32_t width;
};

class GlyphTable : public FontTest, public ::testing::WithParamInterface<GlyphRow> {};

TEST_P(GlyphTable, GlyphQueries) {
  std::unique_ptr<FontResource> font = Read(FontPayload(LetterFont(), 2, kForm));
  const GlyphRow row = GetParam();
  EXPECT_EQ(font->HasGlyph(row.code), row.has);
  EXPECT_EQ(font->GlyphIndex(row.code), row.index);
  EXPECT_EQ(font->GlyphWidth(row.code), row.width);
}

// 'E' gives 69 - 65 = 4, one past the last index. Space has no glyph yet is 5 wide, its width
// being the computed average. 'D' exists with width 0, so a zero width does not prove that a glyph
// is missing.
INSTANTIATE_TEST_SUITE_P(Codes, GlyphTable,
                         ::testing::Values(GlyphRow{"FirstGlyph", 'A', true, 0, 6},
                                           GlyphRow{"LastGlyph", 'D', true, 3, 0},
                                           GlyphRow{"PastTheGlyphs", 'E', false, 4, 0},
                                           GlyphRow{"BeforeTheGlyphs", '@', false, -1, 0},
                                           GlyphRow{"Space", ' ', false, 32 - 65, 5},
                                           // Codes are taken as 16-bit unsigned: -191 is 0xFF41.
                                           GlyphRow{"HighBitsDropped", 0x10041, true, 0, 6},
                                           GlyphRow{"NegativeCode", -191, false, 0xFF41 - 65, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FontTest, TextWidthsSumTheGlyphWidths) {
  std::unique_ptr<FontResource> font = Read(FontPayload(LetterFont(), 2, kForm));
  // 'Z' has no glyph and adds 0. A count of 50 runs past the text, yet the sum stops at the
  // terminating 0 with 27.
  const uint16_t text[] = {'A', ' ', 'C', 'Z', 'B', 0};
  EXPECT_EQ(font->TextWidth16(text), 6 + 5 + 9 + 0 + 7);
  EXPECT_EQ(font->TextWidth16N(text, 3), 6 + 5 + 9);
  EXPECT_EQ(font->TextWidth16N(text, 50), 27);
  EXPECT_EQ(font->TextWidth16(nullptr), 0);
  EXPECT_EQ(font->TextWidth("AB C"), 6 + 7 + 5 + 9);
  EXPECT_EQ(font->TextWidth(nullptr), 0);
}

// Bytes 0x80 to 0xFF are signed 8-bit codes in 8-bit text and never find a
// glyph, even in a font whose glyphs reach that far as 16-bit codes.
TEST_F(FontTest, HighBytesOfEightBitTextNeverFindAGlyph) {
  // Sixteen glyphs cover 0xE0 to 0xEF, so 0xE9 has index 9. As a signed byte the same value is
  // -23.
  std::vector<GlyphSpec> glyphs(0xF0 - 0xE0, GlyphSpec{4, 10, 3, 3});
  std::unique_ptr<FontResource> font =
      Read(FontPayload(MakeFontSpec("accents", 0xE0, 32, glyphs), 2, kForm));
  EXPECT_EQ(font->GlyphWidth(0xE9), 4);
  EXPECT_EQ(font->TextWidth("\xE9"), 0);
}

struct EmptyFontRow {
  const char* name;
  bool withAnimation;
};

class FontWithoutGlyphs : public FontTest, public ::testing::WithParamInterface<EmptyFontRow> {};

// Without animation 0, or without its frames, a font has no glyphs, a line
// height of 0 and a space width of 1.
TEST_P(FontWithoutGlyphs, HasNoGlyphsZeroLineHeightAndSpaceWidthOne) {
  FontSpec bare;
  bare.sprite.name = "bare";
  if (GetParam().withAnimation) {
    AnimationSpec none;
    none.name = "glyphs";
    bare.sprite.animations.push_back(none);
  }
  // With this first code 'A' would be index 0, so only the absent frames can make the lookup fail.
  bare.firstGlyphCode = 65;
  bare.spaceCode = 32;
  std::unique_ptr<FontResource> font = Read(FontPayload(bare, 2, kForm));
  ASSERT_FALSE(failed_);
  EXPECT_FALSE(font->HasGlyph('A'));
  EXPECT_EQ(font->GlyphWidth('A'), 0);
  EXPECT_EQ(font->GetLineHeight(), 0);
  EXPECT_EQ(font->GetSpaceWidth(), 1);
  EXPECT_EQ(font->GlyphWidth(' '), 1);
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontWithoutGlyphs,
                         ::testing::Values(EmptyFontRow{"NoAnimation", false},
                                           EmptyFontRow{"NoFrames", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FontTest, SpaceWidthIsAtLeastOne) {
  // (0 + 1) / 2 is 0 in integer division, which the minimum raises to 1.
  std::unique_ptr<FontResource> font =
      Read(FontPayload(MakeFontSpec("thin", 65, 32, {{0, 5, 0, 0}, {1, 5, 0, 0}}), 2, kForm));
  EXPECT_EQ(font->GetSpaceWidth(), 1);
}

TEST_F(FontTest, FontFieldsCutShortFailTheResource) {
  std::vector<uint8_t> bytes = FontPayload(LetterFont(), 2, kForm);
  // Cuts into the font fields at the end of the payload; the sprite part before them still yields
  // both animations.
  bytes.resize(bytes.size() - 2);
  std::unique_ptr<FontResource> font = Read(bytes);
  EXPECT_TRUE(failed_);
  EXPECT_EQ(font->GetAnimationCount(), 2);
  EXPECT_GE(font->GetSpaceWidth(), 1);
}

TEST_F(FontTest, PlainLevelFontKeepsItsAdvances) {
  // Replaces the level from SetUp and has to match the 0 given to FontPayload.
  SetImageFormatLevel(0);
  std::unique_ptr<FontResource> font = Read(FontPayload(LetterFont(), 0, kForm));
  ASSERT_FALSE(failed_);
  EXPECT_EQ(font->GlyphWidth('C'), 9);
  EXPECT_EQ(font->AnimationAt(0)->FrameAt(2)->Lines(), nullptr);
}

}  // namespace
