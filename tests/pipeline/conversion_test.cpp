// Colour conversion and reduction: worked examples, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/bcc_parallel.h"
#include "pipeline/pipeline.h"

namespace {

using Rgb = std::array<int, 3>;

// The casts keep only the low 8 bits, so callers must pass values from 0 to 255. The result is
// widened to int so that tests can compare it with v - 1 without wrapping at 0, and so that a
// failure prints numbers, not characters.
Rgb ToYcc(int r, int g, int b) {
  uint8_t y, cb, cr;
  BccRgbToYcc(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), &y, &cb, &cr);
  return {y, cb, cr};
}

Rgb ToRgb(int y, int cb, int cr) {
  uint8_t r, g, b;
  BccYccToRgb(static_cast<uint8_t>(y), static_cast<uint8_t>(cb), static_cast<uint8_t>(cr), &r, &g, &b);
  return {r, g, b};
}

TEST(Conversion, ForwardExamples) {
  EXPECT_EQ(ToYcc(255, 255, 255), (Rgb{255, 128, 128}));
  EXPECT_EQ(ToYcc(0, 0, 0), (Rgb{0, 128, 128}));
  EXPECT_EQ(ToYcc(255, 0, 0), (Rgb{76, 86, 255}));
  // The sum for Y is just below 1 in double precision: truncation gives 0.
  EXPECT_EQ(ToYcc(1, 1, 1)[0], 0);
}

// A quarter of the 256 greys is 64, and the two bounds leave 32 on either side of it. A conversion
// that rounded to nearest would give no grey below its value and fail the lower bound.
TEST(Conversion, ForwardTruncatesGreyBelowItsValueForAboutAQuarter) {
  int below = 0;
  for (int v = 0; v < 256; ++v) {
    const int y = ToYcc(v, v, v)[0];
    // At v = 0 the second choice is -1, which no 8-bit result can equal, so black must stay
    // exactly 0.
    ASSERT_TRUE(y == v || y == v - 1) << v;
    below += y == v - 1;
  }
  EXPECT_GT(below, 32);
  EXPECT_LT(below, 96);
}

// The first input is what pure red converts to in ForwardExamples, and it comes back as 254, 0, 1:
// the inverse does not restore the original exactly.
TEST(Conversion, InverseExamples) {
  EXPECT_EQ(ToRgb(76, 86, 255), (Rgb{254, 0, 1}));
  EXPECT_EQ(ToRgb(149, 44, 22), (Rgb{0, 253, 0}));
  EXPECT_EQ(ToRgb(124, 87, 182), (Rgb{199, 99, 51}));
}

// The error goes both ways: 200 and 100 come back one lower, 50 comes back one higher.
TEST(Conversion, RoundTripLosesTheTruncation) {
  const Rgb ycc = ToYcc(200, 100, 50);
  EXPECT_EQ(ToRgb(ycc[0], ycc[1], ycc[2]), (Rgb{199, 99, 51}));
}

// Steps of 5 hit both 0 and 255, giving 52 values per channel and 140608 colours. Only the lower
// end needs a check, because a chroma value that reached 256 would wrap to 0 in 8 bits and fail
// here.
TEST(Conversion, ChromaStaysInItsRangeForEveryInput) {
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5) {
        const Rgb c = ToYcc(r, g, b);
        ASSERT_GE(c[1], 1);
        ASSERT_GE(c[2], 1);
      }
}

TEST(Reduction, PartialBlocksAverageOnlyTheirPixels) {
  // 5 x 5 grey image, value = 10 * x + y.
  std::vector<uint8_t> img(25);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) img[y * 5 + x] = static_cast<uint8_t>(10 * x + y);
  // The filler 0xAA is 170, which is none of the expected means (16, 41, 19 and 44), so an output
  // that was not written shows up.
  std::vector<uint8_t> out(4, 0xAA);
  BccReduceImage(img.data(), out.data(), 5, 5, 1, 4);
  // The full block sums to 264, and 264 / 16 = 16.5 must come out as 16.
  int sum = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) sum += img[y * 5 + x];
  EXPECT_EQ(out[0], sum / 16);
  EXPECT_EQ(out[1], (40 + 41 + 42 + 43) / 4);  // the last column, four rows
  EXPECT_EQ(out[2], (4 + 14 + 24 + 34) / 4);   // the last row, four columns
  EXPECT_EQ(out[3], 44);                       // a single pixel
}

TEST(Reduction, MeanIsRoundedDown) {
  // 16 values summing to 4079 give 254, not 255.
  std::vector<uint8_t> img(16, 255);
  img[0] = 240;
  std::vector<uint8_t> out(1);
  BccReduceImage(img.data(), out.data(), 4, 4, 1, 4);
  EXPECT_EQ(out[0], 254);
}

TEST(Reduction, FactorOneCopiesAndColourChannelsAreIndependent) {
  std::vector<uint8_t> img(7 * 3 * 3);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 37);
  std::vector<uint8_t> out(img.size());
  BccReduceImage(img.data(), out.data(), 7, 3, 3, 1);
  EXPECT_EQ(out, img);

  // Both pixels fall into one block that is only one row high, so the divisor is 2 and not 4. The
  // third channel gives (30 + 51) / 2 = 40.5, stored as 40.
  std::vector<uint8_t> two(2 * 1 * 3);
  const uint8_t px[] = {10, 20, 30, 30, 40, 51};
  BccReduceImage(px, two.data(), 2, 1, 3, 2);
  EXPECT_EQ(two[0], 20);
  EXPECT_EQ(two[1], 30);
  EXPECT_EQ(two[2], 40);
}

// Block means worked out the plain way, block by block.
std::vector<uint8_t> ReduceByBlocks(const std::vector<uint8_t>& img, uint32_t w, uint32_t h, uint32_t px, uint32_t k) {
  // The block counts round up so that a partial block at the edge gets its own output pixel: 37
  // columns at k = 4 give 10. With px = 4 only three channels are averaged, and the fourth byte
  // keeps the 0 from the fill.
  const uint32_t rw = (w + k - 1) / k, rh = (h + k - 1) / k, ch = px > 1 ? 3 : 1;
  std::vector<uint8_t> out(size_t{rw} * rh * px, 0);
  for (uint32_t by = 0; by < rh; ++by)
    for (uint32_t bx = 0; bx < rw; ++bx)
      for (uint32_t c = 0; c < ch; ++c) {
        uint32_t sum = 0, n = 0;
        // The bounds clip each block to the image, and n counts the pixels really added. It is at
        // least 1, because the last block still starts inside the image, so the division below
        // cannot be by zero.
        for (uint32_t y = by * k; y < h && y < by * k + k; ++y)
          for (uint32_t x = bx * k; x < w && x < bx * k + k; ++x, ++n) sum += img[(size_t{y} * w + x) * px + c];
        out[(size_t{by} * rw + bx) * px + c] = static_cast<uint8_t>(sum / n);
      }
  return out;
}

// Sizes that leave partial blocks, factors up to the largest, every pixel
// size, and several thread counts (bytes past the third of a 4-byte pixel are
// not written).
TEST(Reduction, EqualsTheBlockMeansForAnyFactorPixelSizeAndThreadCount) {
  struct Case {
    uint32_t w, h, px, k;
  };
  const Case cases[] = {{1, 1, 3, 1},     {37, 23, 1, 4},     {37, 23, 3, 4},     {2000, 9, 3, 7},
                        {523, 300, 4, 3}, {600, 530, 3, 255}, {1200, 70, 1, 255}, {300, 301, 3, 2}};
  for (const Case& c : cases) {
    std::vector<uint8_t> img(size_t{c.w} * c.h * c.px);
    uint32_t v = 12345;
    // The generator starts from a fixed seed, so every run sees the same image. The top byte is
    // used because the low bits of such a generator repeat after short periods.
    for (uint8_t& b : img) b = static_cast<uint8_t>((v = v * 1103515245u + 12345u) >> 24);
    if (c.k == 255) std::fill(img.begin(), img.end(), uint8_t{255});  // the largest sums
    const std::vector<uint8_t> expected = ReduceByBlocks(img, c.w, c.h, c.px, c.k);
    for (uint32_t threads : {1u, 3u, 8u}) {
      BccSetThreadCount(threads);
      // The buffer starts at 0 like the reference, so the comparison of whole buffers also catches
      // a write to the fourth byte of a pixel.
      std::vector<uint8_t> out(expected.size(), 0);
      BccReduceImage(img.data(), out.data(), c.w, c.h, static_cast<uint8_t>(c.px), static_cast<uint8_t>(c.k));
      EXPECT_EQ(out, expected) << c.w << "x" << c.h << " px " << c.px << " k " << c.k << " threads " << threads;
    }
  }
  // Drops the fixed count so that it does not carry over into later tests in the same process.
  BccSetThreadCount(0);
}

}  // namespace

namespace {

// The whole-image passes must give exactly the per-pixel results for every
// input (they are vectorised; a lane that rounded differently would show here).
TEST(Conversion, WholeImagePassesEqualThePixelFunctionsForEveryInput) {
  // Each of the 2^24 byte triples appears once, at the index formed by its own three bytes, so a
  // failing v names the input directly. The same buffer serves as RGB and as YCC input, and each
  // of the three buffers takes 48 MiB.
  std::vector<uint8_t> src(size_t{3} << 24), fwd(src.size()), inv(src.size());
  for (uint32_t v = 0; v < (1u << 24); ++v) {
    src[3 * v] = static_cast<uint8_t>(v >> 16);
    src[3 * v + 1] = static_cast<uint8_t>(v >> 8);
    src[3 * v + 2] = static_cast<uint8_t>(v);
  }
  BccRgbToYccImage(src.data(), fwd.data(), size_t{1} << 24, 3);
  BccYccToRgbImage(src.data(), inv.data(), size_t{1} << 24, 3);
  for (uint32_t v = 0; v < (1u << 24); ++v) {
    const uint8_t* s = &src[3 * v];
    uint8_t e[3];
    BccRgbToYcc(s[0], s[1], s[2], &e[0], &e[1], &e[2]);
    ASSERT_TRUE(e[0] == fwd[3 * v] && e[1] == fwd[3 * v + 1] && e[2] == fwd[3 * v + 2]) << v;
    BccYccToRgb(s[0], s[1], s[2], &e[0], &e[1], &e[2]);
    ASSERT_TRUE(e[0] == inv[3 * v] && e[1] == inv[3 * v + 1] && e[2] == inv[3 * v + 2]) << v;
  }
}

// The output buffers start at 0, so the 7 and the 9 can only have been copied from the input by
// the call.
TEST(Conversion, WholeImagePassesCopyOneChannelAndKeepExtraBytes) {
  const uint8_t grey[4] = {1, 2, 3, 4};
  uint8_t out[4] = {};
  BccRgbToYccImage(grey, out, 4, 1);
  EXPECT_EQ(0, std::memcmp(grey, out, 4));
  const uint8_t rgba[8] = {255, 0, 0, 7, 0, 0, 0, 9};
  uint8_t ycca[8] = {};
  BccRgbToYccImage(rgba, ycca, 2, 4);
  EXPECT_EQ(ycca[0], 76);
  EXPECT_EQ(ycca[3], 7);
  EXPECT_EQ(ycca[7], 9);
}

}  // namespace
