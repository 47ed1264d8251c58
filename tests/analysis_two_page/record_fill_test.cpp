// Scaling to full resolution and the filling of the page-settings record.
#include <gtest/gtest.h>

#include <vector>

#include "analysis_two_page/boundary.h"

namespace {

/// The landmarks of a book in reduced-image pixels (factor 4).
struct Landmarks {
  // Members run Left, Right, Top, Bottom, in the same order as the page rectangles below.
  BccMbr mbr{30, 600, 25, 425};
  BccPageRect right{55, 551, 35, 215};
  BccPageRect left{55, 551, 195, 400};
  BccOutlinePoints points{};
  // Only side 0 has its Found flag set, so the scaling test can see that the flags pass through as
  // 1 and 0 and are not multiplied.
  BccFoldingPoints folding{{66, 538}, {200, 210}, {1, 0}};
  BccOutlineCoefs coefs{};

  Landmarks() {
    // The line rows differ on purpose from the page bounds (40 and 44 against Top 35, 390 and 395
    // against Bottom 400). After scaling, a row of its own (160) and one taken from the page (140)
    // can be told apart.
    points.Quadrant[BCC_UR] = {{63, 40}, {65, 190}};
    points.Quadrant[BCC_LR] = {{543, 44}, {541, 200}};
    points.Quadrant[BCC_UL] = {{67, 390}, {65, 210}};
    points.Quadrant[BCC_LL] = {{537, 395}, {539, 212}};
    // The hundreds digit names the coefficient (1 to 3 curve A to C, 4 and 5 line A and B) and the
    // units digit the entry, so a value copied to the wrong field shows where it came from.
    for (int i = 0; i < 6; ++i) coefs.Entry[i] = {100 + i, 200 + i, 300 + i, 400 + i, 500 + i};
  }
  // Works in place: call it once per object, as a second call would multiply the landmarks by 4
  // again. The coefficients are not passed.
  void Scale() { BccScaleToFullResolution(&mbr, &right, &left, &points, &folding, 4); }
};

TEST(RecordFill, ScalesByTheFactorAndTakesTheLineRowsFromThePages) {
  Landmarks m;
  m.Scale();
  EXPECT_EQ(120, m.mbr.Left);
  EXPECT_EQ(2400, m.mbr.Right);
  EXPECT_EQ(220u, m.right.Left);
  EXPECT_EQ(1600u, m.left.Bottom);
  // Curve points keep their own row: 190 * 4 = 760. Only the line points take theirs from the page
  // rectangle.
  EXPECT_EQ(760, m.points.Quadrant[BCC_UR].Curve.Y);
  EXPECT_EQ(252, m.points.Quadrant[BCC_UR].Line.X);
  EXPECT_EQ(140, m.points.Quadrant[BCC_UR].Line.Y);  // right page Top, not 40 * 4
  EXPECT_EQ(140, m.points.Quadrant[BCC_LR].Line.Y);
  EXPECT_EQ(1600, m.points.Quadrant[BCC_UL].Line.Y);
  EXPECT_EQ(1600, m.points.Quadrant[BCC_LL].Line.Y);
  EXPECT_EQ(264, m.folding.X[0]);
  EXPECT_EQ(840, m.folding.Y[1]);
  EXPECT_EQ(1, m.folding.Found[0]);
  EXPECT_EQ(0, m.folding.Found[1]);
}

TEST(RecordFill, FillsEveryFieldFromTheScaledLandmarks) {
  Landmarks m;
  m.Scale();
  const uint32_t height = 450;
  std::vector<uint8_t> p0(height), p1(height);
  for (uint32_t y = 0; y < height; ++y) {
    // A rising and a falling ramp, both wrapping after 256 rows. Their values add up to 255, an
    // odd number, so they differ on every row and swapped profiles cannot pass.
    p0[y] = static_cast<uint8_t>(y);
    p1[y] = static_cast<uint8_t>(255 - y % 256);
  }
  // 1234 is deliberately not the reciprocal of the scaled MBR width (1048576 / 2280 = 459), so a
  // recomputed value would fail where a copied one passes.
  BccShadowProfile shadow{{p0.data(), p1.data()}, 231, 40, 450, 1234, 4539};
  // One byte more than the profile needs: the last 7 must survive the copy.
  std::vector<uint8_t> out1(height + 1, 7), out2(height + 1, 7);
  BccPageSetting s{};
  // Starts nonzero so that the 0 expected below proves the field is written.
  s.BCC_DIRECTION = 1;
  s.BCC_SC_SHADOW_PRFL_1 = out1.data();
  s.BCC_SC_SHADOW_PRFL_2 = out2.data();
  // The contents level 99 differs from the 40 in the shadow record, which shows which of the two
  // is stored. The height counts reduced rows, unlike the scaled landmarks.
  BccFillPageSetting(&s, 1, m.mbr, m.right, m.left, m.folding, m.points, m.coefs, shadow, 99, height);

  EXPECT_EQ(1, s.BCC_BOUNDARY_ESTIMATION);
  EXPECT_EQ(0, s.BCC_RESOLUTION);
  EXPECT_EQ(0, s.BCC_DIRECTION);
  EXPECT_EQ(120u, s.BCC_SC_MBR_PT_X);
  EXPECT_EQ(2400u, s.BCC_SC_MBR_END_X);
  EXPECT_EQ(100u, s.BCC_SC_MBR_PT_Y);
  EXPECT_EQ(1700u, s.BCC_SC_MBR_END_Y);
  EXPECT_EQ(140u, s.BCC_RIGHT_PAGE_RECT.Top);
  EXPECT_EQ(780u, s.BCC_LEFT_PAGE_RECT.Top);
  EXPECT_EQ(800u, s.BCC_SC_U_FOLDING_PT_Y);
  EXPECT_EQ(840u, s.BCC_SC_L_FOLDING_PT_Y);
  // Holds although the upper line points began at rows 40 and 44, because scaling gave both the
  // right page's Top.
  EXPECT_EQ(s.BCC_SC_UR_LINE_PT_Y, s.BCC_SC_LR_LINE_PT_Y);
  EXPECT_EQ(140u, s.BCC_SC_UR_LINE_PT_Y);
  EXPECT_EQ(s.BCC_SC_UL_LINE_PT_Y, s.BCC_SC_LL_LINE_PT_Y);
  EXPECT_EQ(760u, s.BCC_SC_UR_CURVE_PT_Y);
  EXPECT_EQ(840u, s.BCC_SC_UL_CURVE_PT_Y);
  EXPECT_EQ(800u, s.BCC_SC_LR_CURVE_PT_Y);
  EXPECT_EQ(848u, s.BCC_SC_LL_CURVE_PT_Y);
  // Coefficients copied unchanged: UR 0, UL 1, LR 2, LL 3, top edge 4, bottom edge 5.
  EXPECT_EQ(100, s.BCC_SC_UR_CURVE_COEF_A);
  EXPECT_EQ(500, s.BCC_SC_UR_LINE_COEF_B);
  EXPECT_EQ(201, s.BCC_SC_UL_CURVE_COEF_B);
  EXPECT_EQ(302, s.BCC_SC_LR_CURVE_COEF_C);
  EXPECT_EQ(403, s.BCC_SC_LL_LINE_COEF_A);
  EXPECT_EQ(404, s.BCC_SC_RIGHT_LINE_COEF_A);
  EXPECT_EQ(504, s.BCC_SC_RIGHT_LINE_COEF_B);
  EXPECT_EQ(405, s.BCC_SC_LEFT_LINE_COEF_A);
  EXPECT_EQ(505, s.BCC_SC_LEFT_LINE_COEF_B);
  // Levels from the shadow record, not the contents level argument.
  EXPECT_EQ(231, s.BCC_SC_BACKGROUND_LV);
  EXPECT_EQ(40, s.BCC_SC_CONTENTS_LV);
  EXPECT_EQ(450, s.BCC_SC_SHADOW_PRFL_LENGTH);
  EXPECT_EQ(1234, s.BCC_SC_MBR_LENGTH_BSHIFT);
  EXPECT_EQ(4539, s.BCC_SC_BACKGROUND_LV_BSHIFT);
  // Exactly height bytes copied; the pointers are kept.
  EXPECT_EQ(out1.data(), s.BCC_SC_SHADOW_PRFL_1);
  EXPECT_TRUE(std::equal(p0.begin(), p0.end(), out1.begin()));
  EXPECT_TRUE(std::equal(p1.begin(), p1.end(), out2.begin()));
  EXPECT_EQ(7, out1[height]);
  EXPECT_EQ(7, out2[height]);
}

TEST(RecordFill, FallbackRecordIsUsable) {
  const uint32_t w = 100, h = 80, f = 4;
  std::vector<uint8_t> out1(h, 1), out2(h, 1);
  BccPageSetting s{};
  // Preset to 1 so that the fallback has to clear it.
  s.BCC_BOUNDARY_ESTIMATION = 1;
  s.BCC_SC_SHADOW_PRFL_1 = out1.data();
  s.BCC_SC_SHADOW_PRFL_2 = out2.data();
  BccFillFallbackPageSetting(&s, w, h, f);
  EXPECT_EQ(0, s.BCC_BOUNDARY_ESTIMATION);
  EXPECT_EQ(0u, s.BCC_SC_MBR_PT_X);
  EXPECT_EQ(400u, s.BCC_SC_MBR_END_X);
  EXPECT_EQ(320u, s.BCC_SC_MBR_END_Y);
  // The fold lies at half the full height: 80 * 4 / 2 = 160. The two page rectangles meet there.
  EXPECT_EQ(160u, s.BCC_SC_U_FOLDING_PT_Y);
  EXPECT_EQ(160u, s.BCC_RIGHT_PAGE_RECT.Bottom);
  EXPECT_EQ(160u, s.BCC_LEFT_PAGE_RECT.Top);
  EXPECT_EQ(320u, s.BCC_LEFT_PAGE_RECT.Bottom);
  EXPECT_EQ(s.BCC_SC_UR_LINE_PT_Y, s.BCC_SC_LR_LINE_PT_Y);
  EXPECT_EQ(s.BCC_SC_UL_LINE_PT_Y, s.BCC_SC_LL_LINE_PT_Y);
  EXPECT_EQ(160u, s.BCC_SC_UR_CURVE_PT_Y);
  EXPECT_EQ(0, s.BCC_SC_UR_LINE_COEF_B);
  // With 0 for side 0 above, the line offsets are the left and right image borders in
  // full-resolution columns.
  EXPECT_EQ(400, s.BCC_SC_LL_LINE_COEF_B);
  EXPECT_EQ(0, s.BCC_SC_LL_CURVE_COEF_A);
  EXPECT_EQ(255, s.BCC_SC_BACKGROUND_LV);
  // The profile length stays in reduced rows (80, not 320), matching the size of the output
  // buffers.
  EXPECT_EQ(80, s.BCC_SC_SHADOW_PRFL_LENGTH);
  // The reciprocal uses the full-resolution width: 1048576 / 400 = 2621.
  EXPECT_EQ(1048576 / 400, s.BCC_SC_MBR_LENGTH_BSHIFT);
  EXPECT_EQ(1048576 / 255, s.BCC_SC_BACKGROUND_LV_BSHIFT);
  EXPECT_EQ(std::vector<uint8_t>(h, 255), out1);
  EXPECT_EQ(std::vector<uint8_t>(h, 255), out2);
}

}  // namespace
