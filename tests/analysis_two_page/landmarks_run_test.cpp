// The six landmark steps run in the driver's order on whole images: degenerate
// images must stay inside their buffers and give a usable record; synthetic
// open-book spreads must give the book's rectangle and fold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "analysis_two_page/edge_map_fixture.h"
#include "analysis_two_page/landmarks.h"
#include "pipeline/pipeline.h"
#include "synth/synth.h"

namespace {

/// The landmarks of one image, with every buffer sized as the driver sizes it.
struct Landmarks : EdgeMapBuffers {
  BccMbr mbr{};
  BccMbrNearExtent near{};
  std::vector<uint32_t> p0, p1;
  std::vector<uint8_t> q0, q1;
  BccShadowProfile shadow{};
  BccFoldingPoints notch{}, dip{}, blockFold{}, fold{};
  BccSkewFlags skew{};

  BccSideProfiles profiles() { return BccSideProfiles{{p0.data(), p1.data()}, uint32_t(p0.size())}; }
};

Landmarks RunLandmarks(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, uint32_t f) {
  Landmarks m;
  m.ComputeEdgeMap(pixels, width, height, channels);
  m.q0.assign(height, 0);
  m.q1.assign(height, 0);
  m.mbr = BccDetectMbr(&m.near, m.columns.data(), m.rows.data(), width, height);
  m.p0.assign(BccMbrRows(m.mbr), 0);
  m.p1.assign(BccMbrRows(m.mbr), 0);
  BccSideProfiles profiles = m.profiles();
  BccTraceSideProfiles(m.bits.data(), &m.notch, &profiles, m.mbr, m.near, width, height);
  m.shadow.Profile[0] = m.q0.data();
  m.shadow.Profile[1] = m.q1.data();
  BccExtractShadowProfiles(&m.shadow, &m.dip, m.segments.data(), profiles, m.contents, m.mbr, width, height, f);
  BccFindFoldByBlocks(profiles, m.blocks.data(), m.mbr, &m.blockFold, width, height);
  BccCombineFoldingPoints(&m.fold, m.notch, m.dip, m.blockFold, profiles, m.mbr, &m.skew);
  return m;
}

Landmarks RunLandmarks(const synth::Image& image, uint32_t f = 1) {
  return RunLandmarks(image.pixels.empty() ? nullptr : image.pixels.data(), image.width, image.height, image.channels,
                      f);
}

/// What every analysis must leave, whatever the image.
void ExpectUsable(const Landmarks& m, const char* what) {
  SCOPED_TRACE(what);
  const uint32_t H = BccMbrRows(m.mbr);
  for (int s = 0; s < 2; ++s) {
    EXPECT_TRUE(m.fold.Found[s] == 0 || m.fold.Found[s] == 1);
    if (H > 0) {
      EXPECT_GE(m.fold.Y[s], m.mbr.Top);
      EXPECT_LT(m.fold.Y[s], m.mbr.Bottom);
    } else {
      EXPECT_EQ(m.mbr.Top, m.fold.Y[s]);
    }
  }
  EXPECT_LE(m.skew.Clockwise + m.skew.CounterClockwise, 1);
  EXPECT_GE(m.shadow.BackgroundLv, 200);
  EXPECT_EQ(int32_t(m.height), m.shadow.ProfileLength);
  for (uint32_t v : m.p0) EXPECT_LE(v, std::max<uint32_t>(m.width, uint32_t(std::max(m.mbr.Right, 0))));
}

TEST(LandmarksRun, UniformImagesGiveTheFallbackLandmarks) {
  for (uint8_t value : {uint8_t{0}, uint8_t{255}}) {
    for (uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
      const synth::Image image = synth::MakeUniform(300, 200, value, 300, channels);
      const Landmarks m = RunLandmarks(image, 4);
      ExpectUsable(m, "uniform");
      EXPECT_EQ(25, m.mbr.Left);
      EXPECT_EQ(275, m.mbr.Right);
      EXPECT_EQ(25, m.mbr.Top);
      EXPECT_EQ(175, m.mbr.Bottom);
      for (uint32_t v : m.p0) EXPECT_EQ(25u, v);
      for (uint32_t v : m.p1) EXPECT_EQ(274u, v);
      EXPECT_EQ(100, m.fold.Y[0]);  // the middle row
      EXPECT_EQ(100, m.fold.Y[1]);
      EXPECT_EQ(0, m.fold.Found[0] + m.fold.Found[1]);
      EXPECT_EQ(25, m.fold.X[0]);
      EXPECT_EQ(274, m.fold.X[1]);
      EXPECT_EQ(0, m.skew.Clockwise + m.skew.CounterClockwise);
      EXPECT_EQ(value == 255 ? 255 : 200, m.shadow.BackgroundLv);
      EXPECT_EQ(1048576 / (250 * 4), m.shadow.MbrLengthBshift);
    }
  }
}

TEST(LandmarksRun, DegenerateImagesStayInsideTheirBuffers) {
  struct Case {
    uint32_t w, h;
  };
  // Sizes below what the pipeline accepts (64 x 64) too: the segment length
  // wraps below 50 columns, the row ring needs 6 rows, the defaults give an
  // MBR without rows or columns below 50.
  const Case sizes[] = {{1, 1},   {2, 2},   {3, 3},   {5, 5},   {6, 6},   {7, 9},   {10, 10}, {24, 24},  {25, 25},
                        {26, 26}, {49, 70}, {50, 50}, {51, 51}, {63, 64}, {64, 64}, {70, 49}, {64, 400}, {400, 64}};
  for (const Case& c : sizes) {
    for (uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
      for (uint32_t seed : {1u, 2u}) {
        const synth::Image noise = synth::MakeNoise(c.w, c.h, seed, 300, channels);
        const Landmarks m = RunLandmarks(noise, 4);
        ExpectUsable(m, "noise");
      }
      const synth::Image black = synth::MakeUniform(c.w, c.h, 0, 300, channels);
      ExpectUsable(RunLandmarks(black, 1), "black");
    }
  }
  // A null image of no size.
  ExpectUsable(RunLandmarks(nullptr, 0, 0, 3, 1), "empty");
}

TEST(LandmarksRun, NoiseAndHalfImagesGiveAUsableRecord) {
  // Pure noise at the analysis size, a half-black image and a checkerboard.
  const synth::Image noise = synth::MakeNoise(640, 480, 7, 300, 3);
  ExpectUsable(RunLandmarks(noise, 4), "noise 640 x 480");
  synth::Image half = synth::MakeUniform(200, 300, 255, 300, 1);
  for (uint32_t y = 150; y < 300; ++y) std::fill_n(half.pixels.begin() + y * 200, 200, 0);
  ExpectUsable(RunLandmarks(half, 4), "half");
  synth::Image board = synth::MakeUniform(256, 256, 0, 300, 1);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) board.pixels[y * 256 + x] = ((x / 8 + y / 8) % 2) ? 255 : 0;
  ExpectUsable(RunLandmarks(board, 4), "checkerboard");
}

/// A synthetic spread at 300 dpi reduced by 4, as the pipeline reduces it.
struct Reduced {
  synth::Image image;
  synth::SpreadTruth truth;
};

Reduced MakeReduced(const synth::SpreadOptions& options) {
  Reduced r;
  const synth::Image full = synth::MakeSpread(options, &r.truth);
  const uint32_t f = uint32_t(options.dpi / 75);
  r.image.width = (full.width + f - 1) / f;
  r.image.height = (full.height + f - 1) / f;
  r.image.channels = full.channels;
  r.image.pixels.assign(size_t{r.image.width} * r.image.height * full.channels, 0);
  BccReduceImage(full.pixels.data(), r.image.pixels.data(), full.width, full.height, full.channels, uint8_t(f));
  return r;
}

struct SpreadCase {
  const char* name;
  double cover_in;
  int stack_lines;
  bool dark;
  double skew_deg;
  double offset_long_in;
  uint8_t channels;
};

/// What the steps found against the truth, shown with a failure.
std::string LandmarksText(const char* name, const Landmarks& m, const Reduced& r) {
  const BccPageRect& book = r.truth.book;
  char text[400];
  std::snprintf(
      text, sizeof text,
      "[%s] mbr %d %d %d %d book %u %u %u %u; fold %d/%d (A %d %d B %d %d C %d %d) truth %u; skew %d %d\n", name,
      m.mbr.Left, m.mbr.Right, m.mbr.Top, m.mbr.Bottom, book.Left / 4, book.Right / 4, book.Top / 4, book.Bottom / 4,
      m.fold.Y[0], m.fold.Y[1], m.notch.Found[0] ? m.notch.Y[0] : -1, m.notch.Found[1] ? m.notch.Y[1] : -1,
      m.dip.Found[0] ? m.dip.Y[0] : -1, m.dip.Found[1] ? m.dip.Y[1] : -1, m.blockFold.Found[0] ? m.blockFold.Y[0] : -1,
      m.blockFold.Found[1] ? m.blockFold.Y[1] : -1, r.truth.fold / 4, m.skew.Clockwise, m.skew.CounterClockwise);
  return text;
}

TEST(LandmarksRun, SyntheticSpreadGivesTheBookAndItsFold) {
  // At 300 dpi reduced by 4. The MBR sides are looked for from 5 pixels
  // inside the outermost edge activity, so the page edges are found where
  // something lies outside them (a white lid, the cover boards). A skewed
  // book's cover corners reach beyond the pages' bounds and the MBR may land
  // on the cover's slanted edge: there it lies between the two.
  const SpreadCase cases[] = {
      {"white background", 0.0, 0, false, 0.0, 0.0, 3}, {"cover", 0.15, 0, true, 0.0, 0.0, 3},
      {"cover, grey", 0.15, 0, true, 0.0, 0.0, 1},      {"cover, shifted", 0.15, 0, true, 0.0, 1.5, 3},
      {"cover, skewed", 0.15, 0, true, 0.8, 0.0, 3},
  };
  for (const SpreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    synth::SpreadOptions options;
    options.cover_in = c.cover_in;
    options.stack_lines = c.stack_lines;
    options.dark_background = c.dark;
    options.skew_deg = c.skew_deg;
    options.offset_long_in = c.offset_long_in;
    options.channels = c.channels;
    const Reduced r = MakeReduced(options);
    ASSERT_GT(r.image.width, 0u);
    const Landmarks m = RunLandmarks(r.image, 4);
    SCOPED_TRACE(LandmarksText(c.name, m, r));
    ExpectUsable(m, c.name);
    const BccPageRect& book = r.truth.book;
    if (c.skew_deg == 0.0) {
      EXPECT_NEAR(double(book.Left) / 4, m.mbr.Left, 4.0);
      EXPECT_NEAR(double(book.Right) / 4, m.mbr.Right, 4.0);
      EXPECT_NEAR(double(book.Top) / 4, m.mbr.Top, 4.0);
      EXPECT_NEAR(double(book.Bottom) / 4, m.mbr.Bottom, 4.0);
    } else {
      const BccPageRect& cover = r.truth.cover;
      EXPECT_GE(m.mbr.Left, int32_t(cover.Left / 4) - 2);
      EXPECT_LE(m.mbr.Left, int32_t(book.Left / 4) + 4);
      EXPECT_LE(m.mbr.Right, int32_t(cover.Right / 4) + 2);
      EXPECT_GE(m.mbr.Right, int32_t(book.Right / 4) - 4);
      EXPECT_GE(m.mbr.Top, int32_t(cover.Top / 4) - 2);
      EXPECT_LE(m.mbr.Top, int32_t(book.Top / 4) + 4);
      EXPECT_LE(m.mbr.Bottom, int32_t(cover.Bottom / 4) + 2);
      EXPECT_GE(m.mbr.Bottom, int32_t(book.Bottom / 4) - 4);
    }
    EXPECT_NEAR(double(r.truth.fold) / 4, m.fold.Y[0], 8.0);
    EXPECT_NEAR(double(r.truth.fold) / 4, m.fold.Y[1], 8.0);
    EXPECT_EQ(1, m.fold.Found[0] | m.fold.Found[1]);
  }
}

TEST(LandmarksRun, DarkLidWithoutCoverStillFindsTheFold) {
  // On a dark lid the page edge is itself the outermost activity and the MBR
  // lands on the text (page-stack lines do not change that); the fold is
  // still found near the middle row of the book.
  for (int stack : {0, 12}) {
    synth::SpreadOptions options;
    options.stack_lines = stack;
    const Reduced r = MakeReduced(options);
    const Landmarks m = RunLandmarks(r.image, 4);
    SCOPED_TRACE(LandmarksText(stack ? "dark lid, page stack" : "dark lid", m, r));
    ExpectUsable(m, "dark lid");
    EXPECT_GT(m.mbr.Left, int32_t(r.truth.book.Left / 4));
    EXPECT_NEAR(double(r.truth.fold) / 4, m.fold.Y[0], 8.0);
    EXPECT_NEAR(double(r.truth.fold) / 4, m.fold.Y[1], 8.0);
  }
}

TEST(LandmarksRun, BooksThatDoNotFitTheAnalysisGiveAUsableRecord) {
  // A book turned by 90 degrees from what the two-page analysis expects, a
  // book running off the image, a scan without a book.
  struct Case {
    const char* name;
    int orientation;
    double offset_long_in, offset_short_in;
    bool text;
  };
  const Case cases[] = {
      {"upright book", 0, 0.0, 0.0, true},
      {"off the top", 1, -5.0, 0.0, true},
      {"off the side", 1, 0.0, 3.5, true},
      {"blank pages", 1, 0.0, 0.0, false},
  };
  for (const Case& c : cases) {
    synth::SpreadOptions options;
    options.orientation = c.orientation;
    options.offset_long_in = c.offset_long_in;
    options.offset_short_in = c.offset_short_in;
    options.text = c.text;
    options.cover_in = 0.15;
    if (synth::SpreadOptionsError(options) != nullptr) {
      ADD_FAILURE() << c.name << ": " << synth::SpreadOptionsError(options);
      continue;
    }
    const Reduced r = MakeReduced(options);
    const Landmarks m = RunLandmarks(r.image, 4);
    SCOPED_TRACE(LandmarksText(c.name, m, r));
    ExpectUsable(m, c.name);
  }
  synth::Image blank = synth::MakeNoise(825, 1275, 3, 300, 3);
  for (uint8_t& v : blank.pixels) v = uint8_t(240 + v % 4);
  ExpectUsable(RunLandmarks(blank, 4), "no book");
}

}  // namespace
