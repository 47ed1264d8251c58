// Page outline: the quadrant check, the fallback edge, the line coefficients
// and the success flag.
#include <gtest/gtest.h>

#include "boundary_fixture.h"

namespace {

// MBR rows 25..625, straight sides at 60 and 450, fold at 325.
struct Outline {
  ProfileFixture book{25, 500, 25, 625};
  BccBoundaryLines lines{};
  BccPageRect rightPage{50, 460, 30, 330};
  BccPageRect leftPage{50, 460, 320, 620};
  Outline() {
    book.Set(0, [](int32_t) { return 60u; });
    book.Set(1, [](int32_t) { return 450u; });
    book.Fold(325, 325);
    lines.UR = Ends(60, 33, 60, 325);
    lines.LR = Ends(450, 33, 450, 325);
    lines.UL = Ends(60, 325, 60, 617);
    lines.LL = Ends(450, 325, 450, 617);
  }
  int32_t Check(BccQuadrant q) const {
    const BccPageRect& rect = (q == BCC_UR || q == BCC_LR) ? rightPage : leftPage;
    return BccCheckQuadrant(book.folding, lines, book.profiles, book.mbr, rect, q);
  }
};

TEST(QuadrantCheck, JumpNextToTheFoldFailsAboveTenColumns) {
  // u = (300 * 205) >> 10 = 60. UR examines StartY + u = 93 < y < Y0 + 5 = 330.
  struct Case {
    uint32_t jump;
    int32_t row;
    int32_t pass;
  };
  const Case cases[] = {{11, 300, 0}, {10, 300, 1}, {11, 329, 0}, {11, 330, 1}, {11, 93, 1}, {11, 94, 0}};
  for (const Case& c : cases) {
    Outline o;
    o.book.Set(0, [&](int32_t y) { return y < c.row ? 60u : 60u + c.jump; });
    EXPECT_EQ(c.pass, o.Check(BCC_UR)) << c.jump << " at " << c.row;
  }
  // UL examines Y0 - 5 = 320 < y < EndY - u = 617 - 60 = 557.
  for (const Case& c : {Case{11, 321, 0}, Case{11, 320, 1}, Case{11, 556, 0}, Case{11, 557, 1}}) {
    Outline o;
    o.book.Set(0, [&](int32_t y) { return y < c.row ? 60u : 60u + c.jump; });
    EXPECT_EQ(c.pass, o.Check(BCC_UL)) << c.jump << " at " << c.row;
  }
}

TEST(QuadrantCheck, SteepnessLimitIsOneColumnInEightRows) {
  struct Case {
    int32_t num, den, pass;
  };
  const Case cases[] = {
      {13 * 1024, 100, 0},                 // s = 133
      {12 * 1024, 100, 1},                 // s = 122
      {1024, 8, 1},                        // s = 128
      {-13 * 1024, 100, 0},                // leaning the other way, same magnitude
      {-12 * 1024, 100, 1}, {1025, 8, 1},  // 1025 / 8 truncates to 128
      {1032, 8, 0},                        // s = 129
  };
  for (const Case& c : cases) {
    Outline o;
    o.lines.LR.SlopeNum = c.num;
    o.lines.LR.SlopeDen = c.den;
    EXPECT_EQ(c.pass, o.Check(BCC_LR)) << c.num << "/" << c.den;
  }
  Outline zero;
  zero.lines.LL.SlopeDen = 0;
  EXPECT_EQ(0, zero.Check(BCC_LL));
}

TEST(LineCoefs, ExampleAndDegenerateEnds) {
  const uint32_t f = 4;
  BccOutlinePoints points{};
  BccOutlineCoefs coefs{};
  BccBoundaryLines lines{};
  lines.UR = Ends(60, 40, 62, 190);
  BccComputeLineCoefs(&points, &coefs, lines, BCC_UR, f);
  EXPECT_EQ(873, coefs.Entry[BCC_UR].LineA);
  EXPECT_EQ(250, coefs.Entry[BCC_UR].LineB);
  EXPECT_EQ(63, points.Quadrant[BCC_UR].Line.X);
  EXPECT_EQ(40, points.Quadrant[BCC_UR].Line.Y);
  EXPECT_EQ(65, points.Quadrant[BCC_UR].Curve.X);
  EXPECT_EQ(190, points.Quadrant[BCC_UR].Curve.Y);

  // UL: the line point is the lower (outer) end, the curve point the fold end;
  // both ends in one column: LineA 0, LineB that column (plus the inset) * f.
  lines.UL = Ends(70, 200, 70, 400);
  BccComputeLineCoefs(&points, &coefs, lines, BCC_UL, f);
  EXPECT_EQ(0, coefs.Entry[BCC_UL].LineA);
  EXPECT_EQ(73 * 4, coefs.Entry[BCC_UL].LineB);
  EXPECT_EQ(400, points.Quadrant[BCC_UL].Line.Y);
  EXPECT_EQ(200, points.Quadrant[BCC_UL].Curve.Y);

  // LL moves 3 columns left; a negative slope rounds toward zero.
  lines.LL = Ends(540, 200, 530, 400);
  BccComputeLineCoefs(&points, &coefs, lines, BCC_LL, f);
  // P1 = (527, 400), P2 = (537, 200): (40 * 65536) / -800 = -3276.
  EXPECT_EQ(-3276, coefs.Entry[BCC_LL].LineA);
  EXPECT_EQ(2188, coefs.Entry[BCC_LL].LineB);  // 2108 - floor(-5241600 / 65536)
  EXPECT_EQ(527, points.Quadrant[BCC_LL].Line.X);

  // Outer line at the top edge: UR start + 3 to LR start - 3.
  lines.UR = Ends(60, 40, 62, 190);
  lines.LR = Ends(540, 40, 540, 190);
  BccComputeLineCoefs(&points, &coefs, lines, BCC_TOP_EDGE, f);
  EXPECT_EQ(0, coefs.Entry[BCC_TOP_EDGE].LineA);  // one row: A = B = 0
  EXPECT_EQ(0, coefs.Entry[BCC_TOP_EDGE].LineB);
  lines.LR = Ends(540, 60, 540, 190);
  BccComputeLineCoefs(&points, &coefs, lines, BCC_TOP_EDGE, f);
  // x1 = 252, y1 = 160, x2 = 2148, y2 = 240: A = 1896 / 80 = 23, B = 252 - 23 * 160.
  EXPECT_EQ(23, coefs.Entry[BCC_TOP_EDGE].LineA);
  EXPECT_EQ(252 - 23 * 160, coefs.Entry[BCC_TOP_EDGE].LineB);
  // The outer lines store no point.
  EXPECT_EQ(63, points.Quadrant[BCC_UR].Line.X);
}

TEST(PageOutline, FailedQuadrantsGetVerticalEdgesAndDecideTheFlag) {
  const uint32_t f = 4;
  struct Case {
    int failing;  // how many quadrants get a steep line
    int32_t success;
  };
  const BccQuadrant order[4] = {BCC_UR, BCC_LR, BCC_UL, BCC_LL};
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 0}, Case{4, 0}}) {
    Outline o;
    for (int i = 0; i < c.failing; ++i) {
      BccBoundaryLine& l = BccLineOf(o.lines, order[i]);
      l.SlopeNum = 200 * 1024;
      l.SlopeDen = 100;
    }
    BccOutlinePoints points{};
    BccOutlineCoefs coefs{};
    const int32_t got = BccFitPageOutline(&points, &coefs, o.book.profiles, o.book.folding, o.lines, o.book.mbr,
                                          o.leftPage, o.rightPage, f);
    EXPECT_EQ(c.success, got) << c.failing;
    for (int i = 0; i < 4; ++i) {
      const BccQuadrant q = order[i];
      const BccOutlineCoef& e = coefs.Entry[q];
      const BccQuadrantPoints& p = points.Quadrant[q];
      const bool side0 = q == BCC_UR || q == BCC_UL;
      const bool upper = q == BCC_UR || q == BCC_LR;
      const BccPageRect& rect = upper ? o.rightPage : o.leftPage;
      if (i < c.failing) {
        const uint32_t x = side0 ? rect.Left : rect.Right;
        EXPECT_EQ(0, e.LineA);
        EXPECT_EQ(static_cast<int32_t>(x * f), e.LineB);
        EXPECT_EQ(0, e.CurveA);
        EXPECT_EQ(0, e.CurveB);
        EXPECT_EQ(0, e.CurveC);
        EXPECT_EQ(325, p.Curve.Y);  // on the fold row: the curve covers no row
        EXPECT_EQ(static_cast<int32_t>(upper ? rect.Top : rect.Bottom), p.Line.Y);
      } else {
        // A straight side: vertical piece 3 columns inside, curve anchored on it.
        const int32_t x = side0 ? 63 : 447;
        EXPECT_EQ(0, e.LineA);
        EXPECT_EQ(x * 4, e.LineB);
        EXPECT_EQ(x, p.Curve.X);
        EXPECT_EQ(x * 4, CurveColumn(e.CurveA, e.CurveB, e.CurveC, p.Curve.Y * 4));
      }
    }
  }
}

}  // namespace
