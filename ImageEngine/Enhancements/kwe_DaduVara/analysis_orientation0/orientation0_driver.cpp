// The orientation-0 analysis: the book stands upright, its pages side by side
// and the fold running from the top to the bottom of the image.
//
//   BccAnalyzeOrientation0   runs the steps in order on the reduced image and
//                            fills the page-settings record
//
// The steps (orientation0_steps.h): the edge map with the bright segments down
// each column, the bounding rectangle (MBR), the shadow profiles along the MBR
// top and bottom with the fold candidates, the fold, and the profile check.
// The analysis finds no page outline: the record's lines, curves and page
// rectangles are all 0 and the shadow correction of this orientation works on
// the MBR rectangle. The fold is only logged, and stored as two rows that no
// later stage reads. Progress lines and a summary go to standard output; the
// times are milliseconds of the platform clock, as the pipeline's stages.
#include <cstdio>
#include <cstring>
#include <memory>

#include "analysis_orientation0/analysis_orientation0.h"
#include "analysis_orientation0/orientation0_steps.h"
#include "analysis_orientation0/orientation0_trace.h"
#include "common/bcc_alloc.h"
#include "common/bcc_int.h"
#include "platform/platform.h"

namespace {

/// v * f as a full-resolution coordinate: never below 0 (an unsigned field
/// cannot hold a position left of or above the image) nor beyond 31 bits.
int32_t Scale(int32_t v, uint32_t f) { return static_cast<int32_t>(bcc::clamp<int64_t>(int64_t{v} * f, 0, INT32_MAX)); }

/// Milliseconds between two readings of the platform clock.
int Elapsed(int64_t from, int64_t to) { return static_cast<int>(to - from); }

void FillPageSetting(BccPageSetting* setting, const BccMbr& scaled, const BccFoldingPoints& fold,
                     const BccShadowProfile& profile, uint32_t width) {
  setting->BCC_BOUNDARY_ESTIMATION = 1;
  setting->BCC_RESOLUTION = 0;
  setting->BCC_DIRECTION = 0;
  setting->BCC_SC_MBR_PT_X = bcc::u32(scaled.Left);
  setting->BCC_SC_MBR_END_X = bcc::u32(scaled.Right);
  setting->BCC_SC_MBR_PT_Y = bcc::u32(scaled.Top);
  setting->BCC_SC_MBR_END_Y = bcc::u32(scaled.Bottom);
  // No outline on this path: no page rectangles, rows or coefficients.
  BccForEachPageSettingRect(*setting, [](const char*, BccPageRect& rect) { rect = BccPageRect{}; });
  BccForEachPageSettingOutlineRow(*setting, [](const char*, uint32_t& row) { row = 0; });
  BccForEachPageSettingCoef(*setting, [](const char*, int32_t& coef) { coef = 0; });
  setting->BCC_SC_U_FOLDING_PT_Y = bcc::u32(fold.Y[0] > 0 ? fold.Y[0] : 0);
  setting->BCC_SC_L_FOLDING_PT_Y = bcc::u32(fold.Y[1] > 0 ? fold.Y[1] : 0);

  setting->BCC_SC_BACKGROUND_LV = profile.BackgroundLv;
  setting->BCC_SC_CONTENTS_LV = profile.ContentsLv;
  setting->BCC_SC_SHADOW_PRFL_LENGTH = profile.ProfileLength;
  setting->BCC_SC_MBR_LENGTH_BSHIFT = profile.MbrLengthBshift;
  setting->BCC_SC_BACKGROUND_LV_BSHIFT = profile.BackgroundLvBshift;
  if (width > 0 && setting->BCC_SC_SHADOW_PRFL_1 != nullptr) {
    std::memcpy(setting->BCC_SC_SHADOW_PRFL_1, profile.Profile[0], width);
  }
  if (width > 0 && setting->BCC_SC_SHADOW_PRFL_2 != nullptr) {
    std::memcpy(setting->BCC_SC_SHADOW_PRFL_2, profile.Profile[1], width);
  }
}

/// The analysis's landmarks as the trace keeps them (profile.Profile holds the
/// two shadow profiles of width entries each).
void KeepInTrace(BccOrientation0Trace* trace, const BccMbr& mbr, const BccFoldingPoints& candidates,
                 const BccFoldingPoints& fold, const BccShadowProfile& profile, uint8_t contentsLevel, uint32_t width,
                 uint32_t height, uint32_t f) {
  trace->Width = width;
  trace->Height = height;
  trace->Factor = f;
  trace->EdgeExtent = gBccEdgeExtent;
  trace->ContentsLevel = contentsLevel;
  trace->Mbr = mbr;
  trace->FoldCandidates = candidates;
  trace->FoldPoints = fold;
  trace->BackgroundLv = profile.BackgroundLv;
  trace->ContentsLv = profile.ContentsLv;
  trace->ProfileLength = profile.ProfileLength;
  trace->MbrLengthBshift = profile.MbrLengthBshift;
  trace->BackgroundLvBshift = profile.BackgroundLvBshift;
  trace->Profile[0].assign(profile.Profile[0], profile.Profile[0] + width);
  trace->Profile[1].assign(profile.Profile[1], profile.Profile[1] + width);
}

/// The summary after the run: the five steps' times from the clock readings
/// before and after them, the total (read again now), the scaled MBR and the fold.
void PrintSummary(const int64_t (&clock)[6], const BccMbr& scaled, const BccFoldingPoints& fold) {
  int total = 0;
  std::printf("\n");
  for (int step = 1; step <= 5; ++step) {
    const int t = Elapsed(clock[step - 1], clock[step]);
    total += t;
    std::printf("BCC_A %d Time Elapsed : %d\n", step, t);
  }
  std::printf("BCC_A Total Time Elapsed 1 (sum of 1 ~ 10) : %d\n", total);
  std::printf("BCC_A Total Time Elapsed 2 (current - end) : %d\n", Elapsed(clock[0], PlatformClockMs()));
  std::printf("\n");
  std::printf("MBR.Top : %d\n", scaled.Top);
  std::printf("MBR.Bottom : %d\n", scaled.Bottom);
  std::printf("MBR.Left : %d\n", scaled.Left);
  std::printf("MBR.Right : %d\n", scaled.Right);
  std::printf("\n");
  std::printf("Folding Point (X0,Y0) : (%d,%d)\n", fold.X[0], fold.Y[0]);
  std::printf("Folding Point (X1,Y1) : (%d,%d)\n", fold.X[1], fold.Y[1]);
  std::printf("\n");
}

}  // namespace

int32_t BccAnalyzeOrientation0(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels,
                               BccPageSetting* setting, int32_t resolution, BccOrientation0Trace* trace) {
  const int64_t c0 = PlatformClockMs();
  if (setting == nullptr) return 0;
  const uint32_t f = bcc::u32(resolution) / 75;

  auto rowCounts = BccTakeZeroed<uint32_t>(height);
  auto columnCounts = BccTakeZeroed<uint32_t>(width);
  auto segments = BccTakeZeroed<BccBrightSegment>(size_t{width} * kBccSegmentsPerColumn);
  auto profileTop = BccTakeZeroed<uint8_t>(width);
  auto profileBottom = BccTakeZeroed<uint8_t>(width);
  if (!rowCounts || !columnCounts || !segments || !profileTop || !profileBottom) return 0;

  std::printf("[1] Gradient Computation Begin!\n");
  uint8_t contentsLevel = 0;
  BccEdgeMapOrientation0(pixels, rowCounts.get(), columnCounts.get(), &contentsLevel, segments.get(), width, height,
                         channels);
  const int64_t c1 = PlatformClockMs();

  std::printf("[2] MBR Detection Begin!\n");
  BccMbr mbr = BccFindMbrOrientation0(columnCounts.get(), rowCounts.get(), width, height);
  const int64_t c2 = PlatformClockMs();

  std::printf("[3] Shadow Profile Extraction Begin!\n");
  BccShadowProfile profile{};
  profile.Profile[0] = profileTop.get();
  profile.Profile[1] = profileBottom.get();
  BccFoldingPoints candidates{};
  BccExtractShadowProfilesOrientation0(&profile, &candidates, segments.get(), mbr, width, height, contentsLevel, f);
  const int64_t c3 = PlatformClockMs();

  std::printf("[4] Folding Line Detection Begin!\n");
  BccFoldingPoints fold{};
  BccFindFoldOrientation0(&fold, candidates, mbr);
  const int64_t c4 = PlatformClockMs();

  if (trace != nullptr) KeepInTrace(trace, mbr, candidates, fold, profile, contentsLevel, width, height, f);

  std::printf("[6] Result Saving Begin!\n");
  const int32_t kept = BccCheckShadowProfiles(&profile, mbr, width);
  if (trace != nullptr) trace->ProfilesKept = kept;
  const BccMbr scaled{Scale(mbr.Left, f), Scale(mbr.Right, f), Scale(mbr.Top, f), Scale(mbr.Bottom, f)};
  FillPageSetting(setting, scaled, fold, profile, width);
  const int64_t c5 = PlatformClockMs();

  PrintSummary({c0, c1, c2, c3, c4, c5}, scaled, fold);
  return 1;
}
