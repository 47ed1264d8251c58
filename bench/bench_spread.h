// Shared fixtures of the benchmarks: the 300 dpi synthetic spread (two 6 x 9
// inch pages on an 11 x 17 inch glass, a dark lid, the cover boards showing
// 0.15 inch around the pages), its reduced image and its analysis,
// the memory-bandwidth floor, and the guard that silences the stage lines the
// driver and the analyses print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/page_setting.h"
#include "output_capture.h"  // QuietStdout, for the stage lines
#include "synth/synth.h"

namespace bench {

/// One synthetic spread prepared the way the driver prepares it.
struct Spread {
  synth::Image image;  ///< full resolution, RGB
  synth::SpreadTruth truth;
  uint8_t orientation = 1;  ///< OR of the run
  uint32_t reduced_width = 0;
  uint32_t reduced_height = 0;
  std::vector<uint8_t> reduced;  ///< BccReduceImage of image
  std::vector<uint8_t> profile1, profile2;
  BccPageSetting setting{};  ///< after the analysis (profiles point into profile1/2)
  std::vector<uint8_t> ycc;  ///< image in YCbCr (the input of the shadow correction)

  std::size_t Bytes() const { return image.pixels.size(); }
  double Megapixels() const { return static_cast<double>(image.width) * image.height / 1e6; }
};

/// The 300 dpi spread of the given orientation (1: fold across, 0: upright),
/// built and analysed on first use, then shared (never changed afterwards).
const Spread& Spread300(int orientation = 1);

/// The memory-bandwidth floor, measured beside each case: one copy of the
/// image between two buffers already touched (memcpy, which reads and writes
/// every byte once, as a pass over the image does). A case times one copy
/// before each of its runs, so that the floor sees the same machine load as
/// the case; its ratio to the floor is then the figure to compare.
class Floor {
 public:
  explicit Floor(std::size_t bytes);
  /// Milliseconds of one copy (timed now).
  double CopyMs();

 private:
  std::vector<uint8_t> a_, b_;
  bool forward_ = true;
};

/// The three corrections, each from a source to a destination image.
enum class Correction { kShadow, kShadowOrientation0, kStraighten };

/// Times `which` on the spread's image with the record `setting` (the
/// shadow corrections read the YCbCr copy, the straightening the RGB image),
/// one correction per run beside one copy of the image, and sets the floor
/// counters. The thread count is the caller's.
void TimeCorrection(benchmark::State& state, const Spread& s, Correction which, const BccPageSetting& setting);

/// Counters of a case that ran state.iterations() times in total_ms, beside
/// copies that took floor_total_ms in all: MP/s of the full image, ms per
/// run, floor_ms of one copy, x_floor = ms / floor_ms.
void SetFloorCounters(benchmark::State& state, double megapixels, double total_ms, double floor_total_ms);

/// Sends standard output to a temporary file while alive and reads back what
/// was printed (the driver's stage lines).
class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  /// Everything printed since the start.
  std::string Text();

 private:
  std::FILE* file_;
  std::unique_ptr<StdoutRedirect> redirect_;
};

/// The milliseconds the driver printed last for `label` in `text`
/// (" - LABEL : N ms"), or -1 when there is no such line.
int StageMs(const std::string& text, const char* label);

}  // namespace bench
