// Records of any content, however odd, on small images of any shape: the
// corrections stay inside their buffers, write every destination byte, never
// divide by zero (run under the sanitizer build), and touch only what they may.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "correction/correction.h"
#include "correction/outline.h"
#include "correction/shadow_law.h"
#include "correction_fixtures.h"

namespace {

using correction_test::Image;
using correction_test::RandomImage;

/// A value that is sometimes small, sometimes near a column or row of the
/// image, sometimes anything at all.
class Wild {
 public:
  explicit Wild(uint32_t seed) : rng_(seed) {}
  std::mt19937& rng() { return rng_; }
  uint32_t U(uint32_t extent) {
    switch (Pick(5)) {
      case 0: return Pick(4);
      case 1: return Pick(extent + 3);
      case 2: return extent - Pick(3);
      case 3: return 0xffffffffu - Pick(3);
      default: return static_cast<uint32_t>(rng_());
    }
  }
  int32_t S(uint32_t extent) { return static_cast<int32_t>(Pick(2) ? U(extent) : 0u - U(extent)); }
  uint8_t Byte() { return static_cast<uint8_t>(Pick(256)); }
  uint32_t Pick(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

BccPageSetting WildRecord(Wild& w, uint32_t width, uint32_t height, std::vector<uint8_t>& p1,
                          std::vector<uint8_t>& p2) {
  BccPageSetting s{};
  s.BCC_BOUNDARY_ESTIMATION = static_cast<int32_t>(w.Pick(3));
  s.BCC_SC_MBR_PT_X = w.U(width);
  s.BCC_SC_MBR_END_X = w.U(width);
  s.BCC_SC_MBR_PT_Y = w.U(height);
  s.BCC_SC_MBR_END_Y = w.U(height);
  BccForEachPageSettingRow(s, [&](const char*, uint32_t& row) { row = w.U(height); });
  BccForEachPageSettingCoef(s, [&](const char*, int32_t& coef) { coef = w.S(width); });
  // The profiles hold at least the entries the record claims.
  const uint32_t length = w.Pick(4) == 0 ? 0 : 1 + w.Pick(height + 2);
  p1.resize(length);
  p2.resize(length);
  for (auto& v : p1) v = w.Byte();
  for (auto& v : p2) v = w.Byte();
  s.BCC_SC_SHADOW_PRFL_1 = w.Pick(10) == 0 ? nullptr : p1.data();
  s.BCC_SC_SHADOW_PRFL_2 = w.Pick(10) == 0 ? nullptr : p2.data();
  s.BCC_SC_SHADOW_PRFL_LENGTH = w.Pick(10) == 0 ? -static_cast<int32_t>(w.Pick(5)) : static_cast<int32_t>(length);
  s.BCC_SC_BACKGROUND_LV = w.Byte();
  s.BCC_SC_CONTENTS_LV = w.Byte();
  s.BCC_SC_MBR_LENGTH_BSHIFT = w.Pick(2) ? static_cast<int32_t>(w.U(1u << 20)) : w.S(1u << 20);
  s.BCC_SC_BACKGROUND_LV_BSHIFT = w.Pick(2) ? static_cast<int32_t>(w.U(1u << 13)) : w.S(1u << 20);
  return s;
}

/// The two-page shadow correction read pixel by pixel from its rules, in their
/// 32-bit widths, with the guards of the stage: a profile position past the
/// last entry takes the last entry, and a paper level not above its threshold
/// keeps the sample (limited to the paper level).
Image WrappingReference(const Image& in, const BccPageSetting& s, int32_t resolution) {
  Image out = in;
  const uint32_t f = BccProfileStep(resolution);
  const auto len = static_cast<uint32_t>(s.BCC_SC_SHADOW_PRFL_LENGTH);
  const int32_t B = s.BCC_SC_BACKGROUND_LV, C = s.BCC_SC_CONTENTS_LV;
  for (uint32_t y = 0; y < in.height; ++y) {
    const BccSpan span = BccOutlineSpan(&s, y);
    const int32_t s1 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_1, len, y, f);
    const int32_t s2 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_2, len, y, f);
    for (uint32_t x = 0; x < in.width; ++x) {
      if (x < span.Left || x >= span.Right) continue;
      const uint32_t prod =
          static_cast<uint32_t>(s2 - s1) * (x - s.BCC_SC_MBR_PT_X) * static_cast<uint32_t>(s.BCC_SC_MBR_LENGTH_BSHIFT);
      const int32_t q = static_cast<int32_t>(prod) >> 20;  // arithmetic on this compiler
      int32_t g = (s1 + q) & 255;
      if (g == 0) g = 1;
      const int32_t t = static_cast<int32_t>(((static_cast<uint32_t>(g) * static_cast<uint32_t>(C) *
                                               static_cast<uint32_t>(s.BCC_SC_BACKGROUND_LV_BSHIFT)) >>
                                              20) &
                                             255);
      const int32_t Y = in.At(x, y);
      int32_t r = (Y < t || g <= t) ? Y : t + (Y - t) * (B - C) / (g - t);
      if (r > B) r = B;
      out.At(x, y) = static_cast<uint8_t>(r);
    }
  }
  return out;
}

TEST(CorrectionRobustness, ShadowOnWildOutlinesFollowsTheRules) {
  Wild w(77);
  for (int round = 0; round < 300; ++round) {
    const uint32_t width = 1 + w.Pick(200), height = 1 + w.Pick(12);
    const auto channels = static_cast<uint8_t>(1 + w.Pick(4));
    const Image in = RandomImage(width, height, channels, w.rng());
    std::vector<uint8_t> p1, p2;
    BccPageSetting s = WildRecord(w, width, height, p1, p2);
    // Usable profiles and levels; the reciprocal of the MBR width sometimes
    // true, sometimes anything, so that levels change slowly or wildly.
    p1.resize(height + 2);
    p2.resize(height + 2);
    s.BCC_SC_SHADOW_PRFL_1 = p1.data();
    s.BCC_SC_SHADOW_PRFL_2 = p2.data();
    s.BCC_SC_SHADOW_PRFL_LENGTH = static_cast<int32_t>(1 + w.Pick(height + 2));
    s.BCC_SC_CONTENTS_LV = static_cast<uint8_t>(w.Pick(60));
    s.BCC_SC_BACKGROUND_LV = static_cast<uint8_t>(200 + w.Pick(56));
    if (w.Pick(2)) s.BCC_SC_BACKGROUND_LV_BSHIFT = (1 << 20) / s.BCC_SC_BACKGROUND_LV;
    if (w.Pick(2)) {
      s.BCC_SC_MBR_PT_X = w.Pick(width);
      s.BCC_SC_MBR_END_X = s.BCC_SC_MBR_PT_X + 1 + w.Pick(width);
      s.BCC_SC_MBR_LENGTH_BSHIFT = static_cast<int32_t>((1u << 20) / (s.BCC_SC_MBR_END_X - s.BCC_SC_MBR_PT_X));
    }
    const int32_t resolution = static_cast<int32_t>(75 * (1 + w.Pick(4)));
    Image out(width, height, channels);
    BccCorrectShadow(in.pixels.data(), out.pixels.data(), width, height, channels, &s, resolution);
    ASSERT_EQ(out.pixels, WrappingReference(in, s, resolution).pixels) << "round " << round;
  }
}

using Stage = void (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t, uint8_t, const BccPageSetting*, int32_t);

TEST(CorrectionRobustness, WildRecordsStayInsideTheirBuffers) {
  Wild w(20240917);
  const int32_t resolutions[] = {0, 1, 74, 75, 300, 600, -300, 0x7fffffff};
  for (int round = 0; round < 400; ++round) {
    const uint32_t width = w.Pick(33), height = w.Pick(29);
    const auto channels = static_cast<uint8_t>(1 + w.Pick(5));
    const Image in = RandomImage(width, height, channels, w.rng());
    std::vector<uint8_t> p1, p2;
    const BccPageSetting s = WildRecord(w, width, height, p1, p2);
    const int32_t resolution = resolutions[w.Pick(8)];
    const std::vector<uint8_t> p1_before = p1, p2_before = p2;

    const Stage stages[] = {BccCorrectShadow, BccCorrectShadowOrientation0, BccStraightenPageEdges};
    for (size_t k = 0; k < 3; ++k) {
      // Two destinations filled differently must come out alike: every byte is written.
      Image a(width, height, channels, 0x00), b(width, height, channels, 0xff);
      stages[k](in.pixels.data(), a.pixels.data(), width, height, channels, &s, resolution);
      stages[k](in.pixels.data(), b.pixels.data(), width, height, channels, &s, resolution);
      ASSERT_EQ(a.pixels, b.pixels) << "stage " << k << " round " << round;
      if (k < 2) {
        // The shadow corrections change channel 0 only.
        for (size_t i = 0; i < a.pixels.size(); ++i) {
          if (i % channels != 0) {
            ASSERT_EQ(a.pixels[i], in.pixels[i]) << "stage " << k << " round " << round;
          }
        }
      }
    }
    ASSERT_EQ(p1, p1_before);
    ASSERT_EQ(p2, p2_before);
  }
}

TEST(CorrectionRobustness, NullBuffersAndEmptyImagesAreHarmless) {
  const BccPageSetting s{};
  uint8_t pixel[4] = {1, 2, 3, 4};
  const Stage stages[] = {BccCorrectShadow, BccCorrectShadowOrientation0, BccStraightenPageEdges};
  for (const Stage stage : stages) {
    stage(nullptr, pixel, 1, 1, 3, &s, 300);
    stage(pixel, nullptr, 1, 1, 3, &s, 300);
    stage(pixel, pixel, 0, 5, 3, &s, 300);
    stage(pixel, pixel, 5, 0, 3, &s, 300);
    stage(pixel, pixel, 1, 1, 0, &s, 300);
  }
  EXPECT_EQ(pixel[0], 1);
  EXPECT_EQ(pixel[3], 4);
  // Without a record the straightening has no outline to follow: a copy.
  uint8_t out[3] = {0, 0, 0};
  BccStraightenPageEdges(pixel, out, 1, 1, 3, nullptr, 300);
  EXPECT_EQ(out[2], 3);
}

}  // namespace
