// Benchmarks of the correction pipeline on the 300 dpi synthetic spread
// (3300 x 5100 RGB): the whole driver at 1, 2, 4 and 8 threads, each of its
// stages called on its own (one thread), and the memory-bandwidth floor.
//
// Every case times one copy of the image (bench::Floor) before each of its
// runs, so the floor sees the same machine load as the case: x_floor is the
// case's time in copies of the image. The stage lines the driver prints are
// read back: the RunPipeline cases report them as *_ms counters (whole
// milliseconds as printed, so each is a little low).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "analysis_orientation0/analysis_orientation0.h"
#include "analysis_two_page/analysis_two_page.h"
#include "bench_spread.h"
#include "correction/correction.h"
#include "orientation/orientation.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "common/bcc_parallel.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

void FreePages(uint8_t* a, uint8_t* b) {
  PlatformGlobalFree(a);
  PlatformGlobalFree(b);
}

const char* const kStageLabels[] = {"BCC_ANALYSIS", "RGB2YCC", "BCC_SC", "YCC2RGB", "BCC_PC", "PAGE_SETTING_ALLOC"};
const char* const kStageCounters[] = {"analysis_ms", "rgb2ycc_ms", "sc_ms", "ycc2rgb_ms", "pc_ms", "cut_ms"};

/// Sets the run's thread count for a case and back to the default after it.
class Threads {
 public:
  explicit Threads(int64_t n) { BccSetThreadCount(static_cast<uint32_t>(n)); }
  ~Threads() { BccSetThreadCount(0); }
};

// The driver as DaduVara calls it (SC = 1, PC = 1, ON = 1, PS = 1), pages
// taken and released on every run, at each thread count.
void BM_RunPipeline(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(static_cast<int>(state.range(0)));
  const synth::Image& im = s.image;
  const auto OR = static_cast<uint8_t>(state.range(0));
  const Threads threads(state.range(1));
  bench::Floor floor(s.Bytes());
  double total = 0, floor_total = 0;
  double stage_total[6] = {};
  for (auto _ : state) {
    floor_total += floor.CopyMs();
    uint8_t *a = nullptr, *b = nullptr;
    uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
    bool ok = false;
    std::string lines;
    {
      bench::CapturedStdout captured;
      const auto t0 = Clock::now();
      ok = BccRunPipeline(im.pixels.data(), im.width, im.height, im.channels, &a, &wa, &ha, &b, &wb, &hb, OR, 1, 1, 1,
                          1, im.dpi);
      total += Ms(t0, Clock::now());
      lines = captured.Text();
    }
    for (int i = 0; i < 6; ++i) stage_total[i] += bench::StageMs(lines, kStageLabels[i]);
    benchmark::DoNotOptimize(b);
    FreePages(a, b);
    if (!ok) {
      state.SkipWithError("BccRunPipeline refused the spread");
      break;
    }
  }
  bench::SetFloorCounters(state, s.Megapixels(), total, floor_total);
  const double runs = static_cast<double>(state.iterations());
  for (int i = 0; i < 6; ++i) state.counters[kStageCounters[i]] = runs > 0 ? stage_total[i] / runs : 0.0;
}
BENCHMARK(BM_RunPipeline)
    ->Name("Pipeline/RunPipeline")
    ->ArgNames({"OR", "threads"})
    ->ArgsProduct({{1, 0}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor on its own: one copy of the image per run.
void BM_BandwidthFloor(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  bench::Floor floor(s.Bytes());
  double total = 0;
  for (auto _ : state) total += floor.CopyMs();
  bench::SetFloorCounters(state, s.Megapixels(), total, total);
}
BENCHMARK(BM_BandwidthFloor)->Name("Pipeline/BandwidthFloor")->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Stages on their own, one thread, each against one copy of the image. ----

void BM_Reduce(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  const synth::Image& im = s.image;
  std::vector<uint8_t> reduced(s.reduced.size());
  const Threads one(1);
  bench::Floor floor(s.Bytes());
  double total = 0, floor_total = 0;
  for (auto _ : state) {
    floor_total += floor.CopyMs();
    const auto t0 = Clock::now();
    BccReduceImage(im.pixels.data(), reduced.data(), im.width, im.height, im.channels,
                   static_cast<uint8_t>(im.dpi / 75));
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(reduced.data());
  }
  bench::SetFloorCounters(state, s.Megapixels(), total, floor_total);
}
BENCHMARK(BM_Reduce)->Name("Stage/ReduceImage")->Unit(benchmark::kMillisecond)->UseRealTime();

// The analysis of each orientation on its reduced image (x_floor against one
// full-image copy, for scale).
void BM_Analysis(benchmark::State& state) {
  const int orientation = static_cast<int>(state.range(0));
  const bench::Spread& s = bench::Spread300(orientation);
  const synth::Image& im = s.image;
  std::vector<uint8_t> p1(s.profile1.size()), p2(s.profile2.size());
  const Threads one(1);
  bench::Floor floor(s.Bytes());
  double total = 0, floor_total = 0;
  for (auto _ : state) {
    floor_total += floor.CopyMs();
    BccPageSetting setting;
    BccPreparePageSetting(&setting, im.width, im.height, static_cast<uint8_t>(orientation), p1.data(), p2.data());
    const auto t0 = Clock::now();
    {
      QuietStdout quiet;
      if (orientation == 0) {
        BccAnalyzeOrientation0(s.reduced.data(), s.reduced_width, s.reduced_height, im.channels, &setting, im.dpi);
      } else {
        BccAnalyzeTwoPage(s.reduced.data(), s.reduced_width, s.reduced_height, im.channels, &setting, im.dpi);
      }
    }
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(setting.BCC_SC_MBR_END_X);
  }
  bench::SetFloorCounters(state, s.Megapixels(), total, floor_total);
}
BENCHMARK(BM_Analysis)
    ->Name("Stage/Analysis")
    ->ArgName("OR")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The two whole-image colour passes: RGB -> YCbCr on the spread, and back on its YCbCr copy.
template <bool kForward>
void BM_Conversion(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  const synth::Image& im = s.image;
  std::vector<uint8_t> out(s.Bytes());
  const std::size_t count = std::size_t{im.width} * im.height;
  const Threads one(1);
  bench::Floor floor(s.Bytes());
  double total = 0, floor_total = 0;
  for (auto _ : state) {
    floor_total += floor.CopyMs();
    const auto t0 = Clock::now();
    if (kForward) {
      BccRgbToYccImage(im.pixels.data(), out.data(), count, im.channels);
    } else {
      BccYccToRgbImage(s.ycc.data(), out.data(), count, im.channels);
    }
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(out.data());
  }
  bench::SetFloorCounters(state, s.Megapixels(), total, floor_total);
}
BENCHMARK(BM_Conversion<true>)->Name("Stage/RgbToYcc")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Conversion<false>)->Name("Stage/YccToRgb")->Unit(benchmark::kMillisecond)->UseRealTime();

// The corrections, source to destination, on the analysed spread.
void RunCorrection(benchmark::State& state, bench::Correction which) {
  const bench::Spread& s = bench::Spread300(which == bench::Correction::kShadowOrientation0 ? 0 : 1);
  const Threads one(1);
  bench::TimeCorrection(state, s, which, s.setting);
}
void BM_CorrectShadow(benchmark::State& state) { RunCorrection(state, bench::Correction::kShadow); }
void BM_CorrectShadowOrientation0(benchmark::State& state) {
  RunCorrection(state, bench::Correction::kShadowOrientation0);
}
void BM_StraightenPageEdges(benchmark::State& state) { RunCorrection(state, bench::Correction::kStraighten); }
BENCHMARK(BM_CorrectShadow)->Name("Stage/CorrectShadow")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorrectShadowOrientation0)
    ->Name("Stage/CorrectShadowOrientation0")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StraightenPageEdges)->Name("Stage/StraightenPageEdges")->Unit(benchmark::kMillisecond)->UseRealTime();

// The page cut of a split (two pages from the global allocator).
void BM_CutPages(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  const synth::Image& im = s.image;
  bench::Floor floor(s.Bytes());
  double total = 0, floor_total = 0;
  for (auto _ : state) {
    floor_total += floor.CopyMs();
    uint8_t *pa = nullptr, *pb = nullptr;
    uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
    const auto t0 = Clock::now();
    BccCutPages(im.pixels.data(), im.width, im.height, im.channels, &s.setting, true, true, &pa, &wa, &ha, &pb, &wb,
                &hb);
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(pb);
    FreePages(pa, pb);
  }
  bench::SetFloorCounters(state, s.Megapixels(), total, floor_total);
}
BENCHMARK(BM_CutPages)->Name("Stage/CutPages")->Unit(benchmark::kMillisecond)->UseRealTime();

// The orientation detector on the full-resolution spread of each orientation.
void BM_DetectOrientation(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(static_cast<int>(state.range(0)));
  const synth::Image& im = s.image;
  bench::Floor floor(s.Bytes());
  double total = 0, floor_total = 0;
  uint8_t result = 3;
  for (auto _ : state) {
    floor_total += floor.CopyMs();
    const auto t0 = Clock::now();
    result = BccDetectOrientation(im.pixels.data(), im.width, im.height, im.channels, im.dpi);
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(result);
  }
  bench::SetFloorCounters(state, s.Megapixels(), total, floor_total);
  state.counters["result"] = result;
}
BENCHMARK(BM_DetectOrientation)
    ->Name("Orientation/Detect")
    ->ArgName("OR")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
