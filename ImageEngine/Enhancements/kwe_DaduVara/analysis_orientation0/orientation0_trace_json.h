// The orientation-0 trace as JSON, for the host's diagnostics.
#pragma once

#include <nlohmann/json.hpp>

#include "analysis_orientation0/orientation0_trace.h"

/// Every field of the trace under its own name; records become objects with
/// their field names, the profiles arrays of numbers.
inline nlohmann::json BccOrientation0TraceToJson(const BccOrientation0Trace& trace) {
  using nlohmann::json;
  const auto folding = [](const BccFoldingPoints& p) {
    return json{{"X", json::array({p.X[0], p.X[1]})},
                {"Y", json::array({p.Y[0], p.Y[1]})},
                {"Found", json::array({p.Found[0], p.Found[1]})}};
  };
  const BccEdgeExtent& e = trace.EdgeExtent;
  const BccMbr& m = trace.Mbr;
  return json{
      {"Width", trace.Width},
      {"Height", trace.Height},
      {"Factor", trace.Factor},
      {"BccEdgeExtent", {{"Left", e.Left}, {"Right", e.Right}, {"Top", e.Top}, {"Bottom", e.Bottom}}},
      {"ContentsLevel", trace.ContentsLevel},
      {"BccMbr", {{"Left", m.Left}, {"Right", m.Right}, {"Top", m.Top}, {"Bottom", m.Bottom}}},
      {"FoldCandidates", folding(trace.FoldCandidates)},
      {"BccFoldingPoints", folding(trace.FoldPoints)},
      {"BccShadowProfile",
       {{"BackgroundLv", trace.BackgroundLv},
        {"ContentsLv", trace.ContentsLv},
        {"ProfileLength", trace.ProfileLength},
        {"MbrLengthBshift", trace.MbrLengthBshift},
        {"BackgroundLvBshift", trace.BackgroundLvBshift},
        {"Profile", json::array({trace.Profile[0], trace.Profile[1]})}}},
      {"ProfilesKept", trace.ProfilesKept},
  };
}
