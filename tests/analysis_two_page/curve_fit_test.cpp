// Quadrant curve fit: the grid search, the sampling of the side profile and
// the anchoring on the straight piece.
#include <gtest/gtest.h>

#include "boundary_fixture.h"

namespace {

int32_t Column(const BccCurveCoefs& k, int32_t y) { return CurveColumn(k.A, k.B, k.C, y); }

TEST(CurveSearch, RecoversAnExactParabolaOnTheCoarseGrid) {
  struct Case {
    int side;
    BccCurveCoefs truth;
  };
  for (const Case& c : {Case{0, {512, 1280, 256}}, Case{1, {-512, 1280, 2560}}, Case{0, {136, -512, 1024}}}) {
    const int32_t start = 1000;
    const int32_t step = 20;
    int32_t samples[20];
    for (int32_t i = 0; i < 20; ++i) samples[i] = Column(c.truth, start + i * step);
    BccCurveCoefs got{};
    BccSearchCurveCoefs(&got, samples, 20, 0, start, step, c.side);
    for (int32_t i = 0; i < 20; ++i) {
      EXPECT_EQ(samples[i], Column(got, start + i * step)) << "sample " << i;
    }
    // Stage 3 looks within 8 (A within 4) of stage 2, itself within 64 of stage 1.
    EXPECT_NEAR(c.truth.A, got.A, 8);
    EXPECT_NEAR(c.truth.B, got.B, 72);
    EXPECT_NEAR(c.truth.C, got.C, 72);
    if (c.side == 1) {
      EXPECT_LT(got.A, 0);
    }
  }
}

TEST(CurveSearch, NoSamplesTakesTheLastCandidateOfEachStage) {
  BccCurveCoefs got{};
  BccSearchCurveCoefs(&got, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(1015, got.A);
  EXPECT_EQ(10167, got.B);
  EXPECT_EQ(12215, got.C);
  BccSearchCurveCoefs(&got, nullptr, 0, 0, 0, 0, 1);
  EXPECT_EQ(-9, got.A);
  EXPECT_EQ(10167, got.B);
  EXPECT_EQ(12215, got.C);
}

TEST(CurveSearch, WrappedErrorsAreRefused) {
  // Samples far from any curve of the window: the squared differences wrap;
  // the result is still a candidate of the window, found deterministically.
  int32_t samples[20];
  for (int32_t i = 0; i < 20; ++i) samples[i] = (i % 2) ? 2000000000 : -2000000000;
  BccCurveCoefs a{};
  BccCurveCoefs b{};
  BccSearchCurveCoefs(&a, samples, 20, 0, 0, 40, 0);
  BccSearchCurveCoefs(&b, samples, 20, 0, 0, 40, 0);
  EXPECT_EQ(a.A, b.A);
  EXPECT_EQ(a.B, b.B);
  EXPECT_EQ(a.C, b.C);
  EXPECT_GE(a.A, -1024);
  EXPECT_LT(a.A, 1023);
}

TEST(QuadrantCurve, FollowsABentSideAndMeetsTheStraightPiece) {
  // Side 0 bends inward over the last 60 rows above the fold at 325.
  ProfileFixture book(25, 500, 25, 625);
  const auto bent = [](int32_t y) {
    const int32_t d = y < 265 ? 0 : y - 265;
    return static_cast<uint32_t>(60 + (d * d) / 600);  // 6 columns at the fold
  };
  book.Set(0, bent);
  book.Set(1, [](int32_t) { return 450u; });
  book.Fold(325, 325);
  const uint32_t f = 4;
  BccBoundaryLines lines{};
  lines.UR = Ends(60, 33, 60, 265);
  BccOutlinePoints points{};
  BccOutlineCoefs coefs{};
  BccComputeLineCoefs(&points, &coefs, lines, BCC_UR, f);
  BccFitQuadrantCurve(&coefs, points, book.profiles, book.folding, book.mbr, BCC_UR, f);
  BccAnchorCurve(&coefs, points, BCC_UR, f);
  const BccOutlineCoef& e = coefs.Entry[BCC_UR];
  const BccCurveCoefs k{e.CurveA, e.CurveB, e.CurveC};
  EXPECT_GT(k.A, 0);
  // At the curve point the curve meets the line exactly.
  EXPECT_EQ(63 * 4, Column(k, 265 * 4));
  // Along the stretch it stays within 3 reduced columns of the inset profile.
  for (int32_t y = 265; y <= 325; y += 5) {
    const int32_t want = (static_cast<int32_t>(bent(y)) + 3) * 4;
    EXPECT_NEAR(want, Column(k, y * 4), 12) << "row " << y;
  }
}

TEST(QuadrantCurve, StretchesOfEveryLengthStayInsideTheProfile) {
  // 0 rows, 15 rows, 30 rows (the samples run past the fold), 100 rows, and a
  // curve point below the fold (the stretch wraps as an unsigned count).
  for (const int32_t curveRow : {325, 310, 295, 225, 400}) {
    ProfileFixture book(25, 500, 25, 625);
    book.Set(0, [](int32_t y) { return 60u + static_cast<uint32_t>(y) / 50; });
    book.Set(1, [](int32_t) { return 450u; });
    book.Fold(325, 325);
    BccOutlinePoints points{};
    points.Quadrant[BCC_UR].Curve = {63, curveRow};
    BccOutlineCoefs coefs{};
    BccFitQuadrantCurve(&coefs, points, book.profiles, book.folding, book.mbr, BCC_UR, 4);
    EXPECT_GE(coefs.Entry[BCC_UR].CurveA, -8) << curveRow;
  }
}

}  // namespace
