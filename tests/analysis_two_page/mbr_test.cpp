// The bounding rectangle from the edge counts and the edge extent.
#include <gtest/gtest.h>

#include <vector>

#include "analysis_two_page/landmarks.h"

namespace {

// Edge counts for a blank image of w x h. The vector lengths double as the image size, so a test
// sets only the entries it needs and leaves the rest at zero.
struct Counts {
  std::vector<uint32_t> columns, rows;
  Counts(uint32_t w, uint32_t h) : columns(w, 0), rows(h, 0) {}
};

// The edge extent is a second input, passed through the global gBccEdgeExtent. It keeps its value
// between tests, so set it before each scenario.
BccMbr Detect(const Counts& c, BccMbrNearExtent* near) {
  return BccDetectMbr(near, c.columns.data(), c.rows.data(), static_cast<uint32_t>(c.columns.size()),
                      static_cast<uint32_t>(c.rows.size()));
}

TEST(Mbr, UniformImageGivesTheDefaultsAndFlags) {
  const uint32_t w = 300, h = 200;
  // An inverted extent, left at the width and right at 0, stands for an image without edge
  // activity.
  gBccEdgeExtent = BccEdgeExtent{w, 0, h, 0, false};
  // Starting from 9 shows that all four flags are written, including those that end up 0.
  BccMbrNearExtent near{9, 9, 9, 9};
  const BccMbr mbr = Detect(Counts(w, h), &near);
  EXPECT_EQ(25, mbr.Left);
  EXPECT_EQ(275, mbr.Right);
  EXPECT_EQ(25, mbr.Top);
  EXPECT_EQ(175, mbr.Bottom);
  EXPECT_EQ(1, near.Top);
  EXPECT_EQ(0, near.Bottom);
  EXPECT_EQ(1, near.Left);
  EXPECT_EQ(0, near.Right);
}

TEST(Mbr, ColumnsNeedSixtyAndRowsForty) {
  const uint32_t w = 300, h = 200;
  gBccEdgeExtent = BccEdgeExtent{10, 290, 10, 190, true};
  Counts c(w, h);
  // The scans run inwards from both sides, so the 59 at column 30 is met first and passed over,
  // and the 60 at column 31 becomes the side.
  c.columns[30] = 59;
  c.columns[31] = 60;
  c.columns[270] = 59;
  c.columns[269] = 61;
  c.rows[40] = 39;
  c.rows[41] = 40;
  c.rows[160] = 39;
  c.rows[159] = 40;
  BccMbrNearExtent near{};
  const BccMbr mbr = Detect(c, &near);
  EXPECT_EQ(31, mbr.Left);
  EXPECT_EQ(269, mbr.Right);
  EXPECT_EQ(41, mbr.Top);
  EXPECT_EQ(159, mbr.Bottom);
  // A column with only 40 strong pixels is no side; rows with 59 are.
  c.columns[31] = 40;
  c.rows[41] = 59;
  const BccMbr again = Detect(c, &near);
  // 25 is the default here. Column 269 still holds 61, so the scan from the left gives up before
  // getting that far across.
  EXPECT_EQ(25, again.Left);
  EXPECT_EQ(41, again.Top);
}

TEST(Mbr, ScansStartFiveInsideTheExtent) {
  const uint32_t w = 300, h = 200;
  gBccEdgeExtent = BccEdgeExtent{20, 280, 20, 180, true};
  Counts c(w, h);
  // With the left extent at 20 the scan begins at 25, so the strong counts at 20 and 24 are never
  // considered.
  for (uint32_t x : {20u, 24u}) c.columns[x] = 200;  // on and just inside the extent
  c.columns[25] = 60;
  for (uint32_t x : {280u, 276u}) c.columns[x] = 200;
  c.columns[275] = 60;
  BccMbrNearExtent near{};
  const BccMbr mbr = Detect(c, &near);
  EXPECT_EQ(25, mbr.Left);
  EXPECT_EQ(275, mbr.Right);
}

TEST(Mbr, NearExtentFlagsAtFourteenAndFifteen) {
  const uint32_t w = 300, h = 200;
  struct Case {
    uint32_t inside;
    int32_t flag;
  };
  // The distance is taken from the extent, not the image border: side 24 is 14 from 10 and sets
  // the flag, side 25 is 15 away and does not.
  for (const Case k : {Case{14, 1}, Case{15, 0}}) {
    gBccEdgeExtent = BccEdgeExtent{10, 290, 10, 190, true};
    Counts c(w, h);
    c.columns[10 + k.inside] = 60;
    c.columns[290 - k.inside] = 60;
    c.rows[10 + k.inside] = 40;
    c.rows[190 - k.inside] = 40;
    BccMbrNearExtent near{};
    const BccMbr mbr = Detect(c, &near);
    EXPECT_EQ(int32_t(10 + k.inside), mbr.Left);
    EXPECT_EQ(int32_t(290 - k.inside), mbr.Right);
    EXPECT_EQ(k.flag, near.Left) << k.inside;
    EXPECT_EQ(k.flag, near.Right) << k.inside;
    EXPECT_EQ(k.flag, near.Top) << k.inside;
    EXPECT_EQ(k.flag, near.Bottom) << k.inside;
  }
}

TEST(Mbr, ScansStayInsideTheCountsWhateverTheExtent) {
  // An extent beyond the image (as a caller might leave it) must not make the
  // downward scans read past the arrays; tiny images give an MBR without rows.
  Counts c(64, 64);
  gBccEdgeExtent = BccEdgeExtent{0, 5000, 0, 5000, true};
  BccMbrNearExtent near{};
  const BccMbr mbr = Detect(c, &near);
  // All counts are zero, so this is the default, 64 - 25.
  EXPECT_EQ(39, mbr.Right);
  Counts tiny(10, 10);
  gBccEdgeExtent = BccEdgeExtent{10, 0, 10, 0, false};
  const BccMbr small = Detect(tiny, &near);
  EXPECT_EQ(25, small.Top);
  // 10 - 25 gives a bottom above the top, which BccMbrRows must report as 0 rows rather than a
  // wrapped unsigned difference.
  EXPECT_EQ(-15, small.Bottom);
  EXPECT_EQ(0u, BccMbrRows(small));
}

}  // namespace
