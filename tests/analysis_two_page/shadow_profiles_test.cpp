// Shadow profiles: the paper level next to each side, gap filling, the paper
// level of the book, the correction constants and the dip candidates.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "analysis_two_page/landmarks.h"

namespace {

/// Ten segments per row of width w, the MBR sides on segment 0's Start and
/// segment 9's End; side profiles on the MBR sides.
struct Fixture {
  uint32_t width, height;
  BccMbr mbr;
  std::vector<BccBrightSegment> segments;
  std::vector<uint32_t> p0, p1;
  std::vector<uint8_t> q0, q1;
  BccShadowProfile shadow{};
  BccFoldingPoints points{};

  Fixture(uint32_t w, uint32_t h, BccMbr m) : width(w), height(h), mbr(m), segments(size_t{h} * 10) {
    const uint32_t len = (uint32_t(m.Right - m.Left)) / 10;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t k = 0; k < 10; ++k) {
        const uint32_t start = uint32_t(m.Left) + len * k;
        segments[y * 10 + k] = BccBrightSegment{start, start + len - 1, 0};
      }
    }
    p0.assign(BccMbrRows(m), uint32_t(m.Left));
    p1.assign(BccMbrRows(m), uint32_t(m.Right - 1));
  }
  BccBrightSegment* row(uint32_t y) { return &segments[y * 10]; }
  void Levels(uint32_t y, std::initializer_list<uint8_t> levels) {
    uint32_t k = 0;
    for (uint8_t v : levels) row(y)[k++].MaxLuma = v;
  }
  void Run(uint32_t f = 4, uint8_t contents = 17) {
    q0.assign(height, 0);
    q1.assign(height, 0);
    shadow.Profile[0] = q0.data();
    shadow.Profile[1] = q1.data();
    const BccSideProfiles profiles{{p0.data(), p1.data()}, BccMbrRows(mbr)};
    points = BccFoldingPoints{{7, 7}, {7, 7}, {7, 7}};
    EXPECT_EQ(1,
              BccExtractShadowProfiles(&shadow, &points, segments.data(), profiles, contents, mbr, width, height, f));
  }
};

TEST(ShadowProfiles, InwardRiseOfMoreThan25TakesTheBrighterSegment) {
  struct Case {
    std::initializer_list<uint8_t> levels;
    uint8_t side0, side1;
  };
  const Case cases[] = {
      {{220, 225, 230, 232, 233, 233, 232, 230, 225, 221}, 220, 221},  // no rise: the boundary segment
      {{180, 205, 205, 205, 205, 230, 230, 230, 230, 230}, 180, 230},  // a rise of exactly 25 does not count
      {{180, 206, 206, 206, 206, 230, 230, 230, 206, 180}, 206, 206},  // 26 does, on both sides
      {{100, 130, 140, 170, 170, 230, 230, 230, 230, 230}, 170, 230},  // the largest rising segment
      {{100, 100, 100, 100, 100, 240, 100, 100, 100, 100}, 100, 240},  // past the middle: side 1 only
  };
  for (const Case& c : cases) {
    Fixture f(400, 60, BccMbr{30, 370, 10, 50});
    for (uint32_t y = 0; y < 60; ++y) f.Levels(y, c.levels);
    f.Run();
    for (uint32_t y = 0; y < 60; ++y) {
      const bool inside = y >= 10 && y < 50;
      EXPECT_EQ(inside ? c.side0 : 0, f.q0[y]) << int(c.side0) << " row " << y;
      EXPECT_EQ(inside ? c.side1 : 0, f.q1[y]) << int(c.side1) << " row " << y;
    }
    const uint8_t paper0 = c.side0 >= 200 ? c.side0 : 200, paper1 = c.side1 >= 200 ? c.side1 : 200;
    EXPECT_EQ(paper0 > paper1 ? paper0 : paper1, f.shadow.BackgroundLv);
  }
}

TEST(ShadowProfiles, RowsWithoutNearSegmentAreInterpolated) {
  // Side 0 on column 30. Rows 10, 11 and 47..49 have no segment within 200
  // columns; rows 20..22 have their nearest one 200 (not measured) or 199
  // (measured, level 100) columns away. Rows 12..19 are at 220, 23..46 at 200.
  for (uint32_t distance : {200u, 199u}) {
    Fixture f(600, 60, BccMbr{30, 570, 10, 50});
    for (uint32_t y = 0; y < 60; ++y) {
      const bool far = y < 12 || (y >= 20 && y <= 22) || y >= 47;
      const uint8_t level = far ? 100 : (y < 20 ? 220 : 200);
      for (uint32_t k = 0; k < 10; ++k) {
        BccBrightSegment& s = f.row(y)[k];
        if (far) {
          const uint32_t start = (y >= 20 && y <= 22 ? 30 + distance : 230) + 30 * k;
          s = BccBrightSegment{start, start + 29, level};
        }
        s.MaxLuma = level;
      }
    }
    f.Run(4, 17);
    EXPECT_EQ(0, f.q0[9]);
    EXPECT_EQ(220, f.q0[10]);  // a gap at the top takes the first measured level
    EXPECT_EQ(220, f.q0[11]);
    EXPECT_EQ(220, f.q0[19]);
    if (distance == 200) {
      EXPECT_EQ(215, f.q0[20]);
      EXPECT_EQ(210, f.q0[21]);
      EXPECT_EQ(205, f.q0[22]);
    } else {
      EXPECT_EQ(100, f.q0[20]);
      EXPECT_EQ(100, f.q0[22]);
    }
    EXPECT_EQ(200, f.q0[46]);
    EXPECT_EQ(0, f.q0[47]);  // a gap reaching the last MBR row stays 0
    EXPECT_EQ(0, f.q0[49]);
    EXPECT_EQ(0, f.q0[50]);
    EXPECT_EQ(200, f.shadow.BackgroundLv);
    EXPECT_EQ(17, f.shadow.ContentsLv);
    EXPECT_EQ(60, f.shadow.ProfileLength);
    EXPECT_EQ(1048576 / (540 * 4), f.shadow.MbrLengthBshift);
    EXPECT_EQ(1048576 / 200, f.shadow.BackgroundLvBshift);
  }
}

TEST(ShadowProfiles, DarkPaperGivesPaperLevel200AndNoWidthGivesNoReciprocal) {
  Fixture f(400, 60, BccMbr{30, 370, 10, 50});
  for (uint32_t y = 0; y < 60; ++y) f.Levels(y, {150, 150, 150, 150, 150, 150, 150, 150, 150, 199});
  f.Run(1);
  EXPECT_EQ(200, f.shadow.BackgroundLv);
  EXPECT_EQ(1048576 / 340, f.shadow.MbrLengthBshift);
  f.Run(0);
  EXPECT_EQ(0, f.shadow.MbrLengthBshift);
  Fixture narrow(400, 60, BccMbr{200, 200, 10, 50});
  narrow.Run(4);
  EXPECT_EQ(0, narrow.shadow.MbrLengthBshift);
  EXPECT_EQ(200, narrow.shadow.BackgroundLv);
}

/// H = 100 (rows 10..109): the candidate band is rows 30..88.
Fixture DipFixture(const std::function<uint8_t(uint32_t)>& level) {
  Fixture f(400, 120, BccMbr{30, 370, 10, 110});
  for (uint32_t y = 0; y < 120; ++y) {
    const uint8_t v = level(y);
    f.Levels(y, {v, v, v, v, v, v, v, v, v, 230});
  }
  f.Run();
  return f;
}

TEST(ShadowProfiles, DipOfMoreThan35TwoRowsAwayIsACandidate) {
  // 230 down to a step at row 59: the step rows are no local minimum (the
  // next rows are one lower), so only the drop against row y - 2 counts.
  for (int drop : {35, 36}) {
    const uint8_t low = uint8_t(230 - drop);
    const Fixture f = DipFixture([&](uint32_t y) -> uint8_t { return y < 59 ? 230 : (y < 61 ? low : low - 1); });
    EXPECT_EQ(drop > 35 ? 1 : 0, f.points.Found[0]) << drop;
    if (drop > 35) {
      EXPECT_EQ(59, f.points.Y[0]);
      EXPECT_EQ(30, f.points.X[0]);
    }
    EXPECT_EQ(0, f.points.Found[1]);
  }
}

TEST(ShadowProfiles, LocalMinimaCountOnlyInTheMiddleBand) {
  struct Case {
    uint32_t row;
    int32_t found;
  };
  for (const Case c : {Case{29, 0}, Case{30, 1}, Case{88, 1}, Case{89, 0}}) {
    const Fixture f = DipFixture([&](uint32_t y) -> uint8_t { return y == c.row ? 229 : 230; });
    EXPECT_EQ(c.found, f.points.Found[0]) << c.row;
    EXPECT_EQ(c.found ? int32_t(c.row) : 0, f.points.Y[0]) << c.row;
  }
  // Of two minima the darker wins; of equal ones the first.
  const Fixture two =
      DipFixture([](uint32_t y) -> uint8_t { return y == 40 ? 220 : (y == 70 || y == 80 ? 210 : 230); });
  EXPECT_EQ(70, two.points.Y[0]);
}

TEST(ShadowProfiles, RowsOutsideTheImageAreNotTouched) {
  // An MBR reaching below the image and one without rows stay inside the buffers.
  Fixture f(400, 60, BccMbr{30, 370, 10, 200});
  for (uint32_t y = 0; y < 60; ++y) f.Levels(y, {210, 210, 210, 210, 210, 210, 210, 210, 210, 210});
  f.Run();
  EXPECT_EQ(210, f.q0[59]);
  EXPECT_EQ(210, f.shadow.BackgroundLv);
  Fixture none(400, 60, BccMbr{30, 370, 40, 40});
  none.Run();
  for (uint8_t v : none.q0) EXPECT_EQ(0, v);
  EXPECT_EQ(0, none.points.Found[0]);
}

}  // namespace
