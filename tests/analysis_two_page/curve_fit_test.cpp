// Quadrant curve fit: the grid search, the sampling of the side profile and
// the anchoring on the straight piece.
#include <gtest/gtest.h>

#include <random>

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

// The search as defined, one candidate at a time: every stage tries C, then
// B, then A in increasing order; a candidate's error is the wrapping 32-bit sum
// of squared wrapping differences, given up as soon as it exceeds the best so
// far; a candidate is taken when its error is at most the best and not
// negative (so a tie goes to the later one).
struct SerialSearch {
  const int32_t* samples;
  uint32_t count;
  int32_t start;
  int32_t step;
  BccCurveCoefs best{-1024, -4096, -4096};
  int32_t bestError = INT32_MAX;

  void Stage(int32_t aLo, int32_t aHi, int32_t aStep, int32_t bLo, int32_t bHi, int32_t bStep, int32_t cLo, int32_t cHi,
             int32_t cStep) {
    for (int32_t c = cLo; c < cHi; c += cStep) {
      for (int32_t b = bLo; b < bHi; b += bStep) {
        for (int32_t a = aLo; a < aHi; a += aStep) {
          int32_t sum = 0;
          for (uint32_t i = 0; i < count && sum <= bestError; ++i) {
            const int32_t y = bcc::s32(int64_t{start} + int64_t{i} * step);
            const int32_t diff = bcc::s32(int64_t{CurveColumn(a, b, c, y)} - samples[i]);
            sum = bcc::s32(int64_t{sum} + bcc::s32(int64_t{diff} * diff));
          }
          if (sum <= bestError && sum >= 0) {
            bestError = sum;
            best = BccCurveCoefs{a, b, c};
          }
        }
      }
    }
  }

  BccCurveCoefs Run(int side) {
    const auto lo = [](int32_t v, int32_t l) { return v < l ? l : v; };
    const auto hi = [](int32_t v, int32_t h) { return v > h ? h : v; };
    Stage(side == 0 ? 0 : -1024, side == 0 ? 1023 : 0, 8, -4096, 10239, 128, -4096, 12287, 128);
    BccCurveCoefs s = best;
    Stage(lo(s.A - 4, -1024), hi(s.A + 4, 1023), 8, lo(s.B - 64, -4096), hi(s.B + 64, 10239), 16, lo(s.C - 64, -4096),
          hi(s.C + 64, 12287), 16);
    s = best;
    Stage(lo(s.A - 4, -1024), hi(s.A + 4, 1023), 1, lo(s.B - 8, -4096), hi(s.B + 8, 10239), 1, lo(s.C - 8, -4096),
          hi(s.C + 8, 12287), 1);
    return best;
  }
};

TEST(CurveSearch, EqualsTheOneByOneSearchOnRandomSamples) {
  // Noisy parabolas of the window, samples far outside it (wrapping squares
  // and sums), and equal samples at one row on a grid column, where whole
  // runs of candidates tie.
  std::mt19937 random(20261225);
  const auto uniform = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
  for (int trial = 0; trial < 48; ++trial) {
    const int kind = trial % 4;
    const int side = (trial / 4) % 2;
    const uint32_t count =
        kind == 3 ? static_cast<uint32_t>(uniform(1, 20)) : 20u - static_cast<uint32_t>(uniform(0, 4));
    const int32_t start = kind == 3 ? -4096 + 128 * uniform(0, 111) : uniform(-2000, 9000);
    const int32_t step = kind == 3 ? uniform(0, 1) : uniform(0, 400);
    const int32_t gridColumn = -4096 + 128 * uniform(0, 127);
    const BccCurveCoefs truth{side == 0 ? uniform(0, 1022) : uniform(-1024, -1), uniform(-4096, 10238),
                              uniform(-4096, 12286)};
    int32_t samples[20] = {};
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t y = start + static_cast<int32_t>(i) * step;
      switch (kind) {
        case 0: samples[i] = CurveColumn(truth.A, truth.B, truth.C, y) + uniform(-3, 3); break;
        case 3: samples[i] = gridColumn; break;
        case 1: samples[i] = uniform(INT32_MIN, INT32_MAX); break;
        default: samples[i] = uniform(-70000, 70000); break;
      }
    }
    const BccCurveCoefs want = SerialSearch{samples, count, start, step}.Run(side);
    BccCurveCoefs got{};
    BccSearchCurveCoefs(&got, samples, count, 0, start, step, side);
    EXPECT_EQ(want.A, got.A) << "trial " << trial;
    EXPECT_EQ(want.B, got.B) << "trial " << trial;
    EXPECT_EQ(want.C, got.C) << "trial " << trial;
  }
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
