// The pixel helpers shared by both analyses, and the block arithmetic.
#include <gtest/gtest.h>

#include <vector>

#include "analysis_two_page/landmarks.h"
#include "common/bcc_pixel.h"

namespace {

TEST(Pixel, LumaIsRoundedBt601) {
  struct Case {
    uint8_t r, g, b, luma;
  };
  const Case cases[] = {{0, 0, 0, 0},    {255, 255, 255, 255}, {255, 0, 0, 76},     {0, 255, 0, 150},
                        {0, 0, 255, 29}, {30, 30, 30, 30},     {200, 100, 50, 124}, {128, 128, 128, 128}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.luma, BccLuma(c.r, c.g, c.b)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(Pixel, SmoothRowKeepsBordersAndTruncates) {
  // Grey: ends copied from the middle row; inside (up + left + 2 mid + right + down) / 6.
  const std::vector<uint8_t> above{10, 20, 30, 40}, middle{50, 60, 71, 80}, below{90, 100, 110, 120};
  std::vector<uint8_t> out(4, 0);
  BccSmoothRow(above.data(), middle.data(), below.data(), out.data(), 4, 1);
  EXPECT_EQ((std::vector<uint8_t>{50, 361 / 6, 422 / 6, 80}), out);

  // Colour: neighbours are taken in the same channel, three bytes apart.
  const std::vector<uint8_t> a3{0, 0, 0, 6, 12, 18, 0, 0, 0};
  const std::vector<uint8_t> m3{1, 2, 3, 0, 0, 0, 4, 5, 6};
  const std::vector<uint8_t> b3{0, 0, 0, 0, 0, 255, 0, 0, 0};
  std::vector<uint8_t> o3(9, 0xEE);
  BccSmoothRow(a3.data(), m3.data(), b3.data(), o3.data(), 3, 3);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, (6 + 1 + 4) / 6, (12 + 2 + 5) / 6, (18 + 3 + 6 + 255) / 6, 4, 5, 6}), o3);

  // Width 1: the only pixel is both the first and the last.
  uint8_t one = 0;
  const uint8_t up = 0, mid = 77, down = 255;
  BccSmoothRow(&up, &mid, &down, &one, 1, 1);
  EXPECT_EQ(77, one);
}

TEST(Pixel, GradientsSpanZeroTo765InBothSigns) {
  const std::vector<uint8_t> dark(9, 0), bright(9, 255);
  // Grey: left column dark, right column bright in all three rows.
  const std::vector<uint8_t> step{0, 9, 255};
  EXPECT_EQ(765, BccGradientX(1, step.data(), step.data(), step.data(), 0));
  EXPECT_EQ(0, BccGradientY(1, step.data(), step.data(), step.data(), 0));
  const std::vector<uint8_t> back{255, 9, 0};
  EXPECT_EQ(765, BccGradientX(1, back.data(), back.data(), back.data(), 0));
  // Vertical: the middle row is not used.
  EXPECT_EQ(765, BccGradientY(1, bright.data(), dark.data(), dark.data(), 0));
  EXPECT_EQ(765, BccGradientY(1, dark.data(), bright.data(), bright.data(), 0));
  EXPECT_EQ(0, BccGradientY(1, dark.data(), bright.data(), dark.data(), 0));

  // Colour: neighbours three bytes away (channel 1 of pixel 1 is byte 4).
  std::vector<uint8_t> row(9, 0);
  row[7] = 200;  // channel 1 of pixel 2
  EXPECT_EQ(600, BccGradientX(4, row.data(), row.data(), row.data(), 1));
  EXPECT_EQ(0, BccGradientX(3, row.data(), row.data(), row.data(), 1));
  EXPECT_EQ(200, BccGradientY(4, row.data(), dark.data(), dark.data(), 1));
  // Without the colour flag byte 7 is not a neighbour of byte 4.
  EXPECT_EQ(0, BccGradientX(4, row.data(), row.data(), row.data(), 0));
}

TEST(Pixel, BitsAreLeastSignificantFirst) {
  std::vector<uint8_t> map(3 * 4, 0);  // stride 3, 4 rows
  BccSetBit(map.data(), 9, 2, 3, 1);
  EXPECT_EQ(0x02, map[2 * 3 + 1]);
  EXPECT_EQ(1, BccGetBit(map.data(), 9, 2, 3));
  EXPECT_EQ(0, BccGetBit(map.data(), 8, 2, 3));
  EXPECT_EQ(0, BccGetBit(map.data(), 9, 1, 3));
  BccSetBit(map.data(), 15, 2, 3, 7);  // any non-zero value sets
  EXPECT_EQ(0x82, map[2 * 3 + 1]);
  BccSetBit(map.data(), 9, 2, 3, 0);
  EXPECT_EQ(0x80, map[2 * 3 + 1]);
  EXPECT_EQ(0, BccGetBit(map.data(), 9, 2, 3));
}

TEST(Pixel, BlockArithmeticUses114Over1024) {
  struct Case {
    uint32_t v, index, count;
  };
  // The index equals v / 9 below 512; 512 maps to 57. Block counts of 825 and
  // 504 rows are 92 and 57 (not 56).
  const Case cases[] = {{0, 0, 0},     {8, 0, 1},     {9, 1, 1},     {511, 56, 57},
                        {512, 57, 57}, {521, 58, 58}, {504, 56, 57}, {825, 91, 92}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.index, BccBlockIndex(c.v)) << c.v;
    EXPECT_EQ(c.count, BccBlockCount(c.v)) << c.v;
  }
  EXPECT_EQ(80u, BccEdgeBitmapStride(638));
  EXPECT_EQ(1u, BccEdgeBitmapStride(7));
}

TEST(Pixel, SideProfileEntryIsClampedIntoTheMbrRows) {
  std::vector<uint32_t> p0{10, 11, 12, 13}, p1{90, 91, 92, 93};
  const BccSideProfiles profiles{{p0.data(), p1.data()}, 4};
  const BccMbr mbr{10, 95, 20, 24};
  EXPECT_EQ(10u, BccSideProfileAt(profiles, mbr, 0, 0));
  EXPECT_EQ(10u, BccSideProfileAt(profiles, mbr, 0, 20));
  EXPECT_EQ(12u, BccSideProfileAt(profiles, mbr, 0, 22));
  EXPECT_EQ(13u, BccSideProfileAt(profiles, mbr, 0, 24));
  EXPECT_EQ(93u, BccSideProfileAt(profiles, mbr, 1, 1000));
  // A profile without entries reads as the side value.
  const BccSideProfiles empty{{nullptr, nullptr}, 0};
  EXPECT_EQ(10u, BccSideProfileAt(empty, mbr, 0, 22));
  EXPECT_EQ(94u, BccSideProfileAt(empty, mbr, 1, 22));
  EXPECT_EQ(4u, BccMbrRows(mbr));
  EXPECT_EQ(0u, BccMbrRows(BccMbr{0, 10, 30, 30}));
  EXPECT_EQ(0u, BccMbrRows(BccMbr{0, 10, 30, -5}));
}

}  // namespace
