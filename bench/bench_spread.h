// Shared fixtures of the benchmarks: the 300 dpi synthetic spread (two 6 x 9
// inch pages on an 11 x 17 inch glass, a dark lid, the cover boards showing
// 0.15 inch around the pages), its reduced image and its analysis,
// the memory-bandwidth floor, and the guard that silences the stage lines the
// driver and the analyses print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output_capture.h"  // QuietStdout, for the stage lines
#include "pipeline/page_setting.h"
#include "synth/synth.h"

namespace bench {

/// One synthetic spread prepared the way the driver prepares it.
struct Spread {
  synth::Image image;            ///< full resolution, RGB
  synth::SpreadTruth truth;
  uint8_t orientation = 1;       ///< OR of the run
  uint32_t reduced_width = 0;
  uint32_t reduced_height = 0;
  std::vector<uint8_t> reduced;  ///< BccReduceImage of image
  std::vector<uint8_t> profile1, profile2;
  BccPageSetting setting{};      ///< after the analysis (profiles point into profile1/2)
  std::vector<uint8_t> ycc;      ///< image in YCbCr (the input of the shadow correction)

  std::size_t Bytes() const { return image.pixels.size(); }
  double Megapixels() const { return static_cast<double>(image.width) * image.height / 1e6; }
};

/// The 300 dpi spread of the given orientation (1: fold across, 0: upright),
/// built and analysed on first use, then shared (never changed afterwards).
const Spread& Spread300(int orientation = 1);

/// Best time in milliseconds of copying bytes bytes once (memcpy between two
/// buffers of that size, which reads and writes every byte once, as a stage
/// pass does), best of a few repetitions. Cached per size.
double CopyOnceMs(std::size_t bytes);

/// Full-image passes of one BccRunPipeline: the reduction read, the RGB->YCC
/// pass, the shadow correction, the YCC->RGB pass, the straightening and the
/// page cut.
constexpr int kPipelinePasses = 6;

}  // namespace bench
