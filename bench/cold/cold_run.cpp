// daduvara_bench_cold: the driver's first run in a fresh process, as a user
// of `daduvara correct` meets it: fresh page memory, nothing of the run in
// the caches, the code not yet paged in. Beside it, in the same process, one
// copy of the image (the floor) and a second, warm run, and the run's peak
// memory.
//
//   daduvara_bench_cold [OR [THREADS]]     OR 1 (default) or 0; THREADS as
//                                          DADUVARA_THREADS (default: the run's)
//
// Peak memory: the resident high-water mark is reset just before the run
// (Linux /proc/self/clear_refs) and read after it; what it rose by, plus the
// input image, is the memory the run needed, given as a multiple of the input.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/bcc_parallel.h"
#include "output_capture.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "synth/synth.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

/// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when unknown.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear);
}

double Run(const synth::Image& im, uint8_t OR) {
  uint8_t *a = nullptr, *b = nullptr;
  uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
  QuietStdout quiet;  // the stage lines and the analysis's messages
  const auto t0 = Clock::now();
  const bool ok = BccRunPipeline(im.pixels.data(), im.width, im.height, im.channels, &a, &wa, &ha, &b, &wb, &hb, OR, 1,
                                 1, 1, 1, im.dpi);
  const double ms = MsSince(t0);
  PlatformGlobalFree(a);
  PlatformGlobalFree(b);
  if (!ok) {
    std::fprintf(stderr, "daduvara_bench_cold: the run refused the spread\n");
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const uint8_t OR = argc > 1 && std::strcmp(argv[1], "0") == 0 ? 0 : 1;
  if (argc > 2) BccSetThreadCount(BccParseThreadCount(argv[2]));

  synth::SpreadOptions options;
  options.dpi = 300;
  options.orientation = OR;
  options.cover_in = 0.15;
  const synth::Image im = synth::MakeSpread(options);
  const size_t bytes = im.pixels.size();
  const double mb = static_cast<double>(bytes) / 1e6;
  std::vector<uint8_t> from(im.pixels), to(bytes, 0);  // the floor's buffers, touched

  const long rss_before = StatusKb("VmRSS");
  const bool peak_known = ResetPeak();
  std::printf("cold run, OR %d, %u threads, %u x %u (%.1f MB):\n", OR, BccThreadCount(), im.width, im.height, mb);
  const double cold = Run(im, OR);
  const long hwm = StatusKb("VmHWM");

  auto t0 = Clock::now();
  std::memcpy(to.data(), from.data(), bytes);
  const double floor = MsSince(t0);
  const double warm = Run(im, OR);

  std::printf("cold %.1f ms = %.1f x floor (one copy %.2f ms); warm %.1f ms = %.1f x floor\n", cold, cold / floor,
              floor, warm, warm / floor);
  if (peak_known && rss_before > 0 && hwm > 0) {
    const double added = static_cast<double>(hwm - rss_before) * 1024.0 / 1e6;
    std::printf("peak memory of the run: input %.1f MB + %.1f MB = %.2f x the input\n", mb, added, (mb + added) / mb);
  } else {
    std::printf("peak memory of the run: not measurable here\n");
  }
  return to[bytes / 2] == from[bytes / 2] ? 0 : 1;
}
