// The two-page analysis driver end to end: synthetic 300 dpi spreads reduced
// by 4, the failure messages, the trace, and inputs that find no book.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_two_page/analysis_two_page.h"
#include "analysis_two_page/two_page_trace.h"
#include "common/page_setting.h"
#include "pipeline/pipeline.h"
#include "synth/synth.h"

namespace {

// Builds synthetic spreads and plain images, shrinks them to the resolution the analysis works at,
// runs the analysis on them and checks the record, the trace and the text printed. Reduce or
// Spread makes the input, Analyze prepares a fresh record and runs the driver, and
// ExpectSoundRecord tests what has to hold whether or not a book was found. Record values are in
// full-resolution pixels and trace values in reduced ones, so comparisons between them carry a
// factor of 4. The two messages are matched against the entire captured output, so one extra
// printed character fails a test.
const char kAnalysisFailure[] = "\n[Analysis Failure Detected!!!]\nPlease Adjust the book position\n\n";
const char kShadowFailure[] = "\n[Shadow Profile Failure Detected!!!]\n\n";

// The pixels are reduced, but dpi is that of the full-size image and truth is in full-resolution
// pixels. Only Spread fills truth; for uniform and noise images it stays zeroed.
struct Reduced {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 3;
  int32_t dpi = 300;
  synth::SpreadTruth truth{};
};

// Sizes round up so that a partial block at the right or bottom edge still gets a pixel: at 300
// dpi f is 4, and 3300 x 5100 becomes 825 x 1275. The image must be at least 75 dpi, or f is 0 and
// the division fails.
Reduced Reduce(const synth::Image& full) {
  Reduced r;
  const uint32_t f = static_cast<uint32_t>(full.dpi / 75);
  r.width = (full.width + f - 1) / f;
  r.height = (full.height + f - 1) / f;
  r.channels = full.channels;
  r.dpi = full.dpi;
  r.pixels.assign(size_t{r.width} * r.height * r.channels, 0);
  BccReduceImage(full.pixels.data(), r.pixels.data(), full.width, full.height, full.channels, static_cast<uint8_t>(f));
  return r;
}

// Reduce knows nothing of the truth, so it is copied in afterwards.
Reduced Spread(const synth::SpreadOptions& options) {
  synth::SpreadTruth truth{};
  const synth::Image full = synth::MakeSpread(options, &truth);
  Reduced r = Reduce(full);
  r.truth = truth;
  return r;
}

// The setting is prepared with the addresses of the two profile vectors, so they must not be
// resized while it is in use.
struct AnalysisRun {
  BccPageSetting setting{};
  std::vector<uint8_t> profile1, profile2;
  BccTwoPageTrace trace;
  std::string out;
  int32_t result = 0;
};

/// Runs the analysis the way the pipeline driver does, capturing standard output.
void Analyze(const Reduced& r, AnalysisRun* run, bool withTrace = true) {
  // One byte per reduced row, zeroed so that a later value shows it was written. The sizing has to
  // come before data() is taken.
  run->profile1.assign(r.height, 0);
  run->profile2.assign(r.height, 0);
  BccPreparePageSetting(&run->setting, r.width * 4, r.height * 4, 1, run->profile1.data(), run->profile2.data());
  // Capture encloses only the analysis call, and must be ended before another run can start its
  // own.
  testing::internal::CaptureStdout();
  run->result = BccAnalyzeTwoPage(r.pixels.data(), r.width, r.height, r.channels, &run->setting, r.dpi,
                                  withTrace ? &run->trace : nullptr);
  run->out = testing::internal::GetCapturedStdout();
}

/// What must hold for any input: a filled, self-consistent record inside the image.
void ExpectSoundRecord(const AnalysisRun& run, const Reduced& r, const char* what) {
  const BccPageSetting& s = run.setting;
  const uint32_t fw = r.width * 4;
  const uint32_t fh = r.height * 4;
  EXPECT_EQ(1, run.result) << what;
  EXPECT_EQ(0, s.BCC_DIRECTION) << what;
  EXPECT_LE(s.BCC_SC_MBR_END_X, fw) << what;
  EXPECT_LE(s.BCC_SC_MBR_END_Y, fh) << what;
  EXPECT_EQ(s.BCC_SC_UR_LINE_PT_Y, s.BCC_SC_LR_LINE_PT_Y) << what;
  EXPECT_EQ(s.BCC_SC_UL_LINE_PT_Y, s.BCC_SC_LL_LINE_PT_Y) << what;
  for (const BccPageRect* p : {&s.BCC_LEFT_PAGE_RECT, &s.BCC_RIGHT_PAGE_RECT}) {
    EXPECT_LE(p->Right, fw) << what;
    EXPECT_LE(p->Bottom, fh) << what;
  }
  // The profile length counts reduced rows, unlike the full-resolution coordinates checked above.
  EXPECT_EQ(static_cast<int32_t>(r.height), s.BCC_SC_SHADOW_PRFL_LENGTH) << what;
  // The messages, when any, in their order and nothing else.
  std::string expected;
  if (s.BCC_BOUNDARY_ESTIMATION == 0) expected += kAnalysisFailure;
  // This flag comes from the trace, so the check is only meaningful for runs made with the trace
  // on.
  if (run.trace.ShadowProfileSuccess == 0) expected += kShadowFailure;
  EXPECT_EQ(expected, run.out) << what;
}

TEST(TwoPageDriver, CleanSpreadsAreFoundAndFitted) {
  struct Case {
    const char* what;
    synth::SpreadOptions options;
  };
  // The page edges are found where something lies outside them: a white
  // lid, or the cover boards on a dark lid.
  std::vector<Case> cases;
  synth::SpreadOptions white;
  white.dark_background = false;
  cases.push_back({"white lid", white});
  synth::SpreadOptions cover;
  cover.cover_in = 0.15;
  cases.push_back({"cover", cover});
  synth::SpreadOptions grey = cover;
  grey.channels = 1;
  grey.curl_in = 0.2;
  grey.seed = 3;
  cases.push_back({"cover, grey", grey});
  synth::SpreadOptions shifted = cover;
  shifted.offset_long_in = 1.0;
  shifted.offset_short_in = 0.5;
  shifted.seed = 7;
  cases.push_back({"cover, shifted", shifted});
  synth::SpreadOptions stack = white;
  stack.stack_lines = 12;
  stack.noise = 6;
  cases.push_back({"white lid, page stack, noisy", stack});
  for (const Case& c : cases) {
    const Reduced r = Spread(c.options);
    AnalysisRun run;
    Analyze(r, &run);
    ExpectSoundRecord(run, r, c.what);
    const BccMbr& m = run.trace.BccMbr;
    const BccPageRect& book = r.truth.book;
    // The tolerance is 4 reduced pixels, or 16 at full resolution. Dividing by 4.0 keeps the
    // fraction of the true edge.
    EXPECT_NEAR(book.Left / 4.0, m.Left, 4) << c.what;
    EXPECT_NEAR(book.Right / 4.0, m.Right, 4) << c.what;
    EXPECT_NEAR(book.Top / 4.0, m.Top, 4) << c.what;
    EXPECT_NEAR(book.Bottom / 4.0, m.Bottom, 4) << c.what;
    EXPECT_NEAR(r.truth.fold / 4.0, run.trace.BccFoldingPoints.Y[0], 4) << c.what;
    EXPECT_NEAR(r.truth.fold / 4.0, run.trace.BccFoldingPoints.Y[1], 4) << c.what;
    EXPECT_EQ(1, run.setting.BCC_BOUNDARY_ESTIMATION) << c.what;
    EXPECT_EQ(1, run.trace.AnalysisSuccess) << c.what;
    EXPECT_EQ("", run.out) << c.what;
    // Scaled into the record.
    EXPECT_EQ(static_cast<uint32_t>(m.Left) * 4, run.setting.BCC_SC_MBR_PT_X) << c.what;
    EXPECT_EQ(run.trace.RightPageRect.Top * 4, run.setting.BCC_SC_UR_LINE_PT_Y) << c.what;
    // The curves bend toward the inside of the book on both sides.
    EXPECT_GE(run.setting.BCC_SC_UR_CURVE_COEF_A, -8) << c.what;
    // In the search as SerialSearch spells it out, side 1 tries A up to -8, then -12, then -16 to
    // -9, so it stays negative. Side 0 starts at 0 and can refine to -4 and then -8, the lower
    // bound allowed above.
    EXPECT_LT(run.setting.BCC_SC_LR_CURVE_COEF_A, 0) << c.what;
  }
}

TEST(TwoPageDriver, TraceCostsNothingAndChangesNothing) {
  const Reduced r = Spread({});
  AnalysisRun with;
  AnalysisRun without;
  Analyze(r, &with, true);
  Analyze(r, &without, false);
  // Just the four bytes of this flag are compared here; the profiles are compared by content
  // below, since each run owns its buffers.
  EXPECT_EQ(
      0, std::memcmp(&with.setting.BCC_BOUNDARY_ESTIMATION, &without.setting.BCC_BOUNDARY_ESTIMATION, sizeof(int32_t)));
  EXPECT_EQ(with.setting.BCC_SC_UR_CURVE_COEF_C, without.setting.BCC_SC_UR_CURVE_COEF_C);
  EXPECT_EQ(with.setting.BCC_SC_LL_LINE_COEF_B, without.setting.BCC_SC_LL_LINE_COEF_B);
  EXPECT_EQ(with.profile1, without.profile1);
  EXPECT_EQ(with.profile2, without.profile2);
  EXPECT_EQ(with.trace.BccSideProfiles[0].size(), BccMbrRows(with.trace.BccMbr));
}

// These cases assert no book position or success flag, only that the record is consistent and the
// messages agree with the flags.
TEST(TwoPageDriver, InputsWithoutAGoodBookStillFillTheRecord) {
  struct Case {
    const char* what;
    Reduced r;
  };
  std::vector<Case> cases;
  cases.push_back({"blank page", Reduce(synth::MakeUniform(3300, 5100, 235))});
  cases.push_back({"all black", Reduce(synth::MakeUniform(3300, 5100, 0))});
  cases.push_back({"noise", Reduce(synth::MakeNoise(1200, 1600, 5))});
  cases.push_back({"smallest", Reduce(synth::MakeNoise(256, 256, 9))});
  cases.push_back({"smallest grey", Reduce(synth::MakeUniform(256, 256, 128, 300, 1))});
  // A fixture the generator refuses is a failure, not a case left out.
  const auto drawn = [&cases](const char* what, const synth::SpreadOptions& options) {
    const char* refused = synth::SpreadOptionsError(options);
    if (refused != nullptr) {
      ADD_FAILURE() << what << ": " << refused;
      // Returning here skips just this case, so the remaining ones still run.
      return;
    }
    cases.push_back({what, Spread(options)});
  };
  synth::SpreadOptions nobook;
  nobook.page_width_in = 0.5;
  nobook.page_height_in = 0.5;
  nobook.curl_in = 0.1;  // less than half the page height
  nobook.curl_reach_in = 0.2;
  nobook.text = false;
  drawn("tiny book", nobook);
  synth::SpreadOptions border;
  border.offset_long_in = 2.6;
  border.offset_short_in = 1.2;
  drawn("touching border", border);
  synth::SpreadOptions turned;
  turned.orientation = 0;
  cases.push_back({"turned book", Spread(turned)});
  synth::SpreadOptions white;
  white.dark_background = false;
  white.skew_deg = 3.0;
  cases.push_back({"white lid, skewed", Spread(white)});
  for (const Case& c : cases) {
    AnalysisRun run;
    Analyze(c.r, &run);
    ExpectSoundRecord(run, c.r, c.what);
  }
}

TEST(TwoPageDriver, TinyImageGetsTheFallbackRecordAndBothMessages) {
  // Too small for the MBR scans to find any rows: the fallback record.
  Reduced r = Reduce(synth::MakeUniform(160, 160, 200));
  AnalysisRun run;
  Analyze(r, &run);
  EXPECT_EQ(1, run.result);
  EXPECT_TRUE(run.trace.Fallback);
  EXPECT_EQ(0, run.setting.BCC_BOUNDARY_ESTIMATION);
  EXPECT_EQ(std::string(kAnalysisFailure) + kShadowFailure, run.out);
  // The fallback rectangle ends at the full image width: 160 reduces to 40, and 40 * 4 is 160
  // again.
  EXPECT_EQ(r.width * 4, run.setting.BCC_SC_MBR_END_X);
  // Analyze zeroed this buffer, so 255 in each row was written during the run.
  EXPECT_EQ(std::vector<uint8_t>(r.height, 255), run.profile1);
}

// The pixels stay reduced by 4 while only the stated dpi changes, so ExpectSoundRecord, which
// assumes a scale of 4, is not used.
TEST(TwoPageDriver, ReductionFactorFollowsTheResolution) {
  const Reduced r = Spread({});
  // Below 75 dpi (which the pipeline refuses) f is 0: everything lands on 0,
  // without a division by zero.
  for (const int32_t dpi : {300, 299, 75, 149, 50, -300}) {
    AnalysisRun run;
    Reduced copy = r;
    copy.dpi = dpi;
    Analyze(copy, &run);
    // Integer division gives 4, 3, 1, 1 and 0 for 300, 299, 75, 149 and 50. A negative dpi is
    // caught first, because -300 / 75 is -4 and would become a huge unsigned factor.
    const uint32_t f = dpi > 0 ? static_cast<uint32_t>(dpi / 75) : 0u;
    EXPECT_EQ(f, run.trace.Factor);
    EXPECT_EQ(static_cast<uint32_t>(run.trace.BccMbr.Right) * f, run.setting.BCC_SC_MBR_END_X);
  }
}

}  // namespace
