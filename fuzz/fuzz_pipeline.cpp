// The whole pipeline on images decoded from the input: any size up to a few
// hundred thousand pixels, any resolution the module accepts (and some it
// refuses), 1 or 3 channels (sometimes another count), any option bytes.
// Then the restoration on the same image, its options from the same bytes
// (quarter turns from OR, deskew from SC, straightening from PC, maps from
// ON, split from PS): a result without pages must hold nothing, one with
// pages must map every page corner.
//
// Layout: width (2 bytes), height (2), resolution (2), channels (1),
// OR, SC, PC, ON, PS (1 each), then the image (see DecodeImage).
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "restore/restore.h"

extern "C" int FuzzPipelineInit(int*, char***) {
  // The stage timings go to standard output on every run.
  if (std::getenv("FUZZ_VERBOSE") == nullptr && std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int FuzzPipelineOne(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint32_t width = 0, height = 0;
  fuzz::DecodeSize(in, 2048, &width, &height);
  const uint16_t r = in.U16();
  // Mostly 75..674 dpi, where the reduced image stays big enough to analyse;
  // now and then anything from the accepted range or outside it.
  int32_t resolution = 75 + (r % 600);
  if ((r >> 12) == 0xf) resolution = static_cast<int32_t>(r & 0x7fff) - 64;
  if ((r >> 12) == 0xe) resolution = kBccMaxResolution - static_cast<int32_t>(r & 0xff);
  const uint8_t c = in.U8();
  const uint8_t channels = c < 0xf0 ? static_cast<uint8_t>(c & 1 ? 3 : 1) : static_cast<uint8_t>(c & 7);
  const uint8_t OR = in.U8(), SC = in.U8(), PC = in.U8(), ON = in.U8(), PS = in.U8();
  const std::vector<uint8_t> image = fuzz::DecodeImage(in, width, height, channels);

  uint8_t* pageA = nullptr;
  uint8_t* pageB = nullptr;
  uint32_t widthA = 7, heightA = 7, widthB = 7, heightB = 7;
  const bool ok = BccRunPipeline(image.empty() ? nullptr : image.data(), width, height, channels, &pageA, &widthA,
                                 &heightA, &pageB, &widthB, &heightB, OR, SC, PC, ON, PS, resolution);
  if (!ok && (pageA != nullptr || pageB != nullptr || widthA != 0 || heightA != 0 || widthB != 0 || heightB != 0)) {
    std::fprintf(stderr, "failed run left pages or sizes behind\n");
    std::abort();
  }
  // Touch every page byte, so that a page smaller than its stated size shows.
  uint32_t sum = 0;
  if (pageA != nullptr) {
    for (size_t i = 0; i < size_t{widthA} * heightA * channels; ++i) sum += pageA[i];
  }
  if (pageB != nullptr) {
    for (size_t i = 0; i < size_t{widthB} * heightB * channels; ++i) sum += pageB[i];
  }
  PlatformGlobalFree(pageA);
  PlatformGlobalFree(pageB);

  BccRestoreOptions options;
  options.quarter_turns = static_cast<uint8_t>(OR & 3);
  options.deskew = (SC & 1) != 0;
  options.straighten = (PC & 1) != 0;
  options.split = (PS & 1) != 0;
  const bool maps = (ON & 1) != 0;
  BccRestoreResult restored;
  const bool made =
      BccRestore(image.empty() ? nullptr : image.data(), width, height, channels, resolution, options, &restored, maps);
  if (made != (restored.page_count > 0) || restored.message[0] == '\0') {
    std::fprintf(stderr, "restoration result and pages disagree\n");
    std::abort();
  }
  for (int k = 0; k < restored.page_count; ++k) {
    const BccRestorePage& p = restored.pages[k];
    if (p.pixels == nullptr || p.width == 0 || p.height == 0) std::abort();
    for (size_t i = 0; i < size_t{p.width} * p.height * p.channels; ++i) sum += p.pixels[i];
    double x = 0, y = 0;
    if (maps &&
        !(BccRestoreMapToSource(restored, k, p.width, p.height, &x, &y) &&
          BccRestoreMapFromSource(restored, k, x, y, &x, &y)) &&
        restored.model != nullptr)
      std::abort();
  }
  BccRestoreFree(&restored);
  return static_cast<int>(sum & 0);
}
