// The two-page analysis: the book lies turned by a quarter, its fold running
// across the image from side 0 (the book's end at the image's left edge) to
// side 1 (its end at the right edge).
//
//   BccAnalyzeTwoPage   runs the landmark steps and the boundary model in
//                       order on the reduced image and fills the page-settings
//                       record in full-resolution pixels
//
// The steps, in order: edge map; bounding rectangle (MBR); side profiles and
// their notch; shadow profiles and their dip; fold from horizontal-edge
// blocks; the fold vote and tilt; boundary lines; page rectangles; page
// outline with its quadrant checks and curves; shadow profile check; scaling;
// record filling. Every step runs on whatever the previous ones left. A
// failed outline or shadow profile is reported by a message on standard
// output; the record is filled all the same.
//
// Notes:
//  1. The driver owns all working buffers, zero-filled, released on return.
//  2. When a working buffer cannot be had, or the MBR has no rows or no
//     columns, the record gets its fallback state (BccFillFallbackPageSetting)
//     and both failure messages are printed; the result is still 1.
//  3. The analysis reads and writes gBccEdgeExtent: one analysis at a time.
#include <cstdio>
#include <memory>

#include "analysis_two_page/analysis_two_page.h"
#include "analysis_two_page/boundary.h"
#include "analysis_two_page/landmarks.h"
#include "analysis_two_page/two_page_trace.h"
#include "common/bcc_alloc.h"
#include "common/bcc_int.h"
#include "platform/platform.h"

namespace {

const char kAnalysisFailure[] = "\n[Analysis Failure Detected!!!]\nPlease Adjust the book position\n\n";
const char kShadowFailure[] = "\n[Shadow Profile Failure Detected!!!]\n\n";

void PrintMessages(int32_t analysisSuccess, int32_t shadowSuccess) {
  if (analysisSuccess == 0) std::fputs(kAnalysisFailure, stdout);
  if (shadowSuccess == 0) std::fputs(kShadowFailure, stdout);
  if (analysisSuccess == 0 || shadowSuccess == 0) std::fflush(stdout);
}

/// Milliseconds between two readings of the platform clock (in microseconds;
/// only read when a trace was asked for).
double Ms(int64_t fromUs, int64_t toUs) { return static_cast<double>(toUs - fromUs) / 1000.0; }

/// The fallback record, the messages, and the trace's note of it.
int32_t Fallback(BccPageSetting* setting, uint32_t width, uint32_t height, uint32_t f, BccTwoPageTrace* trace,
                 bool messages) {
  BccFillFallbackPageSetting(setting, width, height, f);
  if (messages) PrintMessages(0, 0);
  if (trace != nullptr) {
    trace->Fallback = true;
    trace->AnalysisSuccess = 0;
    trace->ShadowProfileSuccess = 0;
  }
  return 1;
}

/// What steps 3 to 10 find, in reduced-image pixels.
struct Landmarks {
  BccFoldingPoints notch;    ///< fold candidates of the side profiles
  BccFoldingPoints dip;      ///< of the shadow profiles
  BccFoldingPoints blocks;   ///< of the horizontal-edge blocks
  BccFoldingPoints folding;  ///< the vote
  BccSkewFlags skew;
  BccBoundaryLines lines;
  BccPageRect leftPage;
  BccPageRect rightPage;
  BccOutlinePoints points;
  BccOutlineCoefs coefs;
};

/// The trace's copy of the side profiles and of the landmarks, before scaling.
void KeepInTrace(BccTwoPageTrace* trace, const BccSideProfiles& profiles, const Landmarks& m, int32_t analysisSuccess,
                 int32_t shadowSuccess) {
  for (int s = 0; s < 2; ++s) {
    trace->BccSideProfiles[s].assign(profiles.Profile[s], profiles.Profile[s] + profiles.Length);
  }
  trace->FoldCandidatesSideProfile = m.notch;
  trace->FoldCandidatesShadow = m.dip;
  trace->FoldCandidatesBlocks = m.blocks;
  trace->BccFoldingPoints = m.folding;
  trace->BccSkewFlags = m.skew;
  trace->BccBoundaryLines = m.lines;
  trace->LeftPageRect = m.leftPage;
  trace->RightPageRect = m.rightPage;
  trace->BccOutlinePoints = m.points;
  trace->BccOutlineCoefs = m.coefs;
  trace->AnalysisSuccess = analysisSuccess;
  trace->ShadowProfileSuccess = shadowSuccess;
}

}  // namespace

int32_t BccAnalyzeTwoPage(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels,
                          BccPageSetting* setting, int32_t resolution, BccTwoPageTrace* trace, bool messages) {
  const uint32_t f = resolution > 0 ? bcc::u32(resolution) / 75u : 0u;
  if (trace != nullptr) {
    *trace = BccTwoPageTrace{};
    trace->Width = width;
    trace->Height = height;
    trace->Factor = f;
  }
  if (setting == nullptr) return 1;
  if (pixels == nullptr || width == 0 || height == 0) {
    return Fallback(setting, width, height, f, trace, messages);
  }

  const size_t rows = height;
  const size_t stride = BccEdgeBitmapStride(width);
  auto edgeBitmap = BccTakeZeroed<uint8_t>(rows * stride);
  auto rowCounts = BccTakeZeroed<uint32_t>(rows);
  auto columnCounts = BccTakeZeroed<uint32_t>(width);
  auto blockRowCounts = BccTakeZeroed<uint32_t>(BccBlockCount(height));
  auto segments = BccTakeZeroed<BccBrightSegment>(rows * kBccSegmentsPerRow);
  auto shadow0 = BccTakeZeroed<uint8_t>(rows);
  auto shadow1 = BccTakeZeroed<uint8_t>(rows);
  if (!edgeBitmap || !rowCounts || !columnCounts || !blockRowCounts || !segments || !shadow0 || !shadow1) {
    return Fallback(setting, width, height, f, trace, messages);
  }

  int64_t t0 = 0;
  int64_t t1 = 0;
  int64_t t2 = 0;
  if (trace != nullptr) t0 = PlatformClockUs();

  // 1. Edge map.
  uint8_t contentsLevel = 0;
  BccComputeEdgeMap(pixels, edgeBitmap.get(), blockRowCounts.get(), rowCounts.get(), columnCounts.get(), &contentsLevel,
                    segments.get(), width, height, channels);
  if (trace != nullptr) t1 = PlatformClockUs();

  // 2. Bounding rectangle.
  BccMbrNearExtent nearExtent{};
  BccMbr mbr = BccDetectMbr(&nearExtent, columnCounts.get(), rowCounts.get(), width, height);
  if (trace != nullptr) {
    trace->BccEdgeExtent = gBccEdgeExtent;
    trace->ContentsLevel = contentsLevel;
    trace->BccMbr = mbr;
    trace->BccMbrNearExtent = nearExtent;
  }
  const uint32_t mbrRows = BccMbrRows(mbr);
  if (mbrRows == 0 || mbr.Right <= mbr.Left) {
    return Fallback(setting, width, height, f, trace, messages);
  }

  auto side0 = BccTakeZeroed<uint32_t>(mbrRows);
  auto side1 = BccTakeZeroed<uint32_t>(mbrRows);
  if (!side0 || !side1) return Fallback(setting, width, height, f, trace, messages);
  BccSideProfiles profiles{{side0.get(), side1.get()}, mbrRows};

  // 3. to 6. Side profiles, shadow profiles, block fold, fold vote.
  Landmarks m{};
  BccShadowProfile shadow{};
  shadow.Profile[0] = shadow0.get();
  shadow.Profile[1] = shadow1.get();
  BccTraceSideProfiles(edgeBitmap.get(), &m.notch, &profiles, mbr, nearExtent, width, height);
  BccExtractShadowProfiles(&shadow, &m.dip, segments.get(), profiles, contentsLevel, mbr, width, height, f);
  BccFindFoldByBlocks(profiles, blockRowCounts.get(), mbr, &m.blocks, width, height);
  BccCombineFoldingPoints(&m.folding, m.notch, m.dip, m.blocks, profiles, mbr, &m.skew);
  if (trace != nullptr) t2 = PlatformClockUs();

  // 7. to 10. Boundary model.
  BccFitBoundaryLines(&m.lines, profiles, m.folding, mbr, nearExtent, m.skew.Clockwise, m.skew.CounterClockwise);
  BccComputePageRects(&m.leftPage, &m.rightPage, m.folding, m.lines, mbr);
  const int32_t analysisSuccess =
      BccFitPageOutline(&m.points, &m.coefs, profiles, m.folding, m.lines, mbr, m.leftPage, m.rightPage, f);
  const int32_t shadowSuccess = BccCheckShadowProfilesTwoPage(&shadow, contentsLevel, mbr, m.folding, height);
  if (trace != nullptr) KeepInTrace(trace, profiles, m, analysisSuccess, shadowSuccess);

  // 11. and 12. Full resolution, and the record.
  BccScaleToFullResolution(&mbr, &m.rightPage, &m.leftPage, &m.points, &m.folding, f);
  BccFillPageSetting(setting, analysisSuccess, mbr, m.rightPage, m.leftPage, m.folding, m.points, m.coefs, shadow,
                     contentsLevel, height);

  if (trace != nullptr) {
    const int64_t t3 = PlatformClockUs();
    trace->EdgeMapMs = Ms(t0, t1);
    trace->LandmarksMs = Ms(t1, t2);
    trace->CurveSearchMs = Ms(t2, t3);
  }
  if (messages) PrintMessages(analysisSuccess, shadowSuccess);
  return 1;
}
