// The edge-map pass of the two-page analysis: bits, counts, extent, block rows,
// bright segments and the contents level.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis_two_page/edge_map_fixture.h"
#include "common/bcc_parallel.h"
#include "support/edge_records.h"

namespace {

struct EdgeMap : EdgeMapBuffers {
  const BccBrightSegment& segment(uint32_t y, uint32_t k) const { return segments[y * 10 + k]; }
};

EdgeMap RunEdgeMap(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint8_t channels) {
  EdgeMap m;
  m.contents = 0xEE;  // shows whether the pass wrote the level
  EXPECT_EQ(1, m.ComputeEdgeMap(pixels.empty() ? nullptr : pixels.data(), width, height, channels));
  return m;
}

/// Grey image: value a left of column split, b from it on.
std::vector<uint8_t> ColumnStep(uint32_t width, uint32_t height, uint32_t split, uint8_t a, uint8_t b) {
  std::vector<uint8_t> p(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) p[size_t{y} * width + x] = x < split ? a : b;
  return p;
}

std::vector<uint8_t> ToColour(const std::vector<uint8_t>& grey) {
  std::vector<uint8_t> c;
  for (uint8_t v : grey) c.insert(c.end(), {v, v, v});
  return c;
}

TEST(EdgeMap, UniformImageLeavesEverythingEmpty) {
  for (uint8_t value : {uint8_t{0}, uint8_t{255}}) {
    for (uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
      const uint32_t w = 64, h = 64;
      const EdgeMap m =
          RunEdgeMap(std::vector<uint8_t>(size_t{w} * h * (channels == 3 ? 3 : 1), value), w, h, channels);
      for (uint8_t b : m.bits) EXPECT_EQ(0, b);
      for (uint32_t c : m.rows) EXPECT_EQ(0u, c);
      for (uint32_t c : m.columns) EXPECT_EQ(0u, c);
      for (uint32_t c : m.blocks) EXPECT_EQ(0u, c);
      EXPECT_EQ(0, m.contents);
      EXPECT_EQ(w, gBccEdgeExtent.Left);
      EXPECT_EQ(0u, gBccEdgeExtent.Right);
      EXPECT_EQ(h, gBccEdgeExtent.Top);
      EXPECT_EQ(0u, gBccEdgeExtent.Bottom);
    }
  }
}

TEST(EdgeMap, VerticalStepGivesBitsCountsExtentAndInkLevel) {
  // 30 left of column 32, 200 from it on. Smoothed: ... 30, 58, 171, 200 ...
  // so columns 30..33 carry gradients 84, 423, 426, 87 (all strong) and no
  // others; rows 1..h-5 are analysed. The darkest strong luminance, 30, is ink.
  const uint32_t w = 64, h = 40;
  const std::vector<uint8_t> grey = ColumnStep(w, h, 32, 30, 200);
  for (uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
    const EdgeMap m = RunEdgeMap(channels == 1 ? grey : ToColour(grey), w, h, channels);
    for (uint32_t y = 0; y < h; ++y) {
      const bool analysed = y >= 1 && y < h - 4;
      EXPECT_EQ(analysed ? 4u : 0u, m.rows[y]) << "row " << y;
      for (uint32_t x = 0; x < w; ++x) {
        EXPECT_EQ(analysed && x >= 30 && x <= 33, m.bit(x, y)) << x << "," << y;
      }
    }
    for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(x >= 30 && x <= 33 ? h - 5 : 0u, m.columns[x]) << x;
    EXPECT_EQ(30u, gBccEdgeExtent.Left);
    EXPECT_EQ(33u, gBccEdgeExtent.Right);
    EXPECT_EQ(1u, gBccEdgeExtent.Top);
    EXPECT_EQ(h - 5, gBccEdgeExtent.Bottom);
    EXPECT_EQ(30, m.contents);
    for (uint32_t c : m.blocks) EXPECT_EQ(0u, c);  // no horizontal edge
  }
}

TEST(EdgeMap, HorizontalEdgeCountsBlockRowsFiveAbove) {
  // 30 above row 45, 200 from it on: rows 43..46 hold horizontal edges in
  // block rows 4 and 5, which mark block rows 0..5 of the nine full block
  // columns. A block row r is counted on the ninth row of block row r + 5:
  // rows 62, 71 and 80 count block rows 1, 2, 3; block row 0 is never
  // counted and block rows 4 and 5 would need rows 89 and 98, beyond row h - 5.
  const uint32_t w = 90, h = 90;
  std::vector<uint8_t> p(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p[size_t{y} * w + x] = y < 45 ? 30 : 200;
  const EdgeMap m = RunEdgeMap(p, w, h, 1);
  ASSERT_EQ(10u, m.blocks.size());
  EXPECT_EQ((std::vector<uint32_t>{0, 9, 9, 9, 0, 0, 0, 0, 0, 0}), m.blocks);
  for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(y >= 43 && y <= 46 ? w - 2 : 0u, m.rows[y]) << y;
}

TEST(EdgeMap, HorizontalEdgeInTheLastPartialBlockMarksTheNextRowsFirstBlock) {
  // Width 86: the ninth columns are 8, 17, .., 80; columns 81..84 form a
  // partial block that is never closed in its own row. A horizontal edge only
  // in columns 82..85 (rows 43..46) leaves the flag set, and the next row
  // applies it at column 8, to block column 0.
  const uint32_t w = 86, h = 90;
  std::vector<uint8_t> p(size_t{w} * h, 30);
  for (uint32_t y = 45; y < h; ++y)
    for (uint32_t x = 82; x < w; ++x) p[size_t{y} * w + x] = 200;
  const EdgeMap m = RunEdgeMap(p, w, h, 1);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 1, 1, 0, 0, 0, 0, 0, 0}), m.blocks);
}

TEST(EdgeMap, TenSegmentsOfFiftyEightColumnsForWidth638) {
  // q = 58: segment k spans columns 26 + 58k .. 25 + 58(k + 1) and closes on
  // its last column, whose luminance it does not take. A bright column 83
  // (the last of segment 0) smooths to 200 on itself and 125 either side.
  const uint32_t w = 638, h = 10;
  std::vector<uint8_t> p(size_t{w} * h, 100);
  for (uint32_t y = 0; y < h; ++y) p[size_t{y} * w + 83] = 250;
  const EdgeMap m = RunEdgeMap(p, w, h, 1);
  for (uint32_t y = 0; y < h; ++y) {
    const bool analysed = y >= 1 && y < h - 4;
    for (uint32_t k = 0; k < 10; ++k) {
      const BccBrightSegment& s = m.segment(y, k);
      EXPECT_EQ(analysed ? 26 + 58 * k : 0u, s.Start) << y << " " << k;
      EXPECT_EQ(analysed ? 83 + 58 * k : 0u, s.End) << y << " " << k;
      const int expected = !analysed ? 0 : (k <= 1 ? 125 : 100);
      EXPECT_EQ(expected, s.MaxLuma) << y << " " << k;
    }
  }
}

TEST(EdgeMap, NarrowImagesCloseNoSegment) {
  // Below 50 columns the segment length wraps and no segment is closed.
  const uint32_t w = 49, h = 20;
  const EdgeMap m = RunEdgeMap(ColumnStep(w, h, 30, 20, 220), w, h, 1);
  for (const BccBrightSegment& s : m.segments) {
    EXPECT_EQ(0u, s.Start);
    EXPECT_EQ(0u, s.End);
  }
}

TEST(EdgeMap, TooSmallImagesAreNotRead) {
  // Fewer than 6 rows or 3 columns: nothing to analyse; the pass must not read.
  struct Case {
    uint32_t w, h;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 64}, Case{64, 5}, Case{3, 6}, Case{64, 4}}) {
    const std::vector<uint8_t> p(size_t{c.w} * c.h * 3, 7);
    const EdgeMap m = RunEdgeMap(p, c.w, c.h, 3);
    EXPECT_EQ(0, m.contents);
    EXPECT_EQ(c.w, gBccEdgeExtent.Left);
    EXPECT_EQ(c.h, gBccEdgeExtent.Top);
  }
}

}  // namespace

namespace {

// Rows are measured in groups on several threads and the block rows counted
// after: every output must be the same for any thread count, with horizontal
// edges that reach the last, partial block of rows (carried to the next row).
TEST(EdgeMap, SameOutputsForAnyThreadCount) {
  const uint32_t w = 620, h = 700;  // past 512, where the block index leaves x / 9
  for (uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
    const uint32_t c = channels == 3 ? 3 : 1;
    std::vector<uint8_t> img(size_t{w} * h * c);
    uint32_t seed = 99;
    for (size_t i = 0; i < img.size(); ++i) {
      const uint32_t x = static_cast<uint32_t>(i / c % w), y = static_cast<uint32_t>(i / c / w);
      seed = seed * 1103515245u + 12345u;
      const bool line = y % 37 < 2 || (x > w - 6 && y % 11 == 0);
      img[i] = static_cast<uint8_t>((line ? 30 : 210) + (seed >> 29) + (x % 97 == 0 ? 20 : 0));
    }
    BccSetThreadCount(1);
    const EdgeMap one = RunEdgeMap(img, w, h, channels);
    const BccEdgeExtent extent = gBccEdgeExtent;
    for (uint32_t threads : {2u, 3u, 8u}) {
      BccSetThreadCount(threads);
      const EdgeMap m = RunEdgeMap(img, w, h, channels);
      SCOPED_TRACE(testing::Message() << int{channels} << " channels, " << threads << " threads");
      EXPECT_EQ(m.bits, one.bits);
      EXPECT_EQ(m.blocks, one.blocks);
      EXPECT_EQ(m.rows, one.rows);
      EXPECT_EQ(m.columns, one.columns);
      EXPECT_EQ(m.contents, one.contents);
      EXPECT_TRUE(m.segments == one.segments);
      EXPECT_TRUE(gBccEdgeExtent == extent);
    }
    EXPECT_GT(std::count(one.blocks.begin(), one.blocks.end(), 0u), 0);
    EXPECT_LT(std::count(one.blocks.begin(), one.blocks.end(), 0u), static_cast<long>(one.blocks.size()));
  }
  BccSetThreadCount(0);
}

}  // namespace
