// The shadow profiles along the MBR top and bottom, the paper level and the
// fold candidates of an upright book.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "analysis_orientation0/orientation0_steps.h"

namespace {

using Levels = std::array<uint8_t, 10>;

/// A column segment table laid out as for a height of 550 (Start 26 + 50k,
/// End 75 + 50k), every column with the same ten levels unless changed.
struct Table {
  uint32_t width;
  std::vector<BccBrightSegment> s;
  Table(uint32_t w, const Levels& levels) : width(w), s(size_t{w} * 10) {
    for (uint32_t c = 0; c < w; ++c) SetColumn(c, levels);
  }
  void SetColumn(uint32_t c, const Levels& levels) {
    for (uint32_t k = 0; k < 10; ++k) s[c * 10 + k] = BccBrightSegment{26 + 50 * k, 75 + 50 * k, levels[k]};
  }
  BccBrightSegment& At(uint32_t c, uint32_t k) { return s[c * 10 + k]; }
};

struct Result {
  std::vector<uint8_t> top, bottom;
  BccShadowProfile profile{};
  BccFoldingPoints candidates{};
};

Result Extract(const Table& t, const BccMbr& mbr, uint8_t contents = 30, uint32_t f = 4) {
  Result r;
  r.top.assign(t.width, 0);
  r.bottom.assign(t.width, 0);
  r.profile.Profile[0] = r.top.data();
  r.profile.Profile[1] = r.bottom.data();
  r.candidates = BccFoldingPoints{{7, 7}, {7, 7}, {7, 7}};
  EXPECT_EQ(
      1, BccExtractShadowProfilesOrientation0(&r.profile, &r.candidates, t.s.data(), mbr, t.width, 550, contents, f));
  return r;
}

const BccMbr kMbr{10, 290, 30, 520};  // nearest segments: top k = 0 (|26 - 30|), bottom k = 9 (|525 - 520|)

TEST(ShadowProfileOrientation0, LevelFromTheNearestSegmentOrAnInnerRise) {
  struct Case {
    const char* what;
    Levels levels;
    uint8_t top, bottom;
  };
  const Case cases[] = {
      {"flat", {220, 220, 220, 220, 220, 220, 220, 220, 220, 220}, 220, 220},
      {"rise of exactly 25 does not count", {200, 225, 225, 225, 225, 225, 225, 225, 225, 200}, 200, 200},
      {"rise of 26 wins", {200, 226, 226, 226, 226, 226, 226, 226, 226, 199}, 226, 226},
      {"largest of two rises up to mid", {100, 130, 120, 150, 150, 150, 150, 150, 150, 150}, 150, 150},
      {"a rise past mid (4) is not seen from the top", {200, 200, 200, 200, 200, 240, 240, 240, 240, 240}, 200, 240},
  };
  for (const Case& c : cases) {
    const Table t(300, c.levels);
    const Result r = Extract(t, kMbr);
    for (int32_t x = kMbr.Left; x < kMbr.Right; ++x) {
      ASSERT_EQ(c.top, r.top[static_cast<size_t>(x)]) << c.what << " column " << x;
      ASSERT_EQ(c.bottom, r.bottom[static_cast<size_t>(x)]) << c.what << " column " << x;
    }
    EXPECT_EQ(0, r.top[9]) << c.what;  // outside the MBR: not measured
    EXPECT_EQ(0, r.top[290]) << c.what;
  }
}

TEST(ShadowProfileOrientation0, FarSegmentsLeaveGapsThatAreInterpolated) {
  // Top segments 200 or more rows from the MBR top give no level: columns 50
  // and 51 are filled between 210 (column 49) and 240 (column 52). A gap right
  // after MBR Left takes the value that ends it; one that reaches Right - 1 stays 0.
  Table t(300, {210, 210, 210, 210, 210, 210, 210, 210, 210, 210});
  for (uint32_t c : {50u, 51u, 10u, 11u, 12u, 287u, 288u, 289u}) {
    for (uint32_t k = 0; k < 10; ++k) t.At(c, k).Start = 230 + k;  // 200 .. 209 rows from the top
  }
  for (uint32_t k = 0; k < 10; ++k) t.At(52, k).MaxLuma = 240;
  for (uint32_t k = 0; k < 10; ++k) t.At(13, k).MaxLuma = 222;
  const Result r = Extract(t, kMbr);
  EXPECT_EQ(220, r.top[50]);  // 240 + (-30 * 2) / 3
  EXPECT_EQ(230, r.top[51]);  // 240 + (-30 * 1) / 3
  EXPECT_EQ(240, r.top[52]);
  EXPECT_EQ(222, r.top[10]);
  EXPECT_EQ(222, r.top[11]);
  EXPECT_EQ(222, r.top[12]);
  EXPECT_EQ(0, r.top[287]);
  EXPECT_EQ(0, r.top[289]);
  EXPECT_EQ(210, r.bottom[50]);  // the bottom segments were not moved
}

TEST(ShadowProfileOrientation0, ColumnWithoutANearSegmentKeepsThePreviousChoice) {
  // Segments count only when strictly nearer than the width (60 here). The
  // first column has none: k = 0 is used; column 12 chooses k = 3 and column
  // 13, again without a near segment, keeps k = 3 and its distance of 60.
  Table t(60, {201, 202, 203, 204, 205, 206, 207, 208, 209, 210});
  const BccMbr mbr{11, 14, 180, 520};
  for (uint32_t c : {11u, 13u}) {
    for (uint32_t k = 0; k < 10; ++k) t.At(c, k).Start = 1000;
  }
  const Result r = Extract(t, mbr);
  EXPECT_EQ(201, r.top[11]);  // k = 0
  EXPECT_EQ(204, r.top[12]);  // |176 - 180|: k = 3
  EXPECT_EQ(204, r.top[13]);  // kept
}

TEST(ShadowProfileOrientation0, PaperLevelAndConstants) {
  // Profile values 230 (top) on 200 columns and 240 (bottom) on 280 columns:
  // the levels are 230 and 240, BackgroundLv the larger.
  Table t(300, {230, 230, 230, 230, 230, 230, 230, 230, 230, 240});
  for (uint32_t c = 200; c < 290; ++c) {
    for (uint32_t k = 0; k < 10; ++k) t.At(c, k).MaxLuma = 250;
  }
  Result r = Extract(t, kMbr, 33, 4);
  EXPECT_EQ(240, r.profile.BackgroundLv);
  EXPECT_EQ(33, r.profile.ContentsLv);
  EXPECT_EQ(300, r.profile.ProfileLength);
  EXPECT_EQ(1048576 / (490 * 4), r.profile.MbrLengthBshift);
  EXPECT_EQ(1048576 / 240, r.profile.BackgroundLvBshift);

  // No value in 200..255: 200.
  const Table dark(300, {150, 150, 150, 150, 150, 150, 150, 150, 150, 150});
  r = Extract(dark, kMbr);
  EXPECT_EQ(200, r.profile.BackgroundLv);
  EXPECT_EQ(1048576 / 200, r.profile.BackgroundLvBshift);
}

TEST(ShadowProfileOrientation0, MbrWithoutRowsOrColumnsIsSafe) {
  const Table t(300, {220, 220, 220, 220, 220, 220, 220, 220, 220, 220});
  struct Case {
    BccMbr mbr;
    uint32_t f;
  };
  for (const Case& c : {Case{{10, 290, 300, 300}, 4}, Case{{10, 290, 400, 100}, 4}, Case{{10, 290, 30, 520}, 0},
                        Case{{100, 50, 30, 520}, 4}, Case{{25, -5, 25, 525}, 4}, Case{{-20, 400, 30, 520}, 4}}) {
    const Result r = Extract(t, c.mbr, 30, c.f);
    const bool rows = c.mbr.Bottom > c.mbr.Top && c.f > 0;
    EXPECT_EQ(rows ? 1048576 / ((c.mbr.Bottom - c.mbr.Top) * 4) : 0, r.profile.MbrLengthBshift);
    if (c.mbr.Right <= c.mbr.Left) {
      for (uint8_t v : r.top) EXPECT_EQ(0, v);
      EXPECT_EQ(0, r.candidates.Found[0]);
      EXPECT_EQ(200, r.profile.BackgroundLv);
    }
  }
}

TEST(ShadowProfileOrientation0, FoldCandidatesAtTheDarkestDip) {
  // Top profile: a local minimum of 215 at column 100 and a deeper one of 180
  // at 200; bottom profile flat. The candidate is the deepest dip, at the MBR top.
  // (Segments 0 to 4 are lowered together, so no inner segment rises over the top one.)
  Table t(300, {220, 220, 220, 220, 220, 220, 220, 220, 220, 220});
  for (uint32_t k = 0; k < 5; ++k) {
    t.At(100, k).MaxLuma = 215;
    t.At(199, k).MaxLuma = 200;
    t.At(200, k).MaxLuma = 180;
  }
  const Result r = Extract(t, kMbr);
  EXPECT_EQ(1, r.candidates.Found[0]);
  EXPECT_EQ(200, r.candidates.X[0]);
  EXPECT_EQ(kMbr.Top, r.candidates.Y[0]);
  EXPECT_EQ(0, r.candidates.Found[1]);  // cleared first, and flat: no candidate
  EXPECT_EQ(0, r.candidates.X[1]);

  // Bottom profile: a step down of 36 below the column two away counts without
  // being a local minimum; 35 does not. (Segments 4 to 9 are lowered together,
  // so that no inner segment rises over the bottom one.)
  for (uint8_t drop : {uint8_t{35}, uint8_t{36}}) {
    Table s(300, {220, 220, 220, 220, 220, 220, 220, 220, 220, 220});
    for (uint32_t c = 150; c < 290; ++c)
      for (uint32_t k = 4; k < 10; ++k) s.At(c, k).MaxLuma = static_cast<uint8_t>(220 - drop);
    const Result q = Extract(s, kMbr);
    EXPECT_EQ(drop == 36 ? 1 : 0, q.candidates.Found[1]) << int(drop);
    if (drop == 36) {
      EXPECT_EQ(150, q.candidates.X[1]);
      EXPECT_EQ(kMbr.Bottom, q.candidates.Y[1]);
    }
  }
}

}  // namespace
