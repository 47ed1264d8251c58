// Benchmarks of the correction pipeline on the 300 dpi synthetic spread
// (3300 x 5100 RGB, the book lying on its side): the whole driver, each of
// its stages called on its own, and the memory-bandwidth floor, that is the
// time of copying the image as many times as the driver passes over it.
//
// Counters: MP/s (megapixels of the full image per second), ms (per run),
// floor_ms (the copies), x_floor (run time / floor time). The stage lines the
// driver prints are sent to /dev/null while timing.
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

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

/// Per-run counters shared by the cases: throughput, mean time per run and
/// its ratio to passes copies of the image.
void SetCounters(benchmark::State& state, const bench::Spread& s, double total_ms, int passes) {
  const double runs = static_cast<double>(state.iterations());
  const double ms = runs > 0 ? total_ms / runs : 0.0;
  const double floor_ms = bench::CopyOnceMs(s.Bytes()) * passes;
  state.counters["MP/s"] = benchmark::Counter(s.Megapixels(), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ms"] = ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["x_floor"] = floor_ms > 0 ? ms / floor_ms : 0.0;
}

void FreePages(uint8_t* a, uint8_t* b) {
  PlatformGlobalFree(a);
  PlatformGlobalFree(b);
}

// The driver as DaduVara calls it: OR = 1, shadow correction, straightening,
// split into two pages.
void BM_RunPipeline(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(static_cast<int>(state.range(0)));
  const synth::Image& im = s.image;
  const auto OR = static_cast<uint8_t>(state.range(0));
  double total = 0;
  for (auto _ : state) {
    uint8_t *a = nullptr, *b = nullptr;
    uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
    bool ok = false;
    const auto t0 = Clock::now();
    {
      QuietStdout quiet;
      ok = BccRunPipeline(im.pixels.data(), im.width, im.height, im.channels, &a, &wa, &ha, &b, &wb, &hb, OR,
                          1, 1, 1, 1, im.dpi);
    }
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(b);
    FreePages(a, b);
    if (!ok) {
      state.SkipWithError("BccRunPipeline refused the spread");
      break;
    }
  }
  SetCounters(state, s, total, bench::kPipelinePasses);
}
BENCHMARK(BM_RunPipeline)->Name("Pipeline/RunPipeline")->ArgName("OR")->Arg(1)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The driver's stages one after the other, each timed: the same work as
// BccRunPipeline (OR = 1, SC = 1, PC = 1, split), with a counter per stage.
void BM_PipelineStages(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  const synth::Image& im = s.image;
  const uint32_t f = static_cast<uint32_t>(im.dpi / 75);
  std::vector<uint8_t> reduced(s.reduced.size()), a(s.Bytes()), b(s.Bytes());
  std::vector<uint8_t> p1(s.profile1.size()), p2(s.profile2.size());
  const std::size_t count = std::size_t{im.width} * im.height;
  double t_reduce = 0, t_analysis = 0, t_rgb2ycc = 0, t_sc = 0, t_ycc2rgb = 0, t_pc = 0, t_cut = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    BccReduceImage(im.pixels.data(), reduced.data(), im.width, im.height, im.channels, static_cast<uint8_t>(f));
    const auto t1 = Clock::now();
    BccPageSetting setting;
    BccPreparePageSetting(&setting, im.width, im.height, 1, p1.data(), p2.data());
    {
      QuietStdout quiet;
      BccAnalyzeTwoPage(reduced.data(), s.reduced_width, s.reduced_height, im.channels, &setting, im.dpi);
    }
    const auto t2 = Clock::now();
    BccRgbToYccImage(im.pixels.data(), a.data(), count, im.channels);
    const auto t3 = Clock::now();
    BccCorrectShadow(a.data(), b.data(), im.width, im.height, im.channels, &setting, im.dpi);
    const auto t4 = Clock::now();
    BccYccToRgbImage(b.data(), a.data(), count, im.channels);
    const auto t5 = Clock::now();
    BccStraightenPageEdges(a.data(), b.data(), im.width, im.height, im.channels, &setting, im.dpi);
    const auto t6 = Clock::now();
    uint8_t *pa = nullptr, *pb = nullptr;
    uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
    BccCutPages(b.data(), im.width, im.height, im.channels, &setting, true, true, &pa, &wa, &ha, &pb, &wb, &hb);
    const auto t7 = Clock::now();
    benchmark::DoNotOptimize(pb);
    FreePages(pa, pb);
    t_reduce += Ms(t0, t1);
    t_analysis += Ms(t1, t2);
    t_rgb2ycc += Ms(t2, t3);
    t_sc += Ms(t3, t4);
    t_ycc2rgb += Ms(t4, t5);
    t_pc += Ms(t5, t6);
    t_cut += Ms(t6, t7);
  }
  const double runs = static_cast<double>(state.iterations());
  SetCounters(state, s, t_reduce + t_analysis + t_rgb2ycc + t_sc + t_ycc2rgb + t_pc + t_cut,
              bench::kPipelinePasses);
  state.counters["reduce_ms"] = t_reduce / runs;
  state.counters["analysis_ms"] = t_analysis / runs;
  state.counters["rgb2ycc_ms"] = t_rgb2ycc / runs;
  state.counters["sc_ms"] = t_sc / runs;
  state.counters["ycc2rgb_ms"] = t_ycc2rgb / runs;
  state.counters["pc_ms"] = t_pc / runs;
  state.counters["cut_ms"] = t_cut / runs;
}
BENCHMARK(BM_PipelineStages)->Name("Pipeline/Stages")->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory-bandwidth floor: the image copied once per driver pass.
void BM_BandwidthFloor(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  std::vector<uint8_t> a(s.image.pixels), b(s.Bytes());
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int pass = 0; pass < bench::kPipelinePasses; ++pass) {
      if (pass % 2 == 0) {
        std::memcpy(b.data(), a.data(), a.size());
      } else {
        std::memcpy(a.data(), b.data(), a.size());
      }
      benchmark::ClobberMemory();
    }
    total += Ms(t0, Clock::now());
  }
  SetCounters(state, s, total, bench::kPipelinePasses);
}
BENCHMARK(BM_BandwidthFloor)->Name("Pipeline/BandwidthFloor")->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Stages on their own, each against one copy of the image. -----------------

void BM_Reduce(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  const synth::Image& im = s.image;
  std::vector<uint8_t> reduced(s.reduced.size());
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    BccReduceImage(im.pixels.data(), reduced.data(), im.width, im.height, im.channels,
                   static_cast<uint8_t>(im.dpi / 75));
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(reduced.data());
  }
  SetCounters(state, s, total, 1);
}
BENCHMARK(BM_Reduce)->Name("Stage/ReduceImage")->Unit(benchmark::kMillisecond)->UseRealTime();

// The analysis of each orientation on its reduced image (x_floor against one
// full-image copy, for scale).
void BM_Analysis(benchmark::State& state) {
  const int orientation = static_cast<int>(state.range(0));
  const bench::Spread& s = bench::Spread300(orientation);
  const synth::Image& im = s.image;
  std::vector<uint8_t> p1(s.profile1.size()), p2(s.profile2.size());
  double total = 0;
  for (auto _ : state) {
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
  SetCounters(state, s, total, 1);
}
BENCHMARK(BM_Analysis)->Name("Stage/Analysis")->ArgName("OR")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The two whole-image colour passes: RGB -> YCbCr on the spread, and back on its YCbCr copy.
template <bool kForward>
void BM_Conversion(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  const synth::Image& im = s.image;
  std::vector<uint8_t> out(s.Bytes());
  const std::size_t count = std::size_t{im.width} * im.height;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (kForward) {
      BccRgbToYccImage(im.pixels.data(), out.data(), count, im.channels);
    } else {
      BccYccToRgbImage(s.ycc.data(), out.data(), count, im.channels);
    }
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state, s, total, 1);
}
BENCHMARK(BM_Conversion<true>)->Name("Stage/RgbToYcc")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Conversion<false>)->Name("Stage/YccToRgb")->Unit(benchmark::kMillisecond)->UseRealTime();

// The corrections, source to destination, on the analysed spread.
enum Correction { kShadow, kShadowOrientation0, kStraighten };

void RunCorrection(benchmark::State& state, Correction which) {
  const bench::Spread& s = bench::Spread300(which == kShadowOrientation0 ? 0 : 1);
  const synth::Image& im = s.image;
  std::vector<uint8_t> out(s.Bytes());
  const uint8_t* source = which == kStraighten ? im.pixels.data() : s.ycc.data();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    switch (which) {
      case kShadow:
        BccCorrectShadow(source, out.data(), im.width, im.height, im.channels, &s.setting, im.dpi);
        break;
      case kShadowOrientation0:
        BccCorrectShadowOrientation0(source, out.data(), im.width, im.height, im.channels, &s.setting, im.dpi);
        break;
      case kStraighten:
        BccStraightenPageEdges(source, out.data(), im.width, im.height, im.channels, &s.setting, im.dpi);
        break;
    }
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state, s, total, 1);
}
void BM_CorrectShadow(benchmark::State& state) { RunCorrection(state, kShadow); }
void BM_CorrectShadowOrientation0(benchmark::State& state) { RunCorrection(state, kShadowOrientation0); }
void BM_StraightenPageEdges(benchmark::State& state) { RunCorrection(state, kStraighten); }
BENCHMARK(BM_CorrectShadow)->Name("Stage/CorrectShadow")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorrectShadowOrientation0)->Name("Stage/CorrectShadowOrientation0")->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StraightenPageEdges)->Name("Stage/StraightenPageEdges")->Unit(benchmark::kMillisecond)->UseRealTime();

// The page cut of a split (two pages from the global allocator).
void BM_CutPages(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  const synth::Image& im = s.image;
  double total = 0;
  for (auto _ : state) {
    uint8_t *pa = nullptr, *pb = nullptr;
    uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
    const auto t0 = Clock::now();
    BccCutPages(im.pixels.data(), im.width, im.height, im.channels, &s.setting, true, true, &pa, &wa, &ha, &pb,
                &wb, &hb);
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(pb);
    FreePages(pa, pb);
  }
  SetCounters(state, s, total, 1);
}
BENCHMARK(BM_CutPages)->Name("Stage/CutPages")->Unit(benchmark::kMillisecond)->UseRealTime();

// The orientation detector on the full-resolution spread of each orientation.
void BM_DetectOrientation(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(static_cast<int>(state.range(0)));
  const synth::Image& im = s.image;
  double total = 0;
  uint8_t result = 3;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    result = BccDetectOrientation(im.pixels.data(), im.width, im.height, im.channels, im.dpi);
    total += Ms(t0, Clock::now());
    benchmark::DoNotOptimize(result);
  }
  SetCounters(state, s, total, 1);
  state.counters["result"] = result;
}
BENCHMARK(BM_DetectOrientation)->Name("Orientation/Detect")->ArgName("OR")->Arg(1)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
