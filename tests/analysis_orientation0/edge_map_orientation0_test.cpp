// The edge map of an upright book: counts, contents level, extent and the
// bright segments down each column.
#include <gtest/gtest.h>

#include <vector>

#include "analysis_orientation0/orientation0_steps.h"
#include "common/bcc_parallel.h"
#include "support/edge_records.h"

namespace {

struct EdgeMap {
  std::vector<uint32_t> rows, columns;
  std::vector<BccBrightSegment> segments;
  uint8_t contents = 0xEE;
};

EdgeMap RunEdgeMap(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint8_t channels) {
  EdgeMap m;
  m.rows.assign(height, 0);
  m.columns.assign(width, 0);
  m.segments.assign(size_t{width} * kBccSegmentsPerColumn, BccBrightSegment{0, 0, 0});
  EXPECT_EQ(1, BccEdgeMapOrientation0(pixels.empty() ? nullptr : pixels.data(), m.rows.data(), m.columns.data(),
                                      &m.contents, m.segments.data(), width, height, channels));
  return m;
}

/// Grey image of one value with one row of another value.
std::vector<uint8_t> RowImage(uint32_t width, uint32_t height, uint8_t base, uint32_t row, uint8_t value) {
  std::vector<uint8_t> p(size_t{width} * height, base);
  if (row < height) std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(size_t{row} * width), width, value);
  return p;
}

TEST(EdgeMapOrientation0, SegmentRowsForHeight550) {
  // len = 50: entry k records Start 26 + 50k and End 75 + 50k in every
  // analysed column; columns 0 and width - 1 are never visited.
  const uint32_t w = 12, h = 550;
  const EdgeMap m = RunEdgeMap(RowImage(w, h, 10, 0, 10), w, h, 1);
  for (uint32_t x = 0; x < w; ++x) {
    for (uint32_t k = 0; k < 10; ++k) {
      const BccBrightSegment& s = m.segments[x * 10 + k];
      if (x == 0 || x == w - 1) {
        EXPECT_EQ(0u, s.Start);
        EXPECT_EQ(0u, s.End);
        EXPECT_EQ(0, s.MaxLuma);
      } else {
        EXPECT_EQ(26 + 50 * k, s.Start) << "x " << x << " k " << k;
        EXPECT_EQ(75 + 50 * k, s.End) << "x " << x << " k " << k;
        EXPECT_EQ(10, s.MaxLuma);
      }
    }
  }
}

TEST(EdgeMapOrientation0, SegmentMaxLumaRowRanges) {
  // One bright row (250 on 10) smooths to 170 on itself and 50 on the rows
  // either side. Entry 0 takes rows 25..74, entry k > 0 rows 26 + 50k .. 74 + 50k
  // (the closing row 75 + 50(k-1) belongs to neither), rows after 525 to none.
  struct Case {
    uint32_t row;
    int entry;        // entry that sees the bright row itself (170), -1: none
    int neighbourOf;  // an entry that sees only a neighbour row (50), -1: none
  };
  const Case cases[] = {
      {25, 0, -1},  {24, -1, 0},  {74, 0, -1},  {75, -1, 0},  {76, 1, -1},   {124, 1, -1},
      {474, 8, -1}, {476, 9, -1}, {524, 9, -1}, {525, -1, 9}, {530, -1, -1},
  };
  const uint32_t w = 6, h = 550;
  for (const Case& c : cases) {
    const EdgeMap m = RunEdgeMap(RowImage(w, h, 10, c.row, 250), w, h, 1);
    for (int k = 0; k < 10; ++k) {
      const uint8_t expected = k == c.entry ? 170 : (k == c.neighbourOf ? 50 : 10);
      // entries beside the bright one may also catch a neighbour row
      const uint8_t got = m.segments[2 * 10 + static_cast<size_t>(k)].MaxLuma;
      if (k == c.entry || k == c.neighbourOf) {
        EXPECT_EQ(expected, got) << "row " << c.row << " entry " << k;
      } else {
        EXPECT_TRUE(got == 10 || got == 50) << "row " << c.row << " entry " << k << " got " << int(got);
      }
    }
    if (c.entry < 0 && c.neighbourOf < 0) {
      for (int k = 0; k < 10; ++k) EXPECT_EQ(10, m.segments[20 + static_cast<size_t>(k)].MaxLuma) << k;
    }
  }
}

TEST(EdgeMapOrientation0, StepEdgeCountsExtentAndContentsInGreyAndColour) {
  // A vertical step from 20 to 255 at column 20: columns 18 to 21 hold strong
  // pixels on every analysed row (1 .. height - 5); of them only column 18 is
  // dark enough (20) for the contents level. Colour with equal channels gives
  // the same numbers.
  const uint32_t w = 40, h = 30;
  for (uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
    std::vector<uint8_t> p(size_t{w} * h * channels);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (uint32_t c = 0; c < channels; ++c) p[(size_t{y} * w + x) * channels + c] = x < 20 ? 20 : 255;
    const EdgeMap m = RunEdgeMap(p, w, h, channels);
    for (uint32_t x = 0; x < w; ++x) {
      EXPECT_EQ(x >= 18 && x <= 21 ? h - 5 : 0u, m.columns[x]) << "column " << x << " channels " << int(channels);
    }
    for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(y >= 1 && y <= h - 5 ? 4u : 0u, m.rows[y]) << "row " << y;
    EXPECT_EQ(20, m.contents);
    EXPECT_EQ(18u, gBccEdgeExtent.Left);
    EXPECT_EQ(21u, gBccEdgeExtent.Right);
    EXPECT_EQ(1u, gBccEdgeExtent.Top);
    EXPECT_EQ(h - 5, gBccEdgeExtent.Bottom);
  }
}

TEST(EdgeMapOrientation0, UniformAndTinyImagesLeaveEverythingEmpty) {
  struct Case {
    uint32_t w, h;
  };
  // Uniform 64 x 64; too short (4 rows) and too narrow (2 columns) are not read.
  for (const Case c : {Case{64, 64}, Case{64, 4}, Case{2, 64}, Case{0, 0}}) {
    const EdgeMap m = RunEdgeMap(std::vector<uint8_t>(size_t{c.w} * c.h * 3, 128), c.w, c.h, 3);
    for (uint32_t v : m.rows) EXPECT_EQ(0u, v);
    for (uint32_t v : m.columns) EXPECT_EQ(0u, v);
    EXPECT_EQ(0, m.contents);
    EXPECT_EQ(c.w, gBccEdgeExtent.Left);
    EXPECT_EQ(0u, gBccEdgeExtent.Right);
    EXPECT_EQ(c.h, gBccEdgeExtent.Top);
    EXPECT_EQ(0u, gBccEdgeExtent.Bottom);
  }
}

TEST(EdgeMapOrientation0, HeightsBelowFiftyRecordNoSegment) {
  // The segment length would wrap: the table stays zero. From 50 rows on the
  // length is defined again (0 at 50..59 rows, 1 at 60).
  const uint32_t w = 8;
  const EdgeMap low = RunEdgeMap(RowImage(w, 49, 200, 30, 240), w, 49, 1);
  for (const BccBrightSegment& s : low.segments) {
    EXPECT_EQ(0u, s.Start);
    EXPECT_EQ(0u, s.End);
    EXPECT_EQ(0, s.MaxLuma);
  }
  const EdgeMap sixty = RunEdgeMap(RowImage(w, 60, 200, 30, 240), w, 60, 1);
  EXPECT_EQ(26u, sixty.segments[3 * 10].Start);  // len 1: entry 0 closes on row 26
  EXPECT_EQ(26u, sixty.segments[3 * 10].End);
  EXPECT_EQ(35u, sixty.segments[3 * 10 + 9].End);
}

}  // namespace

namespace {

// Rows are measured in groups on several threads and the segments walked
// after: every output must be the same for any thread count.
TEST(EdgeMapOrientation0, SameOutputsForAnyThreadCount) {
  const uint32_t w = 300, h = 410;
  for (uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
    const uint32_t c = channels == 3 ? 3 : 1;
    std::vector<uint8_t> img(size_t{w} * h * c);
    uint32_t seed = 7;
    for (size_t i = 0; i < img.size(); ++i) {
      const uint32_t x = static_cast<uint32_t>(i / c % w), y = static_cast<uint32_t>(i / c / w);
      seed = seed * 1103515245u + 12345u;
      const bool ink = x % 41 < 2 || (y % 29 == 0 && x > 100);
      img[i] = static_cast<uint8_t>((ink ? 25 : 150 + y / 8) + (seed >> 28));
    }
    BccSetThreadCount(1);
    const EdgeMap one = RunEdgeMap(img, w, h, channels);
    const BccEdgeExtent extent = gBccEdgeExtent;
    for (uint32_t threads : {2u, 3u, 8u}) {
      BccSetThreadCount(threads);
      const EdgeMap m = RunEdgeMap(img, w, h, channels);
      SCOPED_TRACE(testing::Message() << int{channels} << " channels, " << threads << " threads");
      EXPECT_EQ(m.rows, one.rows);
      EXPECT_EQ(m.columns, one.columns);
      EXPECT_EQ(m.contents, one.contents);
      EXPECT_TRUE(m.segments == one.segments);
      EXPECT_TRUE(gBccEdgeExtent == extent);
    }
  }
  BccSetThreadCount(0);
}

}  // namespace
