// The bounding rectangle of an upright book from edge counts and extent.
#include <gtest/gtest.h>

#include <vector>

#include "analysis_orientation0/orientation0_steps.h"

namespace {

struct Counts {
  std::vector<uint32_t> columns, rows;
  BccMbr Find() {
    return BccFindMbrOrientation0(columns.data(), rows.data(), static_cast<uint32_t>(columns.size()),
                                  static_cast<uint32_t>(rows.size()));
  }
};

void SetExtent(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  gBccEdgeExtent = BccEdgeExtent{left, right, top, bottom, true};
}

TEST(MbrOrientation0, EmptyExtentGivesDefaultsAndNoColumns) {
  Counts c{std::vector<uint32_t>(200, 0), std::vector<uint32_t>(300, 0)};
  gBccEdgeExtent = BccEdgeExtent{200, 0, 300, 0, false};
  const BccMbr m = c.Find();
  EXPECT_EQ(25, m.Left);
  EXPECT_EQ(-5, m.Right);  // extent Right - 5, not searched: no MBR column
  EXPECT_EQ(25, m.Top);
  EXPECT_EQ(275, m.Bottom);
}

TEST(MbrOrientation0, LeftNeedsALowColumnBeforeTheHit) {
  struct Case {
    const char* what;
    std::vector<uint32_t> head;  // counts from extent Left + 5 = 15 on; the rest 0
    int32_t left;
  };
  const Case cases[] = {
      {"dense from the first scanned column", {40, 40, 40, 40, 45, 90}, 25},
      {"low, then 40", {39, 40}, 16},
      {"dense, low, dense", {50, 50, 10, 60, 60}, 18},
      {"never 40", {39, 39, 39}, 25},
  };
  for (const Case& k : cases) {
    Counts c{std::vector<uint32_t>(100, 0), std::vector<uint32_t>(100, 0)};
    for (size_t i = 0; i < k.head.size(); ++i) c.columns[15 + i] = k.head[i];
    SetExtent(10, 90, 10, 90);
    EXPECT_EQ(k.left, c.Find().Left) << k.what;
  }
  // A column count of 40 or more everywhere up to the middle: no low column, default.
  Counts all{std::vector<uint32_t>(100, 70), std::vector<uint32_t>(100, 0)};
  SetExtent(10, 90, 10, 90);
  EXPECT_EQ(25, all.Find().Left);
  // The scan stops before the middle (50): a hit at 50 is not taken.
  Counts late{std::vector<uint32_t>(100, 0), std::vector<uint32_t>(100, 0)};
  late.columns[50] = 99;
  EXPECT_EQ(25, late.Find().Left);
}

TEST(MbrOrientation0, RightIsTheExtentMinusFiveWhateverTheCounts) {
  Counts c{std::vector<uint32_t>(100, 0), std::vector<uint32_t>(100, 0)};
  for (uint32_t x = 60; x < 100; ++x) c.columns[x] = x % 2 ? 0 : 200;
  SetExtent(10, 87, 10, 90);
  EXPECT_EQ(82, c.Find().Right);
}

TEST(MbrOrientation0, TopAndBottomUseSixtyAfterALowerRow) {
  Counts c{std::vector<uint32_t>(100, 0), std::vector<uint32_t>(200, 0)};
  SetExtent(10, 90, 20, 180);
  // Top scan from 25 upward, Bottom scan from 175 downward, both to the middle 100.
  c.rows[25] = 80;   // dense at the start: passed over
  c.rows[26] = 59;   // low
  c.rows[27] = 60;   // first hit after a low row
  c.rows[175] = 59;  // low at the start of the downward scan
  c.rows[174] = 61;  // hit
  BccMbr m = c.Find();
  EXPECT_EQ(27, m.Top);
  EXPECT_EQ(174, m.Bottom);

  // Nothing qualifying: defaults 25 and height - 25.
  Counts none{std::vector<uint32_t>(100, 0), std::vector<uint32_t>(200, 90)};
  m = none.Find();
  EXPECT_EQ(25, m.Top);
  EXPECT_EQ(175, m.Bottom);
}

TEST(MbrOrientation0, ScansStayInsideTheCountsForAnyExtent) {
  // An extent left by a larger image: the downward scan starts at the last row.
  Counts c{std::vector<uint32_t>(64, 0), std::vector<uint32_t>(64, 0)};
  c.rows[63] = 0;
  c.rows[62] = 100;
  SetExtent(5000, 5000, 5000, 5000);
  const BccMbr m = c.Find();
  EXPECT_EQ(25, m.Left);
  EXPECT_EQ(4995, m.Right);
  EXPECT_EQ(25, m.Top);
  EXPECT_EQ(62, m.Bottom);
  // An extent bottom below 5 runs no downward scan.
  SetExtent(0, 3, 0, 3);
  EXPECT_EQ(39, c.Find().Bottom);
}

}  // namespace
