// Fold candidates from stretches of horizontal-edge block rows.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "analysis_two_page/landmarks.h"

namespace {

// MBR 20..200 x 9..459 (W 180, H 450) in an image of 470 rows: the width
// threshold is 17 blocks, the band block rows 12..40, 52 block rows are scanned.
struct Fixture {
  BccMbr mbr{20, 200, 9, 459};
  uint32_t height = 470;
  std::vector<uint32_t> counts = std::vector<uint32_t>(BccBlockCount(470), 0);
  std::vector<uint32_t> p0, p1;
  BccFoldingPoints points{};

  Fixture() {
    Profiles([](uint32_t) { return 0; }, [](uint32_t) { return 0; });
  }
  /// Side profiles: side value plus the given inward offset at absolute row y.
  void Profiles(const std::function<int(uint32_t)>& in0, const std::function<int(uint32_t)>& in1) {
    const uint32_t H = BccMbrRows(mbr);
    p0.assign(H, 0);
    p1.assign(H, 0);
    for (uint32_t i = 0; i < H; ++i) {
      p0[i] = uint32_t(mbr.Left + 4 + in0(uint32_t(mbr.Top) + i));
      p1[i] = uint32_t(mbr.Right - 5 - in1(uint32_t(mbr.Top) + i));
    }
  }
  void Run(BccEdgeExtent extent = BccEdgeExtent{10, 210, 5, 465, true}) {
    gBccEdgeExtent = extent;
    const BccSideProfiles profiles{{p0.data(), p1.data()}, BccMbrRows(mbr)};
    points = BccFoldingPoints{{7, 7}, {7, 7}, {7, 7}};
    BccFindFoldByBlocks(profiles, counts.data(), mbr, &points, 220, height);
  }
};

std::function<int(uint32_t)> BumpAt(uint32_t from, uint32_t to, int depth) {
  return [=](uint32_t y) { return y >= from && y <= to ? depth : 0; };
}

TEST(FoldBlocks, NoQualifyingBlockRowLeavesTheOutputCleared) {
  Fixture f;
  for (uint32_t r = 12; r <= 40; ++r) f.counts[r] = 17;  // not above the threshold
  f.counts[11] = f.counts[41] = 100;                     // outside the band
  f.Profiles(BumpAt(220, 230, 9), BumpAt(220, 230, 9));
  f.Run();
  EXPECT_EQ(0, f.points.Found[0]);
  EXPECT_EQ(0, f.points.Found[1]);
  EXPECT_EQ(0, f.points.Y[0]);
  EXPECT_EQ(0, f.points.X[1]);
}

TEST(FoldBlocks, LargestDepartureFromTheChordPerSide) {
  // Block rows 20..22 qualify: the stretch covers block rows 17..32, image rows
  // 153..296. Side 0 needs a departure of 4, side 1 of 5.
  struct Case {
    int depth0, depth1;
    int32_t found0, found1;
  };
  for (const Case c : {Case{4, 5, 1, 1}, Case{3, 4, 0, 0}, Case{6, 9, 1, 1}}) {
    Fixture f;
    f.counts[20] = f.counts[21] = f.counts[22] = 18;
    f.Profiles(BumpAt(220, 230, c.depth0), BumpAt(225, 235, c.depth1));
    f.Run();
    EXPECT_EQ(c.found0, f.points.Found[0]) << c.depth0;
    EXPECT_EQ(c.found1, f.points.Found[1]) << c.depth1;
    if (c.found0) {
      EXPECT_EQ(220, f.points.Y[0]);
      EXPECT_EQ(24 + c.depth0, f.points.X[0]);
    }
    if (c.found1) {
      EXPECT_EQ(225, f.points.Y[1]);
      EXPECT_EQ(195 - c.depth1, f.points.X[1]);
    }
  }
}

TEST(FoldBlocks, DepartureIsMeasuredFromTheChordNotTheFirstValue) {
  // A profile that leans steadily (one column per 9 rows) has no departure.
  Fixture f;
  f.counts[20] = 30;
  f.Profiles([](uint32_t y) { return int(y / 9); }, [](uint32_t) { return 0; });
  f.Run();
  EXPECT_EQ(0, f.points.Found[0]);
}

TEST(FoldBlocks, SidesOnTheOutermostEdgeActivityGetNoCandidate) {
  Fixture f;
  f.counts[20] = 30;
  f.Profiles(BumpAt(220, 230, 9), BumpAt(220, 230, 9));
  f.Run(BccEdgeExtent{20, 200, 5, 465, true});
  EXPECT_EQ(0, f.points.Found[0]);
  EXPECT_EQ(0, f.points.Found[1]);
}

TEST(FoldBlocks, StrongestStretchWinsAndTiesKeepTheFirst) {
  // Stretch 1 at block rows 14..15 (image rows 99..233), stretch 2 at 30..31
  // (image rows 243..377); bumps at rows 200 and 300.
  struct Case {
    uint32_t peak1, peak2;
    int depth2;
    int32_t row;
  };
  const Case cases[] = {
      {20, 20, 9, 200},  // equal peak: the first stays
      {20, 25, 9, 300},  // higher peak: the second replaces it
      {20, 25, 2, 200},  // higher peak but too shallow: the first stays
  };
  for (const Case& c : cases) {
    Fixture f;
    f.counts[14] = f.counts[15] = c.peak1;
    f.counts[30] = f.counts[31] = c.peak2;
    const auto first = BumpAt(200, 205, 9), second = BumpAt(300, 305, c.depth2);
    f.Profiles([&](uint32_t y) { return first(y) + second(y); }, [](uint32_t) { return 0; });
    f.Run();
    EXPECT_EQ(1, f.points.Found[0]);
    EXPECT_EQ(c.row, f.points.Y[0]) << c.peak1 << " " << c.peak2 << " " << c.depth2;
  }
}

TEST(FoldBlocks, StretchPastTheMbrBottomIsClippedToIt) {
  // H = 100 (rows 9..108): band block rows 4..8. A stretch at block row 8
  // reaches image row 170; it is clipped to row 108 before the chord is taken.
  Fixture f;
  f.mbr = BccMbr{20, 200, 9, 109};
  f.height = 200;
  f.counts.assign(BccBlockCount(200), 0);
  f.counts[8] = 30;
  f.Profiles(BumpAt(80, 85, 7), [](uint32_t) { return 0; });
  f.Run();
  EXPECT_EQ(1, f.points.Found[0]);
  EXPECT_EQ(80, f.points.Y[0]);
  EXPECT_EQ(0, f.points.Found[1]);
}

TEST(FoldBlocks, StretchStillOpenAtTheEndIsNotJudged) {
  // An MBR reaching past the image bottom puts the band end beyond the last
  // scanned block row (22 of 200 rows): the stretch never closes.
  Fixture f;
  f.height = 200;
  f.counts.assign(BccBlockCount(200), 0);
  for (uint32_t r = 12; r < 22; ++r) f.counts[r] = 30;
  f.Profiles(BumpAt(150, 155, 9), [](uint32_t) { return 0; });
  f.Run();
  EXPECT_EQ(0, f.points.Found[0]);
}

TEST(FoldBlocks, MbrWithoutRowsOrWidthFindsNothing) {
  for (const BccMbr m : {BccMbr{20, 200, 100, 100}, BccMbr{200, 20, 9, 459}, BccMbr{20, 200, 100, 50}}) {
    Fixture f;
    f.mbr = m;
    f.Profiles([](uint32_t) { return 0; }, [](uint32_t) { return 0; });
    for (uint32_t& c : f.counts) c = 1000;
    f.Run();
    EXPECT_EQ(0, f.points.Found[0]);
    EXPECT_EQ(0, f.points.Found[1]);
  }
}

}  // namespace
