// Grey conversion and the three 3 x 3 filters of the orientation edge map.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orientation/orientation_steps.h"
#include "synth/synth.h"

namespace {

// Converts one pixel through the real function. If the conversion is refused, the check inside
// fails and the result stays 0.
uint8_t Grey(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t px[3] = {r, g, b};
  uint8_t out = 0;
  EXPECT_TRUE(BccOrientationGrey(px, &out, 1, 3));
  return out;
}

TEST(OrientationGrey, WeighsInDoublePrecisionAndRoundsHalfUp) {
  struct Case {
    uint8_t r, g, b, grey;
  };
  // The pure colours show the weights: 255 * 0.299 = 76.245 gives 76, 255 * 0.587 = 149.685 gives
  // 150 and 255 * 0.114 = 29.07 gives 29.
  const Case cases[] = {
      {0, 0, 0, 0},
      {255, 255, 255, 255},
      {255, 0, 0, 76},
      {0, 255, 0, 150},
      {0, 0, 255, 29},
      // Exact value k + 0.5: the double sum in this order lands on one side or the other.
      {0, 70, 65, 49},   // 48.5 exactly -> 49
      {8, 140, 52, 90},  // 90.49999999999999 -> 90
      {17, 91, 0, 58},   // 58.49999999999999 -> 58
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Grey(c.r, c.g, c.b), c.grey) << int{c.r} << "," << int{c.g} << "," << int{c.b};
  }
}

TEST(OrientationGrey, OneAndFourChannels) {
  // Three equal bytes give their own value, so a grey image is taken as it is.
  for (int v = 0; v < 256; ++v) {
    const uint8_t b = static_cast<uint8_t>(v);
    // The three weights add up to 1, and rounding absorbs the tiny error of the double sum.
    ASSERT_EQ(Grey(b, b, b), b);
  }
  // The fourth bytes are non-zero so that misuse of them shows. Stepping by three bytes would read
  // the second pixel as 99, 0, 0, which gives 30 instead of 29.
  const uint8_t rgba[8] = {255, 0, 0, 99, 0, 0, 255, 7};
  uint8_t out[2] = {};
  EXPECT_TRUE(BccOrientationGrey(rgba, out, 2, 4));
  EXPECT_EQ(out[0], 76);
  EXPECT_EQ(out[1], 29);
  // A refused channel count must leave the output alone, so it starts with a value that can be
  // recognised.
  uint8_t untouched = 5;
  EXPECT_FALSE(BccOrientationGrey(rgba, &untouched, 1, 2));
  EXPECT_FALSE(BccOrientationGrey(rgba, &untouched, 1, 0));
  EXPECT_EQ(untouched, 5);
}

using Image = std::vector<uint8_t>;
using Filter = void (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t);

Image ApplyFilter(Filter filter, const Image& src, uint32_t w, uint32_t h) {
  // The fill value 0xEE reveals output pixels that a filter fails to write, including those on the
  // border.
  Image dst(src.size(), 0xEE);
  filter(src.data(), dst.data(), w, h);
  return dst;
}

TEST(OrientationMeanFilter, TruncatesInsideAndCopiesTheBorder) {
  // Only the two middle pixels of this 4 x 3 image have all eight neighbours. Both windows hold 9,
  // 200 and seven ones, 216 in total.
  const Image src{1, 1, 1, 1, 1, 9, 200, 1, 1, 1, 1, 1};
  EXPECT_EQ(ApplyFilter(BccMeanFilter3x3, src, 4, 3), (Image{1, 1, 1, 1, 1, 24, 24, 1,  // 216 / 9 both
                                                             1, 1, 1, 1}));
  // 17 / 9 is about 1.89, so rounding would give 2 where truncation gives 1.
  const Image sum17{1, 1, 1, 1, 9, 1, 1, 1, 1};
  EXPECT_EQ(ApplyFilter(BccMeanFilter3x3, sum17, 3, 3)[4], 1);
  // Narrower than 3: everything is border.
  const Image thin{5, 6, 7, 8, 9, 10};
  EXPECT_EQ(ApplyFilter(BccMeanFilter3x3, thin, 2, 3), thin);
  EXPECT_EQ(ApplyFilter(BccMeanFilter3x3, thin, 6, 1), thin);
}

TEST(OrientationEdgeFilter, ThresholdAtSixteen) {
  struct Case {
    Image n;  // 3 x 3 neighbourhood
    uint8_t centre;
  };
  // The value tested is corners - 3 * sides + 8 * centre, and 16 is the lowest that counts as an
  // edge. The step cases give 2 * 255 - 3 * 255 = -255, the bright line -6 * 255 + 8 * 255 = 510,
  // and the four corners 1020.
  const Case cases[] = {
      {{0, 0, 0, 0, 2, 0, 0, 0, 0}, 200},         // 8 * 2 = 16
      {{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0},           // 8
      {{1, 0, 0, 0, 2, 0, 0, 0, 0}, 200},         // 17
      {{0, 1, 0, 0, 2, 0, 0, 0, 0}, 0},           // 13
      {{50, 50, 50, 50, 50, 50, 50, 50, 50}, 0},  // flat: 0
      {{0, 0, 0, 0, 0, 0, 255, 255, 255}, 0},     // below a dark-to-bright step: negative
      {{255, 255, 255, 0, 0, 0, 0, 0, 0}, 0},
      {{0, 0, 0, 255, 255, 255, 0, 0, 0}, 200},    // a bright line through the centre
      {{255, 0, 255, 0, 0, 0, 255, 0, 255}, 200},  // corners only
  };
  for (const Case& c : cases) {
    const Image out = ApplyFilter(BccEdgeFilter3x3, c.n, 3, 3);
    EXPECT_EQ(out[4], c.centre);
    // These positions must be 0 even where the input is bright, unlike the mean filter, which
    // copies its border.
    for (int k : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(out[k], 0) << "border " << k;
  }
}

TEST(OrientationIsolatedPointFilter, ClearsLoneAndCornerOnlyPoints) {
  constexpr uint8_t E = kBccOrientationEdge;
  struct Case {
    const char* what;
    Image n;
    uint8_t centre;
  };
  // The filter doesn't count neighbours: it clears the centre when corners - 3 * sides is 0. Three
  // corners and one side balance, 3E - 3E, and are cleared although the point has four neighbours.
  // A fourth corner leaves E, so the point stays.
  const Case cases[] = {
      {"alone", {0, 0, 0, 0, E, 0, 0, 0, 0}, 0},
      {"one side neighbour", {0, E, 0, 0, E, 0, 0, 0, 0}, E},
      {"one corner neighbour", {E, 0, 0, 0, E, 0, 0, 0, 0}, E},
      {"three corners and a side", {E, E, E, 0, E, 0, E, 0, 0}, 0},
      {"four corners and a side", {E, E, E, 0, E, 0, E, 0, E}, E},
      {"cleared pixel stays cleared", {0, E, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    const Image out = ApplyFilter(BccIsolatedPointFilter3x3, c.n, 3, 3);
    EXPECT_EQ(out[4], c.centre) << c.what;
    for (int k : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(out[k], 0) << c.what << ", border " << k;
  }
}

/// The three filters pixel by pixel, as written, for comparison with the row loops.
Image FilterByTheRule(int which, const Image& src, uint32_t w, uint32_t h) {
  Image dst(src.size());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t at = static_cast<size_t>(y) * w + x;
      // Adding 1 to x and y rather than subtracting from w and h also covers a width or height of
      // 1, where every pixel is border.
      if (x == 0 || y == 0 || x + 1 == w || y + 1 == h) {
        dst[at] = which == 0 ? src[at] : uint8_t{0};
        continue;
      }
      // A negative offset wraps when cast to size_t, and adding it to the position wraps back to
      // the right index. This holds only for inner pixels, which is why the border is handled
      // first. The value is signed because the edge sum can fall to -12 * 255 = -3060.
      auto p = [&](int dx, int dy) { return int32_t{src[at + static_cast<size_t>(dy * static_cast<int>(w) + dx)]}; };
      const int32_t corners = p(-1, -1) + p(1, -1) + p(-1, 1) + p(1, 1);
      const int32_t sides = p(0, -1) + p(0, 1) + p(-1, 0) + p(1, 0);
      const int32_t centre = p(0, 0);
      if (which == 0) dst[at] = static_cast<uint8_t>((corners + sides + centre) / 9);
      if (which == 1) dst[at] = corners - 3 * sides + 8 * centre >= 16 ? uint8_t{200} : uint8_t{0};
      if (which == 2) dst[at] = corners - 3 * sides == 0 ? uint8_t{0} : src[at];
    }
  }
  return dst;
}

TEST(OrientationFilters, MatchTheRulePixelByPixel) {
  // The order must agree with the numbers FilterByTheRule uses: 0 mean, 1 edge, 2 isolated point.
  const Filter filters[3] = {BccMeanFilter3x3, BccEdgeFilter3x3, BccIsolatedPointFilter3x3};
  uint32_t seed = 3;
  // Widths 1 and 2 have no inner pixels, while 17, 18 and 19 leave 15, 16 and 17 of them, just
  // around a block of 16. That is where a row loop working in blocks would go wrong at its end.
  for (uint32_t w : {1u, 2u, 3u, 4u, 17u, 18u, 19u, 33u, 70u}) {
    for (uint32_t h : {1u, 3u, 6u}) {
      const synth::Image noise = synth::MakeNoise(w, h, ++seed, 150, 1);
      // Sparse 0 / 200 maps as the isolated-point filter sees them.
      Image sparse(noise.pixels.size());
      // With only two values, corners and sides balance often enough to reach the clearing rule,
      // which full-range noise would seldom do.
      for (size_t k = 0; k < sparse.size(); ++k) sparse[k] = noise.pixels[k] < 60 ? 200 : 0;
      for (int which = 0; which < 3; ++which) {
        // The casts give both pointers the same type. One image is const and the other is not, so
        // the list's type could not be deduced otherwise.
        for (const Image* src : {static_cast<const Image*>(&noise.pixels), static_cast<const Image*>(&sparse)}) {
          ASSERT_EQ(ApplyFilter(filters[which], *src, w, h), FilterByTheRule(which, *src, w, h))
              << "filter " << which << " on " << w << " x " << h;
        }
      }
    }
  }
}

TEST(OrientationGrey, MatchesTheWeightsOnRandomPixels) {
  const synth::Image noise = synth::MakeNoise(257, 64, 11, 150, 3);
  const size_t n = noise.pixels.size() / 3;
  Image grey(n);
  ASSERT_TRUE(BccOrientationGrey(noise.pixels.data(), grey.data(), n, 3));
  for (size_t p = 0; p < n; ++p) {
    const uint8_t* b = &noise.pixels[p * 3];
    // The sum keeps the order red, green, blue, since floating-point addition in another order can
    // land on the other side of a half.
    const double v =
        static_cast<double>(b[0]) * 0.299 + static_cast<double>(b[1]) * 0.587 + static_cast<double>(b[2]) * 0.114;
    ASSERT_EQ(grey[p], static_cast<uint8_t>(v + 0.5)) << p;
  }
}

TEST(OrientationEdgeMap, OnlyZeroOr200AndNothingOnTheBorder) {
  const synth::Image noise = synth::MakeNoise(41, 29, 7, 150, 3);
  Image edge(41 * 29, 0xEE);
  ASSERT_TRUE(BccOrientationEdgeMap(noise.pixels.data(), edge.data(), 41, 29, 3));
  size_t set = 0;
  for (uint32_t y = 0; y < 29; ++y) {
    for (uint32_t x = 0; x < 41; ++x) {
      const uint8_t v = edge[y * 41 + x];
      ASSERT_TRUE(v == 0 || v == kBccOrientationEdge) << int{v};
      if (x == 0 || y == 0 || x == 40 || y == 28) {
        EXPECT_EQ(v, 0) << x << "," << y;
      }
      // Counts the edge pixels, so that a map of nothing but zeros cannot pass the test.
      set += v != 0;
    }
  }
  EXPECT_GT(set, 0u);  // noise does have fine structure

  // The grey image gives the same map as its three-channel copy.
  Image grey(41 * 29);
  Image rgb(41 * 29 * 3);
  // One channel of the noise serves as the grey image and is repeated three times for the colour
  // copy. The maps can be equal because equal bytes convert to their own value.
  for (size_t k = 0; k < grey.size(); ++k) {
    grey[k] = noise.pixels[k * 3];
    rgb[k * 3] = rgb[k * 3 + 1] = rgb[k * 3 + 2] = grey[k];
  }
  Image fromGrey(grey.size());
  Image fromRgb(grey.size());
  ASSERT_TRUE(BccOrientationEdgeMap(grey.data(), fromGrey.data(), 41, 29, 1));
  ASSERT_TRUE(BccOrientationEdgeMap(rgb.data(), fromRgb.data(), 41, 29, 3));
  EXPECT_EQ(fromGrey, fromRgb);

  // Two channels are refused before anything is written. The zero width further down is different:
  // it counts as success with nothing to do.
  Image untouched(4, 0xEE);
  EXPECT_FALSE(BccOrientationEdgeMap(rgb.data(), untouched.data(), 2, 2, 2));
  EXPECT_EQ(untouched, Image(4, 0xEE));
  EXPECT_TRUE(BccOrientationEdgeMap(rgb.data(), untouched.data(), 0, 5, 3));
  // Tiny maps are all border.
  for (uint32_t side : {1u, 2u}) {
    // A map without inner pixels must still be written: each 0xEE has to become 0. The colour
    // buffer is larger than needed, and only its first pixels are used.
    Image tiny(side * side, 0xEE);
    ASSERT_TRUE(BccOrientationEdgeMap(rgb.data(), tiny.data(), side, side, 3));
    EXPECT_EQ(tiny, Image(side * side, 0));
  }
}

}  // namespace
