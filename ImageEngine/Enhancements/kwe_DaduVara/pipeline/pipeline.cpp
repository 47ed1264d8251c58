// BccRunPipeline: runs the book correction on one image held in memory.
//
// Stages, each printed as " - LABEL : " before it starts and "<ms> ms" after:
//   BCC_ANALYSIS        reduce by f = resolution / 75 and analyse (fills the record)
//   RGB2YCC             input -> A in YCbCr
//   BCC_SC              shadow correction A -> B (or a copy)
//   YCC2RGB             B -> A in RGB
//   BCC_PC              page-edge straightening A -> B (or a copy; two-page path only)
//   PAGE_SETTING_ALLOC  cut the page(s) from B
//
// The input is never written. Working buffers come from the ordinary heap and
// are released on every path; the pages come from the global allocator
// because they become bitmap objects that the host releases.
#include "pipeline/pipeline.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "analysis_orientation0/analysis_orientation0.h"
#include "analysis_two_page/analysis_two_page.h"
#include "common/bcc_int.h"
#include "correction/correction.h"
#include "pipeline/page_setting.h"
#include "platform/platform.h"

namespace {

using Buffer = std::unique_ptr<uint8_t[]>;

Buffer TakeBuffer(size_t bytes, bool zeroed) {
  if (bytes == 0) bytes = 1;
  return Buffer(zeroed ? new (std::nothrow) uint8_t[bytes]() : new (std::nothrow) uint8_t[bytes]);
}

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

/// Prints a stage label and remembers when it was printed.
class StageClock {
 public:
  explicit StageClock(const char* label) : start_(PlatformClockMs()) {
    std::printf(" - %s : ", label);
  }
  ~StageClock() {
    std::printf("%d ms\n", static_cast<int>(PlatformClockMs() - start_));
    std::fflush(stdout);
  }
  StageClock(const StageClock&) = delete;
  StageClock& operator=(const StageClock&) = delete;

 private:
  int64_t start_;
};

size_t ImageBytes(uint32_t width, uint32_t height, uint8_t channels) {
  return size_t{width} * height * channels;
}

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

/// Copies the part of rect that lies inside the image into page (rect size);
/// the rest of the page stays 0.
void CutPage(const uint8_t* image, uint32_t width, uint32_t height, uint8_t channels,
             const BccPageRect& rect, uint8_t* page, uint32_t pw, uint32_t ph) {
  if (!page || pw == 0 || ph == 0) return;
  const uint32_t x0 = rect.Left, y0 = rect.Top;
  if (x0 >= width || y0 >= height) return;
  const uint32_t x1 = rect.Right < width ? rect.Right : width;
  const uint32_t y1 = rect.Bottom < height ? rect.Bottom : height;
  const size_t n = size_t{x1 - x0} * channels;
  for (uint32_t y = y0; y < y1; ++y) {
    std::memcpy(page + size_t{y - y0} * pw * channels, image + (size_t{y} * width + x0) * channels, n);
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

BccInputCheck BccCheckPipelineInput(uint32_t width, uint32_t height, uint8_t channels,
                                    int32_t resolution) {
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

void BccPreparePageSetting(BccPageSetting* s, uint32_t width, uint32_t height, uint8_t OR,
                           uint8_t* profile1, uint8_t* profile2) {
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

bool BccCutPages(const uint8_t* image, uint32_t width, uint32_t height, uint8_t channels,
                 const BccPageSetting* setting, bool crop, bool split,
                 uint8_t** pageA, uint32_t* widthA, uint32_t* heightA,
                 uint8_t** pageB, uint32_t* widthB, uint32_t* heightB) {
  *pageA = nullptr;
  *pageB = nullptr;
  *widthA = *heightA = *widthB = *heightB = 0;
  BccPageRect rectB{0, width, 0, height};
  BccPageRect rectA{};
  if (split) {
    rectB = setting->BCC_RIGHT_PAGE_RECT;
    rectA = setting->BCC_LEFT_PAGE_RECT;
  } else if (crop) {
    rectB = BccPageRect{setting->BCC_SC_MBR_PT_X, setting->BCC_SC_MBR_END_X, setting->BCC_SC_MBR_PT_Y,
                        setting->BCC_SC_MBR_END_Y};
  }
  uint32_t wb = 0, hb = 0, wa = 0, ha = 0;
  PageSize(rectB, &wb, &hb);
  if (split) PageSize(rectA, &wa, &ha);

  size_t bytesA = 0, bytesB = 0;
  if (!PageBytes(wa, ha, channels, &bytesA) || !PageBytes(wb, hb, channels, &bytesB)) return false;
  PageBuffer outA, outB;
  if (bytesB) {
    outB.data = static_cast<uint8_t*>(PlatformGlobalAlloc(bytesB));
    if (!outB.data) return false;
  }
  if (bytesA) {
    outA.data = static_cast<uint8_t*>(PlatformGlobalAlloc(bytesA));
    if (!outA.data) return false;
  }
  CutPage(image, width, height, channels, rectB, outB.data, wb, hb);
  CutPage(image, width, height, channels, rectA, outA.data, wa, ha);

  *pageB = outB.Release();
  *widthB = wb;
  *heightB = hb;
  *pageA = outA.Release();
  *widthA = wa;
  *heightA = ha;
  return true;
}

bool BccRunPipeline(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels,
                    uint8_t** pageA, uint32_t* widthA, uint32_t* heightA,
                    uint8_t** pageB, uint32_t* widthB, uint32_t* heightB,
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
  const size_t bytes = ImageBytes(width, height, channels);

  Buffer reduced = TakeBuffer(ImageBytes(rw, rh, channels), false);
  Buffer a = TakeBuffer(bytes, false);
  Buffer b = TakeBuffer(bytes, false);
  const uint32_t profileLength = orientation0 ? rw : rh;
  Buffer profile1 = TakeBuffer(profileLength, true);
  Buffer profile2 = TakeBuffer(profileLength, true);
  if (!reduced || !a || !b || !profile1 || !profile2) return false;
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

  const size_t count = size_t{width} * height;
  {
    StageClock clock("RGB2YCC");
    BccRgbToYccImage(pixels, a.get(), count, channels);
  }
  {
    StageClock clock("BCC_SC");
    if (SC != 0) {
      if (orientation0) {
        BccCorrectShadowOrientation0(a.get(), b.get(), width, height, channels, &setting, resolution);
      } else {
        BccCorrectShadow(a.get(), b.get(), width, height, channels, &setting, resolution);
      }
    } else {
      std::memcpy(b.get(), a.get(), bytes);
    }
  }
  {
    StageClock clock("YCC2RGB");
    BccYccToRgbImage(b.get(), a.get(), count, channels);
  }
  {
    StageClock clock("BCC_PC");
    if (PC != 0 && !orientation0) {
      BccStraightenPageEdges(a.get(), b.get(), width, height, channels, &setting, resolution);
    } else {
      std::memcpy(b.get(), a.get(), bytes);
    }
  }

  StageClock clock("PAGE_SETTING_ALLOC");
  return BccCutPages(b.get(), width, height, channels, &setting, crop, split, pageA, widthA, heightA,
                     pageB, widthB, heightB);
}
