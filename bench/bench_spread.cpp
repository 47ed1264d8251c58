// Shared fixtures of the benchmarks (see bench_spread.h).
#include "bench_spread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "analysis_orientation0/analysis_orientation0.h"
#include "analysis_two_page/analysis_two_page.h"
#include "pipeline/pipeline.h"

namespace bench {

namespace {

std::unique_ptr<Spread> MakeSpread300(int orientation) {
  auto s = std::make_unique<Spread>();
  synth::SpreadOptions o;
  o.dpi = 300;
  o.orientation = orientation == 0 ? 0 : 1;
  o.cover_in = 0.15;  // boards around the pages, so that the analysis finds the paper edge
  s->orientation = static_cast<uint8_t>(o.orientation);
  s->image = synth::MakeSpread(o, &s->truth);
  const synth::Image& im = s->image;
  const uint32_t f = static_cast<uint32_t>(im.dpi / 75);
  s->reduced_width = (im.width + f - 1) / f;
  s->reduced_height = (im.height + f - 1) / f;
  s->reduced.resize(std::size_t{s->reduced_width} * s->reduced_height * im.channels);
  BccReduceImage(im.pixels.data(), s->reduced.data(), im.width, im.height, im.channels,
                 static_cast<uint8_t>(f));
  const uint32_t profile_length = s->orientation == 0 ? s->reduced_width : s->reduced_height;
  s->profile1.assign(profile_length, 0);
  s->profile2.assign(profile_length, 0);
  BccPreparePageSetting(&s->setting, im.width, im.height, s->orientation, s->profile1.data(),
                        s->profile2.data());
  {
    QuietStdout quiet;
    if (s->orientation == 0) {
      BccAnalyzeOrientation0(s->reduced.data(), s->reduced_width, s->reduced_height, im.channels,
                             &s->setting, im.dpi);
    } else {
      BccAnalyzeTwoPage(s->reduced.data(), s->reduced_width, s->reduced_height, im.channels, &s->setting,
                        im.dpi);
    }
  }
  s->ycc.resize(im.pixels.size());
  const std::size_t count = std::size_t{im.width} * im.height;
  BccRgbToYccImage(im.pixels.data(), s->ycc.data(), count, im.channels);
  return s;
}

}  // namespace

const Spread& Spread300(int orientation) {
  static std::mutex mutex;
  static std::unique_ptr<Spread> spreads[2];
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = spreads[orientation == 0 ? 0 : 1];
  if (!slot) slot = MakeSpread300(orientation);
  return *slot;
}

double CopyOnceMs(std::size_t bytes) {
  static std::mutex mutex;
  static std::map<std::size_t, double> cache;
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = cache.find(bytes);
  if (it != cache.end()) return it->second;
  std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
  double best = 1e30;
  for (int rep = 0; rep < 7; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    from[static_cast<std::size_t>(rep) % bytes] = to[bytes - 1];  // keep the copies observable
  }
  cache[bytes] = best;
  return best;
}

}  // namespace bench
