// The outline pieces and the per-row outline span.
#include <gtest/gtest.h>

#include "correction/outline.h"
#include "correction_fixtures.h"

namespace {

using correction_test::MbrRecord;
using correction_test::VerticalOutline;

constexpr uint32_t Neg(int32_t v) { return static_cast<uint32_t>(v); }

TEST(OutlinePieces, StraightPieceRoundsBySignOfSlope) {
  struct Case {
    int32_t a, b;
    uint32_t y, column;
  };
  const Case cases[] = {
      {0x10000, 5, 10, 15},  // slope 1
      {0x8000, 5, 1, 6},     // 0.5 + 0.5 rounds up
      {0x8000, 5, 3, 7},     // 1.5 + 0.5 = 2
      {-0x8000, 5, 2, 3},    // (-1 - 0.5) floors to -2, not -1
      {-0x8000, 5, 3, 3},    // (-1.5 - 0.5) = -2
      {-1, 7, 0, 6},         // a negative slope subtracts 0x8000 even at row 0
      {0, 7, 1000, 7},
      {-0x10000, 3, 10, Neg(-8)},  // -10 - 0.5 floors to -11; negative column, cut to 32 bits
      {0x7fffffff, 0, 0xffffffffu, Neg(static_cast<int32_t>(((int64_t{0x7fffffff} * 0xffffffffLL) + 0x8000) >> 16))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BccLinePieceColumn(c.a, c.b, c.y), c.column) << "a=" << c.a << " y=" << c.y;
  }
}

TEST(OutlinePieces, CurveShiftsInOrderTowardMinusInfinity) {
  struct Case {
    int32_t a, b, c;
    uint32_t y, column;
  };
  const Case cases[] = {
      {1 << 20, 100, 50, 110, 150},  // d = 10: 10 * 10
      {1 << 20, 100, 50, 90, 150},   // d = -10
      {1 << 20, 100, 50, 111, 160},  // d = 11: (d >> 1) = 5, so 11 * 5 * 2 = 110
      {1 << 20, 100, 50, 89, 182},   // d = -11: (d >> 1) = -6, so 132
      {-3, 0, 40, 3, 39},            // (-9 >> 2) = -3, (-3 * 1) >> 17 = -1
      {-3, 0, 40, 1, 40},            // d >> 1 = 0
      {-(1 << 20), 100, 50, 110, Neg(-50)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BccCurvePieceColumn(c.a, c.b, c.c, c.y), c.column) << "a=" << c.a << " y=" << c.y;
  }
}

TEST(OutlinePieces, OuterLineIsPlain32BitArithmetic) {
  EXPECT_EQ(BccOuterLineColumn(2, -5, 10), 15u);
  EXPECT_EQ(BccOuterLineColumn(-1, 3, 10), Neg(-7));
  EXPECT_EQ(BccOuterLineColumn(0x10000, 0, 0x10000), 0u);  // wraps at 2^32
}

// MBR columns 100..900, rows 50..1050. Left side: straight at 120 from row 100,
// curve at 150 from row 400, fold row 500, curve at 160 to row 600, straight
// at 130 to row 1000; right side at 880, 850, 840, 870, fold row 520.
BccPageSetting OutlineRecord() {
  BccPageSetting s = MbrRecord(100, 900, 50, 1050);
  VerticalOutline(s, 120, 150, 880, 850, 100, 400, 500, 600, 1000);
  s.BCC_SC_UL_CURVE_COEF_C = 160;
  s.BCC_SC_UL_LINE_COEF_B = 130;
  s.BCC_SC_L_FOLDING_PT_Y = 520;
  s.BCC_SC_LR_CURVE_COEF_B = s.BCC_SC_LL_CURVE_COEF_B = 520;
  s.BCC_SC_LL_CURVE_COEF_C = 840;
  s.BCC_SC_LL_LINE_COEF_B = 870;
  return s;
}

struct SpanCase {
  const char* what;
  uint32_t row;
  uint32_t left, right;
};

void ExpectSpans(const BccPageSetting& s, std::initializer_list<SpanCase> cases) {
  for (const SpanCase& c : cases) {
    const BccSpan span = BccOutlineSpan(&s, c.row);
    EXPECT_EQ(span.Left, c.left) << c.what << " (row " << c.row << ")";
    EXPECT_EQ(span.Right, c.right) << c.what << " (row " << c.row << ")";
  }
}

TEST(OutlineSpan, FollowsThePiecesDownTheImage) {
  const BccPageSetting s = OutlineRecord();
  ExpectSpans(s, {
                     {"above the MBR", 49, 0, 0},
                     {"below the MBR", 1050, 0, 0},
                     {"MBR top, above both corners: no inside", 50, 900, 100},
                     {"straight pieces", 100, 120, 880},
                     {"last straight row", 399, 120, 880},
                     {"UR and LR curves", 400, 150, 850},
                     {"row before the U fold", 499, 150, 850},
                     {"U fold row: UL curve, LR curve", 500, 160, 850},
                     {"L fold row: LL curve", 520, 160, 840},
                     {"UL and LL straight pieces", 600, 130, 870},
                     {"last straight row", 999, 130, 870},
                     {"below both corners: no inside", 1000, 900, 100},
                     {"MBR bottom row", 1049, 900, 100},
                 });
}

TEST(OutlineSpan, WholeMbrWithoutEstimation) {
  BccPageSetting s = OutlineRecord();
  s.BCC_BOUNDARY_ESTIMATION = 0;
  ExpectSpans(s, {
                     {"above", 49, 0, 0},
                     {"MBR top", 50, 100, 900},  // the last column 899 is inside
                     {"middle", 500, 100, 900},
                     {"MBR bottom row", 1049, 100, 900},
                     {"below", 1050, 0, 0},
                 });
}

TEST(OutlineSpan, RowsBetweenTheCornersFollowTheOuterEdges) {
  BccPageSetting s = OutlineRecord();
  // The UR corner lies lower than the LR one; the top edge runs 2 columns per row.
  s.BCC_SC_UR_LINE_PT_Y = 150;
  s.BCC_SC_RIGHT_LINE_COEF_A = 2;
  s.BCC_SC_RIGHT_LINE_COEF_B = -100;
  // The UL corner lies higher than the LL one; the bottom edge runs back.
  s.BCC_SC_UL_LINE_PT_Y = 950;
  s.BCC_SC_LEFT_LINE_COEF_A = -2;
  s.BCC_SC_LEFT_LINE_COEF_B = 2100;
  ExpectSpans(s, {
                     {"above both corners", 99, 900, 100},
                     {"LR corner row: left on the top edge", 100, 100, 880},
                     {"between: left on the top edge", 120, 140, 880},
                     {"UR corner row", 150, 120, 880},
                     {"UL corner row: left on the bottom edge", 950, 200, 870},
                     {"between: left on the bottom edge", 990, 120, 870},
                     {"LL corner row", 1000, 900, 100},
                 });

  // The mirror: the right side starts and ends on the outer edges.
  BccPageSetting m = OutlineRecord();
  m.BCC_SC_LR_LINE_PT_Y = 150;
  m.BCC_SC_RIGHT_LINE_COEF_A = -2;
  m.BCC_SC_RIGHT_LINE_COEF_B = 1100;
  m.BCC_SC_LL_LINE_PT_Y = 950;
  m.BCC_SC_LEFT_LINE_COEF_A = 0;
  m.BCC_SC_LEFT_LINE_COEF_B = 800;
  ExpectSpans(m, {
                     {"above both corners", 99, 900, 100},
                     {"between: right on the top edge", 120, 120, 860},
                     {"LR corner row", 150, 120, 880},
                     {"between: right on the bottom edge", 970, 130, 800},
                     {"UL corner row", 1000, 900, 100},
                 });
}

TEST(OutlineSpan, ClampsIntoTheMbrAsUnsignedNumbers) {
  BccPageSetting s = OutlineRecord();
  s.BCC_SC_UR_LINE_COEF_B = 90;   // left of the MBR: clamped to its left
  s.BCC_SC_LR_LINE_COEF_B = 900;  // at the MBR right: clamped to its last column but one
  s.BCC_SC_UR_CURVE_COEF_C = -5;  // negative left: a huge column, no inside
  s.BCC_SC_LR_CURVE_COEF_C = -5;  // negative right: clamped like a huge one
  ExpectSpans(s, {
                     {"straight pieces clamped", 200, 100, 899},
                     {"negative pieces", 450, Neg(-5), 899},
                 });
}

}  // namespace
