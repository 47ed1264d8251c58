// The synthetic scan generator: determinism, and the truth it reports
// matching the pixels it drew, in both orientations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "synth/synth.h"

namespace {

uint8_t Grey(const synth::Image& im, uint32_t x, uint32_t y) {
  return im.pixels[(std::size_t{y} * im.width + x) * im.channels + (im.channels == 3 ? 1 : 0)];
}

/// Mean grey level of a small square around (x, y).
double Mean(const synth::Image& im, uint32_t x, uint32_t y, uint32_t r) {
  double sum = 0;
  int n = 0;
  for (uint32_t yy = y - r; yy <= y + r; ++yy)
    for (uint32_t xx = x - r; xx <= x + r; ++xx) {
      sum += Grey(im, xx, yy);
      ++n;
    }
  return sum / n;
}

synth::SpreadOptions Small(int orientation) {
  synth::SpreadOptions o;
  o.dpi = 75;
  o.orientation = orientation;
  return o;
}

TEST(SynthSpread, SameOptionsGiveSameBytesAndSeedMatters) {
  for (int orientation : {0, 1}) {
    synth::SpreadOptions o = Small(orientation);
    o.skew_deg = 1.5;
    const synth::Image a = synth::MakeSpread(o);
    const synth::Image b = synth::MakeSpread(o);
    ASSERT_FALSE(a.pixels.empty());
    EXPECT_EQ(a.pixels, b.pixels) << "orientation " << orientation;
    o.seed = 2;
    EXPECT_NE(a.pixels, synth::MakeSpread(o).pixels) << "orientation " << orientation;
  }
}

// The drawing uses no maths-library functions, so every platform gives the
// same bytes (the Windows build regenerates spreads and compares the module's
// pages with the Linux ones). A change of these hashes is a change of the
// generator's output: intended ones update them here.
TEST(SynthSpread, SameBytesOnEveryPlatform) {
  const auto fnv = [](const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) {
      h ^= b;
      h *= 1099511628211ull;
    }
    return h;
  };
  synth::SpreadOptions o;
  o.dpi = 40;
  o.skew_deg = 2.5;
  o.cover_in = 0.15;
  o.stack_lines = 3;
  EXPECT_EQ(fnv(synth::MakeSpread(o).pixels), 0xd0d511959cb36247ull);
  o.orientation = 0;
  o.skew_deg = -7.0;
  o.channels = 1;
  o.dark_background = false;
  EXPECT_EQ(fnv(synth::MakeSpread(o).pixels), 0x91a070d2b8a01ba5ull);
}

TEST(SynthSpread, CanvasSizeFollowsOrientation) {
  synth::SpreadOptions o = Small(1);
  o.dpi = 150;
  const synth::Image lying = synth::MakeSpread(o);
  EXPECT_EQ(lying.width, 1650u);
  EXPECT_EQ(lying.height, 2550u);
  EXPECT_EQ(lying.dpi, 150);
  EXPECT_EQ(lying.pixels.size(), std::size_t{1650} * 2550 * 3);
  o.orientation = 0;
  o.channels = 1;
  const synth::Image upright = synth::MakeSpread(o);
  EXPECT_EQ(upright.width, 2550u);
  EXPECT_EQ(upright.height, 1650u);
  EXPECT_EQ(upright.pixels.size(), std::size_t{1650} * 2550);
}

struct TruthCase {
  int orientation;
  bool dark;
  double skew;
  double offset_long;
  uint8_t channels;
};

class SynthTruth : public ::testing::TestWithParam<TruthCase> {};

TEST_P(SynthTruth, TruthMatchesTheDrawing) {
  const TruthCase c = GetParam();
  synth::SpreadOptions o = Small(c.orientation);
  o.dpi = 100;
  o.dark_background = c.dark;
  o.skew_deg = c.skew;
  o.offset_long_in = c.offset_long;
  o.channels = c.channels;
  synth::SpreadTruth t;
  const synth::Image im = synth::MakeSpread(o, &t);
  ASSERT_EQ(im.channels, c.channels);
  const bool upright = c.orientation == 0;

  // The book lies inside the image, the fold inside the book, the pages
  // inside the book on either side of the fold.
  ASSERT_LT(t.book.Left, t.book.Right);
  ASSERT_LT(t.book.Top, t.book.Bottom);
  EXPECT_LE(t.book.Right, im.width);
  EXPECT_LE(t.book.Bottom, im.height);
  const uint32_t lo = upright ? t.book.Left : t.book.Top;
  const uint32_t hi = upright ? t.book.Right : t.book.Bottom;
  EXPECT_GT(t.fold, lo);
  EXPECT_LT(t.fold, hi);
  const BccPageRect& p1 = t.page_first;
  const BccPageRect& p2 = t.page_second;
  if (c.skew == 0.0) {
    // Straight book: the first page ends at the fold, the second starts there.
    EXPECT_EQ(upright ? p1.Right : p1.Bottom, t.fold);
    EXPECT_EQ(upright ? p2.Left : p2.Top, t.fold);
    // Pages as wide as asked (6 in at 100 dpi), the spine 9 in.
    EXPECT_EQ(upright ? p2.Right - p2.Left : p2.Bottom - p2.Top, 600u);
    EXPECT_EQ(upright ? t.book.Bottom - t.book.Top : t.book.Right - t.book.Left, 900u);
  }
  EXPECT_GE(p1.Left, t.book.Left);
  EXPECT_LE(p1.Right, t.book.Right);
  EXPECT_GE(p2.Top, t.book.Top);
  EXPECT_LE(p2.Bottom, t.book.Bottom);
  EXPECT_EQ(t.paper_level, o.paper_level);

  // Background outside the book rectangle: one level, a little noise.
  const int bg = c.dark ? 30 : 250;
  for (uint32_t y = 0; y < im.height; y += 7) {
    for (uint32_t x = 0; x < im.width; x += 7) {
      const bool outside = x < t.book.Left || x >= t.book.Right || y < t.book.Top || y >= t.book.Bottom;
      if (!outside) continue;
      // A white background carries a thin cast shadow right at the book.
      const bool near = x + 8 >= t.book.Left && x < t.book.Right + 8 && y + 8 >= t.book.Top && y < t.book.Bottom + 8;
      if (!c.dark && near) continue;
      ASSERT_NEAR(Grey(im, x, y), bg, 2) << x << "," << y;
    }
  }

  // The gutter shadow: the paper darkens toward the fold and is darkest
  // there. Sampled in the margin at the top of the book, clear of text and
  // clear of the pulled-in outline.
  if (c.skew == 0.0) {
    const uint32_t along = upright ? t.book.Top + 45 : t.book.Left + 45;  // 0.45 in from the edge
    const auto at = [&](uint32_t across) { return upright ? Mean(im, across, along, 2) : Mean(im, along, across, 2); };
    const double fold = at(t.fold);
    const double near_fold = at(t.fold + 30);
    const double away = at(t.fold + 200);
    EXPECT_LT(fold, near_fold);
    EXPECT_LT(near_fold, away);
    EXPECT_NEAR(away, o.paper_level, 6);
    EXPECT_NEAR(fold, o.paper_level - o.shadow_depth, 12);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SynthTruth,
                         ::testing::Values(TruthCase{1, true, 0.0, 0.0, 3}, TruthCase{0, true, 0.0, 0.0, 3},
                                           TruthCase{1, false, 0.0, 0.5, 3}, TruthCase{0, false, 0.0, -0.5, 1},
                                           TruthCase{1, true, 2.0, 0.0, 3}, TruthCase{0, true, -2.0, 0.0, 1}));

TEST(SynthSpread, OutlineIsPulledInNearTheFold) {
  // Along the spine, the book is shorter at the fold than away from it, by
  // about twice the curl.
  for (int orientation : {0, 1}) {
    synth::SpreadOptions o = Small(orientation);
    o.dpi = 100;
    o.curl_in = 0.3;
    synth::SpreadTruth t;
    const synth::Image im = synth::MakeSpread(o, &t);
    const auto extent = [&](uint32_t across) {
      // From the first to the last paper pixel (the text lies between them).
      uint32_t first = 0, last = 0;
      const uint32_t len = orientation == 0 ? im.height : im.width;
      for (uint32_t i = 0; i < len; ++i) {
        const uint8_t g = orientation == 0 ? Grey(im, across, i) : Grey(im, i, across);
        if (g > 90) {
          if (last == 0) first = i;
          last = i + 1;
        }
      }
      return last - first;
    };
    const uint32_t at_fold = extent(t.fold);
    const uint32_t away = extent(t.fold + 300);
    EXPECT_NEAR(static_cast<double>(away) - at_fold, 60.0, 6.0) << "orientation " << orientation;
  }
}

TEST(SynthSpread, TextRunsAlongTheLinesOfEachOrientation) {
  // Dark strokes form lines across the pages (perpendicular to the spine):
  // rows for an upright book, columns for one lying on its side. Profiles of
  // ink across the lines then alternate between lines and gaps, profiles
  // along them do not.
  for (int orientation : {0, 1}) {
    synth::SpreadOptions o = Small(orientation);
    o.dpi = 150;
    o.shadow_depth = 0;
    synth::SpreadTruth t;
    const synth::Image im = synth::MakeSpread(o, &t);
    const BccPageRect& p = t.page_second;
    // Count, per line across the spine direction, the ink pixels inside the
    // text block of page two; then count the empty lines between ink lines.
    const bool upright = orientation == 0;
    const uint32_t a0 = (upright ? p.Top : p.Left) + 150, a1 = (upright ? p.Bottom : p.Right) - 150;
    const uint32_t b0 = (upright ? p.Left : p.Top) + 100, b1 = (upright ? p.Right : p.Bottom) - 100;
    uint32_t ink_total = 0, empty_lines = 0;
    for (uint32_t a = a0; a < a1; ++a) {
      uint32_t ink = 0;
      for (uint32_t b = b0; b < b1; ++b) ink += (upright ? Grey(im, b, a) : Grey(im, a, b)) < 100;
      ink_total += ink;
      empty_lines += ink == 0;
    }
    EXPECT_GT(ink_total, 0u) << "orientation " << orientation;
    EXPECT_GT(empty_lines, (a1 - a0) / 12) << "orientation " << orientation;
    // Across the other direction, every line of pixels meets ink.
    uint32_t empty_cross = 0;
    for (uint32_t b = b0; b < b1; b += 3) {
      uint32_t ink = 0;
      for (uint32_t a = a0; a < a1; ++a) ink += (upright ? Grey(im, b, a) : Grey(im, a, b)) < 100;
      empty_cross += ink == 0;
    }
    EXPECT_LT(empty_cross, (b1 - b0) / 3 / 4) << "orientation " << orientation;
  }
}

TEST(SynthSpread, BadOptionsGiveAnEmptyImage) {
  const auto check = [](synth::SpreadOptions o) {
    synth::SpreadTruth t;
    t.fold = 7;
    const synth::Image im = synth::MakeSpread(o, &t);
    EXPECT_NE(synth::SpreadOptionsError(o), nullptr);
    EXPECT_EQ(im.width, 0u);
    EXPECT_TRUE(im.pixels.empty());
    EXPECT_EQ(t.fold, 0u);
  };
  synth::SpreadOptions o;
  o.dpi = 0;
  check(o);
  o = {};
  o.orientation = 2;
  check(o);
  o = {};
  o.channels = 2;
  check(o);
  o = {};
  o.canvas_long_in = -1;
  check(o);
  o = {};
  o.canvas_short_in = 1e9;
  check(o);
  o = {};
  o.curl_in = 5.0;
  check(o);
  o = {};
  o.skew_deg = std::nan("");
  check(o);
  o = {};
  o.dpi = 2400;
  check(o);  // 2^31 bytes and more
  o = {};
  o.canvas_long_in = 1;
  o.canvas_short_in = 1;
  o.page_width_in = 90;
  o.page_height_in = 90;
  check(o);
  EXPECT_EQ(synth::SpreadOptionsError(synth::SpreadOptions{}), nullptr);
}

TEST(SynthSpread, DegenerateButValidOptionsDrawSafely) {
  // Zero-sized pages and reaches, the largest skew, curl up to the limit,
  // tiny canvases: each draws (no fault under the sanitizers) and keeps its
  // truth inside the image.
  struct Case {
    double page_w, page_h, reach, shadow_w, curl, skew, canvas;
  };
  const Case cases[] = {{0, 9, 1.2, 0.8, 0.3, 0, 17},   {6, 0, 1.2, 0.8, 0, 0, 17},   {6, 9, 0, 0, 0.3, 0, 17},
                        {6, 9, 1.2, 0.8, 4.49, 45, 17}, {6, 9, 50, 50, 0.3, -45, 17}, {6, 9, 1.2, 0.8, 0.3, 3, 0.5}};
  for (int orientation : {0, 1}) {
    for (const Case& c : cases) {
      synth::SpreadOptions o = Small(orientation);
      o.dpi = 20;
      o.page_width_in = c.page_w;
      o.page_height_in = c.page_h;
      o.curl_reach_in = c.reach;
      o.shadow_width_in = c.shadow_w;
      o.curl_in = c.curl;
      o.skew_deg = c.skew;
      o.canvas_long_in = c.canvas;
      o.canvas_short_in = c.canvas;
      o.stack_lines = 3;
      ASSERT_EQ(synth::SpreadOptionsError(o), nullptr);
      synth::SpreadTruth t;
      const synth::Image im = synth::MakeSpread(o, &t);
      ASSERT_GT(im.width, 0u);
      EXPECT_LE(t.book.Right, im.width);
      EXPECT_LE(t.book.Bottom, im.height);
      EXPECT_LT(t.fold, orientation == 0 ? im.width : im.height);
    }
  }
}

TEST(SynthSpread, CoverShowsAroundThePagesAndInTheNotch) {
  for (int orientation : {0, 1}) {
    synth::SpreadOptions o = Small(orientation);
    o.dpi = 100;
    o.cover_in = 0.2;
    o.cover_level = 90;
    synth::SpreadTruth t;
    const synth::Image im = synth::MakeSpread(o, &t);
    // The boards reach 20 pixels beyond the pages on every side.
    EXPECT_EQ(t.cover.Left + 20, t.book.Left);
    EXPECT_EQ(t.cover.Right, t.book.Right + 20);
    EXPECT_EQ(t.cover.Top + 20, t.book.Top);
    EXPECT_EQ(t.cover.Bottom, t.book.Bottom + 20);
    const bool upright = orientation == 0;
    // Just outside the paper edge at the spine end, away from the fold: cover.
    const uint32_t edge = upright ? t.book.Top : t.book.Left;
    const uint32_t away = t.fold + 300;
    EXPECT_NEAR(upright ? Grey(im, away, edge - 10) : Grey(im, edge - 10, away), 90, 2);
    // At the fold the page outline is pulled in by 30 pixels; the boards
    // show in the notch.
    EXPECT_NEAR(upright ? Grey(im, t.fold, edge + 15) : Grey(im, edge + 15, t.fold), 90, 2);
    // Beyond the boards, the lid.
    EXPECT_NEAR(upright ? Grey(im, away, edge - 25) : Grey(im, edge - 25, away), 30, 2);
  }
  // Without a cover, the cover rectangle is the book.
  synth::SpreadTruth t;
  synth::MakeSpread(Small(1), &t);
  EXPECT_EQ(t.cover.Left, t.book.Left);
  EXPECT_EQ(t.cover.Bottom, t.book.Bottom);
}

TEST(SynthSpread, PageStackLinesAlongTheOuterEdges) {
  // Lying book at 200 dpi: lines at a pitch of 0.02 in (4 pixels), 40 % of
  // each pitch darker, along the outer edge of each page (the first and last
  // rows of the book); none further in.
  synth::SpreadOptions o = Small(1);
  o.dpi = 200;
  o.stack_lines = 6;
  o.shadow_depth = 0;
  synth::SpreadTruth t;
  const synth::Image im = synth::MakeSpread(o, &t);
  const uint32_t x = t.book.Left + 20;  // in the top margin, clear of text
  const auto dark_rows = [&](uint32_t y0, uint32_t y1) {
    uint32_t n = 0;
    for (uint32_t y = y0; y < y1; ++y) n += Grey(im, x, y) < 210;
    return n;
  };
  const uint32_t band = 6 * 4;  // 6 lines of a 4-pixel pitch
  EXPECT_GE(dark_rows(t.book.Top, t.book.Top + band), 6u);
  EXPECT_GE(dark_rows(t.book.Bottom - band, t.book.Bottom), 6u);
  EXPECT_EQ(dark_rows(t.book.Top + band + 2, t.book.Top + band + 40), 0u);
  o.stack_lines = 0;
  const synth::Image plain = synth::MakeSpread(o);
  uint32_t n = 0;
  for (uint32_t y = t.book.Top; y < t.book.Top + band; ++y) n += Grey(plain, x, y) < 210;
  EXPECT_EQ(n, 0u);
}

TEST(SynthSpread, BookPushedOffTheGlassIsClipped) {
  synth::SpreadOptions o = Small(1);
  o.offset_short_in = 4.0;  // right end of the spine past the image's right edge
  synth::SpreadTruth t;
  const synth::Image im = synth::MakeSpread(o, &t);
  EXPECT_EQ(t.book.Right, im.width);
  o.offset_short_in = 40.0;  // entirely off the glass
  const synth::Image gone = synth::MakeSpread(o, &t);
  EXPECT_EQ(gone.width, 825u);
  EXPECT_EQ(t.book.Right, 0u);
  EXPECT_EQ(t.page_first.Right, 0u);
}

}  // namespace

#ifdef DADUVARA_SYNTH_HAVE_IO
#include <unistd.h>

#include <cstdio>
#include <string>

#include "synth/synth_io.h"

namespace {

// The bundled sample is what the generator makes with the options written in
// samples/README.md.
TEST(SynthSample, BundledSampleIsRegenerable) {
  const std::string path = std::string(DADUVARA_SOURCE_DIR) + "/samples/spread_150dpi.png";
  synth::Image file;
  std::string error;
  ASSERT_TRUE(synth::ReadImageFile(path, &file, &error)) << error;
  synth::SpreadOptions o;
  o.dpi = 150;
  o.orientation = 1;
  o.dark_background = true;
  o.noise = 0;
  o.cover_in = 0.15;
  const synth::Image im = synth::MakeSpread(o);
  EXPECT_EQ(file.dpi, 150);
  EXPECT_EQ(file.width, im.width);
  EXPECT_EQ(file.height, im.height);
  EXPECT_TRUE(file.pixels == im.pixels);
}

TEST(SynthSample, FilesKeepPixelsAndResolution) {
  synth::SpreadOptions o;
  o.dpi = 40;
  o.skew_deg = 1.0;
  for (uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
    o.channels = channels;
    const synth::Image im = synth::MakeSpread(o);
    for (const char* ext : {".png", ".tif"}) {
      // The process id keeps runs of the suite side by side (other build trees) apart.
      const std::string path =
          ::testing::TempDir() + "synth_io_" + std::to_string(getpid()) + "_" + std::to_string(channels) + ext;
      std::string error;
      ASSERT_TRUE(synth::WriteImageFile(im, path, &error)) << error;
      synth::Image back;
      ASSERT_TRUE(synth::ReadImageFile(path, &back, &error, true)) << error;
      EXPECT_EQ(back.dpi, 40) << path;
      EXPECT_EQ(back.channels, channels) << path;
      EXPECT_TRUE(back.pixels == im.pixels) << path;
      std::remove(path.c_str());
    }
  }
  std::string error;
  EXPECT_FALSE(synth::WriteImageFile(synth::MakeSpread(o), "/tmp/x.bmpx", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(synth::WriteImageFile(synth::Image{}, ::testing::TempDir() + "empty.png", &error));
  synth::Image none;
  EXPECT_FALSE(synth::ReadImageFile("/nonexistent/file.png", &none, &error));
}

}  // namespace
#endif  // DADUVARA_SYNTH_HAVE_IO

// The flat pages are the scan without shadow, curl, skew and noise: at the
// scan point FlatToScan gives for a flat pixel, the scan shows the same
// paper or ink; ScanToFlat takes the point back.
TEST(SynthFlatPages, MatchTheScanThroughTheMapping) {
  for (int orientation : {1, 0}) {
    SCOPED_TRACE(orientation);
    synth::SpreadOptions o = Small(orientation);
    o.shadow_depth = 0;
    o.noise = 0;
    o.skew_deg = orientation == 1 ? 3.0 : -2.0;
    o.channels = 1;
    const synth::Image scan = synth::MakeSpread(o);
    synth::Image flat[2];
    ASSERT_TRUE(synth::MakeFlatPages(o, flat));
    uint64_t checked = 0, same = 0;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(flat[k].width, static_cast<uint32_t>(std::lround(o.page_width_in * o.dpi)));
      EXPECT_EQ(flat[k].height, static_cast<uint32_t>(std::lround(o.page_height_in * o.dpi)));
      for (uint32_t v = 4; v + 4 < flat[k].height; v += 3) {
        for (uint32_t u = 4; u + 4 < flat[k].width; u += 3) {
          double x, y, bu, bv;
          synth::FlatToScan(o, k, u + 0.5, v + 0.5, &x, &y);
          ASSERT_EQ(synth::ScanToFlat(o, x, y, &bu, &bv), k);
          ASSERT_NEAR(bu, u + 0.5, 1e-6);
          ASSERT_NEAR(bv, v + 0.5, 1e-6);
          const uint8_t f = flat[k].pixels[size_t{v} * flat[k].width + u];
          const uint8_t s = scan.pixels[size_t(std::floor(y)) * scan.width + size_t(std::floor(x))];
          ++checked;
          if ((f < 100) == (s < 100)) ++same;
        }
      }
    }
    // Pixels whose centre falls on a stroke's edge may differ; nothing else.
    EXPECT_GT(static_cast<double>(same), 0.97 * static_cast<double>(checked));
  }
  synth::SpreadOptions bad = Small(1);
  bad.page_width_in = 0.0;
  synth::Image none[2];
  EXPECT_FALSE(synth::MakeFlatPages(bad, none));
}
