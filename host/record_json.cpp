// The analysis records as JSON (see record_json.h).
#include "record_json.h"

#include <algorithm>

namespace {

using nlohmann::json;

/// The first length entries of a profile buffer; a length outside the
/// buffer is clipped to it.
nlohmann::ordered_json ProfileJson(const std::vector<uint8_t>& buffer, int32_t length) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  // The sign is tested before the cast, because a negative length would turn into a huge size_t. A
  // buffer of 100 entries gives 100 for length 120, and an empty array for length 0 or -1.
  const size_t n = length <= 0 ? 0 : std::min(buffer.size(), size_t(length));
  for (size_t i = 0; i < n; ++i) j.push_back(buffer[i]);
  return j;
}

json FoldingJson(const BccFoldingPoints& p) {
  // The json type sorts its keys, so this comes out as Found, X, Y whatever the order written
  // here.
  return json{{"X", json::array({p.X[0], p.X[1]})},
              {"Y", json::array({p.Y[0], p.Y[1]})},
              {"Found", json::array({p.Found[0], p.Found[1]})}};
}

json LineJson(const BccBoundaryLine& l) {
  // The slope goes out as its two parts, undivided, so nothing is rounded and a zero SlopeDen is
  // written like any other value.
  return json{{"SlopeNum", l.SlopeNum}, {"SlopeDen", l.SlopeDen}, {"Intercept", l.Intercept}, {"StartX", l.StartX},
              {"StartY", l.StartY},     {"EndX", l.EndX},         {"EndY", l.EndY},           {"Length", l.Length}};
}

json PointJson(const BccOutlinePoint& p) { return json{{"X", p.X}, {"Y", p.Y}}; }

json CoefJson(const BccOutlineCoef& c) {
  return json{{"CurveA", c.CurveA}, {"CurveB", c.CurveB}, {"CurveC", c.CurveC}, {"LineA", c.LineA}, {"LineB", c.LineB}};
}

/// A rectangle as a plain object (keys in alphabetical order, as every record
/// inside a trace).
template <typename Rect>
json PlainRectJson(const Rect& r) {
  // Converting from ordered_json to json is what sorts the keys: Left, Right, Top, Bottom becomes
  // Bottom, Left, Right, Top.
  return json(RectJson(r));
}

}  // namespace

void PageSettingJson(const BccPageSetting& s, const std::vector<uint8_t>& profile1,
                     const std::vector<uint8_t>& profile2, nlohmann::ordered_json* into) {
  nlohmann::ordered_json& j = *into;
  const std::vector<uint8_t>* profiles[2] = {&profile1, &profile2};
  // Counts the profile fields met so far: the first one in the field list takes profile1, the
  // second profile2. The list may hold no more than two, since a third would index past the end of
  // profiles.
  int profile = 0;
// The stringised field name is the key, so renaming a field in the record also renames it in the
// JSON.
#define HOST_JSON_VALUE(name) j[#name] = s.name;
#define HOST_JSON_RECT(name) j[#name] = RectJson(s.name);
#define HOST_JSON_PROFILE(name) j[#name] = ProfileJson(*profiles[profile++], s.BCC_SC_SHADOW_PRFL_LENGTH);
  // The field list calls one of its six macro arguments for each field, according to the field's
  // kind. Four kinds are written as plain values, one as rectangles and the last as profiles, so a
  // kind added to the list needs an argument here too.
  BCC_PAGE_SETTING_FIELDS(HOST_JSON_VALUE, HOST_JSON_RECT, HOST_JSON_VALUE, HOST_JSON_VALUE, HOST_JSON_VALUE,
                          HOST_JSON_PROFILE)
#undef HOST_JSON_VALUE
#undef HOST_JSON_RECT
#undef HOST_JSON_PROFILE
}

void TwoPageTraceJson(const BccTwoPageTrace& trace, nlohmann::ordered_json* into) {
  // The position of a name is the index into both Quadrant and Entry, so the order matters here
  // although the sorted output lists LL, LR, UL, UR.
  static const char* const kQuadrants[4] = {"UR", "UL", "LR", "LL"};
  json points = json::object();
  json coefs = json::object();
  for (int q = 0; q < 4; ++q) {
    points[kQuadrants[q]] = {{"Line", PointJson(trace.BccOutlinePoints.Quadrant[q].Line)},
                             {"Curve", PointJson(trace.BccOutlinePoints.Quadrant[q].Curve)}};
    coefs[kQuadrants[q]] = CoefJson(trace.BccOutlineCoefs.Entry[q]);
  }
  // These two entries lie outside the loop's quadrants, and key and index name different sides:
  // BCC_TOP_EDGE goes out as RIGHT_LINE and BCC_BOTTOM_EDGE as LEFT_LINE. Readers of the JSON
  // depend on this pairing.
  coefs["RIGHT_LINE"] = CoefJson(trace.BccOutlineCoefs.Entry[BCC_TOP_EDGE]);
  coefs["LEFT_LINE"] = CoefJson(trace.BccOutlineCoefs.Entry[BCC_BOTTOM_EDGE]);
  json extent = PlainRectJson(trace.BccEdgeExtent);
  // RectJson copies only the four sides, so the flag is added by hand; it sorts in after Top.
  extent["TopFound"] = trace.BccEdgeExtent.TopFound;
  const BccBoundaryLines& b = trace.BccBoundaryLines;

  // At this level the keys keep the order of the assignments below, after those the caller has
  // already put in. Moving a line therefore changes the output, unlike inside the nested json
  // objects.
  nlohmann::ordered_json& j = *into;
  j["Width"] = trace.Width;
  j["Height"] = trace.Height;
  j["Factor"] = trace.Factor;
  j["BccEdgeExtent"] = extent;
  j["ContentsLevel"] = trace.ContentsLevel;
  j["BccMbr"] = PlainRectJson(trace.BccMbr);
  j["BccMbrNearExtent"] = PlainRectJson(trace.BccMbrNearExtent);
  j["BccSideProfiles"] = json::array({trace.BccSideProfiles[0], trace.BccSideProfiles[1]});
  j["FoldCandidatesSideProfile"] = FoldingJson(trace.FoldCandidatesSideProfile);
  j["FoldCandidatesShadow"] = FoldingJson(trace.FoldCandidatesShadow);
  j["FoldCandidatesBlocks"] = FoldingJson(trace.FoldCandidatesBlocks);
  j["BccFoldingPoints"] = FoldingJson(trace.BccFoldingPoints);
  j["BccSkewFlags"] =
      json{{"Clockwise", trace.BccSkewFlags.Clockwise}, {"CounterClockwise", trace.BccSkewFlags.CounterClockwise}};
  j["BccBoundaryLines"] =
      json{{"UL", LineJson(b.UL)}, {"LL", LineJson(b.LL)}, {"UR", LineJson(b.UR)}, {"LR", LineJson(b.LR)}};
  j["LeftPageRect"] = PlainRectJson(trace.LeftPageRect);
  j["RightPageRect"] = PlainRectJson(trace.RightPageRect);
  j["BccOutlinePoints"] = points;
  j["BccOutlineCoefs"] = coefs;
  j["AnalysisSuccess"] = trace.AnalysisSuccess;
  j["ShadowProfileSuccess"] = trace.ShadowProfileSuccess;
  j["Fallback"] = trace.Fallback;
  j["Times"] =
      json{{"EdgeMapMs", trace.EdgeMapMs}, {"LandmarksMs", trace.LandmarksMs}, {"CurveSearchMs", trace.CurveSearchMs}};
}

void Orientation0TraceJson(const BccOrientation0Trace& trace, nlohmann::ordered_json* into) {
  nlohmann::ordered_json& j = *into;
  j["Width"] = trace.Width;
  j["Height"] = trace.Height;
  j["Factor"] = trace.Factor;
  // EdgeExtent, Mbr and FoldPoints go out under the keys that TwoPageTraceJson uses for its own
  // records, so that a reader finds them under the same names in both traces. This extent has no
  // TopFound key.
  j["BccEdgeExtent"] = PlainRectJson(trace.EdgeExtent);
  j["ContentsLevel"] = trace.ContentsLevel;
  j["BccMbr"] = PlainRectJson(trace.Mbr);
  j["FoldCandidates"] = FoldingJson(trace.FoldCandidates);
  j["BccFoldingPoints"] = FoldingJson(trace.FoldPoints);
  // These values are separate members of the trace and are grouped only here. Both profiles are
  // written whole, not cut to ProfileLength, whereas PageSettingJson clips its own to the stated
  // length.
  j["BccShadowProfile"] = json{{"BackgroundLv", trace.BackgroundLv},
                               {"ContentsLv", trace.ContentsLv},
                               {"ProfileLength", trace.ProfileLength},
                               {"MbrLengthBshift", trace.MbrLengthBshift},
                               {"BackgroundLvBshift", trace.BackgroundLvBshift},
                               {"Profile", json::array({trace.Profile[0], trace.Profile[1]})}};
  j["ProfilesKept"] = trace.ProfilesKept;
}
