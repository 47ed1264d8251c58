// Shared fixtures of the benchmarks (see bench_spread.h).
#include "bench_spread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "analysis_orientation0/analysis_orientation0.h"
#include "analysis_two_page/analysis_two_page.h"
#include "correction/correction.h"
#include "pipeline/pipeline.h"

namespace bench {

namespace {

// Each step feeds the next: the reduced size fixes the profile length, the page setting receives
// the profile addresses, and the analysis then works on that setting. Because the setting was
// given those addresses, neither profile vector may be resized afterwards, and a copied Spread
// would still refer to the original's buffers.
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
  // Rounds up, so that a partial block at the edge still gets a reduced pixel: at 300 dpi f is 4,
  // and a width of 3300 gives 3303 / 4 = 825.
  s->reduced_width = (im.width + f - 1) / f;
  s->reduced_height = (im.height + f - 1) / f;
  s->reduced.resize(std::size_t{s->reduced_width} * s->reduced_height * im.channels);
  BccReduceImage(im.pixels.data(), s->reduced.data(), im.width, im.height, im.channels, static_cast<uint8_t>(f));
  // One entry per reduced column for orientation 0, one per reduced row otherwise.
  const uint32_t profile_length = s->orientation == 0 ? s->reduced_width : s->reduced_height;
  s->profile1.assign(profile_length, 0);
  s->profile2.assign(profile_length, 0);
  BccPreparePageSetting(&s->setting, im.width, im.height, s->orientation, s->profile1.data(), s->profile2.data());
  {
    QuietStdout quiet;
    if (s->orientation == 0) {
      BccAnalyzeOrientation0(s->reduced.data(), s->reduced_width, s->reduced_height, im.channels, &s->setting, im.dpi);
    } else {
      BccAnalyzeTwoPage(s->reduced.data(), s->reduced_width, s->reduced_height, im.channels, &s->setting, im.dpi);
    }
  }
  s->ycc.resize(im.pixels.size());
  // A count of pixels, not bytes; widened before multiplying so that the product is not formed in
  // 32 bits.
  const std::size_t count = std::size_t{im.width} * im.height;
  BccRgbToYccImage(im.pixels.data(), s->ycc.data(), count, im.channels);
  return s;
}

}  // namespace

// The lock is held while a spread is built, so a second caller waits instead of building its own.
// The reference outlives the lock because a filled slot is never replaced.
const Spread& Spread300(int orientation) {
  static std::mutex mutex;
  static std::unique_ptr<Spread> spreads[2];
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = spreads[orientation == 0 ? 0 : 1];
  if (!slot) slot = MakeSpread300(orientation);
  return *slot;
}

Floor::Floor(std::size_t bytes) : a_(bytes, 1), b_(bytes, 2) {}

double Floor::CopyMs() {
  // The direction alternates from call to call, so each buffer is in turn source and destination.
  uint8_t* to = forward_ ? b_.data() : a_.data();
  const uint8_t* from = forward_ ? a_.data() : b_.data();
  forward_ = !forward_;
  const auto t0 = std::chrono::steady_clock::now();
  std::memcpy(to, from, a_.size());
  // Makes the compiler treat the copied bytes as observed, so the copy cannot be dropped; it
  // stands before the second clock reading.
  benchmark::ClobberMemory();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Call it after the benchmark loop, when the iteration count is final. With 50 runs, 200 ms in
// total and 50 ms of copies, it gives ms 4, floor_ms 1 and x_floor 4. Zero runs or a zero floor
// give 0 rather than a division by zero.
void SetFloorCounters(benchmark::State& state, double megapixels, double total_ms, double floor_total_ms) {
  const double runs = static_cast<double>(state.iterations());
  const double ms = runs > 0 ? total_ms / runs : 0.0;
  const double floor_ms = runs > 0 ? floor_total_ms / runs : 0.0;
  // The library divides by its own measured loop time, whereas ms comes from the caller's sums.
  state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ms"] = ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["x_floor"] = floor_ms > 0 ? ms / floor_ms : 0.0;
}

// The setting is separate from the spread, so a caller can vary the record while the shared spread
// stays unchanged.
void TimeCorrection(benchmark::State& state, const Spread& s, Correction which, const BccPageSetting& setting) {
  using Clock = std::chrono::steady_clock;
  const synth::Image& im = s.image;
  const uint8_t* source = which == Correction::kStraighten ? im.pixels.data() : s.ycc.data();
  // Allocated and zero-filled once, outside the loop, so no run pays for it.
  std::vector<uint8_t> out(s.Bytes());
  Floor floor(s.Bytes());
  double total = 0, floor_total = 0;
  for (auto _ : state) {
    floor_total += floor.CopyMs();
    const auto t0 = Clock::now();
    switch (which) {
      case Correction::kShadow:
        BccCorrectShadow(source, out.data(), im.width, im.height, im.channels, &setting, im.dpi);
        break;
      case Correction::kShadowOrientation0:
        BccCorrectShadowOrientation0(source, out.data(), im.width, im.height, im.channels, &setting, im.dpi);
        break;
      case Correction::kStraighten:
        BccStraightenPageEdges(source, out.data(), im.width, im.height, im.channels, &setting, im.dpi);
        break;
    }
    total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetFloorCounters(state, s.Megapixels(), total, floor_total);
}

// If no temporary file can be made, output is not redirected and Text() returns an empty string.
CapturedStdout::CapturedStdout() : file_(std::tmpfile()) {
  if (file_ != nullptr) redirect_ = std::make_unique<StdoutRedirect>(fileno(file_));
}

CapturedStdout::~CapturedStdout() {
  // Ends the redirection before the file is closed; left to the member's own destructor, it would
  // end only after fclose.
  redirect_.reset();
  if (file_ != nullptr) std::fclose(file_);
}

std::string CapturedStdout::Text() {
  // Pushes out what stdio still buffers, which would otherwise be absent from the file.
  std::fflush(stdout);
  std::string text;
  if (file_ == nullptr) return text;
  std::rewind(file_);
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
  // Leaves the position at the end, behind the text just read; each call reads from the start, so
  // its result is cumulative.
  std::fseek(file_, 0, SEEK_END);
  return text;
}

int StageMs(const std::string& text, const char* label) {
  const std::string head = std::string(" - ") + label + " : ";
  const std::size_t at = text.rfind(head);
  if (at == std::string::npos) return -1;
  // The analyses print their own lines between the label and the time.
  const std::size_t end = text.find(" ms\n", at + head.size());
  if (end == std::string::npos) return -1;
  // Walks back from " ms" over the digits, so "12 ms" gives 12 even when other lines precede it.
  // With no digit there, atoi gets " ms" and returns 0, not -1.
  std::size_t digits = end;
  while (digits > at + head.size() && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
  return std::atoi(text.c_str() + digits);
}

}  // namespace bench
