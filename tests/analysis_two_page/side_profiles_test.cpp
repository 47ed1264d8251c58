// Side profiles: tracing, run filter, zigzag clean-up, gap filling and notches.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "analysis_two_page/landmarks.h"
#include "common/bcc_pixel.h"

namespace {

/// An edge map with, on each row, the bits of a given column per side
/// (0: no bit on that side). Columns are absolute.
struct Fixture {
  uint32_t width, height;
  BccMbr mbr;
  BccMbrNearExtent near{0, 0, 0, 0};
  std::vector<uint8_t> bits;
  std::vector<uint32_t> p0, p1;
  BccFoldingPoints points{};

  Fixture(uint32_t w, uint32_t h, BccMbr m)
      : width(w), height(h), mbr(m), bits(size_t{h} * BccEdgeBitmapStride(w), 0) {}

  void Draw(const std::function<uint32_t(uint32_t)>& side0, const std::function<uint32_t(uint32_t)>& side1) {
    for (uint32_t y = 0; y < height; ++y) {
      const uint32_t x0 = side0(y), x1 = side1(y);
      if (x0 != 0) BccSetBit(bits.data(), x0, y, BccEdgeBitmapStride(width), 1);
      if (x1 != 0) BccSetBit(bits.data(), x1, y, BccEdgeBitmapStride(width), 1);
    }
  }
  BccSideProfiles Trace() {
    const uint32_t H = BccMbrRows(mbr);
    p0.assign(H, 0);
    p1.assign(H, 0);
    BccSideProfiles profiles{{p0.data(), p1.data()}, H};
    points = BccFoldingPoints{{7, 7}, {7, 7}, {7, 7}};
    BccTraceSideProfiles(bits.data(), &points, &profiles, mbr, near, width, height);
    return profiles;
  }
};

TEST(SideProfiles, StraightEdgesGiveFlatProfilesAndNoNotch) {
  Fixture f(200, 120, BccMbr{20, 180, 10, 110});
  f.Draw([](uint32_t) { return 24u; }, [](uint32_t) { return 175u; });
  f.Trace();
  EXPECT_EQ(20u, f.p0[0]);   // entry 0 is never traced: the side value
  EXPECT_EQ(179u, f.p1[0]);  // Right - 1
  for (uint32_t i = 1; i < 100; ++i) {
    EXPECT_EQ(24u, f.p0[i]) << i;
    EXPECT_EQ(175u, f.p1[i]) << i;
  }
  EXPECT_EQ(0, f.points.Found[0]);
  EXPECT_EQ(0, f.points.Found[1]);
  EXPECT_EQ(0, f.points.X[0]);
}

TEST(SideProfiles, TracingStopsAtTheMiddleColumn) {
  // m0 = Right - (Right - Left) / 2 = 100 and m1 = 100: a bit on column 100 is
  // taken by both sides, one at 101 by side 1 only; rows without bits become 0
  // and are filled from the side value afterwards.
  Fixture f(200, 120, BccMbr{20, 180, 10, 110});
  f.Draw([](uint32_t y) { return y < 60 ? 100u : 0u; }, [](uint32_t y) { return y < 60 ? 0u : 101u; });
  f.Trace();
  EXPECT_EQ(100u, f.p0[10]);
  EXPECT_EQ(100u, f.p1[10]);
  EXPECT_EQ(101u, f.p1[80]);
}

TEST(SideProfiles, RunsShorterThanSixRowsAreRemovedAndFilled) {
  struct Case {
    uint32_t rows;
    uint32_t expected;  // entry 45 after filling
  };
  for (const Case c : {Case{5, 24}, Case{6, 40}}) {
    Fixture f(200, 120, BccMbr{20, 180, 10, 110});
    // Rows 50 .. 50 + rows - 1 (entries 40 ..) show the side at column 40.
    f.Draw([&](uint32_t y) { return y >= 50 && y < 50 + c.rows ? 40u : 24u; }, [](uint32_t) { return 175u; });
    f.Trace();
    EXPECT_EQ(c.expected, f.p0[40]) << c.rows;
    EXPECT_EQ(c.expected, f.p0[44]) << c.rows;
    EXPECT_EQ(24u, f.p0[39]);
  }
}

/// A side-0 inward bump whose top lies at entry peak: 25 rows up by one
/// column, 25 rows down. Side 1 gets the mirrored valley when mirror is set.
uint32_t Bump(uint32_t i, uint32_t peak) {
  if (i + 25 < peak || i > peak + 25) return 0;
  return i <= peak ? 25 - (peak - i) : 25 - (i - peak);
}

TEST(SideProfiles, InwardBumpsAreTheNotchesOfBothSides) {
  Fixture f(200, 120, BccMbr{20, 180, 10, 110});
  f.Draw([](uint32_t y) { return 24u + Bump(y - 10, 54); }, [](uint32_t y) { return 175u - Bump(y - 10, 54); });
  f.Trace();
  EXPECT_EQ(49u, f.p0[54]);
  EXPECT_EQ(1, f.points.Found[0]);
  EXPECT_EQ(49, f.points.X[0]);
  EXPECT_EQ(64, f.points.Y[0]);
  EXPECT_EQ(1, f.points.Found[1]);
  EXPECT_EQ(150, f.points.X[1]);
  EXPECT_EQ(64, f.points.Y[1]);
}

TEST(SideProfiles, NotchesCountOnlyInsideTheMiddleBand) {
  // H = 600: lo = 120, hi = 479. The turning row of a bump with its top at
  // entry p is Top + p + 1, which must lie strictly between Top + lo and Top + hi.
  struct Case {
    uint32_t peak;
    int32_t found;
  };
  for (const Case c : {Case{119, 0}, Case{120, 1}, Case{477, 1}, Case{478, 0}}) {
    Fixture f(200, 620, BccMbr{20, 180, 10, 610});
    f.Draw([&](uint32_t y) { return y < 10 ? 24u : 24u + Bump(y - 10, c.peak); }, [](uint32_t) { return 175u; });
    f.Trace();
    EXPECT_EQ(c.found, f.points.Found[0]) << c.peak;
    if (c.found) {
      EXPECT_EQ(int32_t(10 + c.peak), f.points.Y[0]);
    }
  }
}

TEST(SideProfiles, DepthTestIsSignedOnSide0AndUnsignedOnSide1) {
  // Both sides are straight down to entry 59 and untraced from entry 60 on, so
  // the walk books the gap to the last entry as one long turn. Side 0 shows a
  // bit on the last row far inside its column (80 against 24): the signed
  // difference 24 - 80 is negative and no notch is taken. Side 1's last entry
  // keeps its 0: the difference 0 - 175 wraps as an unsigned number and
  // passes, so the notch lies where the gap begins.
  Fixture f(200, 120, BccMbr{20, 180, 10, 110});
  f.Draw([](uint32_t y) { return y < 70 ? 24u : y == 109 ? 80u : 0u; }, [](uint32_t y) { return y < 70 ? 175u : 0u; });
  f.Trace();
  EXPECT_EQ(80u, f.p0[99]);
  EXPECT_EQ(0u, f.p1[99]);
  EXPECT_EQ(0, f.points.Found[0]);
  EXPECT_EQ(1, f.points.Found[1]);
  EXPECT_EQ(175, f.points.X[1]);
  EXPECT_EQ(69, f.points.Y[1]);
}

TEST(SideProfiles, ZigzagPiecesAwayFromTheSideAreRemovedNearTheExtent) {
  // Side 0 (Left 20) alternates between pieces on the side (column 21) and
  // ramps from 38 down to 23 that never come closer than 23 (< Left + 3 is
  // needed to touch). The ramps pass the run filter (they end at Left + 3);
  // near the extent the zigzag clean-up removes them, else they stay.
  auto column = [](uint32_t y) -> uint32_t {
    const uint32_t i = y - 10;
    if (y < 10) return 21;
    const uint32_t phase = i < 61 ? (i - 1) % 20 : 0;  // 8 on the side, 3 empty, 6 ramp, 3 empty
    if (i >= 61 || i == 0) return 21;
    if (phase < 8) return 21;
    if (phase < 11) return 0;
    if (phase < 17) return 38 - 3 * (phase - 11);
    return 0;
  };
  for (int32_t nearLeft : {0, 1}) {
    Fixture f(200, 120, BccMbr{20, 180, 10, 110});
    f.near.Left = nearLeft;
    f.Draw(column, [](uint32_t) { return 175u; });
    f.Trace();
    for (uint32_t i : {12u, 17u, 32u, 57u}) {
      EXPECT_EQ(nearLeft ? 21u : column(10 + i), f.p0[i]) << "near " << nearLeft << " entry " << i;
    }
  }
}

TEST(SideProfiles, EmptySidesTakeTheSideValue) {
  Fixture f(200, 120, BccMbr{20, 180, 10, 110});
  f.Trace();
  for (uint32_t i = 0; i < 100; ++i) {
    EXPECT_EQ(20u, f.p0[i]);
    EXPECT_EQ(179u, f.p1[i]);
  }
  EXPECT_EQ(0, f.points.Found[0]);
  EXPECT_EQ(0, f.points.Found[1]);
}

TEST(SideProfiles, MbrOutsideTheImageIsSafe) {
  // An MBR larger than the image (or without rows) must not read outside the
  // edge map; rows and columns outside it read as clear.
  Fixture f(40, 30, BccMbr{-10, 60, -5, 50});
  f.Draw([](uint32_t) { return 3u; }, [](uint32_t) { return 36u; });
  f.Trace();
  EXPECT_EQ(3u, f.p0[10]);
  EXPECT_EQ(36u, f.p1[10]);
  Fixture none(40, 30, BccMbr{10, 30, 20, 20});
  none.Trace();
  EXPECT_EQ(0, none.points.Found[0]);
  EXPECT_EQ(0, none.points.X[0]);
}

}  // namespace
