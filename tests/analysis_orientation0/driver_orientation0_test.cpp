// The orientation-0 analysis as a whole: record filling, the printed step
// lines and summary, the trace, and runs on synthetic upright spreads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_orientation0/analysis_orientation0.h"
#include "analysis_orientation0/orientation0_steps.h"
#include "analysis_orientation0/orientation0_trace.h"
#include "common/page_setting.h"
#include "pipeline/pipeline.h"
#include "synth/synth.h"

namespace {

struct Analysis {
  uint32_t width = 0, height = 0, f = 0;
  std::vector<uint8_t> profile1, profile2;
  BccPageSetting setting{};
  BccOrientation0Trace trace;
  std::string out;
};

/// Reduces a full-resolution image as the pipeline driver does and analyses it.
Analysis Analyse(const synth::Image& im, bool withTrace = true) {
  Analysis a;
  a.f = static_cast<uint32_t>(im.dpi) / 75;
  a.width = (im.width + a.f - 1) / a.f;
  a.height = (im.height + a.f - 1) / a.f;
  std::vector<uint8_t> reduced(size_t{a.width} * a.height * im.channels);
  BccReduceImage(im.pixels.data(), reduced.data(), im.width, im.height, im.channels, static_cast<uint8_t>(a.f));
  a.profile1.assign(a.width, 0);
  a.profile2.assign(a.width, 0);
  BccPreparePageSetting(&a.setting, im.width, im.height, 0, a.profile1.data(), a.profile2.data());
  // Something in every outline field, so that the clearing shows.
  a.setting.BCC_SC_UR_CURVE_COEF_A = a.setting.BCC_SC_LL_LINE_COEF_B = a.setting.BCC_SC_LEFT_LINE_COEF_B = 7;
  a.setting.BCC_SC_UL_CURVE_PT_Y = a.setting.BCC_SC_LR_LINE_PT_Y = 7;
  a.setting.BCC_LEFT_PAGE_RECT = BccPageRect{1, 2, 3, 4};
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, BccAnalyzeOrientation0(reduced.data(), a.width, a.height, im.channels, &a.setting, im.dpi,
                                      withTrace ? &a.trace : nullptr));
  a.out = testing::internal::GetCapturedStdout();
  return a;
}

synth::Image Spread(int32_t dpi, uint8_t channels, bool dark, double offset = 0.0, uint32_t seed = 1,
                    synth::SpreadTruth* truth = nullptr) {
  synth::SpreadOptions o;
  o.orientation = 0;
  o.dpi = dpi;
  o.channels = channels;
  o.dark_background = dark;
  o.offset_long_in = offset;
  o.seed = seed;
  return synth::MakeSpread(o, truth);
}

/// What the record must hold after any run, from the trace.
void ExpectRecordFromTrace(const Analysis& a) {
  const BccPageSetting& s = a.setting;
  const BccOrientation0Trace& t = a.trace;
  EXPECT_EQ(1, s.BCC_BOUNDARY_ESTIMATION);
  EXPECT_EQ(0, s.BCC_RESOLUTION);
  EXPECT_EQ(0, s.BCC_DIRECTION);
  const auto scaled = [&](int32_t v) { return static_cast<uint32_t>(v > 0 ? v * static_cast<int32_t>(a.f) : 0); };
  EXPECT_EQ(scaled(t.Mbr.Left), s.BCC_SC_MBR_PT_X);
  EXPECT_EQ(scaled(t.Mbr.Right), s.BCC_SC_MBR_END_X);
  EXPECT_EQ(scaled(t.Mbr.Top), s.BCC_SC_MBR_PT_Y);
  EXPECT_EQ(scaled(t.Mbr.Bottom), s.BCC_SC_MBR_END_Y);
  BccForEachPageSettingRect(
      s, [](const char* name, const BccPageRect& r) { EXPECT_EQ(0u, r.Left + r.Right + r.Top + r.Bottom) << name; });
  EXPECT_EQ(static_cast<uint32_t>(t.FoldPoints.Y[0] > 0 ? t.FoldPoints.Y[0] : 0), s.BCC_SC_U_FOLDING_PT_Y);
  EXPECT_EQ(static_cast<uint32_t>(t.FoldPoints.Y[1] > 0 ? t.FoldPoints.Y[1] : 0), s.BCC_SC_L_FOLDING_PT_Y);
  BccForEachPageSettingOutlineRow(s, [](const char* name, uint32_t row) { EXPECT_EQ(0u, row) << name; });
  BccForEachPageSettingCoef(s, [](const char* name, int32_t coef) { EXPECT_EQ(0, coef) << name; });
  EXPECT_EQ(t.BackgroundLv, s.BCC_SC_BACKGROUND_LV);
  EXPECT_EQ(t.ContentsLv, s.BCC_SC_CONTENTS_LV);
  EXPECT_EQ(static_cast<int32_t>(a.width), s.BCC_SC_SHADOW_PRFL_LENGTH);
  EXPECT_EQ(t.MbrLengthBshift, s.BCC_SC_MBR_LENGTH_BSHIFT);
  EXPECT_EQ(1048576 / t.BackgroundLv, s.BCC_SC_BACKGROUND_LV_BSHIFT);
  // The profiles reach the driver's buffers after the check.
  EXPECT_EQ(a.profile1.data(), s.BCC_SC_SHADOW_PRFL_1);
  EXPECT_EQ(a.profile2.data(), s.BCC_SC_SHADOW_PRFL_2);
  std::vector<uint8_t> p0 = t.Profile[0], p1 = t.Profile[1];
  BccShadowProfile checked{};
  checked.Profile[0] = p0.data();
  checked.Profile[1] = p1.data();
  checked.BackgroundLv = t.BackgroundLv;
  EXPECT_EQ(t.ProfilesKept, BccCheckShadowProfiles(&checked, t.Mbr, a.width));
  EXPECT_EQ(p0, a.profile1);
  EXPECT_EQ(p1, a.profile2);
}

TEST(AnalyzeOrientation0, SyntheticUprightSpreads) {
  struct Case {
    const char* what;
    int32_t dpi;
    uint8_t channels;
    bool dark;
    double offset;
    uint32_t seed;
  };
  const Case cases[] = {
      {"150 dpi colour, dark lid", 150, 3, true, 0.0, 1},
      {"150 dpi grey, white background, shifted left", 150, 1, false, -1.5, 2},
      {"300 dpi colour, shifted right", 300, 3, true, 1.0, 3},
  };
  for (const Case& c : cases) {
    synth::SpreadTruth truth;
    const synth::Image im = Spread(c.dpi, c.channels, c.dark, c.offset, c.seed, &truth);
    ASSERT_FALSE(im.pixels.empty()) << c.what;
    const Analysis a = Analyse(im);
    ExpectRecordFromTrace(a);
    const BccPageSetting& s = a.setting;
    const uint32_t inch = static_cast<uint32_t>(c.dpi);
    // The MBR lies inside the book, near its sides (the left, top and bottom
    // sides are taken where the text block begins, the right side 5 reduced
    // columns inside the outermost edge).
    EXPECT_GE(s.BCC_SC_MBR_PT_X, truth.book.Left) << c.what;
    EXPECT_LE(s.BCC_SC_MBR_PT_X, truth.book.Left + inch) << c.what;
    EXPECT_LE(s.BCC_SC_MBR_END_X, truth.book.Right) << c.what;
    EXPECT_GE(s.BCC_SC_MBR_END_X + 10 * a.f, truth.book.Right) << c.what;
    EXPECT_GE(s.BCC_SC_MBR_PT_Y, truth.book.Top) << c.what;
    EXPECT_LE(s.BCC_SC_MBR_PT_Y, truth.book.Top + inch) << c.what;
    EXPECT_LE(s.BCC_SC_MBR_END_Y, truth.book.Bottom) << c.what;
    EXPECT_GE(s.BCC_SC_MBR_END_Y + inch + inch / 4, truth.book.Bottom) << c.what;
    // The fold is the darkest dip of both profiles, found within 3 reduced columns.
    const BccOrientation0Trace& t = a.trace;
    const int32_t foldColumn = static_cast<int32_t>(truth.fold / a.f);
    EXPECT_EQ(1, t.FoldCandidates.Found[0]) << c.what;
    EXPECT_EQ(1, t.FoldCandidates.Found[1]) << c.what;
    EXPECT_LE(std::abs(t.FoldPoints.X[0] - foldColumn), 3) << c.what;
    EXPECT_LE(std::abs(t.FoldPoints.X[1] - foldColumn), 3) << c.what;
    EXPECT_EQ(t.Mbr.Top, t.FoldPoints.Y[0]) << c.what;
    EXPECT_EQ(t.Mbr.Bottom, t.FoldPoints.Y[1]) << c.what;
    // Paper level, ink level, and the shadow at the fold in both profiles.
    EXPECT_LE(std::abs(int{t.BackgroundLv} - int{truth.paper_level}), 4) << c.what;
    EXPECT_LT(t.ContentsLv, 50) << c.what;
    EXPECT_EQ(1, t.ProfilesKept) << c.what;
    for (const std::vector<uint8_t>& p : a.trace.Profile) {
      EXPECT_LT(p[static_cast<size_t>(foldColumn)] + 60, t.BackgroundLv) << c.what;
      EXPECT_GE(p[static_cast<size_t>(t.Mbr.Left + 10)] + 10, t.BackgroundLv) << c.what;
    }
  }
}

TEST(AnalyzeOrientation0, StepLinesAndSummary) {
  const Analysis a = Analyse(Spread(150, 3, true));
  std::istringstream in(a.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(22u, lines.size()) << a.out;
  const char* fixed[] = {
      "[1] Gradient Computation Begin!",   "[2] MBR Detection Begin!", "[3] Shadow Profile Extraction Begin!",
      "[4] Folding Line Detection Begin!", "[6] Result Saving Begin!", ""};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(fixed[i], lines[i]);
  // "%d" values read back with the line's own text around them.
  const auto value = [](const std::string& line, const std::string& prefix, long* v) {
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    char* end = nullptr;
    *v = std::strtol(line.c_str() + prefix.size(), &end, 10);
    return end != line.c_str() + prefix.size() && *end == '\0';
  };
  long sum = 0;
  for (int step = 1; step <= 5; ++step) {
    const std::string& line = lines[5 + static_cast<size_t>(step)];
    long v = 0;
    ASSERT_TRUE(value(line, "BCC_A " + std::to_string(step) + " Time Elapsed : ", &v)) << line;
    sum += v;
  }
  long total = 0;
  ASSERT_TRUE(value(lines[11], "BCC_A Total Time Elapsed 1 (sum of 1 ~ 10) : ", &total)) << lines[11];
  EXPECT_EQ(sum, total);
  ASSERT_TRUE(value(lines[12], "BCC_A Total Time Elapsed 2 (current - end) : ", &total)) << lines[12];
  EXPECT_GE(total, sum);
  // The MBR in full-resolution pixels, the fold points in reduced pixels.
  const BccPageSetting& s = a.setting;
  const std::string expected[] = {
      "",
      "MBR.Top : " + std::to_string(s.BCC_SC_MBR_PT_Y),
      "MBR.Bottom : " + std::to_string(s.BCC_SC_MBR_END_Y),
      "MBR.Left : " + std::to_string(s.BCC_SC_MBR_PT_X),
      "MBR.Right : " + std::to_string(s.BCC_SC_MBR_END_X),
      "",
      "Folding Point (X0,Y0) : (" + std::to_string(a.trace.FoldPoints.X[0]) + "," +
          std::to_string(a.trace.FoldPoints.Y[0]) + ")",
      "Folding Point (X1,Y1) : (" + std::to_string(a.trace.FoldPoints.X[1]) + "," +
          std::to_string(a.trace.FoldPoints.Y[1]) + ")",
      "",
  };
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(expected[i], lines[13 + i]) << i;
  EXPECT_EQ(static_cast<uint32_t>(a.trace.Mbr.Top) * 2, s.BCC_SC_MBR_PT_Y);  // f = 2: scaled
  EXPECT_EQ('\n', a.out.back());
}

TEST(AnalyzeOrientation0, FeaturelessImagesFillTheRecordWithDefaults) {
  // A uniform page: no edge, so Left, Top and Bottom take their defaults and
  // Right (the empty extent's 0 minus 5) leaves an MBR without columns, stored
  // as 0 (a column left of the image cannot be held). No profile, no fold.
  const Analysis a = Analyse(synth::MakeUniform(800, 600, 230, 300, 3));  // reduced 200 x 150, f = 4
  ExpectRecordFromTrace(a);
  EXPECT_EQ(25, a.trace.Mbr.Left);
  EXPECT_EQ(-5, a.trace.Mbr.Right);
  EXPECT_EQ(25, a.trace.Mbr.Top);
  EXPECT_EQ(125, a.trace.Mbr.Bottom);
  EXPECT_EQ(100u, a.setting.BCC_SC_MBR_PT_X);
  EXPECT_EQ(0u, a.setting.BCC_SC_MBR_END_X);
  EXPECT_EQ(100u, a.setting.BCC_SC_MBR_PT_Y);
  EXPECT_EQ(500u, a.setting.BCC_SC_MBR_END_Y);
  EXPECT_EQ(25, a.trace.FoldPoints.X[0]);
  EXPECT_EQ(25, a.trace.FoldPoints.X[1]);
  EXPECT_EQ(200, a.setting.BCC_SC_BACKGROUND_LV);
  EXPECT_EQ(1048576 / (100 * 4), a.setting.BCC_SC_MBR_LENGTH_BSHIFT);
  EXPECT_EQ(std::vector<uint8_t>(200, 0), a.profile1);
  EXPECT_NE(std::string::npos, a.out.find("MBR.Right : 0\n"));

  // Too small to analyse (reduced 10 x 8, below 50 rows: bottom above top),
  // and noise: the record is filled all the same.
  for (const synth::Image& im : {synth::MakeUniform(20, 16, 9, 150, 1), synth::MakeNoise(400, 300, 5, 150, 3)}) {
    const Analysis b = Analyse(im);
    ExpectRecordFromTrace(b);
  }
  const Analysis tiny = Analyse(synth::MakeUniform(20, 16, 9, 150, 1));
  EXPECT_EQ(0, tiny.setting.BCC_SC_MBR_LENGTH_BSHIFT);  // 8 - 25 rows: no height to divide by
  EXPECT_EQ(0u, tiny.setting.BCC_SC_L_FOLDING_PT_Y);    // the row -17 is stored as 0
}

TEST(AnalyzeOrientation0, NullArgumentsAndTheTraceChangeNothing) {
  BccPageSetting s{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, BccAnalyzeOrientation0(nullptr, 10, 10, 1, nullptr, 300));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  // No pixels: nothing is read, the record still gets its defaults (and no
  // profile buffers to copy into).
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, BccAnalyzeOrientation0(nullptr, 100, 100, 3, &s, 300));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(100u, s.BCC_SC_MBR_PT_X);
  EXPECT_EQ(300u, s.BCC_SC_MBR_END_Y);

  const synth::Image im = Spread(150, 3, true);
  const Analysis with = Analyse(im, true);
  const Analysis without = Analyse(im, false);
  EXPECT_EQ(0, std::memcmp(&with.setting.BCC_SC_MBR_PT_X, &without.setting.BCC_SC_MBR_PT_X,
                           offsetof(BccPageSetting, BCC_SC_SHADOW_PRFL_1) - offsetof(BccPageSetting, BCC_SC_MBR_PT_X)));
  EXPECT_EQ(with.setting.BCC_SC_MBR_LENGTH_BSHIFT, without.setting.BCC_SC_MBR_LENGTH_BSHIFT);
  EXPECT_EQ(with.setting.BCC_SC_BACKGROUND_LV, without.setting.BCC_SC_BACKGROUND_LV);
  EXPECT_EQ(with.profile1, without.profile1);
  EXPECT_EQ(with.profile2, without.profile2);
}

}  // namespace
