// The reduction to about 150 dpi: step, size and the integer interpolation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orientation/orientation_steps.h"
#include "synth/synth.h"

namespace {

TEST(OrientationStep, FollowsTheSinglePrecisionRatio) {
  struct Case {
    int32_t dpi;
    int32_t step;
  };
  const Case cases[] = {
      {300, 8192}, {200, 5461}, {600, 16384}, {400, 10922}, {450, 12287},  // 150 / 450 as a float is a little above 1/3
      {150, 4096}, {100, 2730}, {75, 2048},   {1, 27},
  };
  for (const Case& c : cases) EXPECT_EQ(BccResampleStep(c.dpi), c.step) << c.dpi << " dpi";
}

TEST(OrientationStep, NoStepWithoutAPositiveResolution) {
  EXPECT_EQ(BccResampleStep(0), 0);
  EXPECT_EQ(BccResampleStep(-300), 0);
  EXPECT_EQ(BccResampleStep(300, 0), 0);
  // Near the top of the range the step is large but defined.
  EXPECT_GT(BccResampleStep(INT32_MAX), 0);
  EXPECT_EQ(BccResampleStep(INT32_MAX, INT32_MAX), 4096);
}

TEST(OrientationSize, ReducesAboveTheTargetAndKeepsBelowIt) {
  struct Case {
    uint32_t width, height;
    int32_t dpi;
    uint32_t w2, h2;
  };
  const Case cases[] = {
      {1000, 600, 300, 500, 300},
      {1000, 600, 450, 333, 200},  // (4096 / 12287) * 1000 = 333.36
      {1000, 600, 150, 1000, 600},
      {1000, 600, 100, 1000, 600},  // step 2730: no enlargement
      {1000, 600, 1, 1000, 600},
      {1, 1, 300, 0, 0},  // too small to reduce
      {3, 1, 300, 1, 0},
      {5100, 3300, 300, 2550, 1650},
      {UINT32_MAX, 7, 300, UINT32_MAX / 2, 3},
  };
  for (const Case& c : cases) {
    uint32_t w2 = 99;
    uint32_t h2 = 99;
    EXPECT_TRUE(BccResampledSize(c.width, c.height, c.dpi, &w2, &h2));
    EXPECT_EQ(w2, c.w2) << c.width << " px at " << c.dpi << " dpi";
    EXPECT_EQ(h2, c.h2) << c.height << " px at " << c.dpi << " dpi";
  }
  uint32_t w2 = 99;
  uint32_t h2 = 99;
  EXPECT_FALSE(BccResampledSize(1000, 600, 0, &w2, &h2));
  EXPECT_EQ(w2, 0u);
  EXPECT_EQ(h2, 0u);
  EXPECT_TRUE(BccResampledSize(1000, 600, INT32_MAX, &w2, &h2));
  EXPECT_EQ(w2, 0u);
  EXPECT_EQ(h2, 0u);
}

std::vector<uint8_t> Resample(const std::vector<uint8_t>& src, uint32_t width, uint32_t height, uint8_t channels,
                              int32_t dpi) {
  uint32_t w2 = 0;
  uint32_t h2 = 0;
  BccResampledSize(width, height, dpi, &w2, &h2);
  // Exactly sized, so that the sanitizer build sees any read or write past the end.
  std::vector<uint8_t> dst(static_cast<size_t>(w2) * h2 * channels, 0xEE);
  EXPECT_EQ(BccResample(src.data(), dst.data(), width, height, channels, dpi), !dst.empty());
  return dst;
}

TEST(OrientationResample, HalvingAt300DpiPicksEverySecondPixel) {
  std::vector<uint8_t> src(6 * 4);
  for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(10 * k);
  // Source rows 0 and 2, columns 0, 2 and 4; no fraction, no interpolation.
  EXPECT_EQ(Resample(src, 6, 4, 1, 300), (std::vector<uint8_t>{0, 20, 40, 120, 140, 160}));
}

TEST(OrientationResample, InterpolatesDownFirstThenAcrossRoundingHalfUp) {
  // At 75 dpi the step is 2048: pixel (1, 1) lies halfway between all four.
  // Down the columns: (1 + 1) / 2 = 1 and (0 + 2) / 2 = 1; across: 1.
  // (Across first would give 0.5 -> 1 and 1.5 -> 2, then 1.5 -> 2.)
  const std::vector<uint8_t> src{1, 0, 1, 2};
  const std::vector<uint8_t> dst = Resample(src, 2, 2, 1, 75);
  ASSERT_EQ(dst.size(), 4u);
  EXPECT_EQ(dst[0], 1);  // (0, 0): the source pixel
  EXPECT_EQ(dst[1], 1);  // (0, 1): (1 + 0) / 2 = 0.5 rounds up
  EXPECT_EQ(dst[2], 1);  // (1, 0): (1 + 1) / 2
  EXPECT_EQ(dst[3], 1);

  // 200 dpi: step 5461, so column 1 takes x0 = 1 with 1365 / 4096 of x1 = 2.
  // (0 * 2731 + 3 * 1365 + 2048) >> 12 = 1. The second row has no weight (fy = 0).
  const std::vector<uint8_t> row{9, 0, 3, 9, 9, 255, 0, 9};
  const std::vector<uint8_t> out = Resample(row, 4, 2, 1, 200);
  ASSERT_EQ(out.size(), 3u);  // w2 = 3, h2 = 1
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 7);  // x0 = 2, fx = 2730: (3 * 1366 + 9 * 2730 + 2048) >> 12
}

TEST(OrientationResample, ChannelsStayApart) {
  // Two pixels of three channels at 75 dpi: the middle sample of each channel.
  const std::vector<uint8_t> src{0, 100, 255, 10, 200, 0, 0, 100, 255, 10, 200, 0};
  const std::vector<uint8_t> dst = Resample(src, 2, 2, 3, 75);
  ASSERT_EQ(dst.size(), 12u);
  EXPECT_EQ((std::vector<uint8_t>(dst.begin() + 3, dst.begin() + 6)), (std::vector<uint8_t>{5, 150, 128}));
}

TEST(OrientationResample, LastRowAndColumnReadNoFurther) {
  // At 150 dpi and below the reduced copy has the source's size; sampling the
  // last row and column must reuse them instead of reading past the image.
  for (uint32_t side : {1u, 2u, 7u}) {
    std::vector<uint8_t> src(static_cast<size_t>(side) * side * 3);
    for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(k * 37);
    EXPECT_EQ(Resample(src, side, side, 3, 150), src) << side;
    const std::vector<uint8_t> low = Resample(src, side, side, 3, 100);
    EXPECT_EQ(low.size(), src.size());
    // (0, 0) is always the first source pixel.
    EXPECT_EQ((std::vector<uint8_t>(low.begin(), low.begin() + 3)),
              (std::vector<uint8_t>(src.begin(), src.begin() + 3)));
  }
}

/// The interpolation pixel by pixel, the slow way: four neighbours, down then across.
std::vector<uint8_t> ByTheRule(const std::vector<uint8_t>& src, uint32_t width, uint32_t height, uint8_t ch,
                               int32_t dpi) {
  uint32_t w2 = 0;
  uint32_t h2 = 0;
  BccResampledSize(width, height, dpi, &w2, &h2);
  const uint64_t s = static_cast<uint64_t>(BccResampleStep(dpi));
  std::vector<uint8_t> dst(static_cast<size_t>(w2) * h2 * ch);
  for (uint32_t j = 0; j < h2; ++j) {
    const uint64_t y0 = (s * j) >> 12, fy = (s * j) % 4096, y1 = y0 + 1 < height ? y0 + 1 : y0;
    for (uint32_t i = 0; i < w2; ++i) {
      const uint64_t x0 = (s * i) >> 12, fx = (s * i) % 4096, x1 = x0 + 1 < width ? x0 + 1 : x0;
      for (uint32_t c = 0; c < ch; ++c) {
        auto p = [&](uint64_t y, uint64_t x) { return uint64_t{src[(y * width + x) * ch + c]}; };
        const uint64_t a = (p(y0, x0) * (4096 - fy) + p(y1, x0) * fy + 2048) >> 12;
        const uint64_t b = (p(y0, x1) * (4096 - fy) + p(y1, x1) * fy + 2048) >> 12;
        dst[(static_cast<size_t>(j) * w2 + i) * ch + c] = static_cast<uint8_t>((a * (4096 - fx) + b * fx + 2048) >> 12);
      }
    }
  }
  return dst;
}

TEST(OrientationResample, MatchesTheRulePixelByPixel) {
  uint32_t seed = 99;
  for (int32_t dpi : {1, 75, 100, 149, 150, 151, 200, 300, 333, 450, 600, 1200}) {
    for (uint8_t ch : {uint8_t{1}, uint8_t{3}, uint8_t{4}}) {
      for (uint32_t width : {1u, 2u, 3u, 17u, 64u}) {
        const uint32_t height = 1 + (width * 7 + ch) % 23;
        const synth::Image noise = synth::MakeNoise(width, height, ++seed, dpi, ch);
        ASSERT_EQ(Resample(noise.pixels, width, height, ch, dpi), ByTheRule(noise.pixels, width, height, ch, dpi))
            << width << " x " << height << " x " << int{ch} << " at " << dpi << " dpi";
      }
    }
  }
}

TEST(OrientationResample, WritesNothingWithoutAStep) {
  std::vector<uint8_t> src(16, 7);
  std::vector<uint8_t> dst(16, 0xEE);
  EXPECT_FALSE(BccResample(src.data(), dst.data(), 4, 4, 1, 0));
  EXPECT_FALSE(BccResample(src.data(), dst.data(), 4, 4, 1, -1));
  EXPECT_FALSE(BccResample(nullptr, dst.data(), 4, 4, 1, 150));
  EXPECT_FALSE(BccResample(src.data(), dst.data(), 1, 1, 1, 300));  // reduces to nothing
  EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xEE));
}

}  // namespace
