// Shadow profile check: spike smoothing, jump count in the middle band, and
// the replacement of a jumpy profile.
#include <gtest/gtest.h>

#include <vector>

#include "analysis_two_page/boundary.h"

namespace {

// Image of 700 rows, MBR rows 50..650 (H = 600): band 50 + 120 = 170 to
// 50 + 479 = 529.
constexpr uint32_t kHeight = 700;
const BccMbr kMbr{20, 400, 50, 650};

struct Profiles {
  std::vector<uint8_t> p[2];
  BccShadowProfile shadow{};
  Profiles() {
    p[0].assign(kHeight, 200);
    p[1].assign(kHeight, 190);
    shadow.Profile[0] = p[0].data();
    shadow.Profile[1] = p[1].data();
    shadow.BackgroundLv = 222;
  }
  int32_t Check() { return BccCheckShadowProfilesTwoPage(&shadow, 30, kMbr, {}, kHeight); }
  /// A staircase: +20 levels at each given row, lasting.
  void Steps(int k, std::initializer_list<uint32_t> rows) {
    for (const uint32_t r : rows) {
      for (uint32_t y = r; y < kHeight; ++y) p[k][y] = static_cast<uint8_t>(p[k][y] - 20);
    }
  }
};

TEST(ShadowCheck, SingleRowSpikeIsSmoothedAndCountsNoJump) {
  Profiles t;
  t.p[0][300] = 230;  // 30 above its neighbours
  t.p[1][301] = 150;  // 40 below
  EXPECT_EQ(1, t.Check());
  EXPECT_EQ(200, t.p[0][300]);
  EXPECT_EQ(190, t.p[1][301]);
  // Equal neighbours: 200 between 200 and 190 is no spike.
  Profiles e;
  e.p[0][401] = 190;
  e.p[0][402] = 190;
  EXPECT_EQ(1, e.Check());
  EXPECT_EQ(200, e.p[0][400]);
  // Outside the MBR rows nothing is smoothed.
  Profiles o;
  o.p[0][20] = 250;
  o.Check();
  EXPECT_EQ(250, o.p[0][20]);
}

TEST(ShadowCheck, StaircaseInTheBandReplacesTheProfile) {
  struct Case {
    std::initializer_list<uint32_t> steps0, steps1;
    int32_t result;
    const char* what;
  };
  const Case cases[] = {
      {{300}, {}, 1, "one step keeps the profile"},
      {{250, 350}, {}, 0, "two steps: the first becomes the second"},
      {{}, {250, 350}, 0, "two steps: the second becomes the first"},
      {{250, 350}, {260, 360}, 0, "both: flat paper level"},
      {{100, 600, 640}, {}, 1, "steps outside the band never count"},
      {{170, 528}, {}, 0, "band edges are inside"},
      {{169, 529}, {}, 1, "just outside the band"},
  };
  for (const Case& c : cases) {
    Profiles t;
    t.Steps(0, c.steps0);
    t.Steps(1, c.steps1);
    const std::vector<uint8_t> before0 = t.p[0];
    const std::vector<uint8_t> before1 = t.p[1];
    EXPECT_EQ(c.result, t.Check()) << c.what;
    const bool bad0 = c.result == 0 && c.steps0.size() >= 2;
    const bool bad1 = c.result == 0 && c.steps1.size() >= 2;
    if (bad0 && bad1) {
      EXPECT_EQ(std::vector<uint8_t>(kHeight, 222), t.p[0]) << c.what;
      EXPECT_EQ(std::vector<uint8_t>(kHeight, 222), t.p[1]) << c.what;
    } else if (bad0) {
      EXPECT_EQ(before1, t.p[1]) << c.what;
      EXPECT_EQ(t.p[1], t.p[0]) << c.what;
    } else if (bad1) {
      EXPECT_EQ(before0, t.p[0]) << c.what;
      EXPECT_EQ(t.p[0], t.p[1]) << c.what;
    } else {
      EXPECT_EQ(before0, t.p[0]) << c.what;
    }
  }
}

TEST(ShadowCheck, MbrBeyondTheProfileIsNotRead) {
  // An MBR reaching below the image, or without rows: only profile rows are read.
  for (const BccMbr mbr : {BccMbr{0, 10, 0, 2000}, BccMbr{0, 10, 600, 100}, BccMbr{0, 10, 0, 0}}) {
    Profiles t;
    t.p[0][kHeight - 1] = 0;
    BccCheckShadowProfilesTwoPage(&t.shadow, 0, mbr, {}, kHeight);
    EXPECT_EQ(0, t.p[0][kHeight - 1]);
  }
}

}  // namespace
