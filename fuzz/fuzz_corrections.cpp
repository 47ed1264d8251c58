// The corrections and the page cutting on arbitrary page-settings records
// over small images. Every record field comes from the input; the two
// profiles are exactly as long as the record says (none when it says 0 or
// less), so that a read past the stated length shows.
//
// Layout: width (1), height (1), channels (1), resolution (4), stage mask (1),
// crop/split (1), the record's fields (4 bytes each), profile bytes, image.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "correction/correction.h"
#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"

namespace {

int32_t ResolutionFrom(uint32_t r) {
  switch (r >> 29) {
    case 0: return static_cast<int32_t>(r & 0xffff) - 16;  // anything small, also 0 and negative
    case 1: return static_cast<int32_t>(r);                // anything
    default: return static_cast<int32_t>(75 * (1 + r % 8));
  }
}

/// A coordinate: mostly inside or near the image, sometimes any value.
uint32_t Coordinate(fuzz::Input& in, uint32_t extent) {
  const uint32_t v = in.U32();
  switch (v >> 30) {
    case 0: return (v & 0xffff) % (extent + 4);
    case 1: return extent - (v & 3);
    default: return v;
  }
}

int32_t Coefficient(fuzz::Input& in, uint32_t extent) {
  const uint32_t v = in.U32();
  switch (v >> 30) {
    case 0: return static_cast<int32_t>((v & 0xffff) % (2 * extent + 1)) - static_cast<int32_t>(extent);
    case 1: return static_cast<int32_t>(v & 0x3ffff) - 0x20000;  // 16.16 slopes and curvatures near 0
    default: return static_cast<int32_t>(v);
  }
}

}  // namespace

extern "C" int FuzzCorrectionsOne(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint32_t width = in.U8() % 97;
  const uint32_t height = in.U8() % 97;
  const uint8_t c = in.U8();
  const uint8_t channels = static_cast<uint8_t>(c < 0xf0 ? (c & 1 ? 3 : 1) : c & 7);
  const int32_t resolution = ResolutionFrom(in.U32());
  const uint8_t stages = in.U8();
  const uint8_t cut = in.U8();

  BccPageSetting s{};
  s.BCC_BOUNDARY_ESTIMATION = static_cast<int32_t>(in.U8() % 3);
  s.BCC_RESOLUTION = in.U8();
  s.BCC_DIRECTION = static_cast<int32_t>(in.U8() % 3);
  s.BCC_SC_MBR_PT_X = Coordinate(in, width);
  s.BCC_SC_MBR_END_X = Coordinate(in, width);
  s.BCC_SC_MBR_PT_Y = Coordinate(in, height);
  s.BCC_SC_MBR_END_Y = Coordinate(in, height);
  BccForEachPageSettingRect(s, [&](const char*, BccPageRect& rect) {
    rect.Left = Coordinate(in, width);
    rect.Right = Coordinate(in, width);
    rect.Top = Coordinate(in, height);
    rect.Bottom = Coordinate(in, height);
  });
  BccForEachPageSettingRow(s, [&](const char*, uint32_t& row) { row = Coordinate(in, height); });
  BccForEachPageSettingCoef(s, [&](const char*, int32_t& coef) { coef = Coefficient(in, width); });
  s.BCC_SC_BACKGROUND_LV = in.U8();
  s.BCC_SC_CONTENTS_LV = in.U8();
  s.BCC_SC_MBR_LENGTH_BSHIFT = in.S32();
  s.BCC_SC_BACKGROUND_LV_BSHIFT = in.S32();
  const uint16_t lengthBytes = in.U16();
  // Mostly a length near the height or width; sometimes negative or 0.
  int32_t length = static_cast<int32_t>(lengthBytes % 200);
  if ((lengthBytes >> 14) == 3) length = -static_cast<int32_t>(lengthBytes & 0xff);
  s.BCC_SC_SHADOW_PRFL_LENGTH = length;
  const size_t profileBytes = length > 0 ? static_cast<size_t>(length) : 0;
  std::unique_ptr<uint8_t[]> p1(new uint8_t[profileBytes]);
  std::unique_ptr<uint8_t[]> p2(new uint8_t[profileBytes]);
  for (size_t i = 0; i < profileBytes; ++i) p1[i] = in.U8();
  for (size_t i = 0; i < profileBytes; ++i) p2[i] = in.U8();
  s.BCC_SC_SHADOW_PRFL_1 = (lengthBytes & 0x3000) == 0x3000 ? nullptr : p1.get();
  s.BCC_SC_SHADOW_PRFL_2 = (lengthBytes & 0x3000) == 0x2000 ? nullptr : p2.get();

  const std::vector<uint8_t> image = fuzz::DecodeImage(in, width, height, channels);
  const uint8_t* source = image.empty() ? nullptr : image.data();
  std::vector<uint8_t> out(image.size());
  uint8_t* destination = out.empty() ? nullptr : out.data();

  if (stages & 1) BccCorrectShadow(source, destination, width, height, channels, &s, resolution);
  if (stages & 2) BccCorrectShadowOrientation0(source, destination, width, height, channels, &s, resolution);
  if (stages & 4) BccStraightenPageEdges(source, destination, width, height, channels, &s, resolution);

  // The cut of the record's rectangles. A rectangle can be as large as the
  // record says, so the cut runs only when its pages stay small.
  const bool crop = (cut & 1) != 0, split = (cut & 2) != 0;
  auto area = [](const BccPageRect& r) {
    return r.Right > r.Left && r.Bottom > r.Top ? uint64_t{r.Right - r.Left} * (r.Bottom - r.Top) : 0;
  };
  const BccPageRect mbr{s.BCC_SC_MBR_PT_X, s.BCC_SC_MBR_END_X, s.BCC_SC_MBR_PT_Y, s.BCC_SC_MBR_END_Y};
  const uint64_t biggest = std::max(area(mbr), std::max(area(s.BCC_LEFT_PAGE_RECT), area(s.BCC_RIGHT_PAGE_RECT)));
  if ((stages & 8) != 0 && biggest <= (uint64_t{1} << 22)) {
    uint8_t* pageA = nullptr;
    uint8_t* pageB = nullptr;
    uint32_t wA = 0, hA = 0, wB = 0, hB = 0;
    const bool ok = BccCutPages(source, width, height, channels, &s, crop, split, &pageA, &wA, &hA, &pageB, &wB, &hB);
    uint32_t sum = 0;
    if (ok && pageA != nullptr) {
      for (size_t i = 0; i < size_t{wA} * hA * channels; ++i) sum += pageA[i];
    }
    if (ok && pageB != nullptr) {
      for (size_t i = 0; i < size_t{wB} * hB * channels; ++i) sum += pageB[i];
    }
    PlatformGlobalFree(pageA);
    PlatformGlobalFree(pageB);
    if (sum == 0xffffffffu) std::abort();  // keeps the reads
  }
  return 0;
}
