// BccRunPipeline: runs the book correction on one image held in memory.
//
// Stages, each printed as " - LABEL : <ms> ms":
//   BCC_ANALYSIS        reduce by f = resolution / 75 and analyse (fills the record)
//   RGB2YCC             input -> YCbCr
//   BCC_SC              shadow correction (or the rows unchanged)
//   YCC2RGB             back to RGB
//   BCC_PC              page-edge straightening (or unchanged; two-page path only)
//   PAGE_SETTING_ALLOC  the page(s) taken and cut
//
// The analysis comes first and its line is printed around it. The other five
// stages run as one pass over the image, a band of rows at a time, each band
// going from the input to the pages while it is in cache, the bands shared
// out among the run's threads (common/bcc_parallel.h). Every stage of a row
// reads that row only, so a band needs nothing from its neighbours, and rows
// outside every page are not worked on at all. Their five lines follow the
// pass: each stage's share of the pass's time, from the time each band spent
// in it. The input is never written; the working memory is two bands per
// thread; the pages come from the global allocator because they become
// bitmap objects that the host releases.
#include "pipeline/pipeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis_orientation0/analysis_orientation0.h"
#include "analysis_two_page/analysis_two_page.h"
#include "common/bcc_alloc.h"
#include "common/bcc_int.h"
#include "common/bcc_parallel.h"
#include "common/page_setting.h"
#include "correction/correction.h"
#include "platform/platform.h"

namespace {

/// Page memory from the global allocator, released unless handed on.
struct PageBuffer {
  uint8_t* data = nullptr;
  ~PageBuffer() { PlatformGlobalFree(data); }
  uint8_t* Release() {
    uint8_t* d = data;
    data = nullptr;
    return d;
  }
};

void PrintStage(const char* label, int64_t ms) {
  std::printf(" - %s : %d ms\n", label, static_cast<int>(ms));
  std::fflush(stdout);
}

/// Prints a stage label and remembers when it was printed.
class StageClock {
 public:
  explicit StageClock(const char* label) : start_(PlatformClockMs()) { std::printf(" - %s : ", label); }
  ~StageClock() {
    std::printf("%d ms\n", static_cast<int>(PlatformClockMs() - start_));
    std::fflush(stdout);
  }
  StageClock(const StageClock&) = delete;
  StageClock& operator=(const StageClock&) = delete;

 private:
  int64_t start_;
};

size_t ImageBytes(uint32_t width, uint32_t height, uint8_t channels) { return size_t{width} * height * channels; }

/// Size of the page cut from rect; a rectangle without area gives an empty page.
void PageSize(const BccPageRect& rect, uint32_t* w, uint32_t* h) {
  if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) {
    *w = 0;
    *h = 0;
    return;
  }
  *w = rect.Right - rect.Left;
  *h = rect.Bottom - rect.Top;
}

/// Copies the part of rect that lies inside the image and in rows
/// [y0, y0 + count) into page (rect size); `rows` points at image row y0. The
/// rest of the page is left as it is (0 from the allocator).
void CutRows(const uint8_t* rows, uint32_t y0, uint32_t count, uint32_t width, uint32_t height, uint8_t channels,
             const BccPageRect& rect, uint8_t* page, uint32_t pw, uint32_t ph) {
  if (!page || pw == 0 || ph == 0) return;
  const uint32_t x0 = rect.Left;
  if (x0 >= width || rect.Top >= height) return;
  const uint32_t x1 = rect.Right < width ? rect.Right : width;
  const uint32_t top = rect.Top > y0 ? rect.Top : y0;
  const uint32_t rect_end = rect.Bottom < height ? rect.Bottom : height;
  const uint32_t end = rect_end < y0 + count ? rect_end : y0 + count;
  const size_t n = size_t{x1 - x0} * channels;
  const size_t stride = size_t{width} * channels;
  for (uint32_t y = top; y < end; ++y) {
    std::memcpy(page + size_t{y - rect.Top} * pw * channels, rows + (y - y0) * stride + size_t{x0} * channels, n);
  }
}

/// Bytes of a page, or 0 when its byte count does not fit 31 bits.
bool PageBytes(uint32_t w, uint32_t h, uint8_t channels, size_t* bytes) {
  const uint64_t b = uint64_t{w} * h * channels;
  if (b > 0x7FFFFFFFu) return false;
  *bytes = static_cast<size_t>(b);
  return true;
}

}  // namespace

BccInputCheck BccCheckPipelineInput(uint32_t width, uint32_t height, uint8_t channels, int32_t resolution) {
  if (width == 0 || height == 0) return BCC_INPUT_EMPTY;
  if (channels != 1 && channels != 3) return BCC_INPUT_BAD_CHANNELS;
  if (uint64_t{width} * height * channels > 0x7FFFFFFFu) return BCC_INPUT_TOO_LARGE;
  if (resolution < kBccMinResolution || resolution > kBccMaxResolution) return BCC_INPUT_BAD_RESOLUTION;
  const uint32_t f = static_cast<uint32_t>(resolution / 75);
  const uint32_t rw = (width + f - 1) / f;
  const uint32_t rh = (height + f - 1) / f;
  if (rw < kBccMinReducedSize || rh < kBccMinReducedSize) return BCC_INPUT_TOO_SMALL;
  if (rw > 0xFFFFu || rh > 0xFFFFu) return BCC_INPUT_TOO_LARGE;
  return BCC_INPUT_OK;
}

const char* BccInputCheckText(BccInputCheck check) {
  switch (check) {
    case BCC_INPUT_OK: return "accepted";
    case BCC_INPUT_EMPTY: return "the image has no pixels";
    case BCC_INPUT_TOO_LARGE: return "the image is too large";
    case BCC_INPUT_BAD_CHANNELS: return "the image is not 24-bit colour";
    case BCC_INPUT_BAD_RESOLUTION: return "the resolution is outside 75 to 19199 dpi";
    case BCC_INPUT_TOO_SMALL: return "the image is too small to find a book in";
  }
  return "refused";
}

void BccPreparePageSetting(BccPageSetting* s, uint32_t width, uint32_t height, uint8_t OR, uint8_t* profile1,
                           uint8_t* profile2) {
  *s = BccPageSetting{};
  s->BCC_BOUNDARY_ESTIMATION = 0;
  s->BCC_DIRECTION = OR == 0 ? 1 : 0;
  s->BCC_SC_MBR_PT_X = 0;
  s->BCC_SC_MBR_END_X = width;
  s->BCC_SC_MBR_PT_Y = 0;
  s->BCC_SC_MBR_END_Y = height;
  s->BCC_SC_SHADOW_PRFL_1 = profile1;
  s->BCC_SC_SHADOW_PRFL_2 = profile2;
}

void BccCropAndSplit(uint8_t OR, uint8_t PC, uint8_t ON, uint8_t PS, bool* crop, bool* split) {
  *crop = (PS == 1 || PC == 1) ? true : ON != 0;
  *split = OR == 0 ? false : PS != 0;
}

namespace {

/// The page(s) of a run: their rectangles and sizes, then their memory.
struct PagePlan {
  BccPageRect rectA{}, rectB{};
  uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
  PageBuffer a, b;

  PagePlan(uint32_t width, uint32_t height, const BccPageSetting* setting, bool crop, bool split)
      : rectB{0, width, 0, height} {
    if (split) {
      rectB = setting->BCC_RIGHT_PAGE_RECT;
      rectA = setting->BCC_LEFT_PAGE_RECT;
    } else if (crop) {
      rectB = BccPageRect{setting->BCC_SC_MBR_PT_X, setting->BCC_SC_MBR_END_X, setting->BCC_SC_MBR_PT_Y,
                          setting->BCC_SC_MBR_END_Y};
    }
    PageSize(rectB, &wb, &hb);
    if (split) PageSize(rectA, &wa, &ha);
  }

  /// Takes the page memory (zero-filled). False when a page is too large or
  /// cannot be had.
  bool Take(uint8_t channels) {
    size_t bytesA = 0, bytesB = 0;
    if (!PageBytes(wa, ha, channels, &bytesA) || !PageBytes(wb, hb, channels, &bytesB)) return false;
    if (bytesB) {
      b.data = static_cast<uint8_t*>(PlatformGlobalAlloc(bytesB));
      if (!b.data) return false;
    }
    if (bytesA) {
      a.data = static_cast<uint8_t*>(PlatformGlobalAlloc(bytesA));
      if (!a.data) return false;
    }
    return true;
  }

  /// Rows [y0, y0 + count) of the corrected image into the pages.
  void Cut(const uint8_t* rows, uint32_t y0, uint32_t count, uint32_t width, uint32_t height, uint8_t channels) const {
    CutRows(rows, y0, count, width, height, channels, rectB, b.data, wb, hb);
    CutRows(rows, y0, count, width, height, channels, rectA, a.data, wa, ha);
  }

  /// Calls f(rect) for each page that has memory.
  template <typename F>
  void ForEachPage(F f) const {
    if (a.data != nullptr) f(rectA);
    if (b.data != nullptr) f(rectB);
  }

  /// The image rows some page shows: [*first, *end), empty when none does.
  void Rows(uint32_t height, uint32_t* first, uint32_t* end) const {
    *first = height;
    *end = 0;
    ForEachPage([&](const BccPageRect& r) {
      if (r.Left >= r.Right || r.Top >= height) return;
      *first = std::min(*first, r.Top);
      *end = std::max(*end, std::min(r.Bottom, height));
    });
    if (*first >= *end) *first = *end = 0;
  }

  /// The image columns some page shows, joined into *first .. *end (the
  /// caller's values widened; *first >= *end means none yet).
  void Columns(uint32_t width, uint32_t* first, uint32_t* end) const {
    ForEachPage([&](const BccPageRect& r) {
      if (r.Left >= r.Right || r.Left >= width) return;
      *first = std::min(*first, r.Left);
      *end = std::max(*end, std::min(r.Right, width));
    });
  }

  /// Hands the pages to the caller.
  void Give(uint8_t** pageA, uint32_t* widthA, uint32_t* heightA, uint8_t** pageB, uint32_t* widthB,
            uint32_t* heightB) {
    *pageB = b.Release();
    *widthB = wb;
    *heightB = hb;
    *pageA = a.Release();
    *widthA = wa;
    *heightA = ha;
  }
};

}  // namespace

bool BccCutPages(const uint8_t* image, uint32_t width, uint32_t height, uint8_t channels, const BccPageSetting* setting,
                 bool crop, bool split, uint8_t** pageA, uint32_t* widthA, uint32_t* heightA, uint8_t** pageB,
                 uint32_t* widthB, uint32_t* heightB) {
  *pageA = nullptr;
  *pageB = nullptr;
  *widthA = *heightA = *widthB = *heightB = 0;
  PagePlan pages(width, height, setting, crop, split);
  if (!pages.Take(channels)) return false;
  pages.Cut(image, 0, height, width, height, channels);
  pages.Give(pageA, widthA, heightA, pageB, widthB, heightB);
  return true;
}

namespace {

/// The five stages of the fused pass, in the order of their lines.
enum FusedStage { kRgbToYcc, kShadow, kYccToRgb, kStraighten, kCut, kFusedStages };

const char* const kFusedLabels[kFusedStages] = {"RGB2YCC", "BCC_SC", "YCC2RGB", "BCC_PC", "PAGE_SETTING_ALLOC"};

/// Working bytes of one band (the rows of a band fit the core's cache twice over).
constexpr size_t kBandBytes = 128 * 1024;
constexpr uint32_t kMaxBandRows = 64;

/// Microseconds each stage took in the bands one worker ran, on a cache line
/// of its own.
struct alignas(64) StageTimes {
  int64_t us[kFusedStages] = {};
};

/// The fused pass: bands of rows from the input to the pages.
struct FusedPass {
  const uint8_t* pixels;
  uint32_t width, height;
  uint8_t channels;
  const BccPageSetting* setting;
  const BccShadowRows* shadow;  ///< null: the rows pass unchanged
  bool straighten;
  const PagePlan* pages;
  uint32_t first_row, end_row, band_rows;
  uint32_t first_column, end_column;  ///< columns read by the cut and the straightening
  size_t stride, band_bytes;
  uint8_t* scratch;  ///< two bands per worker
  StageTimes* times;

  uint32_t Bands() const { return (end_row - first_row + band_rows - 1) / band_rows; }

  void Band(uint32_t index, uint32_t worker) const {
    const uint32_t y0 = first_row + index * band_rows;
    const uint32_t rows = end_row - y0 < band_rows ? end_row - y0 : band_rows;
    uint8_t* one = scratch + band_bytes * 2 * worker;
    uint8_t* two = one + band_bytes;
    int64_t* us = times[worker].us;
    // Only the columns that the cut and the straightening read are converted
    // and corrected; the others of the band are never read.
    const size_t first = size_t{first_column} * channels;
    const size_t columns = end_column - first_column;

    int64_t t0 = PlatformClockUs();
    for (uint32_t r = 0; r < rows; ++r) {
      BccRgbToYccImage(pixels + stride * (y0 + r) + first, one + stride * r + first, columns, channels);
    }
    int64_t t1 = PlatformClockUs();
    us[kRgbToYcc] += t1 - t0;
    if (shadow != nullptr) shadow->Correct(one, y0, rows);
    t0 = PlatformClockUs();
    us[kShadow] += t0 - t1;
    for (uint32_t r = 0; r < rows; ++r) {
      BccYccToRgbImage(one + stride * r + first, two + stride * r + first, columns, channels);
    }
    t1 = PlatformClockUs();
    us[kYccToRgb] += t1 - t0;
    const uint8_t* result = two;
    if (straighten) {
      BccStraightenRows(two, one, width, channels, setting, y0, rows);
      result = one;
    }
    t0 = PlatformClockUs();
    us[kStraighten] += t0 - t1;
    pages->Cut(result, y0, rows, width, height, channels);
    us[kCut] += PlatformClockUs() - t0;
  }
};

/// Prints the five lines of the fused pass: the pass's wall time shared out in
/// the proportion of the stages' summed band times; `cut_extra_us` (taking the
/// pages) is added to the cut.
void PrintFusedStages(const StageTimes* times, uint32_t workers, int64_t pass_us, int64_t cut_extra_us) {
  int64_t sum[kFusedStages] = {};
  int64_t total = 0;
  for (uint32_t w = 0; w < workers; ++w) {
    for (int s = 0; s < kFusedStages; ++s) sum[s] += times[w].us[s];
  }
  for (int64_t v : sum) total += v;
  for (int s = 0; s < kFusedStages; ++s) {
    int64_t us = total > 0 ? pass_us * sum[s] / total : 0;
    if (s == kCut) us += cut_extra_us;
    PrintStage(kFusedLabels[s], us / 1000);
  }
}

}  // namespace

bool BccRunPipeline(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, uint8_t** pageA,
                    uint32_t* widthA, uint32_t* heightA, uint8_t** pageB, uint32_t* widthB, uint32_t* heightB,
                    uint8_t OR, uint8_t SC, uint8_t PC, uint8_t ON, uint8_t PS, int32_t resolution) {
  *pageA = nullptr;
  *pageB = nullptr;
  *widthA = *heightA = *widthB = *heightB = 0;
  if (!pixels || BccCheckPipelineInput(width, height, channels, resolution) != BCC_INPUT_OK) return false;

  const bool orientation0 = OR == 0;
  bool crop = false, split = false;
  BccCropAndSplit(OR, PC, ON, PS, &crop, &split);
  const int32_t f = resolution / 75;
  const uint32_t uf = static_cast<uint32_t>(f);
  const uint32_t rw = (width + uf - 1) / uf;
  const uint32_t rh = (height + uf - 1) / uf;
  auto reduced = BccTake<uint8_t>(ImageBytes(rw, rh, channels));
  const uint32_t profileLength = orientation0 ? rw : rh;
  auto profile1 = BccTakeZeroed<uint8_t>(profileLength);
  auto profile2 = BccTakeZeroed<uint8_t>(profileLength);
  if (!reduced || !profile1 || !profile2) return false;
  BccReduceImage(pixels, reduced.get(), width, height, channels, static_cast<uint8_t>(f));

  BccPageSetting setting;
  {
    StageClock clock("BCC_ANALYSIS");
    BccPreparePageSetting(&setting, width, height, OR, profile1.get(), profile2.get());
    if (orientation0) {
      BccAnalyzeOrientation0(reduced.get(), rw, rh, channels, &setting, resolution);
    } else {
      BccAnalyzeTwoPage(reduced.get(), rw, rh, channels, &setting, resolution);
    }
    reduced.reset();
  }

  const int64_t take_start = PlatformClockUs();
  PagePlan pages(width, height, &setting, crop, split);
  BccShadowRows shadow;
  FusedPass pass{};
  pass.pixels = pixels;
  pass.width = width;
  pass.height = height;
  pass.channels = channels;
  pass.setting = &setting;
  pass.shadow = SC != 0 && shadow.Prepare(&setting, width, channels, resolution, orientation0) ? &shadow : nullptr;
  pass.straighten = PC != 0 && !orientation0;
  pass.pages = &pages;
  pass.stride = size_t{width} * channels;
  pass.band_rows = static_cast<uint32_t>(kBandBytes / pass.stride);
  if (pass.band_rows < 1) pass.band_rows = 1;
  if (pass.band_rows > kMaxBandRows) pass.band_rows = kMaxBandRows;
  pass.band_bytes = pass.stride * pass.band_rows;
  const bool taken = pages.Take(channels);
  pages.Rows(height, &pass.first_row, &pass.end_row);
  // The shadow law and the straightening read a row inside the outline (or
  // the MBR) only, which lies in the MBR.
  pass.first_column = width;
  pass.end_column = 0;
  pages.Columns(width, &pass.first_column, &pass.end_column);
  if ((pass.straighten || pass.shadow != nullptr) && setting.BCC_SC_MBR_PT_X < setting.BCC_SC_MBR_END_X &&
      setting.BCC_SC_MBR_PT_X < width) {
    pass.first_column = std::min(pass.first_column, setting.BCC_SC_MBR_PT_X);
    pass.end_column = std::max(pass.end_column, std::min(setting.BCC_SC_MBR_END_X, width));
  }
  if (pass.first_column >= pass.end_column) pass.first_row = pass.end_row = 0;
  const uint32_t bands = pass.Bands();
  const uint32_t workers = BccWorkersFor(bands);
  auto scratch = BccTake<uint8_t>(bands > 0 ? pass.band_bytes * 2 * workers : 0);
  auto times = BccTake<StageTimes>(workers);
  const int64_t take_us = PlatformClockUs() - take_start;
  if (!taken || !scratch || !times) {
    PrintFusedStages(nullptr, 0, 0, take_us);
    return false;
  }
  pass.scratch = scratch.get();
  pass.times = times.get();

  const int64_t pass_start = PlatformClockUs();
  BccParallelFor(bands, [&pass](uint32_t band, uint32_t worker) { pass.Band(band, worker); });
  PrintFusedStages(times.get(), workers, PlatformClockUs() - pass_start, take_us);
  pages.Give(pageA, widthA, heightA, pageB, widthB, heightB);
  return true;
}
