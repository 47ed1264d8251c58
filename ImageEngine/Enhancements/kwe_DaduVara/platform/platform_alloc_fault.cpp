// The failing-memory hook of the platform layer: plain counting, the same on
// every system.
#include <atomic>

#include "platform/platform.h"

namespace {

std::atomic<uint64_t> gCount{0};
std::atomic<uint64_t> gFailAt{0};

}  // namespace

extern "C" {

void PlatformFailAllocation(uint64_t n) {
  gFailAt.store(0);
  gCount.store(0);
  gFailAt.store(n);
}

uint64_t PlatformAllocationCount(void) { return gCount.load(); }

bool PlatformAllocationGranted(void) {
  const uint64_t n = gCount.fetch_add(1) + 1;
  return n != gFailAt.load(std::memory_order_relaxed);
}

}  // extern "C"
