// Boundary line fitting: straight stretches, extension to the fold, agreement
// of the outer ends and their reach toward the MBR.
#include <gtest/gtest.h>

#include "boundary_fixture.h"

namespace {

// MBR rows 25..625 (H = 600): yT = 30, yB = 619, u = 8.
ProfileFixture Book(int32_t fold) {
  ProfileFixture b(25, 500, 25, 625);
  b.Set(0, [](int32_t) { return 60u; });
  b.Set(1, [](int32_t) { return 450u; });
  b.Fold(fold, fold);
  return b;
}

BccBoundaryLines Fit(const ProfileFixture& b, int32_t cw = 0, int32_t ccw = 0) {
  BccBoundaryLines lines{};
  BccMbrNearExtent near{};
  EXPECT_EQ(1, BccFitBoundaryLines(&lines, b.profiles, b.folding, b.mbr, near, cw, ccw));
  return lines;
}

TEST(BoundaryLines, StraightSidesGiveOneStretchExtendedOntoTheFoldRow) {
  const ProfileFixture b = Book(325);
  const BccBoundaryLines lines = Fit(b);
  // UR: the single stretch yT + 1 .. Y0 - 2, extended onto the fold row.
  EXPECT_EQ(31, lines.UR.StartY);
  EXPECT_EQ(60, lines.UR.StartX);
  EXPECT_EQ(325, lines.UR.EndY);
  EXPECT_EQ(60, lines.UR.EndX);
  EXPECT_EQ(292, lines.UR.Length);
  EXPECT_EQ(0, lines.UR.SlopeNum);
  EXPECT_EQ(60 * 1024, lines.UR.Intercept);
  // UL: Y0 + 1 .. yB - 2, extended up to the fold row.
  EXPECT_EQ(325, lines.UL.StartY);
  EXPECT_EQ(617, lines.UL.EndY);
  EXPECT_EQ(291, lines.UL.Length);
  // Side 1 the same at its own column.
  EXPECT_EQ(31, lines.LR.StartY);
  EXPECT_EQ(325, lines.LR.EndY);
  EXPECT_EQ(450, lines.LR.EndX);
  EXPECT_EQ(325, lines.LL.StartY);
  EXPECT_EQ(617, lines.LL.EndY);
}

TEST(BoundaryLines, JumpClosesTheStretchAndTheLongerOneWins) {
  struct Case {
    int32_t fold, jumpRow;
    int32_t startY, endY, length;
  };
  // Jump of 4 columns at row 200: the upper stretch (168 rows) beats the lower
  // one (123). With the fold at 326 and the jump at 178 both are 146 long and
  // the upper one, found first, is kept.
  for (const Case c : {Case{325, 200, 31, 199, 168}, Case{326, 178, 31, 177, 146}}) {
    ProfileFixture b = Book(c.fold);
    b.Set(0, [&](int32_t y) { return y < c.jumpRow ? 60u : 64u; });
    const BccBoundaryLines lines = Fit(b);
    EXPECT_EQ(c.startY, lines.UR.StartY) << c.jumpRow;
    EXPECT_EQ(c.length, lines.UR.Length) << c.jumpRow;
    // The extension stops at the jump: 5 misses in a row.
    EXPECT_EQ(c.endY, lines.UR.EndY) << c.jumpRow;
    EXPECT_EQ(c.fold, lines.LR.EndY);
  }
}

TEST(BoundaryLines, SlantedSideKeepsItsChord) {
  ProfileFixture b = Book(325);
  // One column in 10 rows toward the fold.
  b.Set(0, [](int32_t y) { return 60u + static_cast<uint32_t>(y - 25) / 10; });
  const BccBoundaryLines lines = Fit(b);
  EXPECT_EQ(31, lines.UR.StartY);
  EXPECT_GT(lines.UR.SlopeNum, 0);
  // About 102 (1024 / 10) per row.
  const int32_t perRow = lines.UR.SlopeNum / lines.UR.SlopeDen;
  EXPECT_NEAR(102, perRow, 3);
  EXPECT_NEAR(90, lines.UR.EndX, 1);
  EXPECT_GE(lines.UR.EndY, 320);
}

TEST(BoundaryLines, UpperAndLowerEndAgreement) {
  ProfileFixture b(25, 1500, 25, 625);
  b.Set(0, [](int32_t y) { return static_cast<uint32_t>(y); });
  b.Set(1, [](int32_t y) { return 1000u + static_cast<uint32_t>(y); });
  struct Case {
    int32_t a, b, cw, ccw, nearLeft, nearRight;
    int32_t wantA, wantB;
  };
  const Case cases[] = {
      {40, 70, 0, 0, 0, 0, 55, 55},  // d = 30: halfway
      {40, 80, 0, 0, 0, 0, 40, 40},  // d = 40: the higher row
      {40, 60, 0, 0, 0, 0, 40, 60},  // d = 20: nothing
      {80, 40, 0, 1, 0, 0, 80, 40},  // counter-clockwise tilt explains a > b
      {40, 80, 1, 0, 0, 0, 40, 80},  // clockwise tilt explains a < b
      {80, 40, 1, 0, 0, 0, 40, 40},  // the other tilt does not
      {40, 80, 0, 0, 1, 0, 80, 80},  // side 0 near the extent: UR takes b
      {40, 80, 0, 0, 0, 1, 40, 40},  // side 1 near the extent: LR takes a
      {40, 80, 0, 0, 1, 1, 80, 80},  // Left is asked first
  };
  for (const Case& c : cases) {
    BccBoundaryLines lines{};
    lines.UR = Ends(c.a, c.a, 0, 300);
    lines.LR = Ends(1000 + c.b, c.b, 0, 300);
    BccMbrNearExtent near{0, 0, c.nearLeft, c.nearRight};
    BccAgreeUpperEnds(&lines, b.profiles, b.mbr, near, c.cw, c.ccw);
    EXPECT_EQ(c.wantA, lines.UR.StartY) << c.a << " " << c.b;
    EXPECT_EQ(c.wantB, lines.LR.StartY) << c.a << " " << c.b;
    EXPECT_EQ(c.wantA, lines.UR.StartX);  // read from side 0 (column = row)
    EXPECT_EQ(1000 + c.wantB, lines.LR.StartX);
  }
  // Lower ends: halfway, or the lower row when 35 or more apart.
  const Case lower[] = {
      {590, 560, 0, 0, 0, 0, 575, 575}, {590, 550, 0, 0, 0, 0, 590, 590}, {590, 570, 0, 0, 0, 0, 590, 570},
      {590, 550, 0, 1, 0, 0, 590, 550}, {550, 590, 0, 0, 0, 1, 550, 550},
  };
  for (const Case& c : lower) {
    BccBoundaryLines lines{};
    lines.UL = Ends(0, 330, c.a, c.a);
    lines.LL = Ends(0, 330, 1000 + c.b, c.b);
    BccMbrNearExtent near{0, 0, c.nearLeft, c.nearRight};
    BccAgreeLowerEnds(&lines, b.profiles, b.mbr, near, c.cw, c.ccw);
    EXPECT_EQ(c.wantA, lines.UL.EndY) << c.a << " " << c.b;
    EXPECT_EQ(c.wantB, lines.LL.EndY) << c.a << " " << c.b;
    EXPECT_EQ(c.wantA, lines.UL.EndX);
    EXPECT_EQ(1000 + c.wantB, lines.LL.EndX);
  }
}

TEST(BoundaryLines, OuterEndsReachTowardTheMbrExceptWhereTheTiltSaysNo) {
  ProfileFixture b = Book(325);  // H = 600: u = 8, rows Top + 8 = 33, Bottom - 8 = 617
  struct Case {
    int32_t cw, ccw;
    int32_t ur, lr, ul, ll;
  };
  const Case cases[] = {
      {0, 0, 33, 33, 617, 617},
      {0, 1, 55, 33, 617, 580},  // counter-clockwise: UR and LL stay
      {1, 0, 33, 55, 580, 617},  // clockwise: LR and UL stay
  };
  for (const Case& c : cases) {
    BccBoundaryLines lines{};
    lines.UR = Ends(0, 55, 0, 300);
    lines.LR = Ends(0, 55, 0, 300);
    lines.UL = Ends(0, 340, 0, 580);
    lines.LL = Ends(0, 340, 0, 580);
    BccReachOuterEnds(&lines, b.profiles, b.mbr, c.cw, c.ccw);
    EXPECT_EQ(c.ur, lines.UR.StartY);
    EXPECT_EQ(c.lr, lines.LR.StartY);
    EXPECT_EQ(c.ul, lines.UL.EndY);
    EXPECT_EQ(c.ll, lines.LL.EndY);
  }
  // The column is read from the profile at the new row.
  BccBoundaryLines lines{};
  lines.UR = Ends(0, 55, 0, 300);
  BccReachOuterEnds(&lines, b.profiles, b.mbr, 0, 0);
  EXPECT_EQ(60, lines.UR.StartX);
}

TEST(BoundaryLines, EmptyRangeKeepsTheInitialLine) {
  // Fold on the MBR top: the UR and LR searches have no rows.
  const ProfileFixture b = Book(25);
  const BccBoundaryLines lines = Fit(b);
  EXPECT_EQ(0, lines.UR.Length);
  EXPECT_EQ(0, lines.UR.SlopeNum);
  EXPECT_EQ(1, lines.UR.SlopeDen);
  EXPECT_EQ(60 * 1024, lines.UR.Intercept);
  EXPECT_EQ(25, lines.UR.EndY);
  EXPECT_GT(lines.UL.Length, 500);
}

TEST(BoundaryLines, DegenerateLandmarksStayInsideTheProfiles) {
  struct Case {
    int32_t top, bottom, y0, y1;
  };
  // Fold rows far outside the MBR, a tiny MBR (u = 0), an MBR without rows.
  const Case cases[] = {{25, 625, -5, 100000}, {25, 625, INT32_MIN, INT32_MAX},
                        {25, 60, 40, 40},      {25, 26, 25, 25},
                        {40, 40, 40, 40},      {60, 40, 50, 50}};
  for (const Case& c : cases) {
    ProfileFixture b(25, 500, c.top, c.bottom);
    b.Set(0, [](int32_t y) { return 60u + static_cast<uint32_t>(y % 7); });
    b.Set(1, [](int32_t) { return 450u; });
    b.folding.Y[0] = c.y0;
    b.folding.Y[1] = c.y1;
    const BccBoundaryLines lines = Fit(b);
    for (const BccBoundaryLine* l : {&lines.UR, &lines.UL, &lines.LR, &lines.LL}) {
      EXPECT_NE(0, l->SlopeDen);
    }
  }
}

}  // namespace
