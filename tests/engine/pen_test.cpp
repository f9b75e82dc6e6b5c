// The canvas pen: colours and sizes from script values, points with the
// brush, lines clipped at every edge of the canvas (including coordinates
// far beyond 32-bit products), erasing, the backup, and the event actor the
// functions act on.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/pen.h"
#include "sprite/canvas_resource.h"
#include "tests/engine/event_fixture.h"

namespace {

// The expected pictures below are spelled out as six rows of eight characters, so a change to
// either constant means redrawing each of them.
constexpr int32_t kWidth = 8;
constexpr int32_t kHeight = 6;

// Alpha counts too: a pixel with the right red, green and blue but another transparency is a
// different colour to the pictures.
bool SameColor(Color a, Color b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

class PenTest : public EventFixture {
protected:
  void SetUp() override {
    EventFixture::SetUp();
    board_ = new Actor(String("board"), nullptr, kCanvasActor, kWidth, kHeight, false, nullptr);
    made_.push_back(RefTo(board_));
    GetEventTable(board_);
    canvas_ = board_->GetCanvasResource();
    // A fatal failure in the set-up makes googletest skip the test body, which is why the tests
    // use canvas_ without checking it again.
    ASSERT_NE(canvas_, nullptr);
    ASSERT_EQ(canvas_->GetWidth(), kWidth);
    // A known background: opaque blue.
    Draw([] { Actions::erase(0, 0, 255, 0.0); });
  }

  // Runs the calls as a script of the board's would.
  void Draw(std::function<void()> calls) { InAction(board_, nullptr, std::move(calls)); }

  // The canvas as rows of '#' (the colour) and '.' (anything else).
  std::string Picture(Color ink) const {
    // Rows run from the top down and each ends in a newline, the last one included. Rows() builds
    // its strings the same way, so the two can be compared directly and a failure prints as a
    // picture.
    std::string out;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        // The match is exact, with no tolerance. A '.' tells only that the pixel is not this ink,
        // so a test that cares what else is there has to ask again with another colour.
        out += SameColor(canvas_->GetPixels().PixelAt(x, y), ink) ? '#' : '.';
      }
      out += '\n';
    }
    return out;
  }

  // A transparency of 0.0 gives alpha 255, the same colour setpen(255, 0, 0, 0.0, ...) puts in the
  // pen, so Picture(Red()) shows what the pen drew.
  static Color Red() { return PenColor(255, 0, 0, 0.0); }
  static Color Blue() { return PenColor(0, 0, 255, 0.0); }

  Actor* board_ = nullptr;
  CanvasResource* canvas_ = nullptr;
};

std::string Rows(std::vector<std::string> rows) {
  std::string out;
  for (const std::string& row : rows) {
    out += row + '\n';
  }
  return out;
}

// No pixel has the ink. Asked with the pen's colour it means nothing was drawn; asked with the
// background's colour it means the whole background was covered.
const std::string kBlank =
    Rows({"........", "........", "........", "........", "........", "........"});

// ---------------------------------------------------------------------------
// Colour and size

TEST_F(PenTest, ScriptValuesAreClampedIntoTheColourAndSize) {
  struct Case {
    const char* name;
    int32_t r, g, b;
    double transparency;
    int32_t size;
    Color color;  // blue, green, red, alpha
    int32_t penSize;
  };
  // The expected colour is written blue first. In the first row red 300 becomes 255 and stands
  // third, green -5 becomes 0, and blue 128 stands first. Transparency 0.5 must give alpha 127, as
  // half of 255 is 127.5 and the fraction is dropped. Sizes end up within 1 to 15: 40 becomes 15,
  // while 0 and -7 become 1.
  const std::vector<Case> cases = {
      {"every value out of range", 300, -5, 128, 1.5, 40, {128, 0, 255, 0}, 15},
      {"half transparent", 10, 20, 30, 0.5, 3, {30, 20, 10, 127}, 3},
      {"opaque", 1, 2, 3, 0.0, 1, {3, 2, 1, 255}, 1},
      {"negative transparency is opaque", 0, 0, 0, -2.0, 0, {0, 0, 0, 255}, 1},
      {"no transparency a number gives", 0, 0, 0, std::nan(""), -7, {0, 0, 0, 255}, 1},
  };
  for (const Case& c : cases) {
    Draw([&] { Actions::setpen(c.r, c.g, c.b, c.transparency, c.size); });
    ASSERT_NE(board_->GetPen(), nullptr) << c.name;
    EXPECT_TRUE(SameColor(board_->GetPen()->color, c.color)) << c.name;
    EXPECT_EQ(board_->GetPen()->size, c.penSize) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Points

TEST_F(PenTest, PutPixelBeforeAnySetpenIsATransparentBlackSquare) {
  // The pen here is the one the set-up's erase made, with size 0 and alpha 0. It still plots two
  // by two pixels, with (2, 2) as the top left one. The transparent black must replace the blue:
  // if it were blended over it, the pixels would stay blue and the picture would be empty.
  Draw([] { Actions::putpixel(2, 2); });
  EXPECT_EQ(Picture(Color{0, 0, 0, 0}),
            Rows({"........", "........", "..##....", "..##....", "........", "........"}));
}

TEST_F(PenTest, PutPixelPlotsTheBrushAndStopsAtTheRightAndBottomEdges) {
  struct Case {
    const char* name;
    int32_t size, x, y;
    std::string picture;
  };
  // The brush grows right and down from the given point. At size 3 it is no filled square: it
  // spans three columns and four rows, with one pixel left out in the first row and two in the
  // third, so the picture pins its exact shape. A point outside the canvas draws nothing at all,
  // even at (-1, 0) with size 15, where the brush would reach well into the canvas.
  const std::vector<Case> cases = {
      {"size 1", 1, 4, 4,
       Rows({"........", "........", "........", "........", "....#...", "........"})},
      {"size 3: rings 1 to 3", 3, 0, 0,
       Rows({"##......", "###.....", "..#.....", "###.....", "........", "........"})},
      {"size 6 at the last column: one pixel", 6, kWidth - 1, 0,
       Rows({".......#", "........", "........", "........", "........", "........"})},
      {"size 2 on the last row: up to the edge", 2, 3, kHeight - 1,
       Rows({"........", "........", "........", "........", "........", "...##..."})},
      {"left of the canvas", 15, -1, 0, kBlank},
      {"above the canvas", 15, 0, -1, kBlank},
      {"right of the canvas", 1, kWidth, 0, kBlank},
      {"below the canvas", 1, 0, kHeight, kBlank},
      {"far beyond", 15, INT_MAX, INT_MIN, kBlank},
  };
  for (const Case& c : cases) {
    Draw([&] {
      // The cases share one canvas, so each starts by painting over the ink of the one before.
      Actions::erase(0, 0, 255, 0.0);
      Actions::setpen(255, 0, 0, 0.0, c.size);
      Actions::putpixel(c.x, c.y);
    });
    EXPECT_EQ(Picture(Red()), c.picture) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Lines

TEST_F(PenTest, LinesAreClippedAtEveryEdge) {
  struct Case {
    const char* name;
    int32_t size, x0, y0, x1, y1;
    std::string picture;
  };
  // Both ends of a line are drawn: from (-5, 2) to (3, 2) the columns 0 to 3 remain, four pixels.
  // From (-3, -3) to (10, 10) the line enters at (0, 0) and leaves at (5, 5), because the canvas
  // is only six rows high. In the rows with huge coordinates even the length overflows an int32_t:
  // from -2000000000 to 2000000000 it is 4000000000, so the clipping has to work in a wider type
  // and still hit the exact pixels.
  const std::vector<Case> cases = {
      {"inside", 1, 1, 1, 5, 1,
       Rows({"........", ".#####..", "........", "........", "........", "........"})},
      {"across the left edge", 1, -5, 2, 3, 2,
       Rows({"........", "........", "####....", "........", "........", "........"})},
      {"across the right edge", 1, 4, 1, 20, 1,
       Rows({"........", "....####", "........", "........", "........", "........"})},
      {"across the top edge", 1, 2, -9, 2, 3,
       Rows({"..#.....", "..#.....", "..#.....", "..#.....", "........", "........"})},
      {"across the bottom edge", 1, 6, 2, 6, 40,
       Rows({"........", "........", "......#.", "......#.", "......#.", "......#."})},
      {"through two corners", 1, -3, -3, 10, 10,
       Rows({"#.......", ".#......", "..#.....", "...#....", "....#...", ".....#.."})},
      {"entirely above", 1, 0, -5, 7, -1, kBlank},
      {"entirely left", 1, -1, 0, -1, 5, kBlank},
      {"just past the right edge", 1, kWidth, 0, kWidth, 5, kBlank},
      {"just below the bottom edge", 1, 0, kHeight, 7, kHeight, kBlank},
      {"the whole int range", 1, INT_MIN, 3, INT_MAX, 3,
       Rows({"........", "........", "........", "########", "........", "........"})},
      {"a diagonal of two thousand million", 1, -2000000000, -2000000000, 2000000000, 2000000000,
       Rows({"#.......", ".#......", "..#.....", "...#....", "....#...", ".....#.."})},
      {"steep from far outside", 1, INT_MIN, INT_MIN, 3, 3,
       Rows({"#.......", ".#......", "..#.....", "...#....", "........", "........"})},
      {"width 2 along the last column", 2, kWidth - 1, 0, kWidth - 1, kHeight - 1,
       Rows({".......#", ".......#", ".......#", ".......#", ".......#", ".......#"})},
  };
  for (const Case& c : cases) {
    Draw([&] {
      Actions::erase(0, 0, 255, 0.0);
      Actions::setpen(255, 0, 0, 0.0, c.size);
      Actions::moveto(c.x0, c.y0);
      Actions::lineto(c.x1, c.y1);
    });
    EXPECT_EQ(Picture(Red()), c.picture) << c.name;
    // The pen takes the end as the script gave it, not the clipped one. After the line through two
    // corners it stands at (10, 10), although the last pixel drawn was (5, 5), so a following
    // lineto keeps its true slope.
    EXPECT_EQ(board_->GetPen()->x, c.x1) << c.name << ": the pen moves to the end";
    EXPECT_EQ(board_->GetPen()->y, c.y1) << c.name;
  }
}

TEST_F(PenTest, LinesFromThePenMakeAConnectedPolyline) {
  // One moveto is enough, as each lineto starts where the last one ended. The left side stays
  // open, since nothing draws back to (1, 0).
  Draw([] {
    Actions::setpen(255, 0, 0, 0.0, 1);
    Actions::moveto(1, 0);
    Actions::lineto(6, 0);
    Actions::lineto(6, 4);
    Actions::lineto(1, 4);
  });
  EXPECT_EQ(Picture(Red()),
            Rows({".######.", "......#.", "......#.", "......#.", ".######.", "........"}));
}

// ---------------------------------------------------------------------------
// Erase and the backup

TEST_F(PenTest, EraseFillsEveryPixelAndLeavesThePen) {
  Draw([] {
    Actions::setpen(255, 0, 0, 0.0, 4);
    Actions::moveto(3, 2);
    // The arguments are clamped just as setpen clamps them: 300 becomes 255 and -1 becomes 0,
    // which is why the expected colour is built from 10, 255 and 0.
    Actions::erase(10, 300, -1, 0.25);
  });
  const Color expected = PenColor(10, 255, 0, 0.25);
  // Three quarters of 255 is 191.25, and the fraction is dropped.
  EXPECT_EQ(expected.alpha, 191);
  EXPECT_EQ(Picture(expected),
            Rows({"########", "########", "########", "########", "########", "########"}));
  // The colour given to erase is used for that one fill and must not end up in the pen, or later
  // lines would be drawn in the background's colour.
  EXPECT_TRUE(SameColor(board_->GetPen()->color, Red()));
  EXPECT_EQ(board_->GetPen()->size, 4);
  EXPECT_EQ(board_->GetPen()->x, 3);
}

TEST_F(PenTest, RestoreBringsBackTheSavedPixelsOnce) {
  // Without a save, a restore changes nothing.
  Draw([] {
    Actions::setpen(255, 0, 0, 0.0, 1);
    Actions::putpixel(0, 0);
    Actions::restorecanvas();
  });
  const std::string dot =
      Rows({"#.......", "........", "........", "........", "........", "........"});
  EXPECT_EQ(Picture(Red()), dot);
  Draw([] {
    // The copy is taken while the red dot is on the canvas, and the erase after it paints
    // everything red, so no blue pixel is left.
    Actions::savecanvas();
    Actions::erase(255, 0, 0, 0.0);
  });
  EXPECT_EQ(Picture(Blue()), kBlank);
  // The restore runs in an action of its own, so the copy has to outlive the action that saved it.
  Draw([] { Actions::restorecanvas(); });
  EXPECT_EQ(Picture(Red()), dot);
  Draw([] {
    // This pixel is drawn after the restore. If the copy were still held, the second restore would
    // turn (1, 0) blue again. The pen is still red with size 1 from the first action, so it needs
    // no new setpen.
    Actions::putpixel(1, 0);
    Actions::restorecanvas();
  });
  EXPECT_EQ(Picture(Red()),
            Rows({"##......", "........", "........", "........", "........", "........"}))
      << "the copy went with the first restore";
}

// ---------------------------------------------------------------------------
// Who the functions act on

TEST_F(PenTest, WithoutACanvasEventActorNothingHappens) {
  // Outside any action there is no event actor.
  Actions::setpen(255, 0, 0, 0.0, 15);
  Actions::moveto(0, 0);
  Actions::lineto(7, 5);
  Actions::putpixel(1, 1);
  Actions::erase(255, 0, 0, 0.0);
  Actions::savecanvas();
  Actions::restorecanvas();
  int32_t x = 5;
  int32_t y = 6;
  Actions::screen_to_actor(&x, &y);
  Actions::actor_to_screen(&x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  // The pen the set-up's erase made is as it was made.
  ASSERT_NE(board_->GetPen(), nullptr);
  // A size of 0 proves that setpen did not reach this pen, since setpen stores at least 1 and the
  // call above would have left 15.
  EXPECT_EQ(board_->GetPen()->size, 0);
  EXPECT_EQ(board_->GetPen()->color.alpha, 0);
  EXPECT_EQ(Picture(Blue()),
            Rows({"########", "########", "########", "########", "########", "########"}));

  // An event actor that is not a canvas gets no pen.
  Actor* area = MakeArea("wall", 0, 0);
  InAction(area, nullptr, [] {
    Actions::setpen(255, 0, 0, 0.0, 15);
    Actions::putpixel(0, 0);
    Actions::erase(255, 0, 0, 0.0);
  });
  // None of the three calls may create a pen as a side effect on an actor that has no canvas.
  EXPECT_EQ(area->GetPen(), nullptr);
}

TEST_F(PenTest, PointsConvertBetweenTheScreenAndTheEventActor) {
  Actor* area = MakeArea("wall", 30, 40);
  struct Case {
    const char* name;
    bool toActor;
    int32_t x, y, expectedX, expectedY;
  };
  // The actor stands at (30, 40). Going to the actor subtracts that, so (35, 47) becomes (5, 7);
  // going to the screen adds it. Points left of or above the actor give negative results and are
  // not clamped.
  const std::vector<Case> cases = {
      {"screen to actor", true, 35, 47, 5, 7},
      {"left of the actor", true, 29, 39, -1, -1},
      {"actor to screen", false, 5, 7, 35, 47},
      {"negative offsets", false, -30, -40, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t x = c.x;
    int32_t y = c.y;
    InAction(area, nullptr, [&] {
      if (c.toActor) {
        Actions::screen_to_actor(&x, &y);
      } else {
        Actions::actor_to_screen(&x, &y);
      }
    });
    EXPECT_EQ(x, c.expectedX) << c.name;
    EXPECT_EQ(y, c.expectedY) << c.name;
  }
  int32_t x = 35;
  InAction(area, nullptr, [&] {
    // Both calls get one usable pointer and must leave it alone. The first would turn 35 into 5,
    // and the second would add the actor's 40.
    Actions::screen_to_actor(&x, nullptr);
    Actions::actor_to_screen(nullptr, &x);
  });
  EXPECT_EQ(x, 35) << "a null pointer converts nothing";
}

}  // namespace
