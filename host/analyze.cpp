// The analysis behind `daduvara analyze` (see analyze.h).
#include "analyze.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

#include "analysis_orientation0/analysis_orientation0.h"
#include "analysis_two_page/analysis_two_page.h"
#include "pipeline/pipeline.h"
#include "record_json.h"
#include "script/bitmap_data.h"

namespace {

// Stores the message if the caller passed a place for it, and returns false so that a check can
// report and leave in one statement.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

/// OR, f (when an analysis ran) and, after a detection, OrientationVotes.
void AddOrientation(nlohmann::ordered_json* j, const HostAnalysis& a) {
  (*j)["OR"] = a.OR;
  // HostAnalyze returns on OR 3 before it sets f, so there is no value to write here.
  if (a.OR != 3) (*j)["f"] = a.f;
  if (a.detected) {
    (*j)["OrientationVotes"] = {{"LinesAcross", a.votes.LinesAcross}, {"LinesDown", a.votes.LinesDown}};
  }
}

}  // namespace

// Checks the image, settles OR, reduces the pixels by f and runs the one analysis that OR selects.
// On a false return, the fields of a set up to that point keep their values, including the votes
// of an undecided detection.
bool HostAnalyze(const BitmapData& image, int32_t orValue, HostAnalysis* a, std::string* error,
                 HostAnalysisTrace* trace, bool transposed) {
  // Rows must follow each other without padding, because the calls below get a width and height
  // but no stride.
  if (image.Format() != BITMAP_FORMAT_RGB || image.Pixels() == nullptr || image.Stride() != 3 * image.Width())
    return Fail(error, "the image is not packed 24-bit colour");
  // The image as analysed: transposed, its width is the scan's height.
  const uint32_t width = transposed ? image.Height() : image.Width();
  const uint32_t height = transposed ? image.Width() : image.Height();
  // Capped before the cast: 0xFFFFFFFF becomes 0x7FFFFFFF rather than a negative resolution.
  const int32_t resolution = image.Resolution() > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(image.Resolution());
  const BccInputCheck check = BccCheckPipelineInput(width, height, 3, resolution);
  if (check != BCC_INPUT_OK) return Fail(error, std::string("refused: ") + BccInputCheckText(check));

  a->OR = static_cast<uint8_t>(orValue);
  a->detected = false;
  if (a->OR == 2) {
    // Width and height are swapped here but the pixels are still in scan order, so the detector
    // would read the rows wrongly.
    if (transposed) return Fail(error, "the orientation is detected on the image as analysed");
    a->OR = BccDetectOrientation(image.Pixels(), width, height, 3, resolution, &a->votes);
    a->detected = true;
  }
  // Reached by a detection without a decision or by a caller passing 3; only the former has votes
  // to report.
  if (a->OR == 3) {
    std::string why = "the orientation could not be decided";
    if (a->detected)
      why += " (lines across " + std::to_string(a->votes.LinesAcross) + ", lines down " +
             std::to_string(a->votes.LinesDown) + ")";
    return Fail(error, why);
  }

  // Whole division: 300 dpi gives 4, 200 dpi gives 2. It must be at least 1, since it divides
  // below.
  a->f = resolution / 75;
  const uint32_t f = static_cast<uint32_t>(a->f);
  // Rounded up so that a partial block at the edge keeps a pixel: width 1001 with f 4 gives 251.
  const uint32_t rw = (width + f - 1) / f, rh = (height + f - 1) / f;
  std::unique_ptr<uint8_t[]> reduced(new (std::nothrow) uint8_t[size_t{rw} * rh * 3]);
  if (!reduced) return Fail(error, "out of memory");
  try {
    // One entry per reduced column for OR 0, otherwise one per reduced row.
    const size_t profileLength = a->OR == 0 ? rw : rh;
    a->profile1.assign(profileLength, 0);
    a->profile2.assign(profileLength, 0);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
  if (transposed) {
    // Each reduced pixel is the exact mean of its block, so the reduction
    // of the transpose is the transpose of the reduction: the small image
    // is turned instead of the whole scan.
    std::unique_ptr<uint8_t[]> scan(new (std::nothrow) uint8_t[size_t{rw} * rh * 3]);
    if (!scan) return Fail(error, "out of memory");
    BccReduceImage(image.Pixels(), scan.get(), image.Width(), image.Height(), 3, static_cast<uint8_t>(f));
    // The reduced scan is rh wide and rw high. With rw 2 and rh 3, its pixel x 2, y 0 moves from
    // index 2 to index 4.
    for (uint32_t y = 0; y < rw; ++y)    // rows of the reduced scan
      for (uint32_t x = 0; x < rh; ++x)  // its columns
        std::memcpy(reduced.get() + (size_t{x} * rw + y) * 3, scan.get() + (size_t{y} * rh + x) * 3, 3);
  } else {
    BccReduceImage(image.Pixels(), reduced.get(), width, height, 3, static_cast<uint8_t>(f));
  }
  // Takes the full-size dimensions, whereas the analyses below get the reduced ones.
  BccPreparePageSetting(&a->setting, width, height, a->OR, a->profile1.data(), a->profile2.data());
  if (a->OR == 0) {
    BccAnalyzeOrientation0(reduced.get(), rw, rh, 3, &a->setting, resolution, trace ? &trace->orientation0 : nullptr);
  } else {
    BccAnalyzeTwoPage(reduced.get(), rw, rh, 3, &a->setting, resolution, trace ? &trace->twoPage : nullptr);
  }
  return true;
}

nlohmann::ordered_json HostAnalysisJson(const HostAnalysis& a) {
  nlohmann::ordered_json j;
  if (a.OR == 3) {  // undecided: no analysis ran, so there is no record
    AddOrientation(&j, a);
    return j;
  }
  PageSettingJson(a.setting, a.profile1, a.profile2, &j);
  AddOrientation(&j, a);
  return j;
}

// Writes only the trace of the analysis that OR selected, so both arguments must come from the
// same run.
nlohmann::ordered_json HostTraceJson(const HostAnalysis& a, const HostAnalysisTrace& trace) {
  nlohmann::ordered_json j;
  AddOrientation(&j, a);
  if (a.OR == 3) return j;
  if (a.OR == 0) {
    Orientation0TraceJson(trace.orientation0, &j);
  } else {
    TwoPageTraceJson(trace.twoPage, &j);
  }
  return j;
}
