// The two-page trace as JSON, for the host's diagnostics.
#pragma once

#include <nlohmann/json.hpp>

#include "analysis_two_page/two_page_trace.h"

/// Every field of the trace under its own name; records become objects with
/// their field names, the side profiles arrays of numbers.
inline nlohmann::json BccTwoPageTraceToJson(const BccTwoPageTrace& trace) {
  using nlohmann::json;
  // The braces give a JSON object because nlohmann::json reads a list of pairs that each begin
  // with a string as keys and values. The explicit json::array calls keep the two sides an array,
  // side 0 first, without relying on that deduction.
  const auto folding = [](const BccFoldingPoints& p) {
    return json{{"X", json::array({p.X[0], p.X[1]})},
                {"Y", json::array({p.Y[0], p.Y[1]})},
                {"Found", json::array({p.Found[0], p.Found[1]})}};
  };
  // The slope stays a numerator and a denominator as the record holds it; nothing is divided here,
  // so a zero denominator needs no check.
  const auto line = [](const BccBoundaryLine& l) {
    return json{{"SlopeNum", l.SlopeNum}, {"SlopeDen", l.SlopeDen}, {"Intercept", l.Intercept},
                {"StartX", l.StartX},     {"StartY", l.StartY},     {"EndX", l.EndX},
                {"EndY", l.EndY},         {"Length", l.Length}};
  };
  const auto rect = [](const BccPageRect& r) {
    return json{{"Left", r.Left}, {"Right", r.Right}, {"Top", r.Top}, {"Bottom", r.Bottom}};
  };
  const auto point = [](const BccOutlinePoint& p) { return json{{"X", p.X}, {"Y", p.Y}}; };
  const auto coef = [](const BccOutlineCoef& c) {
    return json{{"CurveA", c.CurveA}, {"CurveB", c.CurveB}, {"CurveC", c.CurveC},
                {"LineA", c.LineA},   {"LineB", c.LineB}};
  };
  // A name's position is the index into Quadrant and into Entry, so q = 2 goes under "LR" in both
  // objects. Reordering the names would relabel the data with no compile error.
  static const char* const kQuadrants[4] = {"UR", "UL", "LR", "LL"};
  json points = json::object();
  json coefs = json::object();
  for (int q = 0; q < 4; ++q) {
    points[kQuadrants[q]] = {{"Line", point(trace.BccOutlinePoints.Quadrant[q].Line)},
                             {"Curve", point(trace.BccOutlinePoints.Quadrant[q].Curve)}};
    coefs[kQuadrants[q]] = coef(trace.BccOutlineCoefs.Entry[q]);
  }
  // The two entries past the quadrants are picked by BCC_TOP_EDGE and BCC_BOTTOM_EDGE but stored
  // as RIGHT_LINE and LEFT_LINE; readers of the JSON must ask for those keys.
  coefs["RIGHT_LINE"] = coef(trace.BccOutlineCoefs.Entry[BCC_TOP_EDGE]);
  coefs["LEFT_LINE"] = coef(trace.BccOutlineCoefs.Entry[BCC_BOTTOM_EDGE]);

  // Outside the struct these names still mean the types, while the same names after "trace." are
  // the members, hence declarations that seem to repeat themselves.
  const BccEdgeExtent& e = trace.BccEdgeExtent;
  const BccMbr& m = trace.BccMbr;
  const BccMbrNearExtent& n = trace.BccMbrNearExtent;
  const BccBoundaryLines& b = trace.BccBoundaryLines;
  // The result holds copies, so it may outlive the trace. json sorts object keys by name, so the
  // order below does not show in the output. The three times are grouped under "Times" instead of
  // lying at the top level as in the struct.
  return json{
      {"Width", trace.Width},
      {"Height", trace.Height},
      {"Factor", trace.Factor},
      {"BccEdgeExtent",
       {{"Left", e.Left}, {"Right", e.Right}, {"Top", e.Top}, {"Bottom", e.Bottom},
        {"TopFound", e.TopFound}}},
      {"ContentsLevel", trace.ContentsLevel},
      {"BccMbr", {{"Left", m.Left}, {"Right", m.Right}, {"Top", m.Top}, {"Bottom", m.Bottom}}},
      {"BccMbrNearExtent",
       {{"Top", n.Top}, {"Bottom", n.Bottom}, {"Left", n.Left}, {"Right", n.Right}}},
      {"BccSideProfiles", json::array({trace.BccSideProfiles[0], trace.BccSideProfiles[1]})},
      {"FoldCandidatesSideProfile", folding(trace.FoldCandidatesSideProfile)},
      {"FoldCandidatesShadow", folding(trace.FoldCandidatesShadow)},
      {"FoldCandidatesBlocks", folding(trace.FoldCandidatesBlocks)},
      {"BccFoldingPoints", folding(trace.BccFoldingPoints)},
      {"BccSkewFlags",
       {{"Clockwise", trace.BccSkewFlags.Clockwise},
        {"CounterClockwise", trace.BccSkewFlags.CounterClockwise}}},
      {"BccBoundaryLines",
       {{"UL", line(b.UL)}, {"LL", line(b.LL)}, {"UR", line(b.UR)}, {"LR", line(b.LR)}}},
      {"LeftPageRect", rect(trace.LeftPageRect)},
      {"RightPageRect", rect(trace.RightPageRect)},
      {"BccOutlinePoints", points},
      {"BccOutlineCoefs", coefs},
      {"AnalysisSuccess", trace.AnalysisSuccess},
      {"ShadowProfileSuccess", trace.ShadowProfileSuccess},
      {"Fallback", trace.Fallback},
      {"Times",
       {{"EdgeMapMs", trace.EdgeMapMs},
        {"LandmarksMs", trace.LandmarksMs},
        {"CurveSearchMs", trace.CurveSearchMs}}},
  };
}
