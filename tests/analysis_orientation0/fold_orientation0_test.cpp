// The fold column of an upright book from the two fold candidates.
#include <gtest/gtest.h>

#include "analysis_orientation0/orientation0_steps.h"

namespace {

// Found comes back 0 in every case, even when a candidate supplied the fold, so callers cannot
// read it as a success flag.
TEST(FoldOrientation0, CandidateCases) {
  const BccMbr mbr{100, 500, 20, 580};  // 400 columns wide
  struct Case {
    const char* what;
    BccFoldingPoints candidates;
    int32_t x0, x1;
  };
  // A pair 60 or more columns apart is reduced to one column, written to both ends. For 200 and
  // 450, the first lies 100 from Left and the second 50 from Right, so 450 wins.
  const Case cases[] = {
      {"none found: MBR left", {{300, 310}, {20, 580}, {0, 0}}, 100, 100},
      {"only the top one", {{300, 310}, {20, 580}, {1, 0}}, 300, 300},
      {"only the bottom one", {{300, 310}, {20, 580}, {0, 1}}, 310, 310},
      {"close pair kept", {{300, 260}, {20, 580}, {1, 1}}, 300, 260},
      {"40 apart is still close", {{300, 340}, {20, 580}, {1, 1}}, 300, 340},
      {"far pair, left side nearer", {{130, 190}, {20, 580}, {1, 1}}, 130, 130},
      {"far pair, right side nearer", {{200, 450}, {20, 580}, {1, 1}}, 450, 450},
      {"far pair, equal distances take the right", {{150, 450}, {20, 580}, {1, 1}}, 450, 450},
  };
  for (const Case& c : cases) {
    // The -1 filling shows that each field is really written.
    BccFoldingPoints out{{-1, -1}, {-1, -1}, {-1, -1}};
    BccFindFoldOrientation0(&out, c.candidates, mbr);
    EXPECT_EQ(c.x0, out.X[0]) << c.what;
    EXPECT_EQ(c.x1, out.X[1]) << c.what;
    EXPECT_EQ(20, out.Y[0]) << c.what;
    EXPECT_EQ(580, out.Y[1]) << c.what;
    EXPECT_EQ(0, out.Found[0]) << c.what;
    EXPECT_EQ(0, out.Found[1]) << c.what;
  }
}

}  // namespace
