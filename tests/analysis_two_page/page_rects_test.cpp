// Page rectangles: the box of each half, widened by 5 and kept in the MBR,
// and the width agreement of a mistraced half.
#include <gtest/gtest.h>

#include "boundary_fixture.h"

namespace {

struct Rect {
  uint32_t left, right, top, bottom;
};

void ExpectRect(const Rect& want, const BccPageRect& got, const char* what) {
  EXPECT_EQ(want.left, got.Left) << what;
  EXPECT_EQ(want.right, got.Right) << what;
  EXPECT_EQ(want.top, got.Top) << what;
  EXPECT_EQ(want.bottom, got.Bottom) << what;
}

// MBR columns 25..575, rows 25..425; fold rows 200 and 210; upper ends at rows
// 40 and 44, lower ends at 390 and 395; side 0 at columns 60..64, side 1 at
// 540..546; X0 = 66, X1 = 538.
struct Example {
  BccMbr mbr{25, 575, 25, 425};
  BccFoldingPoints folding{{66, 538}, {200, 210}, {1, 1}};
  BccBoundaryLines lines{};
  Example() {
    lines.UR = Ends(60, 40, 64, 200);
    lines.UL = Ends(64, 200, 60, 390);
    lines.LR = Ends(546, 44, 540, 210);
    lines.LL = Ends(540, 210, 546, 395);
  }
};

TEST(PageRects, ExampleSpread) {
  const Example e;
  BccPageRect left{};
  BccPageRect right{};
  BccComputePageRects(&left, &right, e.folding, e.lines, e.mbr);
  ExpectRect({55, 551, 35, 215}, right, "right page");
  ExpectRect({55, 551, 195, 400}, left, "left page");
}

TEST(PageRects, NarrowHalfTakesTheWiderHalfsColumns) {
  Example e;
  e.folding.X[1] = 140;
  e.lines.LL = Ends(150, 210, 150, 395);  // side 1 of the lower half mistraced
  BccPageRect left{};
  BccPageRect right{};
  BccComputePageRects(&left, &right, e.folding, e.lines, e.mbr);
  // Left page would be 55..155 by 195..400, narrower than tall.
  ExpectRect({55, 551, 35, 215}, right, "right page");
  ExpectRect({55, 551, 195, 400}, left, "left page");

  // The same on the upper half: the right page takes the left page's columns.
  Example u;
  u.folding.X[1] = 140;
  u.lines.LR = Ends(150, 44, 150, 210);
  BccComputePageRects(&left, &right, u.folding, u.lines, u.mbr);
  ExpectRect({55, 551, 35, 215}, right, "right page from the left page");
}

TEST(PageRects, BoundsStayInsideTheMbr) {
  Example e;
  e.lines.UR = Ends(2, 3, 2, 200);  // v - 5 below 0 counts as 0, then the MBR
  e.lines.LR = Ends(574, 3, 574, 210);
  e.lines.UL = Ends(2, 200, 2, 424);
  e.lines.LL = Ends(574, 210, 574, 424);
  BccPageRect left{};
  BccPageRect right{};
  BccComputePageRects(&left, &right, e.folding, e.lines, e.mbr);
  ExpectRect({25, 575, 25, 215}, right, "right page");
  ExpectRect({25, 575, 195, 425}, left, "left page");
}

}  // namespace
