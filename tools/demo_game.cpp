/*
 * Builds a small playable game in memory: pictures and a font drawn by code, a sound, actors,
 * event tables and scripts, all joined to the player's bytes by DemoProgram. DemoResources makes
 * the resource store and DemoGame the game that uses it; they are tied together by names, so
 * sprite, animation, font and sound names must agree on both sides. Discs, solid blocks and glyphs
 * all pass through PatternImage, which turns text patterns into frames. In play, the event tables
 * start the scripts, which share the score, the lives and the gameOver flag held by the global
 * code.
 */
#include "tools/demo_game.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "tools/font_writer.h"
#include "tools/script_writer.h"
#include "tools/sprite_writer.h"
#include "tools/wave_writer.h"

namespace demo {
namespace {

constexpr const char* kStoreVersion = "2.1.2";
constexpr int32_t kUpKey = 273;
constexpr int32_t kDownKey = 274;
constexpr int32_t kRightKey = 275;
constexpr int32_t kLeftKey = 276;

std::vector<uint8_t> Pixel(Colour colour) {
  return Pixel565(colour.red, colour.green, colour.blue);
}

// A frame whose rows are the runs of set cells of a pattern ('#' set),
// each cell scale pixels square.
ImageSpec PatternImage(const std::vector<std::string>& rows, int32_t scale, Colour colour) {
  ImageSpec image;
  // The size comes from the number of rows and the longest row, so rows may differ in length; a
  // short row simply has no segments at its right end.
  image.height = static_cast<int32_t>(rows.size()) * scale;
  for (const std::string& row : rows) {
    image.width = std::max(image.width, static_cast<int32_t>(row.size()) * scale);
  }
  for (const std::string& row : rows) {
    LineSpec line;
    // The loop has no step of its own: an unset cell moves x by one and a run moves it past its
    // end. For "##.#" at scale 2 the segments are 0 to 3 and 6 to 7, both ends included.
    for (size_t x = 0; x < row.size();) {
      if (row[x] != '#') {
        ++x;
        continue;
      }
      size_t end = x;
      while (end + 1 < row.size() && row[end + 1] == '#') {
        ++end;
      }
      line.segments.push_back(SolidSegment(static_cast<int32_t>(x) * scale,
                                           static_cast<int32_t>(end + 1) * scale - 1,
                                           Pixel(colour)));
      x = end + 1;
    }
    // Scaling down the image is done by repeating the line, so a row at scale 2 gives two equal
    // lines and the line count matches the height set above.
    for (int32_t i = 0; i < scale; ++i) {
      image.lines.push_back(line);
    }
  }
  return image;
}

ImageSpec SolidImage(int32_t width, int32_t height, Colour colour) {
  // Every row is one unbroken run, so each line of the image holds a single segment across the
  // full width.
  return PatternImage(
      std::vector<std::string>(static_cast<size_t>(height), std::string(width, '#')), 1, colour);
}

// A disc of the given diameter.
ImageSpec DiscImage(int32_t size, Colour colour) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < size; ++y) {
    std::string row;
    for (int32_t x = 0; x < size; ++x) {
      // Offsets are doubled to measure from pixel centres to the disc's centre in whole numbers.
      // For size 4 the corner has dx and dy of -3, and 18 is more than 16, so it stays clear; its
      // neighbour with dx of -1 gives 10 and is set. The first row is ".##.".
      const int32_t dx = 2 * x + 1 - size;
      const int32_t dy = 2 * y + 1 - size;
      row += dx * dx + dy * dy <= size * size ? '#' : '.';
    }
    rows.push_back(row);
  }
  return PatternImage(rows, 1, colour);
}

AnimationSpec Animation(const std::string& name, int32_t id, std::vector<ImageSpec> frames) {
  AnimationSpec animation;
  animation.name = name;
  animation.id = id;
  animation.frames = std::move(frames);
  return animation;
}

// The form and the level must be those of the store the entry is added to, since the payload is
// encoded here and the store receives it as finished bytes.
ResourceEntrySpec SpriteEntry(const std::string& name, int32_t id,
                              std::vector<AnimationSpec> animations, GameStringForm form,
                              uint32_t level) {
  SpriteSpec sprite;
  sprite.name = name;
  sprite.id = id;
  sprite.animations = std::move(animations);
  ResourceEntrySpec entry;
  entry.name = name;
  entry.type = kWrittenSpriteType;
  entry.body = SpritePayload(sprite, level, form);
  entry.packVersion = kFormatVersion;
  return entry;
}

// Capital letters, digits and a little punctuation, 3 x 5 cells drawn two
// pixels to a cell; every glyph advances 8 pixels.
ResourceEntrySpec TextFont(GameStringForm form, uint32_t level) {
  static const std::map<char, std::vector<std::string>> kGlyphs = {
      {'A', {".#.", "#.#", "###", "#.#", "#.#"}}, {'B', {"##.", "#.#", "##.", "#.#", "##."}},
      {'C', {".##", "#..", "#..", "#..", ".##"}}, {'D', {"##.", "#.#", "#.#", "#.#", "##."}},
      {'E', {"###", "#..", "##.", "#..", "###"}}, {'F', {"###", "#..", "##.", "#..", "#.."}},
      {'G', {".##", "#..", "#.#", "#.#", ".##"}}, {'H', {"#.#", "#.#", "###", "#.#", "#.#"}},
      {'I', {"###", ".#.", ".#.", ".#.", "###"}}, {'J', {"..#", "..#", "..#", "#.#", ".#."}},
      {'K', {"#.#", "#.#", "##.", "#.#", "#.#"}}, {'L', {"#..", "#..", "#..", "#..", "###"}},
      {'M', {"#.#", "###", "###", "#.#", "#.#"}}, {'N', {"##.", "#.#", "#.#", "#.#", "#.#"}},
      {'O', {".#.", "#.#", "#.#", "#.#", ".#."}}, {'P', {"##.", "#.#", "##.", "#..", "#.."}},
      {'Q', {".#.", "#.#", "#.#", "##.", ".##"}}, {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
      {'S', {".##", "#..", ".#.", "..#", "##."}}, {'T', {"###", ".#.", ".#.", ".#.", ".#."}},
      {'U', {"#.#", "#.#", "#.#", "#.#", "###"}}, {'V', {"#.#", "#.#", "#.#", "#.#", ".#."}},
      {'W', {"#.#", "#.#", "###", "###", "#.#"}}, {'X', {"#.#", "#.#", ".#.", "#.#", "#.#"}},
      {'Y', {"#.#", "#.#", ".#.", ".#.", ".#."}}, {'Z', {"###", "..#", ".#.", "#..", "###"}},
      {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
      {'2', {"##.", "..#", ".#.", "#..", "###"}}, {'3', {"##.", "..#", ".#.", "..#", "##."}},
      {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'5', {"###", "#..", "##.", "..#", "##."}},
      {'6', {".##", "#..", "###", "#.#", "###"}}, {'7', {"###", "..#", ".#.", ".#.", ".#."}},
      {'8', {"###", "#.#", "###", "#.#", "###"}}, {'9', {"###", "#.#", "###", "..#", "##."}},
      {'!', {".#.", ".#.", ".#.", "...", ".#."}}, {'-', {"...", "...", "###", "...", "..."}},
      {'.', {"...", "...", "...", "...", ".#."}}, {':', {"...", ".#.", "...", ".#.", "..."}},
  };
  constexpr char kFirst = ' ';
  constexpr char kLast = 'Z';
  constexpr int32_t kAdvance = 8;
  constexpr int32_t kLineHeight = 12;
  AnimationSpec glyphs = Animation("glyphs", 0, {});
  // There must be one frame for every code from the space to 'Z', 59 in all, because a glyph is
  // found by its distance from the first code: 'A' is frame 33. Characters without a pattern, such
  // as '#', still get an empty frame, or all later glyphs would shift.
  for (char c = kFirst; c <= kLast; ++c) {
    ImageSpec image;
    if (auto found = kGlyphs.find(c); found != kGlyphs.end()) {
      image = PatternImage(found->second, 2, {255, 255, 255});
    }
    // The steps are set after the pattern, whose assignment replaces the whole image. A glyph is 6
    // pixels wide and 10 high, so these steps leave 2 pixels between letters and between lines.
    image.stepX = kAdvance;
    image.stepY = kLineHeight;
    glyphs.frames.push_back(image);
  }
  FontSpec font;
  font.sprite.name = "text";
  font.sprite.id = 9;
  font.sprite.animations.push_back(glyphs);
  // The copy keeps the frames and their steps and differs in name and id alone, so both animations
  // of the font show the same glyphs.
  AnimationSpec none = glyphs;
  none.name = "NONE";
  none.id = 1;
  font.sprite.animations.push_back(none);
  font.firstGlyphCode = kFirst;
  font.spaceCode = ' ';
  ResourceEntrySpec entry;
  entry.name = "text";
  entry.type = kWrittenFontType;
  entry.body = FontPayload(font, level, form);
  entry.packVersion = kFormatVersion;
  return entry;
}

// The game's global code: the score and the lives, and the function that
// shows them in the title (or the end of the game once no life is left).
GlobalCodeSpec ScoreCode() {
  // The starting lives and the closing text are pasted in from the constants, so the script
  // follows them when they change. The closing text lands inside a string literal and so must hold
  // no quotes or backslashes. ShowScore writes to the actor called title, which DemoGame must
  // therefore create under that name.
  return {"score",
          "int score = 0;\n"
          "int lives = " +
              std::to_string(kLives) +
              ";\n"
              "int gameOver = 0;\n"
              "\n"
              "void ShowScore(void)\n"
              "{\n"
              "    if (lives > 0) sprintf(title.text, \"SCORE %d LIVES %d\", score, lives);\n"
              "    else strcpy(title.text, \"" +
              std::string(kGameOverText) +
              "\");\n"
              "}\n"};
}

// A knocked rock scores.
StoredScriptSpec KnockScript() {
  // The title is listed although this script never names it: it is ShowScore, called here, that
  // writes the title's text.
  return {"knock",
          "score += " + std::to_string(kPointsPerKnock) + ";\nShowScore();\n",
          {"title"},
          0,
          std::nullopt};
}

// The hunter closes in on the ship while the game runs.
StoredScriptSpec ChaseScript() {
  // The hunter moves at most one pixel on each axis per draw, so it goes diagonally until one axis
  // matches and then straight. From (10, 10) towards a ship at (12, 15) it takes two diagonal
  // steps and three downward ones. The gameOver test also keeps the script from reading the ship's
  // position after CaughtScript has destroyed it.
  return {"chase",
          "if (!gameOver)\n"
          "{\n"
          "    if (ship.x > x) x += 1; else if (ship.x < x) x -= 1;\n"
          "    if (ship.y > y) y += 1; else if (ship.y < y) y -= 1;\n"
          "}\n",
          {"ship"},
          0,
          std::nullopt};
}

// Catching the ship costs a life and sends the hunter home; the last life
// takes the ship away and ends the game.
StoredScriptSpec CaughtScript() {
  // The life is taken before the test, so the catch that brings the count to 0 is the one that
  // ends the game. The flag is set before the ship is destroyed, so ChaseScript stops looking for
  // it, and ShowScore comes last to show the new count or the closing text. The bare x and y
  // belong to the hunter, whose table runs this script.
  return {"caught",
          "lives -= 1;\n"
          "x = " +
              std::to_string(kHunterHomeX) +
              ";\n"
              "y = " +
              std::to_string(kHunterHomeY) +
              ";\n"
              "if (lives <= 0)\n"
              "{\n"
              "    gameOver = 1;\n"
              "    DestroyActor(\"ship\");\n"
              "}\n"
              "ShowScore();\n",
          {"title"},
          0,
          std::nullopt};
}

// The ship: the arrows steer it towards the middle of that side of the
// arena, letting go stops it; it cannot pass the walls, and it knocks the
// rocks away with a sound, for points.
EventTableSpec ShipTable() {
  // Half the ship's size is taken off so that the ship's middle, not its corner, reaches the
  // middle of the arena.
  constexpr double kMiddleX = kScreenWidth / 2.0 - kShipSize / 2.0;
  constexpr double kMiddleY = kScreenHeight / 2.0 - kShipSize / 2.0;
  // The targets stop 4 pixels short of the walls, so a move that runs to its end does not touch
  // them. On the far sides the ship's own size is subtracted as well, which leaves the same gap
  // there.
  constexpr double kNear = kWallThickness + 4;
  constexpr double kFarX = kScreenWidth - kWallThickness - 4 - kShipSize;
  constexpr double kFarY = kScreenHeight - kWallThickness - 4 - kShipSize;
  EventTableSpec table;
  table.actorName = "ship";
  // Each arrow sets one coordinate to a side and the other to the middle, so the ship also drifts
  // back to the centre line while it is steered. The script name "knock" must match the one in
  // KnockScript.
  table.records = {
      When(OnKeyDown(kRightKey, true),
           MoveToAction(kWrittenEventActor, kFarX, kMiddleY, kShipSpeed)),
      When(OnKeyDown(kLeftKey, true),
           MoveToAction(kWrittenEventActor, kNear, kMiddleY, kShipSpeed)),
      When(OnKeyDown(kUpKey, true), MoveToAction(kWrittenEventActor, kMiddleX, kNear, kShipSpeed)),
      When(OnKeyDown(kDownKey, true),
           MoveToAction(kWrittenEventActor, kMiddleX, kFarY, kShipSpeed)),
      // A move at no speed is a stop.
      When(OnKeyUp(kWrittenAnyKey), MoveToAction(kWrittenEventActor, kMiddleX, kMiddleY, 0)),
      When(OnCollision("wall"), ToAnteriorPositionAction(kWrittenEventActor)),
      When(OnCollision("rock"), PhysicalResponseAction(kWrittenMoveCollideActor,
                                                       kWrittenSpecifiedMass, 4.0, 1.0, 1.0, 1.0)),
      When(OnCollision("rock"), PlaySoundAction(kBumpSound, 96)),
      When(OnCollision("rock", true), ScriptEditorAction("knock")),
  };
  return table;
}

// This table connects the hunter to its two scripts by name: "chase" runs on every draw and
// "caught" answers a collision with the ship.
EventTableSpec HunterTable() {
  EventTableSpec table;
  table.actorName = "hunter";
  table.records = {
      When(OnDrawActor(), ScriptEditorAction("chase")),
      When(OnCollision("ship", true), ScriptEditorAction("caught")),
  };
  return table;
}

// Rocks bounce off the walls, which do not move, and off each other.
EventTableSpec RockTable() {
  EventTableSpec table;
  table.actorName = "rock";
  table.records = {
      When(OnCollision("wall"),
           PhysicalResponseAction(kWrittenMoveEventActor, kWrittenSpecifiedMass, 1.0, 1000.0, 1.0,
                                  1.0)),
      When(OnCollision("rock"),
           PhysicalResponseAction(kWrittenMoveBoth, kWrittenSpecifiedMass, 1.0, 1.0, 1.0, 1.0)),
  };
  return table;
}

}  // namespace

std::string ScoreText(int32_t score, int32_t lives) {
  // The wording has to stay the same as the sprintf format in ScoreCode, so that the text made
  // here equals what the running game shows: a score of 50 with 2 lives gives "SCORE 50 LIVES 2".
  return "SCORE " + std::to_string(score) + " LIVES " + std::to_string(lives);
}

std::vector<uint8_t> BumpWav() {
  constexpr uint32_t kRate = 11025;
  // The whole-number division gives 1102 frames, a tenth of a second of sound.
  constexpr uint32_t kFrames = kRate / 10;
  ByteWriter w;
  WriteWaveHeader(w, WaveFormat{1, kRate, 8}, kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    // The division counts half periods of a 440 Hz square wave, and even ones are high. At 11025
    // samples a second the first 13 samples are high and the next 13 low. Unsigned 8-bit sound
    // rests at 0x80, so the two levels lie equally far above and below silence. The product stays
    // under a million and cannot overflow.
    w.U8((i * 440 * 2 / kRate) % 2 == 0 ? 0xC0 : 0x40);
  }
  return w.Bytes();
}

ResourceStoreBuilder DemoResources() {
  // The tag is taken by its size and not as a terminated string, so a zero byte inside it would be
  // kept.
  ResourceStoreBuilder store(std::string(kIndexedStoreTag, sizeof kIndexedStoreTag), kStoreVersion);
  // The store decides how strings and images are encoded for its version, so these two values are
  // asked for once and passed to every entry.
  const GameStringForm form = store.StringForm();
  const uint32_t level = store.ImageLevel();
  // The animation names given to these sprites are the ones the actors of DemoGame ask for. The
  // busy games use this store too, with "fly" for their ship and "rest" for their other sprite
  // actors, so a renamed animation must be changed there as well.
  store.Add(SpriteEntry(
      "ship", 1,
      {Animation("fly", 1,
                 {DiscImage(kShipSize, kShipColours[0]), DiscImage(kShipSize, kShipColours[1])})},
      form, level));
  store.Add(SpriteEntry("rock", 2, {Animation("rest", 1, {DiscImage(kRockSize, kRockColour)})},
                        form, level));
  store.Add(SpriteEntry(
      "hunter", 4, {Animation("hunt", 1, {DiscImage(kHunterSize, kHunterColour)})}, form, level));
  store.Add(
      SpriteEntry("wall", 3,
                  {Animation("across", 1, {SolidImage(kScreenWidth, kWallThickness, kWallColour)}),
                   Animation("down", 2, {SolidImage(kWallThickness, kScreenHeight, kWallColour)})},
                  form, level));
  store.Add(TextFont(form, level));
  return store;
}

GameSpec DemoGame() {
  GameSpec game;
  game.file.version = kFormatVersion;
  game.file.frameRate = kFrameRate;
  game.file.audioFrequency = 22050;
  game.file.stereo = 1;
  game.file.channels = 8;
  game.file.showMouse = 1;
  game.file.title = kCaption;
  game.file.caption = kCaption;

  game.actors.push_back(ViewActorRecord());

  // The ship flickers between its two frames.
  game.actors.push_back(
      SpriteActorRecord("ship", 0, kShipX, kShipY, {PlainAnimation("fly", 6)}, "fly"));
  // The depth is set on the actor just added, so this line must directly follow its push. The
  // walls get 1, the rocks 2, the ship and the hunter 3 and the title 4.
  game.actors.back().depth = 3;
  for (size_t i = 0; i < std::size(kRocks); ++i) {
    // The position in kRocks becomes the clone index, so the rocks are rock.0, rock.1 and so on,
    // while their single event table goes by the plain name "rock".
    game.actors.push_back(SpriteActorRecord("rock", static_cast<int32_t>(i), kRocks[i].x,
                                            kRocks[i].y, {PlainAnimation("rest")}, "rest"));
    game.actors.back().depth = 2;
  }
  // The walls lie inside the screen: the bottom and right ones start one wall thickness before the
  // edge. All four carry both animations and differ in the one they currently show, so one sprite
  // serves for all sides.
  const struct {
    int32_t x, y;
    const char* animation;
  } walls[] = {{0, 0, "across"},
               {0, kScreenHeight - kWallThickness, "across"},
               {0, 0, "down"},
               {kScreenWidth - kWallThickness, 0, "down"}};
  for (size_t i = 0; i < std::size(walls); ++i) {
    game.actors.push_back(SpriteActorRecord("wall", static_cast<int32_t>(i), walls[i].x, walls[i].y,
                                            {PlainAnimation("across"), PlainAnimation("down")},
                                            walls[i].animation));
    game.actors.back().depth = 1;
  }
  game.actors.push_back(
      SpriteActorRecord("hunter", 0, kHunterHomeX, kHunterHomeY, {PlainAnimation("hunt")}, "hunt"));
  game.actors.back().depth = 3;
  // The name "title" is the one the scripts write to, and "text" is the name under which TextFont
  // stores its font.
  game.actors.push_back(TextActorRecord("title", 16, 16, kTitleText, "text"));
  game.actors.back().depth = 4;

  game.eventTables = {ShipTable(), RockTable(), HunterTable()};
  game.file.globalCodes = {ScoreCode()};
  // The event tables refer to these scripts by name alone, so a script dropped from this list
  // would leave its records pointing at nothing.
  for (const StoredScriptSpec& script : {KnockScript(), ChaseScript(), CaughtScript()}) {
    game.scripts.push_back(StoredScriptRecord(script, kFormatVersion));
  }
  return game;
}

std::vector<uint8_t> DemoProgram(std::vector<uint8_t> player) {
  // The sound is stored under kBumpSound, the same name the ship's table plays when it hits a
  // rock. The player's bytes are taken by value and moved on, so a caller that gives them up
  // avoids a copy.
  return GameProgramBytes(DemoResources(), DemoGame(),
                          {{kBumpSound, BumpWav(), std::nullopt, std::nullopt}}, std::move(player));
}

}  // namespace demo
