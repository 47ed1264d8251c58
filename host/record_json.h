// The analysis records as JSON, for `daduvara analyze` and its tests.
//
//   RectJson                 any record with Left, Right, Top, Bottom
//   PageSettingJson          every field of BccPageSetting, in record order
//   TwoPageTraceJson         the turned book's intermediate records
//   Orientation0TraceJson    the upright book's intermediate records
//
// Each writer appends to the object it is given, so that the caller puts its
// own keys first. The records inside the traces are plain JSON objects, their
// keys in alphabetical order.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis_orientation0/orientation0_trace.h"
#include "analysis_two_page/two_page_trace.h"
#include "common/page_setting.h"

/// {Left, Right, Top, Bottom} of a rectangle of any of the analysis records.
template <typename Rect>
nlohmann::ordered_json RectJson(const Rect& r) {
  nlohmann::ordered_json j;
  j["Left"] = r.Left;
  j["Right"] = r.Right;
  j["Top"] = r.Top;
  j["Bottom"] = r.Bottom;
  return j;
}

/// Every field of s under its own name: rectangles as RectJson, the two
/// profiles as arrays of the first BCC_SC_SHADOW_PRFL_LENGTH entries of
/// profile1 and profile2 (clipped to them), numbers as numbers.
void PageSettingJson(const BccPageSetting& s, const std::vector<uint8_t>& profile1,
                     const std::vector<uint8_t>& profile2, nlohmann::ordered_json* into);

/// Width, Height, Factor, BccEdgeExtent, ContentsLevel, BccMbr,
/// BccMbrNearExtent, BccSideProfiles, FoldCandidatesSideProfile,
/// FoldCandidatesShadow, FoldCandidatesBlocks, BccFoldingPoints, BccSkewFlags,
/// BccBoundaryLines, LeftPageRect, RightPageRect, BccOutlinePoints,
/// BccOutlineCoefs, AnalysisSuccess, ShadowProfileSuccess, Fallback, Times.
void TwoPageTraceJson(const BccTwoPageTrace& trace, nlohmann::ordered_json* into);

/// Width, Height, Factor, BccEdgeExtent, ContentsLevel, BccMbr,
/// FoldCandidates, BccFoldingPoints, BccShadowProfile (levels, length,
/// reciprocals and the two profiles as extracted), ProfilesKept.
void Orientation0TraceJson(const BccOrientation0Trace& trace, nlohmann::ordered_json* into);
