// Paths: reading the stored record in each string form, refusing damaged
// records, the curve between keys, and the editing operations.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/path.h"
#include "tests/engine/game_harness.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/path_writer.h"
#include "utils/game_data.h"
#include "utils/string.h"

namespace {

// Builds path records from key specs, turns them into bytes and reads them back through
// Path::Read, then compares positions, keys and frames with numbers worked out by hand. ReadPath
// is the usual way in; it switches the shared scrambled-string mode to suit the format version and
// switches it off again afterwards. The last group loads a whole written game instead, lets a ship
// follow a path tick by tick, and counts path finishes by the rocks they create.
PathKeySpec Key(double x, double y, uint16_t frame, int16_t linear = 0) {
  PathKeySpec key;
  key.x = x;
  key.y = y;
  key.frame = frame;
  key.linear = linear;
  return key;
}

// The fixed name matters to the damaged-record test, whose byte offsets count its stored length.
// Tests that need another name set it on the returned spec.
PathRecordSpec Record(std::vector<PathKeySpec> keys, uint16_t frameCount) {
  PathRecordSpec spec;
  spec.name = "loop";
  spec.frameCount = frameCount;
  spec.keys = std::move(keys);
  return spec;
}

// Reads the bytes as the game loader would for that format version.
bool ReadPath(Path& path, const std::vector<uint8_t>& bytes, uint32_t version = 23,
              bool seekable = true) {
  // The unseekable form denies the reader a length found by seeking, so a short record has to be
  // noticed from the reads themselves.
  StreamHandle stream = seekable ? OpenMemoryStream(bytes) : OpenUnseekableStream(bytes);
  // The string mode is not part of the stream or the path, so it must match the version before
  // Read and be put back after it, or the next test would inherit it.
  SetScrambledStrings(version >= kFirstScrambledVersion);
  // Clears any older message, so that a non-empty SDL_GetError after a failed read belongs to this
  // read.
  SDL_ClearError();
  const bool read = path.Read(stream.get());
  SetScrambledStrings(false);
  return read;
}

// ---------------------------------------------------------------------------
// The record

struct VersionCase {
  const char* name;
  // Used twice: to write the record, and, against kFirstScrambledVersion, to choose how its
  // strings are read.
  uint32_t version;
};

class PathRecordTest : public ::testing::TestWithParam<VersionCase> {};

// Gives the fields values that differ from their neighbours, so a field read at the wrong offset
// or width shows up as a wrong number. The fractions, such as -2.25 and 0.125, are exact in
// binary, which is why plain equality is enough for the doubles.
TEST_P(PathRecordTest, EveryFieldReadsAsWritten) {
  PathRecordSpec spec;
  spec.name = "zig zag";
  spec.dimensions = 2;
  spec.frameCount = 40;
  spec.reserved.fill(0xAB);
  spec.value0 = 7;
  spec.value1 = 9;
  spec.value2 = -123456;
  spec.startX = -35;
  spec.startY = 1200;
  PathKeySpec first = Key(1.5, -2.25, 0);
  first.tension = 0.5;
  first.continuity = -0.25;
  first.bias = 0.125;
  first.padding = 0xFFFFFFFF;
  spec.keys = {first, Key(300.0, 40.0, 25, 1), Key(-7.0, 8.0, 40)};
  // A value other than zero shows that the end byte has to be present but need not be 0.
  spec.endByte = 0x77;
  Path path{String()};
  ASSERT_TRUE(ReadPath(path, PathRecordBytes(spec, GetParam().version), GetParam().version))
      << SDL_GetError();
  EXPECT_STREQ(path.GetName().Text(), "zig zag");
  EXPECT_EQ(path.FrameCount(), 40);
  EXPECT_EQ(path.GetDimensions(), 2);
  EXPECT_EQ(path.GetStartX(), -35);
  EXPECT_EQ(path.GetStartY(), 1200);
  ASSERT_EQ(path.GetKeyCount(), 3);
  EXPECT_EQ(path.KeyAt(0).x, 1.5);
  EXPECT_EQ(path.KeyAt(0).y, -2.25);
  EXPECT_EQ(path.KeyAt(0).tension, 0.5);
  EXPECT_EQ(path.KeyAt(0).continuity, -0.25);
  EXPECT_EQ(path.KeyAt(0).bias, 0.125);
  EXPECT_EQ(path.KeyAt(0).linear, 0);
  EXPECT_EQ(path.KeyAt(1).x, 300.0);
  EXPECT_EQ(path.KeyAt(1).linear, 1);
  EXPECT_EQ(path.KeyAt(1).frame, 25);
  EXPECT_EQ(path.KeyAt(2).y, 8.0);
  EXPECT_EQ(path.KeyAt(2).frame, 40);
}

// Calls Read directly instead of ReadPath because the stream is needed afterwards to ask for its
// position. That position matters wherever more data follows a record: one byte too many or too
// few would shift everything after it.
TEST_P(PathRecordTest, ReadingStopsAtTheEndByte) {
  ByteWriter writer;
  WritePathRecord(writer, Record({Key(0, 0, 0), Key(10, 0, 5)}, 5), GetParam().version);
  const size_t end = writer.Size();
  // Four more bytes give an over-long read something to consume; without them it would hit the end
  // of the stream instead of moving past the recorded end.
  writer.U32(0xCAFEF00D);
  StreamHandle stream = writer.OpenStream();
  SetScrambledStrings(GetParam().version >= kFirstScrambledVersion);
  Path path{String()};
  EXPECT_TRUE(path.Read(stream.get())) << SDL_GetError();
  SetScrambledStrings(false);
  EXPECT_EQ(SDL_RWtell(stream.get()), static_cast<int>(end));
}

INSTANTIATE_TEST_SUITE_P(StringForms, PathRecordTest,
                         ::testing::Values(VersionCase{"plain", 12}, VersionCase{"scrambled", 23}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathRecordDamage, DamagedRecordsFailAndLeaveThePathAsItWas) {
  const PathRecordSpec good = Record({Key(0, 0, 0), Key(100, 0, 10)}, 10);
  const std::vector<uint8_t> whole = PathRecordBytes(good);
  // Offsets into the record: name (2 + 5 bytes), then the header of 40.
  const size_t headerEnd = 2 + 5 + 2 + 2 + 2 + 16 + 2 + 2 + 4 + 4 + 4;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool seekable;
  };
  PathRecordSpec tooMany = good;
  // The override changes the count written, not the keys: this record claims 60000 keys and holds
  // 2, the next claims 3 and holds 2.
  tooMany.keyCountOverride = 60000;
  PathRecordSpec oneMore = good;
  oneMore.keyCountOverride = 3;
  // Copies the first size bytes of the good record. The size must not exceed whole.size(), as the
  // end iterator would then lie outside the vector.
  const auto cut = [&](size_t size) {
    return std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(size));
  };
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"inside the name", cut(4), true},
      {"inside the header", cut(headerEnd - 3), true},
      {"inside a key", cut(headerEnd + 60), true},
      {"without the end byte", cut(whole.size() - 1), true},
      {"without the end byte, unseekable", cut(whole.size() - 1), false},
      {"key count far past the data", PathRecordBytes(tooMany), true},
      {"key count one past the data", PathRecordBytes(oneMore), true},
      {"key count past the data, unseekable", PathRecordBytes(oneMore), false},
  };
  for (const Case& c : cases) {
    // Each case starts from a path already holding one key at (5, 6). The damaged records are
    // built from two keys starting at (0, 0), so a read that stored keys before failing would show
    // as a count other than 1 or an x other than 5.
    Path path{String()};
    ASSERT_TRUE(ReadPath(path, PathRecordBytes(Record({Key(5, 6, 0)}, 0))));
    EXPECT_FALSE(ReadPath(path, c.bytes, 23, c.seekable)) << c.name;
    EXPECT_STRNE(SDL_GetError(), "") << c.name;
    EXPECT_STREQ(path.GetName().Text(), "loop") << c.name;
    EXPECT_EQ(path.GetKeyCount(), 1) << c.name;
    EXPECT_EQ(path.XAt(0), 5) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The curve

struct PointCase {
  const char* name;
  std::vector<PathKeySpec> keys;
  uint16_t frameCount;
  // The frame asked for, which may lie beyond the keys; frameCount is the number stored in the
  // record.
  int32_t frame;
  double x;
  double y;
};

class PathPointTest : public ::testing::TestWithParam<PointCase> {};

TEST_P(PathPointTest, PositionAtTheFrame) {
  const PointCase& c = GetParam();
  Path path{String()};
  ASSERT_TRUE(ReadPath(path, PathRecordBytes(Record(c.keys, c.frameCount)))) << SDL_GetError();
  // Starts away from 0 so that a PositionAt that wrote nothing would fail the cases that expect
  // the origin.
  double x = -1;
  double y = -1;
  path.PositionAt(c.frame, x, y);
  EXPECT_NEAR(x, c.x, 1e-9);
  EXPECT_NEAR(y, c.y, 1e-9);
}

// With two keys and no tension both tangents equal the chord (100, 0). The weights h01 + h10 + h11
// then add up to u, so this spline also moves evenly: 50 at frame 5, 30 at frame 3.
const std::vector<PathKeySpec> kStraight = {Key(0, 0, 0), Key(100, 0, 10)};
// The linear flag sits on the key that ends a segment, so the first key goes without it.
const std::vector<PathKeySpec> kStraightLinear = {Key(0, 0, 0), Key(100, 0, 10, 1)};
const std::vector<PathKeySpec> kThreeLinear = {Key(0, 0, 0), Key(10, 20, 10, 1),
                                               Key(40, 20, 30, 1)};

// In the three-key path, frame 10 is the end of the first segment, and frame 11 is one of the 20
// frames of the second: 10 + 30 x 1 / 20 = 11.5. Under full tension at u = 0.3 just h01 = 0.216 is
// left, giving 21.6 where the plain spline gives 30.
INSTANTIATE_TEST_SUITE_P(
    Curves, PathPointTest,
    ::testing::Values(PointCase{"no_keys_stay_at_the_origin", {}, 10, 5, 0, 0},
                      PointCase{"one_key_everywhere", {Key(7, -3, 0)}, 0, 99, 7, -3},
                      PointCase{"spline_start", kStraight, 10, 0, 0, 0},
                      PointCase{"spline_halfway", kStraight, 10, 5, 50, 0},
                      // u = 0.3: h01 = 0.216, h10 = 0.147, h11 = -0.063; tangents 100.
                      PointCase{"spline_off_the_line_middle", kStraight, 10, 3, 30.0, 0},
                      PointCase{"spline_clamped_at_the_last_key", kStraight, 10, 20, 100, 0},
                      PointCase{"linear_at_three_tenths", kStraightLinear, 10, 3, 30, 0},
                      PointCase{"first_segment_ends_at_its_key", kThreeLinear, 30, 10, 10, 20},
                      PointCase{"second_segment_starts_after_it", kThreeLinear, 30, 11, 11.5, 20},
                      PointCase{"second_segment_end", kThreeLinear, 30, 30, 40, 20},
                      // Tension 1 on both keys flattens both tangents: only h00, h01.
                      PointCase{"full_tension",
                                [] {
                                  // A copy, since the other cases share kStraight.
                                  std::vector<PathKeySpec> keys = kStraight;
                                  keys[0].tension = 1;
                                  keys[1].tension = 1;
                                  return keys;
                                }(),
                                10, 3, 100 * (-2 * 0.027 + 3 * 0.09), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathCurve, InnerKeysUseTheirNeighboursForTangents) {
  // Keys (0,0)@0, (10,10)@10, (20,0)@20, frame count 20. In the first
  // segment the incoming tangent at key 1 is (S - Q) x c + (Q - P) x d over
  // the frames from P to S: x: (10 + 10) x 10 / 20 = 10, y: (-10 + 10) x
  // 10 / 20 = 0. The outgoing tangent at the start is Q - P = (10, 10).
  Path path{String()};
  ASSERT_TRUE(
      ReadPath(path, PathRecordBytes(Record({Key(0, 0, 0), Key(10, 10, 10), Key(20, 0, 20)}, 20))));
  // Frame 5 is halfway from key 0 to key 1, so h01 = 0.5, h10 = 0.125 and h11 = -0.125. The
  // expected point is x = 5 + 1.25 - 1.25 = 5 and y = 5 + 1.25 - 0 = 6.25.
  const double u = 0.5;
  const double h01 = -2 * u * u * u + 3 * u * u;
  const double h10 = u * u * u - 2 * u * u + u;
  const double h11 = u * u * u - u * u;
  double x = 0;
  double y = 0;
  path.PositionAt(5, x, y);
  EXPECT_NEAR(x, 10 * h01 + 10 * h10 + 10 * h11, 1e-9);
  EXPECT_NEAR(y, 10 * h01 + 10 * h10 + 0 * h11, 1e-9);
  // Symmetric about the middle key.
  double x2 = 0;
  double y2 = 0;
  // Frame 15 mirrors frame 5 about the key at frame 10, so the point is (15, 6.25). This covers
  // the tangent leaving the middle key, which the first segment does not use.
  path.PositionAt(15, x2, y2);
  EXPECT_NEAR(x2, 20 - x, 1e-9);
  EXPECT_NEAR(y2, y, 1e-9);
}

TEST(PathCurve, DimensionsAboveTwoStillGiveJustXAndY) {
  PathRecordSpec spec = Record(kStraightLinear, 10);
  spec.dimensions = 9;
  Path path{String()};
  ASSERT_TRUE(ReadPath(path, PathRecordBytes(spec)));
  int32_t x = -1;
  int32_t y = -1;
  path.PointAt(3, x, y);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 0);
}

// Keys that share a frame make a segment of zero frames, where a plain division could give 0 / 0.
// The test asks that such records still load and that no position is NaN.
TEST(PathCurve, KeysThatBreakTheOrderGiveNumbersFromInsideTheKeys) {
  const double huge = 1e300;
  // The case with the huge coordinates must stay last, because broken.back() picks it below.
  const std::vector<std::vector<PathKeySpec>> broken = {
      {Key(0, 0, 5), Key(10, 10, 5)},                    // one frame for both keys
      {Key(0, 0, 0), Key(10, 10, 0), Key(20, 0, 0)},     // every key at frame 0
      {Key(0, 0, 30), Key(10, 10, 20), Key(20, 0, 10)},  // frames falling
      {Key(0, 0, 3), Key(10, 10, 7)},                    // not starting at 0
      {Key(0, 0, 0), Key(10, 10, 10), Key(20, 20, 10)},  // last two share a frame
      {Key(huge, -huge, 0), Key(-huge, huge, 10)},       // beyond any int
  };
  for (size_t i = 0; i < broken.size(); ++i) {
    Path path{String()};
    ASSERT_TRUE(ReadPath(path, PathRecordBytes(Record(broken[i], 40))));
    // Runs past the stored 40 frames and past the last key of each case, so the clamping at the
    // end is covered too.
    for (int32_t frame = 0; frame <= 45; ++frame) {
      int32_t x = 0;
      int32_t y = 0;
      path.PointAt(frame, x, y);  // finite or saturated, never past the keys
      double dx = 0;
      double dy = 0;
      path.PositionAt(frame, dx, dy);
      EXPECT_FALSE(std::isnan(dx) || std::isnan(dy)) << "case " << i << " frame " << frame;
    }
  }
  Path extreme{String()};
  ASSERT_TRUE(ReadPath(extreme, PathRecordBytes(Record(broken.back(), 10))));
  // Converting a double outside the range of int32_t is undefined in C++, so the value has to be
  // limited first: 1e300 becomes the largest int and -1e300 the smallest.
  EXPECT_EQ(extreme.XAt(0), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(extreme.YAt(0), std::numeric_limits<int32_t>::min());
}

// ---------------------------------------------------------------------------
// Editing

TEST(PathEditing, KeyLookupAndMovesStayInsideTheKeys) {
  Path path{String()};
  ASSERT_TRUE(ReadPath(path, PathRecordBytes(Record(kThreeLinear, 30))));
  EXPECT_EQ(path.KeyAtFrame(10), 1);
  EXPECT_EQ(path.KeyAtFrame(30), 2);
  // No key lies at frame 11, and the answer is 0, the same as for the first key. A caller cannot
  // tell the two apart from the result alone.
  EXPECT_EQ(path.KeyAtFrame(11), 0);
  path.SetKeyPosition(1, 50, 60);
  // The valid indexes are 0 to 2; 3 and -1 lie just outside on either side and must change
  // nothing, which the checks on keys 2 and 0 confirm.
  path.SetKeyPosition(3, 1, 1);
  path.SetKeyPosition(-1, 1, 1);
  EXPECT_EQ(path.KeyAt(1).x, 50);
  EXPECT_EQ(path.KeyAt(1).y, 60);
  EXPECT_EQ(path.KeyAt(2).x, 40);
  EXPECT_EQ(path.KeyAt(0).x, 0);
  path.SetStart(-4, 9);
  EXPECT_EQ(path.GetStartX(), -4);
  EXPECT_EQ(path.GetStartY(), 9);
}

TEST(PathEditing, RetimingSharesTheFramesOutByLength) {
  // Straight segments of lengths 10 and 30 over 40 frames: the middle key
  // moves from frame 30 to a quarter of the way, frame 10.
  Path path{String()};
  ASSERT_TRUE(ReadPath(
      path, PathRecordBytes(Record({Key(0, 0, 0), Key(10, 0, 30, 1), Key(40, 0, 40, 1)}, 40))));
  // The middle key gets 40 x 10 / (10 + 30) = 10, while the first and last keys keep frames 0 and
  // 40.
  path.RetimeByLength();
  EXPECT_EQ(path.KeyAt(0).frame, 0);
  EXPECT_EQ(path.KeyAt(1).frame, 10);
  EXPECT_EQ(path.KeyAt(2).frame, 40);

  // A path that does not move keeps its frames.
  Path still{String()};
  ASSERT_TRUE(ReadPath(
      still, PathRecordBytes(Record({Key(5, 5, 0), Key(5, 5, 30, 1), Key(5, 5, 40, 1)}, 40))));
  // The total length is 0 here, so there is no share to work out and the middle key has to stay at
  // frame 30.
  still.RetimeByLength();
  EXPECT_EQ(still.KeyAt(1).frame, 30);
}

// ---------------------------------------------------------------------------
// Followed in a written game

// Three sides of a square over six frames: (0,0) (10,0) (20,0) (30,0)
// (30,10) (30,20), and (30,30) at the last key's frame, which the wrap
// never reaches.
PathRecordSpec SquarePath() {
  return Record({Key(0, 0, 0), Key(30, 0, 3, 1), Key(30, 30, 6, 1)}, 6);
}
// Offsets from the ship's starting point, indexed by path frame. There are six entries for frames
// 0 to 5, because frame 6 wraps to 0.
constexpr int32_t kSquareX[6] = {0, 10, 20, 30, 30, 30};
constexpr int32_t kSquareY[6] = {0, 0, 0, 0, 10, 20};
constexpr int32_t kShipX = 100;
constexpr int32_t kShipY = 120;
constexpr int32_t kSpace = 32;

// The view, a ship that follows the square on the axes asked for, and a
// rock that each path finish of the ship copies.
GameSpec PathGame(const std::string& xPath, const std::string& yPath, uint8_t direction,
                  std::vector<ActionRecordSpec> shipRecords) {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.actors.push_back(ViewActorRecord());
  ActorRecordSpec ship =
      SpriteActorRecord("ship", 0, kShipX, kShipY, {PlainAnimation("fly")}, "fly");
  // An empty name leaves that axis without a path, so the ship keeps its starting coordinate
  // there.
  ship.xPathName = xPath;
  ship.yPathName = yPath;
  ship.xPathDirection = direction;
  ship.yPathDirection = direction;
  game.actors.push_back(ship);
  game.actors.push_back(SpriteActorRecord("rock", 0, 200, 40, {PlainAnimation("rest")}, "rest"));
  // Added behind the records passed in, so each game built here turns a path finish into one more
  // rock, whatever else the ship reacts to.
  shipRecords.push_back(
      When(OnPathFinish(), CreateActorAction("rock", "rest", "", "", 200, 200, true)));
  EventTableSpec table;
  table.actorName = "ship";
  table.records = std::move(shipRecords);
  game.eventTables.push_back(table);
  PathRecordSpec square = SquarePath();
  // Replaces the default name with the one that the ship's axes and the change-path action look
  // up. The bytes are written in the same version as the game, so both use one string form.
  square.name = "square";
  game.paths.push_back({"square", PathRecordBytes(square, demo::kFormatVersion)});
  return game;
}

struct FollowCase {
  const char* name;
  bool onX;
  bool onY;
  bool backward;
};

class PathFollowTest : public ::testing::TestWithParam<FollowCase> {
protected:
  bool Play(const GameSpec& game) {
    // The start error is checked before loading. Tests assert the result of Play because ship_
    // stays null when either step fails.
    if (!harness_.StartError().empty() ||
        !harness_.Load(GameProgramBytes(demo::DemoResources(), game))) {
      return false;
    }
    ship_ = harness_.Find("ship");
    return ship_ != nullptr;
  }
  // Path finishes so far: each raises one copy of the rock.
  size_t Finishes() const { return harness_.CountNamed("rock") - 1; }

  GameHarness harness_{HarnessScripts::kOff};
  Actor* ship_ = nullptr;
};

TEST_P(PathFollowTest, TheShipStepsAFrameATickAndFinishesAtEachWrap) {
  const FollowCase& c = GetParam();
  ASSERT_TRUE(Play(PathGame(c.onX ? "square" : "", c.onY ? "square" : "",
                            c.backward ? kWrittenPathBackward : kWrittenPathForward, {})))
      << SDL_GetError();
  ASSERT_EQ(ship_->GetXPath() != nullptr, c.onX);
  ASSERT_EQ(ship_->GetYPath() != nullptr, c.onY);
  const size_t axes = (c.onX ? 1 : 0) + (c.onY ? 1 : 0);
  // Thirteen ticks make two full rounds of six and one step more, so the restart after a wrap is
  // seen twice.
  for (int tick = 1; tick <= 13; ++tick) {
    ASSERT_TRUE(harness_.Tick());
    // Backward, tick 1 gives (6 - 1) % 6 = 5 and tick 6 gives (6 - 0) % 6 = 0; the outer remainder
    // keeps the index from becoming 6, one past the tables.
    const int index = c.backward ? (6 - tick % 6) % 6 : tick % 6;
    EXPECT_EQ(GameHarness::X(ship_), kShipX + (c.onX ? kSquareX[index] : 0))
        << c.name << " tick " << tick;
    EXPECT_EQ(GameHarness::Y(ship_), kShipY + (c.onY ? kSquareY[index] : 0))
        << c.name << " tick " << tick;
    // Forward the wrap comes after the last frame; backward the first step
    // already goes below 0.
    const size_t wraps =
        c.backward ? static_cast<size_t>((tick + 5) / 6) : static_cast<size_t>(tick / 6);
    // Each axis finishes by itself, so two axes raise two rocks a wrap: forward on both, tick 12
    // gives 2 x 2 = 4. Backward, tick 1 already gives (1 + 5) / 6 = 1 and tick 7 gives 2.
    EXPECT_EQ(Finishes(), wraps * axes) << c.name << " tick " << tick;
  }
}

INSTANTIATE_TEST_SUITE_P(Axes, PathFollowTest,
                         ::testing::Values(FollowCase{"x_forward", true, false, false},
                                           FollowCase{"y_backward", false, true, true},
                                           FollowCase{"both_forward", true, true, false},
                                           FollowCase{"both_backward", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST_F on the parameterised fixture, so GetParam must not be called here.
TEST_F(PathFollowTest, ChangePathStartsFromWhereTheActorStands) {
  ASSERT_TRUE(Play(PathGame(
      "", "", kWrittenPathForward,
      {When(OnKeyDown(kSpace), ChangePathAction("Event Actor", "square", kWrittenBothAxes))})))
      << SDL_GetError();
  ASSERT_TRUE(harness_.Tick(2));
  EXPECT_EQ(GameHarness::X(ship_), kShipX) << "no path yet";
  // Moves the ship off its recorded start of (100, 120), so the steps below show whether the path
  // is laid from the current position: tick 4 should give (60 + 30, 70 + 10) = (90, 80).
  ship_->SetPosition(60, 70, false);
  ASSERT_TRUE(harness_.KeyDown(kSpace));
  ASSERT_TRUE(harness_.KeyUp(kSpace));  // a held key would repeat the action each tick
  ASSERT_NE(ship_->GetXPath(), nullptr);
  // The same Path object serves both axes.
  EXPECT_EQ(ship_->GetXPath(), ship_->GetYPath());
  for (int tick = 1; tick <= 4; ++tick) {
    ASSERT_TRUE(harness_.Tick());
    EXPECT_EQ(GameHarness::X(ship_), 60 + kSquareX[tick]) << "tick " << tick;
    EXPECT_EQ(GameHarness::Y(ship_), 70 + kSquareY[tick]) << "tick " << tick;
  }
  // Four ticks stay short of the wrap at six, so no rock has been added.
  EXPECT_EQ(Finishes(), 0u);
}

// Covers both ways to name a path the game does not hold: in the ship's record, where loading must
// still succeed, and in the action, where the key press must leave the ship standing still.
TEST_F(PathFollowTest, AnUnknownPathLeavesTheActorWithoutOne) {
  ASSERT_TRUE(Play(PathGame(
      "nowhere", "", kWrittenPathForward,
      {When(OnKeyDown(kSpace), ChangePathAction("Event Actor", "elsewhere", kWrittenBothAxes))})))
      << SDL_GetError();
  EXPECT_EQ(ship_->GetXPath(), nullptr);
  ASSERT_TRUE(harness_.KeyDown(kSpace));
  ASSERT_TRUE(harness_.KeyUp(kSpace));  // a held key would repeat the action each tick
  ASSERT_TRUE(harness_.Tick(3));
  EXPECT_EQ(ship_->GetXPath(), nullptr);
  EXPECT_EQ(GameHarness::X(ship_), kShipX);
  EXPECT_EQ(Finishes(), 0u);
}

}  // namespace
