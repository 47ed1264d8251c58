// Benchmarks of the orientation detector on the 300 dpi synthetic spread, in
// both orientations: the whole detection as DaduVara calls it for OR = 2, and
// its three steps on their own (the reduction to 150 dpi, the edge map, the
// block vote). A 400 dpi spread adds the case of a step with a fraction, where
// the reduction interpolates rather than picks.
//
// Counters: ms (per run), MP/s (megapixels of the full image per second),
// result (the detector's answer, 0 or 1 expected).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench_spread.h"
#include "orientation/orientation.h"
#include "orientation/orientation_steps.h"
#include "synth/synth.h"

namespace {

const synth::Image& Image(int dpi, int orientation) {
  if (dpi == 300) return bench::Spread300(orientation).image;
  static synth::Image cached[2];
  synth::Image& im = cached[orientation != 0];
  if (im.pixels.empty()) {
    synth::SpreadOptions options;
    options.dpi = dpi;
    options.orientation = orientation;
    im = synth::MakeSpread(options);
  }
  return im;
}

void Counters(benchmark::State& state, const synth::Image& im) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(im.width) * im.height / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// The detector as DaduVara calls it.
void BM_DetectOrientation(benchmark::State& state) {
  const synth::Image& im = Image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  uint8_t result = 3;
  for (auto _ : state) {
    result = BccDetectOrientation(im.pixels.data(), im.width, im.height, im.channels, im.dpi);
    benchmark::DoNotOptimize(result);
  }
  Counters(state, im);
  state.counters["result"] = result;
}
BENCHMARK(BM_DetectOrientation)
    ->Name("Orientation/Detect")
    ->ArgNames({"dpi", "OR"})
    ->Args({300, 1})
    ->Args({300, 0})
    ->Args({400, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The steps one by one on the spread lying on its side.
enum Step { kResample, kEdgeMap, kVote };

void BM_OrientationStep(benchmark::State& state) {
  const synth::Image& im = Image(static_cast<int>(state.range(1)), 1);
  uint32_t w2 = 0;
  uint32_t h2 = 0;
  BccResampledSize(im.width, im.height, im.dpi, &w2, &h2);
  const size_t n = static_cast<size_t>(w2) * h2;
  std::vector<uint8_t> reduced(n * im.channels);
  std::vector<uint8_t> edge(n);
  BccResample(im.pixels.data(), reduced.data(), im.width, im.height, im.channels, im.dpi);
  BccOrientationEdgeMap(reduced.data(), edge.data(), w2, h2, im.channels);
  for (auto _ : state) {
    switch (state.range(0)) {
      case kResample:
        BccResample(im.pixels.data(), reduced.data(), im.width, im.height, im.channels, im.dpi);
        benchmark::DoNotOptimize(reduced.data());
        break;
      case kEdgeMap:
        BccOrientationEdgeMap(reduced.data(), edge.data(), w2, h2, im.channels);
        benchmark::DoNotOptimize(edge.data());
        break;
      default: benchmark::DoNotOptimize(BccVoteOrientation(edge.data(), w2, h2)); break;
    }
    benchmark::ClobberMemory();
  }
  Counters(state, im);
}
BENCHMARK(BM_OrientationStep)
    ->Name("Orientation/Step")
    ->ArgNames({"step", "dpi"})
    ->Args({kResample, 300})
    ->Args({kResample, 400})
    ->Args({kEdgeMap, 300})
    ->Args({kVote, 300})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
