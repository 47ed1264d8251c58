// The orientation-0 analysis inside the pipeline: the shadow near the fold of
// an upright book is lifted, the paper away from it is left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/bcc_pixel.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "synth/synth.h"

namespace {

/// Mean luma of the paper (pixels brighter than 100 before the correction)
/// in columns [x0, x1) and the middle half of the book's rows.
double PaperMean(const std::vector<uint8_t>& before, const uint8_t* image, const synth::Image& im,
                 const synth::SpreadTruth& truth, uint32_t x0, uint32_t x1) {
  const uint32_t h = truth.book.Bottom - truth.book.Top;
  double sum = 0;
  size_t n = 0;
  for (uint32_t y = truth.book.Top + h / 4; y < truth.book.Bottom - h / 4; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      const size_t i = (size_t{y} * im.width + x) * 3;
      if (BccLuma(before[i], before[i + 1], before[i + 2]) <= 100) continue;
      sum += BccLuma(image[i], image[i + 1], image[i + 2]);
      ++n;
    }
  }
  return n ? sum / static_cast<double>(n) : 0.0;
}

TEST(PipelineOrientation0, ShadowNearTheFoldIsLifted) {
  synth::SpreadOptions o;
  o.orientation = 0;
  o.dpi = 150;
  synth::SpreadTruth truth;
  const synth::Image im = synth::MakeSpread(o, &truth);
  uint8_t *pageA = nullptr, *pageB = nullptr;
  uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
  testing::internal::CaptureStdout();
  const bool ok = BccRunPipeline(im.pixels.data(), im.width, im.height, 3, &pageA, &wa, &ha, &pageB, &wb, &hb,
                                 /*OR*/ 0, /*SC*/ 1, /*PC*/ 0, /*ON*/ 0, /*PS*/ 0, im.dpi);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  ASSERT_EQ(im.width, wb);
  ASSERT_EQ(im.height, hb);
  const uint32_t near = 15;  // 0.1 inch either side of the fold
  const double foldBefore = PaperMean(im.pixels, im.pixels.data(), im, truth, truth.fold - near, truth.fold + near);
  const double foldAfter = PaperMean(im.pixels, pageB, im, truth, truth.fold - near, truth.fold + near);
  const uint32_t away = truth.book.Left + (truth.fold - truth.book.Left) / 2;  // middle of the left page
  const double awayBefore = PaperMean(im.pixels, im.pixels.data(), im, truth, away - near, away + near);
  const double awayAfter = PaperMean(im.pixels, pageB, im, truth, away - near, away + near);
  RecordProperty("paper_at_fold", std::to_string(foldBefore) + " -> " + std::to_string(foldAfter));
  RecordProperty("paper_mid_page", std::to_string(awayBefore) + " -> " + std::to_string(awayAfter));
  EXPECT_GT(foldAfter, foldBefore + 50.0) << foldBefore << " -> " << foldAfter;
  EXPECT_LT(std::abs(awayAfter - awayBefore), 12.0) << awayBefore << " -> " << awayAfter;
  PlatformGlobalFree(pageA);
  PlatformGlobalFree(pageB);
}

}  // namespace
