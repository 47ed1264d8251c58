// The thread count of the module's runs (see bcc_parallel.h).
#include "common/bcc_parallel.h"

#include <atomic>
#include <cstdlib>

namespace {

// 0 means not set, which lets BccThreadCount fall through to the environment.
std::atomic<uint32_t> gSetThreads{0};

// Caps only the processor count; a set or environment value may go up to kBccMaxThreads.
constexpr uint32_t kDefaultMaxThreads = 8;

}  // namespace

void BccSetThreadCount(uint32_t threads) {
  gSetThreads.store(threads > kBccMaxThreads ? kBccMaxThreads : threads, std::memory_order_relaxed);
}

uint32_t BccParseThreadCount(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  uint32_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(*p - '0');
    // Checking after each digit also prevents overflow: n is at most 64 before the next step, so
    // it never exceeds 649.
    if (n > kBccMaxThreads) return 0;
  }
  return n;
}

uint32_t BccThreadCount() {
  const uint32_t set = gSetThreads.load(std::memory_order_relaxed);
  if (set != 0) return set;
  const uint32_t env = BccParseThreadCount(std::getenv("DADUVARA_THREADS"));
  if (env != 0) return env;
  const uint32_t cores = PlatformProcessorCount();
  return cores < kDefaultMaxThreads ? cores : kDefaultMaxThreads;
}
