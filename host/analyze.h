// The analysis behind `daduvara analyze`: the reduction and the analysis of
// the orientation, run through the core library on one image, and the whole
// page-settings record as JSON.
//
//   HostAnalyze          detection (OR 2), reduction, record preparation and
//                        the analysis of the orientation
//   HostAnalysisJson     one key per record field, plus OR, f and, after a
//                        detection, OrientationVotes; for an undecided
//                        orientation only OR (3) and the votes
//   HostTraceJson        the intermediate records of the analysis that ran
//                        (when HostAnalyze was given a trace to fill)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis_orientation0/orientation0_trace.h"
#include "analysis_two_page/two_page_trace.h"
#include "common/page_setting.h"
#include "orientation/orientation.h"

class BitmapData;

struct HostAnalysis {
  BccPageSetting setting{};
  std::vector<uint8_t> profile1;  ///< the record's profile buffers (it points into these)
  std::vector<uint8_t> profile2;
  uint8_t OR = 1;               ///< the orientation used (after a detection)
  int32_t f = 0;                ///< the reduction factor resolution / 75
  bool detected = false;        ///< OR 2 was given: the detection ran
  BccOrientationVotes votes{};  ///< valid when detected (decided or not)
};

/// The intermediate records of one analysis: the two-page trace for a turned
/// book, the orientation-0 trace for an upright one (HostAnalysis::OR says
/// which one was filled; the other stays as constructed).
struct HostAnalysisTrace {
  BccTwoPageTrace twoPage{};
  BccOrientation0Trace orientation0{};
};

/// Runs the analysis of image (format 3) with the option value orValue (its
/// low 8 bits, as DaduVara reads it: 0 upright book, 2 detect, 3 undecided,
/// else the turned book). False with a one-line reason when the image is
/// refused or the orientation cannot be decided. An undecided orientation
/// leaves analysis with OR 3 (and the votes after a detection) and nothing
/// else: the JSON, the trace and the overlay of it say just that. When trace
/// is not null the analysis of the orientation used also fills its trace; a
/// null trace collects nothing. With transposed the transpose of image is
/// analysed (as a copy transposed for the upright book would be), without
/// that copy; the detection (OR 2) is refused then.
bool HostAnalyze(const BitmapData& image, int32_t orValue, HostAnalysis* analysis, std::string* error,
                 HostAnalysisTrace* trace = nullptr, bool transposed = false);

/// The record as JSON: every field under its own name in record order
/// (rectangles as {Left, Right, Top, Bottom}, the profiles as arrays of
/// BCC_SC_SHADOW_PRFL_LENGTH numbers), then OR, f and OrientationVotes. OR 3
/// (undecided) gives OR and, after a detection, OrientationVotes only.
nlohmann::ordered_json HostAnalysisJson(const HostAnalysis& analysis);

/// The trace of the analysis that ran (by analysis.OR) as JSON: OR, f and,
/// after a detection, OrientationVotes, then each intermediate record under
/// its own name, in reduced-image pixels where the analysis works in them
/// (OR 3, undecided: OR and the votes only).
///   turned book: Width, Height, Factor, BccEdgeExtent, ContentsLevel, BccMbr,
///     BccMbrNearExtent, BccSideProfiles, FoldCandidatesSideProfile,
///     FoldCandidatesShadow, FoldCandidatesBlocks, BccFoldingPoints,
///     BccSkewFlags, BccBoundaryLines, LeftPageRect, RightPageRect,
///     BccOutlinePoints, BccOutlineCoefs, AnalysisSuccess,
///     ShadowProfileSuccess, Fallback, Times
///   upright book: Width, Height, Factor, BccEdgeExtent, ContentsLevel,
///     BccMbr, FoldCandidates, BccFoldingPoints, BccShadowProfile (levels,
///     length, reciprocals and the two profiles as extracted), ProfilesKept
nlohmann::ordered_json HostTraceJson(const HostAnalysis& analysis, const HostAnalysisTrace& trace);
