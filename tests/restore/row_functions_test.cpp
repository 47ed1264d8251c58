// The row functions of the illumination and the edges against their rules
// written out one entry at a time: every width up to a few vector lengths,
// so that each lane position and each row end is met.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "restore/restore_internal.h"

namespace {

// Widths run from 1 to 41 inclusive. With 16 byte lanes, for example, 41 is two full vectors and a
// tail of 9, and the widths below 16 never fill one.
constexpr uint32_t kWidths = 41;

/// A draw below m from rng.
uint32_t Below(std::mt19937& rng, uint32_t m) { return static_cast<uint32_t>(rng() % m); }

TEST(RowFunctions, SmoothAcrossFollowsItsRuleAtEveryWidth) {
  std::mt19937 rng(7);
  const auto next = [&rng](uint32_t m) { return Below(rng, m); };
  for (uint32_t n = 1; n <= kWidths; ++n) {
    // No expected value is negative, so an entry left at -1 shows as not written.
    std::vector<float> row(n), got(n, -1.0f), want(n);
    std::vector<uint8_t> keep(n);
    for (uint32_t i = 0; i < n; ++i) {
      // The eighths are exact in a float but the thirds are not, so the sums round and a different
      // order of additions can show.
      row[i] = static_cast<float>(next(2048)) / 8.0f + static_cast<float>(next(3)) / 3.0f;
      keep[i] = next(4) == 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // At a row end the pixel stands in for its missing neighbour: a row of 4, 8 gives (4 + 8 +
      // 8) / 4 = 5 and (4 + 16 + 8) / 4 = 7. A single pixel keeps its value.
      const float l = row[i > 0 ? i - 1 : i], r = row[i + 1 < n ? i + 1 : i];
      want[i] = keep[i] ? row[i] : (l + 2 * row[i] + r) / 4;
    }
    restore::SmoothAcross(row.data(), keep.data(), n, got.data());
    // Compared bit for bit, with no tolerance: the row function must round exactly as the
    // expression above does.
    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), n * sizeof(float))) << "width " << n;
  }
}

TEST(RowFunctions, MarkRowsFollowTheirRulesAtEveryWidth) {
  std::mt19937 rng(11);
  const auto next = [&rng](uint32_t m) { return Below(rng, m); };
  for (uint32_t n = 1; n <= kWidths; ++n) {
    // The 9 in got is a value none of the three rules gives. The three calls share got, so each
    // must also overwrite the marks of the one before.
    std::vector<uint8_t> vm(n), bg(n), nm(n), lm(n), got(n, 9), want(n), open_want(n), stroke_want(n);
    std::vector<uint16_t> level(n);
    uint32_t ink = 0;
    // Both counts start at 5, not 0, so that InkRow has to add to the caller's count and not set
    // it.
    uint64_t open = 5, other = 5;
    for (uint32_t i = 0; i < n; ++i) {
      vm[i] = next(5) == 0;
      bg[i] = next(4) == 0;
      nm[i] = static_cast<uint8_t>(next(4) == 0 ? 255 * next(2) : next(256));
      // A near maximum at, around and far from 40 above the pixel.
      lm[i] = static_cast<uint8_t>(std::min(255u, nm[i] + (next(3) == 0 ? 40 : next(120))));
      // The limits include none (0) and every byte (256).
      const uint32_t pick = next(6);
      // 256 needs the 16-bit type. It makes every byte count as below the limit, while 0 lets none
      // through.
      level[i] = static_cast<uint16_t>(pick == 0 ? 0 : pick == 1 ? 256 : next(257));
      const bool clear = vm[i] == 0 && bg[i] == 0;
      want[i] = clear && nm[i] < level[i];
      open_want[i] = vm[i] == 0 && nm[i] < level[i] ? 2 : 0;
      // Both limits are inclusive: with level 140 and nm 100, an lm of 140 is a stroke and 139 is
      // not.
      stroke_want[i] = vm[i] == 0 && lm[i] >= level[i] && lm[i] - nm[i] >= 40;
      ink += want[i];
      // Counts each pixel clear of both masks, whether or not it is ink.
      other += clear;
    }
    EXPECT_EQ(ink, restore::InkRow(vm.data(), bg.data(), nm.data(), level.data(), n, got.data(), &open));
    EXPECT_EQ(other, open) << "width " << n;
    EXPECT_EQ(want, got) << "ink, width " << n;
    restore::OpenRow(vm.data(), nm.data(), level.data(), 2, n, got.data());
    EXPECT_EQ(open_want, got) << "open, width " << n;
    restore::StrokeRow(vm.data(), lm.data(), nm.data(), level.data(), n, got.data());
    EXPECT_EQ(stroke_want, got) << "stroke, width " << n;
  }
}

/// The gain of one column as the rule gives it.
void GainOf(double p, uint8_t l, double t, bool book, float* gain, uint8_t* normalised) {
  // Paper at or below 1 keeps gain 1, which also avoids dividing by zero. For a target of 201,
  // paper 100 gives 2.01, and paper 40 gives 5.025, held to 4.
  const double g = book && p > 1 ? std::clamp(t / p, 0.8, 4.0) : 1.0;
  *gain = static_cast<float>(g);
  *normalised = static_cast<uint8_t>(std::min(255.0, l * g + 0.5));
}

TEST(RowFunctions, GainRowsFollowTheirRuleAtEveryWidth) {
  std::mt19937 rng(13);
  const auto next = [&rng](uint32_t m) { return Below(rng, m); };
  // The band is 196.98 to 205.02.
  const double level = 201, lo = level - 0.02 * level, hi = level + 0.02 * level;
  for (uint32_t n = 1; n <= kWidths; ++n) {
    std::vector<float> paper(n);
    std::vector<uint8_t> luma(n), book(n);
    std::vector<double> target(n), own(n);
    for (uint32_t i = 0; i < n; ++i) {
      // Paper at or below 1, inside the band, and far outside it.
      const uint32_t kind = next(4);
      // Dividing by 99 lets the draw reach both ends of the band.
      paper[i] = kind == 0   ? static_cast<float>(next(5)) / 4.0f
                 : kind == 1 ? static_cast<float>(lo + (hi - lo) * next(100) / 99.0)
                             : static_cast<float>(next(2600)) / 10.0f;
      luma[i] = static_cast<uint8_t>(next(256));
      book[i] = next(3) != 0;
      target[i] = static_cast<double>(next(2550)) / 10.0;
      // Read back from the float, so the band is applied to the value GainRow gets.
      const double p = paper[i];
      // Inside the band the target equals the paper and the gain is 1. Paper 150 is drawn to
      // 196.98, a gain of about 1.31.
      own[i] = p < lo ? lo : p > hi ? hi : p;
    }
    std::vector<float> gain(n, -1.0f), want_gain(n);
    std::vector<uint8_t> norm(n, 7), want_norm(n);
    // The general row: the targets and the book's columns given.
    for (uint32_t i = 0; i < n; ++i) GainOf(paper[i], luma[i], target[i], book[i] != 0, &want_gain[i], &want_norm[i]);
    restore::GainRow<false>(paper.data(), luma.data(), target.data(), book.data(), 0.0, 0.0, n, gain.data(),
                            norm.data());
    EXPECT_EQ(0, std::memcmp(want_gain.data(), gain.data(), n * sizeof(float))) << "width " << n;
    EXPECT_EQ(want_norm, norm) << "width " << n;
    // The own row: every column on the book, its target its paper in the band.
    for (uint32_t i = 0; i < n; ++i) GainOf(paper[i], luma[i], own[i], true, &want_gain[i], &want_norm[i]);
    // The expected values here use neither target nor book, though both are passed with random
    // contents: only lo and hi may set the result.
    restore::GainRow<true>(paper.data(), luma.data(), target.data(), book.data(), lo, hi, n, gain.data(), norm.data());
    EXPECT_EQ(0, std::memcmp(want_gain.data(), gain.data(), n * sizeof(float))) << "own, width " << n;
    EXPECT_EQ(want_norm, norm) << "own, width " << n;
  }
}

TEST(RowFunctions, MaxFilterTakesTheBrightestOfEachWindowAtEveryWidth) {
  std::mt19937 rng(17);
  const auto next = [&rng](uint32_t m) { return Below(rng, m); };
  for (const uint32_t r : {1u, 2u, 3u, 10u})
    for (uint32_t w = 1; w <= kWidths; w += (w < 20 ? 1 : 3)) {
      // At least two rows more than the window's 2r + 1, so three or more rows see its full
      // height. The width may be far smaller than the window.
      const uint32_t h = 2 * r + 3 + next(5);
      std::vector<uint8_t> in(size_t{w} * h), got(in.size()), want(in.size());
      for (uint8_t& v : in) v = static_cast<uint8_t>(next(4) == 0 ? 255 : next(200));
      for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i) {
          uint8_t m = 0;
          // The window is cut at the image's borders. The test j >= r comes first because the
          // unsigned j - r would wrap.
          for (uint32_t y = j >= r ? j - r : 0; y <= std::min(h - 1, j + r); ++y)
            for (uint32_t x = i >= r ? i - r : 0; x <= std::min(w - 1, i + r); ++x)
              m = std::max(m, in[size_t{y} * w + x]);
          want[size_t{j} * w + i] = m;
        }
      ASSERT_TRUE(restore::MaxFilter(in.data(), w, h, r, got.data()));
      EXPECT_EQ(want, got) << "radius " << r << ", width " << w;
    }
}

}  // namespace
