// The folding point vote, the reconciliation of the two sides and the skew flags.
#include <gtest/gtest.h>

#include <vector>

#include "analysis_two_page/landmarks.h"

namespace {

struct Candidate {
  int32_t y;
  bool found;
};
constexpr Candidate kNone{0, false};
Candidate At(int32_t y) { return Candidate{y, true}; }

/// Side profiles that stand on the MBR sides (entry i: Left + i % 7 and
/// Right - i % 5, so that columns read at a row can be told apart).
struct Fixture {
  BccMbr mbr;
  std::vector<uint32_t> p0, p1;
  BccFoldingPoints combined{};
  BccSkewFlags skew{7, 7};

  explicit Fixture(BccMbr m) : mbr(m) {
    for (uint32_t i = 0; i < BccMbrRows(m); ++i) {
      p0.push_back(uint32_t(m.Left) + i % 7);
      p1.push_back(uint32_t(m.Right) - i % 5);
    }
  }
  void Vote(const Candidate (&side0)[3], const Candidate (&side1)[3]) {
    BccFoldingPoints c[3];
    for (int k = 0; k < 3; ++k) {
      BccClearFoldingPoints(&c[k]);
      c[k].Y[0] = side0[k].y;
      c[k].Found[0] = side0[k].found;
      c[k].Y[1] = side1[k].y;
      c[k].Found[1] = side1[k].found;
      c[k].X[0] = c[k].X[1] = 999;  // not used
    }
    const BccSideProfiles profiles{{p0.data(), p1.data()}, BccMbrRows(mbr)};
    BccCombineFoldingPoints(&combined, c[0], c[1], c[2], profiles, mbr, &skew);
  }
};

TEST(FoldVote, RowOfOneSideFromItsCandidates) {
  // mid = 350 (Top 50, H 600). Both sides get the same candidates, so the
  // reconciliation leaves the row alone.
  struct Case {
    Candidate a, b, c;
    int32_t row;
  };
  const Case cases[] = {
      {At(300), kNone, kNone, 300},                                        // one found
      {kNone, kNone, At(420), 420},     {At(300), At(310), kNone, 305},    // two agreeing: their mean
      {At(300), kNone, At(314), 307},                                      // C-A agree at 14
      {At(300), kNone, At(315), 315},                                      // 15 apart: the one nearer the middle
      {kNone, At(300), At(320), 320},   {At(300), At(310), At(320), 310},  // three, n = 2: the median
      {At(300), At(305), At(308), 306},                                    // n = 3: the closest pair B-C
      {At(300), At(302), At(310), 301},                                    // n = 3: A-B
      {At(300), At(296), At(304), 302},                                    // n = 3, dAB < dBC, dAB >= dCA: A-C
      {At(300), At(310), At(305), 302},                                    // n = 3 otherwise: A-C
      {At(300), At(340), At(380), 340},                                    // n = 0: nearest the middle
      {At(340), At(360), At(250), 340},                                    // equally near: A before B
      {At(300), At(312), At(200), 312},                                    // n = 1: nearest the middle
  };
  for (const Case& k : cases) {
    Fixture f(BccMbr{20, 300, 50, 650});
    f.Vote({k.a, k.b, k.c}, {k.a, k.b, k.c});
    EXPECT_EQ(k.row, f.combined.Y[0]) << k.a.y << " " << k.b.y << " " << k.c.y;
    EXPECT_EQ(k.row, f.combined.Y[1]);
  }
}

TEST(FoldVote, NoCandidatePutsBothPointsOnTheMiddleRow) {
  Fixture f(BccMbr{20, 300, 0, 603});
  f.Vote({kNone, kNone, kNone}, {kNone, kNone, kNone});
  EXPECT_EQ(301, f.combined.Y[0]);
  EXPECT_EQ(301, f.combined.Y[1]);
  EXPECT_EQ(0, f.combined.Found[0]);
  EXPECT_EQ(0, f.combined.Found[1]);
  EXPECT_EQ(int32_t(20 + 301 % 7), f.combined.X[0]);  // the profiles at entry H >> 1
  EXPECT_EQ(int32_t(300 - 301 % 5), f.combined.X[1]);
  EXPECT_EQ(0, f.skew.Clockwise);
  EXPECT_EQ(0, f.skew.CounterClockwise);
}

TEST(FoldVote, SidesAreReconciled) {
  // H = 603: mid 301, band 30, q 150; no skew.
  struct Case {
    Candidate s0, s1;
    int32_t y0, y1, found0, found1;
  };
  const Case cases[] = {
      {At(280), kNone, 280, 280, 1, 0},                                        // one side: the other takes its row
      {kNone, At(330), 330, 330, 0, 1},   {At(291), At(341), 291, 291, 1, 0},  // side 1 outside the band, side 0 nearer
      {At(261), At(341), 341, 341, 0, 1},                                      // equally far: side 0 takes side 1's row
      {At(291), At(311), 291, 311, 1, 1},                                      // both within the band: kept
      {At(100), At(500), 301, 301, 0, 0},  // far apart, both outside the band: middle
      {At(306), At(500), 306, 306, 1, 0},  // far apart, one within the band
  };
  for (const Case& k : cases) {
    Fixture f(BccMbr{20, 300, 0, 603});
    f.Vote({k.s0, kNone, kNone}, {k.s1, kNone, kNone});
    EXPECT_EQ(k.y0, f.combined.Y[0]) << k.s0.y << " " << k.s1.y;
    EXPECT_EQ(k.y1, f.combined.Y[1]) << k.s0.y << " " << k.s1.y;
    EXPECT_EQ(k.found0, f.combined.Found[0]) << k.s0.y << " " << k.s1.y;
    EXPECT_EQ(k.found1, f.combined.Found[1]) << k.s0.y << " " << k.s1.y;
    EXPECT_EQ(int32_t(20 + uint32_t(k.y0) % 7), f.combined.X[0]);
    EXPECT_EQ(int32_t(300 - uint32_t(k.y1) % 5), f.combined.X[1]);
  }
}

/// Side profiles that stand on the MBR sides except at the quarter points
/// (entries q and 3q), which stand off by the given distances.
BccSkewFlags Skew(uint32_t a1, uint32_t a3, uint32_t b1, uint32_t b3,
                  const Candidate (&side0)[3] = {kNone, kNone, kNone},
                  const Candidate (&side1)[3] = {kNone, kNone, kNone}, BccFoldingPoints* out = nullptr) {
  Fixture f(BccMbr{20, 300, 0, 400});
  for (uint32_t i = 0; i < 400; ++i) {
    f.p0[i] = 20;
    f.p1[i] = 300;
  }
  f.p0[100] += a1;
  f.p0[300] += a3;
  f.p1[100] -= b1;
  f.p1[300] -= b3;
  f.Vote(side0, side1);
  if (out != nullptr) *out = f.combined;
  return f.skew;
}

TEST(FoldVote, SkewFlagsFromTheQuarterPoints) {
  struct Case {
    uint32_t a1, a3, b1, b3;
    int32_t cw, ccw;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},                                                  // all on the sides
      {21, 0, 0, 21, 1, 0},                                                // upper side 0 and lower side 1 off
      {21, 19, 0, 0, 1, 0},                                                // one side turned: off above, on below
      {0, 0, 19, 21, 1, 0}, {0, 21, 21, 0, 0, 1},                          // the other diagonal
      {19, 21, 0, 0, 0, 1}, {0, 0, 21, 19, 0, 1},   {20, 0, 0, 20, 0, 0},  // 20 is not off
      {21, 20, 0, 0, 0, 0},                                                // 20 is not on either
      {21, 21, 0, 0, 0, 0},                                                // a whole side off: no tilt
      {21, 0, 0, 21, 1, 0}, {21, 21, 21, 21, 1, 0},                        // the first rule decides
  };
  for (const Case& c : cases) {
    const BccSkewFlags s = Skew(c.a1, c.a3, c.b1, c.b3);
    EXPECT_EQ(c.cw, s.Clockwise) << c.a1 << " " << c.a3 << " " << c.b1 << " " << c.b3;
    EXPECT_EQ(c.ccw, s.CounterClockwise) << c.a1 << " " << c.a3 << " " << c.b1 << " " << c.b3;
  }
}

TEST(FoldVote, SkewedBookKeepsDistantRowsApartFromTheMiddle) {
  // H = 400: mid 200, q 100, band 19. Rows 60 and 330 lie more than q apart
  // and both outside the band: without skew both go to the middle; with a
  // skew flag the row nearer the middle (330) is copied instead.
  BccFoldingPoints plain{}, skewed{};
  Skew(0, 0, 0, 0, {At(60), kNone, kNone}, {At(330), kNone, kNone}, &plain);
  Skew(21, 0, 0, 21, {At(60), kNone, kNone}, {At(330), kNone, kNone}, &skewed);
  EXPECT_EQ(200, plain.Y[0]);
  EXPECT_EQ(200, plain.Y[1]);
  EXPECT_EQ(330, skewed.Y[0]);
  EXPECT_EQ(330, skewed.Y[1]);
  EXPECT_EQ(0, skewed.Found[0]);
  EXPECT_EQ(1, skewed.Found[1]);
}

TEST(FoldVote, CandidateRowsOutsideTheMbrReadClampedColumns) {
  Fixture f(BccMbr{20, 300, 50, 650});
  f.Vote({At(10), kNone, kNone}, {At(10), kNone, kNone});
  EXPECT_EQ(10, f.combined.Y[0]);
  EXPECT_EQ(20, f.combined.X[0]);  // entry 0
  Fixture none(BccMbr{20, 300, 50, 50});
  none.Vote({At(10), kNone, kNone}, {kNone, kNone, kNone});
  EXPECT_EQ(20, none.combined.X[0]);  // no entries: the side value
  EXPECT_EQ(299, none.combined.X[1]);
}

}  // namespace
