// The corrections after the two-page analysis of a synthetic spread: the
// shadow along the fold is lifted to the paper level, and the straightening
// whitens what lies outside the book.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis_two_page/analysis_two_page.h"
#include "common/page_setting.h"
#include "correction/correction.h"
#include "pipeline/pipeline.h"
#include "synth/synth.h"

namespace {

struct Analysed {
  synth::Image full;
  synth::SpreadTruth truth{};
  std::vector<uint8_t> profile1, profile2;
  BccPageSetting setting{};
  std::vector<uint8_t> ycc;
};

/// A 150 dpi spread (f = 2), analysed the way the driver does it.
Analysed Analyse(const synth::SpreadOptions& options) {
  Analysed a;
  a.full = synth::MakeSpread(options, &a.truth);
  const synth::Image& im = a.full;
  const uint32_t f = static_cast<uint32_t>(im.dpi / 75);
  const uint32_t rw = (im.width + f - 1) / f, rh = (im.height + f - 1) / f;
  std::vector<uint8_t> reduced(size_t{rw} * rh * im.channels);
  BccReduceImage(im.pixels.data(), reduced.data(), im.width, im.height, im.channels, static_cast<uint8_t>(f));
  a.profile1.assign(rh, 0);
  a.profile2.assign(rh, 0);
  BccPreparePageSetting(&a.setting, im.width, im.height, 1, a.profile1.data(), a.profile2.data());
  testing::internal::CaptureStdout();
  BccAnalyzeTwoPage(reduced.data(), rw, rh, im.channels, &a.setting, im.dpi);
  testing::internal::GetCapturedStdout();
  a.ycc.resize(im.pixels.size());
  for (size_t i = 0; i < im.pixels.size(); i += 3) {
    BccRgbToYcc(im.pixels[i], im.pixels[i + 1], im.pixels[i + 2], &a.ycc[i], &a.ycc[i + 1], &a.ycc[i + 2]);
  }
  return a;
}

/// Median of channel 0 over the box [x0, x1) x [y0, y1).
int Median(const std::vector<uint8_t>& px, uint32_t width, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
  std::vector<uint8_t> v;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) v.push_back(px[(size_t{y} * width + x) * 3]);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

synth::SpreadOptions Options() {
  synth::SpreadOptions o;
  o.dpi = 150;
  o.text = false;
  o.cover_in = 0.15;
  return o;
}

TEST(CorrectionsAfterAnalysis, ShadowNearTheFoldIsLiftedToThePaperLevel) {
  const Analysed a = Analyse(Options());
  const BccPageSetting& s = a.setting;
  ASSERT_EQ(s.BCC_BOUNDARY_ESTIMATION, 1) << "the analysis did not fit the outline";
  const synth::Image& im = a.full;
  std::vector<uint8_t> out(a.ycc.size());
  BccCorrectShadow(a.ycc.data(), out.data(), im.width, im.height, 3, &s, im.dpi);

  // Boxes in the middle of the book's width: on the fold's shadow (a few rows
  // off the fold on either page) and far from it (a quarter page away).
  const uint32_t mid = (a.truth.book.Left + a.truth.book.Right) / 2, fold = a.truth.fold;
  const uint32_t x0 = mid - 100, x1 = mid + 100;
  const uint32_t quarter = (a.truth.page_first.Bottom - a.truth.page_first.Top) / 4;
  const int far_before = Median(a.ycc, im.width, x0, x1, fold - 2 * quarter, fold - quarter);
  const int near_before = Median(a.ycc, im.width, x0, x1, fold - 12, fold - 4);
  const int far_after = Median(out, im.width, x0, x1, fold - 2 * quarter, fold - quarter);
  const int near_after = Median(out, im.width, x0, x1, fold - 12, fold - 4);
  const int near2_after = Median(out, im.width, x0, x1, fold + 4, fold + 12);
  ASSERT_GT(far_before - near_before, 30) << "the spread has no shadow to lift";
  // Paper at its local level g comes out at t + B - C, that is C (B - g) / B
  // below the paper level: deep shadow keeps a trace of a dozen levels.
  const int B = s.BCC_SC_BACKGROUND_LV, C = s.BCC_SC_CONTENTS_LV;
  const int lifted = B - C * (B - near_before) / B;
  EXPECT_NEAR(near_after, lifted, 4);
  EXPECT_NEAR(near2_after, lifted, 4);
  EXPECT_LT(far_after - near_after, (far_before - near_before) / 4);
  EXPECT_LE(far_after, s.BCC_SC_BACKGROUND_LV);
  EXPECT_NEAR(far_after, s.BCC_SC_BACKGROUND_LV, 6);
}

TEST(CorrectionsAfterAnalysis, StraighteningWhitensOutsideTheBook) {
  const Analysed a = Analyse(Options());
  ASSERT_EQ(a.setting.BCC_BOUNDARY_ESTIMATION, 1);
  const synth::Image& im = a.full;
  std::vector<uint8_t> out(im.pixels.size());
  BccStraightenPageEdges(im.pixels.data(), out.data(), im.width, im.height, 3, &a.setting, im.dpi);
  // The lid and the cover boards around the pages become white; the paper of
  // the middle of each page is still there.
  const BccPageRect& pages = a.truth.book;
  size_t dark_outside = 0, outside = 0;
  for (uint32_t y = 0; y < im.height; ++y)
    for (uint32_t x = 0; x < im.width; x += 3) {
      const bool near_book = x + 8 >= pages.Left && x < pages.Right + 8 && y + 8 >= pages.Top && y < pages.Bottom + 8;
      if (near_book) continue;
      ++outside;
      if (out[(size_t{y} * im.width + x) * 3] != 255) ++dark_outside;
    }
  EXPECT_EQ(dark_outside, 0u) << "of " << outside;
  const uint32_t mid = (pages.Left + pages.Right) / 2;
  EXPECT_LT(Median(out, im.width, mid - 50, mid + 50, a.truth.fold - 200, a.truth.fold - 100), 250);
  EXPECT_LT(Median(out, im.width, mid - 50, mid + 50, a.truth.fold + 100, a.truth.fold + 200), 250);
}

}  // namespace
