// The analysis behind `daduvara analyze` (see analyze.h).
#include "analyze.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

#include "analysis_orientation0/analysis_orientation0.h"
#include "analysis_orientation0/orientation0_trace_json.h"
#include "analysis_two_page/analysis_two_page.h"
#include "analysis_two_page/two_page_trace_json.h"
#include "pipeline/pipeline.h"
#include "script/bitmap_data.h"

namespace {

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

nlohmann::ordered_json RectJson(const BccPageRect& r) {
  nlohmann::ordered_json j;
  j["Left"] = r.Left;
  j["Right"] = r.Right;
  j["Top"] = r.Top;
  j["Bottom"] = r.Bottom;
  return j;
}

/// The first length entries of a profile buffer; a length outside the
/// buffer is clipped to it.
nlohmann::ordered_json ProfileJson(const std::vector<uint8_t>& buffer, int32_t length) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  const size_t n = length <= 0 ? 0 : std::min(buffer.size(), size_t(length));
  for (size_t i = 0; i < n; ++i) j.push_back(buffer[i]);
  return j;
}

/// The entries of from in the order of keys, then whatever else from holds, so
/// that nothing is lost.
nlohmann::ordered_json Ordered(const nlohmann::json& from,
                               std::initializer_list<const char*> keys, nlohmann::ordered_json into) {
  for (const char* name : keys) {
    const auto it = from.find(name);
    if (it != from.end()) into[name] = *it;
  }
  for (auto it = from.begin(); it != from.end(); ++it) {
    bool listed = false;
    for (const char* key : keys) listed = listed || it.key() == key;
    if (!listed) into[it.key()] = *it;
  }
  return into;
}

/// OR, f (when an analysis ran) and, after a detection, OrientationVotes.
void AddOrientation(nlohmann::ordered_json* j, const HostAnalysis& a) {
  (*j)["OR"] = a.OR;
  if (a.OR != 3) (*j)["f"] = a.f;
  if (a.detected) {
    (*j)["OrientationVotes"] = {{"LinesAcross", a.votes.LinesAcross}, {"LinesDown", a.votes.LinesDown}};
  }
}

}  // namespace

bool HostAnalyze(const BitmapData& image, int32_t orValue, HostAnalysis* a, std::string* error,
                 HostAnalysisTrace* trace) {
  if (image.Format() != BITMAP_FORMAT_RGB || image.Pixels() == nullptr || image.Stride() != 3 * image.Width())
    return Fail(error, "the image is not packed 24-bit colour");
  const uint32_t width = image.Width(), height = image.Height();
  const int32_t resolution = image.Resolution() > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(image.Resolution());
  const BccInputCheck check = BccCheckPipelineInput(width, height, 3, resolution);
  if (check != BCC_INPUT_OK) return Fail(error, std::string("refused: ") + BccInputCheckText(check));

  a->OR = static_cast<uint8_t>(orValue);
  a->detected = false;
  if (a->OR == 2) {
    a->OR = BccDetectOrientation(image.Pixels(), width, height, 3, resolution, &a->votes);
    a->detected = true;
  }
  if (a->OR == 3) {
    std::string why = "the orientation could not be decided";
    if (a->detected)
      why += " (lines across " + std::to_string(a->votes.LinesAcross) + ", lines down " +
             std::to_string(a->votes.LinesDown) + ")";
    return Fail(error, why);
  }

  a->f = resolution / 75;
  const uint32_t f = static_cast<uint32_t>(a->f);
  const uint32_t rw = (width + f - 1) / f, rh = (height + f - 1) / f;
  std::unique_ptr<uint8_t[]> reduced(new (std::nothrow) uint8_t[size_t{rw} * rh * 3]);
  if (!reduced) return Fail(error, "out of memory");
  try {
    const size_t profileLength = a->OR == 0 ? rw : rh;
    a->profile1.assign(profileLength, 0);
    a->profile2.assign(profileLength, 0);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
  BccReduceImage(image.Pixels(), reduced.get(), width, height, 3, static_cast<uint8_t>(f));
  BccPreparePageSetting(&a->setting, width, height, a->OR, a->profile1.data(), a->profile2.data());
  if (a->OR == 0) {
    BccAnalyzeOrientation0(reduced.get(), rw, rh, 3, &a->setting, resolution,
                           trace ? &trace->orientation0 : nullptr);
  } else {
    BccAnalyzeTwoPage(reduced.get(), rw, rh, 3, &a->setting, resolution, trace ? &trace->twoPage : nullptr);
  }
  return true;
}

nlohmann::ordered_json HostAnalysisJson(const HostAnalysis& a) {
  const BccPageSetting& s = a.setting;
  nlohmann::ordered_json j;
  if (a.OR == 3) {  // undecided: no analysis ran, so there is no record
    AddOrientation(&j, a);
    return j;
  }
#define HOST_FIELD(name) j[#name] = s.name
  HOST_FIELD(BCC_BOUNDARY_ESTIMATION);
  HOST_FIELD(BCC_RESOLUTION);
  HOST_FIELD(BCC_DIRECTION);
  HOST_FIELD(BCC_SC_MBR_PT_X);
  HOST_FIELD(BCC_SC_MBR_END_X);
  HOST_FIELD(BCC_SC_MBR_PT_Y);
  HOST_FIELD(BCC_SC_MBR_END_Y);
  j["BCC_LEFT_PAGE_RECT"] = RectJson(s.BCC_LEFT_PAGE_RECT);
  j["BCC_RIGHT_PAGE_RECT"] = RectJson(s.BCC_RIGHT_PAGE_RECT);
  HOST_FIELD(BCC_SC_U_FOLDING_PT_Y);
  HOST_FIELD(BCC_SC_L_FOLDING_PT_Y);
  HOST_FIELD(BCC_SC_UR_LINE_PT_Y);
  HOST_FIELD(BCC_SC_UR_CURVE_PT_Y);
  HOST_FIELD(BCC_SC_UL_LINE_PT_Y);
  HOST_FIELD(BCC_SC_UL_CURVE_PT_Y);
  HOST_FIELD(BCC_SC_LR_LINE_PT_Y);
  HOST_FIELD(BCC_SC_LR_CURVE_PT_Y);
  HOST_FIELD(BCC_SC_LL_LINE_PT_Y);
  HOST_FIELD(BCC_SC_LL_CURVE_PT_Y);
  HOST_FIELD(BCC_SC_UR_CURVE_COEF_A);
  HOST_FIELD(BCC_SC_UR_CURVE_COEF_B);
  HOST_FIELD(BCC_SC_UR_CURVE_COEF_C);
  HOST_FIELD(BCC_SC_UR_LINE_COEF_A);
  HOST_FIELD(BCC_SC_UR_LINE_COEF_B);
  HOST_FIELD(BCC_SC_UL_CURVE_COEF_A);
  HOST_FIELD(BCC_SC_UL_CURVE_COEF_B);
  HOST_FIELD(BCC_SC_UL_CURVE_COEF_C);
  HOST_FIELD(BCC_SC_UL_LINE_COEF_A);
  HOST_FIELD(BCC_SC_UL_LINE_COEF_B);
  HOST_FIELD(BCC_SC_LR_CURVE_COEF_A);
  HOST_FIELD(BCC_SC_LR_CURVE_COEF_B);
  HOST_FIELD(BCC_SC_LR_CURVE_COEF_C);
  HOST_FIELD(BCC_SC_LR_LINE_COEF_A);
  HOST_FIELD(BCC_SC_LR_LINE_COEF_B);
  HOST_FIELD(BCC_SC_LL_CURVE_COEF_A);
  HOST_FIELD(BCC_SC_LL_CURVE_COEF_B);
  HOST_FIELD(BCC_SC_LL_CURVE_COEF_C);
  HOST_FIELD(BCC_SC_LL_LINE_COEF_A);
  HOST_FIELD(BCC_SC_LL_LINE_COEF_B);
  HOST_FIELD(BCC_SC_RIGHT_LINE_COEF_A);
  HOST_FIELD(BCC_SC_RIGHT_LINE_COEF_B);
  HOST_FIELD(BCC_SC_LEFT_LINE_COEF_A);
  HOST_FIELD(BCC_SC_LEFT_LINE_COEF_B);
  j["BCC_SC_SHADOW_PRFL_1"] = ProfileJson(a.profile1, s.BCC_SC_SHADOW_PRFL_LENGTH);
  j["BCC_SC_SHADOW_PRFL_2"] = ProfileJson(a.profile2, s.BCC_SC_SHADOW_PRFL_LENGTH);
  HOST_FIELD(BCC_SC_BACKGROUND_LV);
  HOST_FIELD(BCC_SC_CONTENTS_LV);
  HOST_FIELD(BCC_SC_SHADOW_PRFL_LENGTH);
  HOST_FIELD(BCC_SC_MBR_LENGTH_BSHIFT);
  HOST_FIELD(BCC_SC_BACKGROUND_LV_BSHIFT);
#undef HOST_FIELD
  AddOrientation(&j, a);
  return j;
}

nlohmann::ordered_json HostTraceJson(const HostAnalysis& a, const HostAnalysisTrace& trace) {
  nlohmann::ordered_json head;
  AddOrientation(&head, a);
  if (a.OR == 3) return head;
  if (a.OR == 0) {
    return Ordered(BccOrientation0TraceToJson(trace.orientation0),
                   {"Width",
                    "Height",
                    "Factor",
                    "BccEdgeExtent",
                    "ContentsLevel",
                    "BccMbr",
                    "FoldCandidates",
                    "BccFoldingPoints",
                    "BccShadowProfile",
                    "ProfilesKept"},
                   std::move(head));
  }
  return Ordered(BccTwoPageTraceToJson(trace.twoPage),
                 {"Width",
                  "Height",
                  "Factor",
                  "BccEdgeExtent",
                  "ContentsLevel",
                  "BccMbr",
                  "BccMbrNearExtent",
                  "BccSideProfiles",
                  "FoldCandidatesSideProfile",
                  "FoldCandidatesShadow",
                  "FoldCandidatesBlocks",
                  "BccFoldingPoints",
                  "BccSkewFlags",
                  "BccBoundaryLines",
                  "LeftPageRect",
                  "RightPageRect",
                  "BccOutlinePoints",
                  "BccOutlineCoefs",
                  "AnalysisSuccess",
                  "ShadowProfileSuccess",
                  "Fallback",
                  "Times"},
                 std::move(head));
}
