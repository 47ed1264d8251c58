// The synthetic spread generator itself: a 300 dpi 11 x 17 inch canvas
// (3300 x 5100 RGB) per run, lying and upright.
#include <benchmark/benchmark.h>

#include "synth/synth.h"

namespace {

void BM_MakeSpread(benchmark::State& state) {
  synth::SpreadOptions o;
  o.dpi = 300;
  o.orientation = static_cast<int>(state.range(0));
  o.skew_deg = static_cast<double>(state.range(1));
  double megapixels = 0;
  for (auto _ : state) {
    const synth::Image im = synth::MakeSpread(o);
    megapixels = static_cast<double>(im.width) * im.height / 1e6;
    benchmark::DoNotOptimize(im.pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MakeSpread)
    ->Name("Synth/MakeSpread")
    ->ArgNames({"OR", "skew"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
