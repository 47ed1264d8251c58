// The memory hooks of the platform layer for tests (failing memory, filled
// large images): plain counting and a stored byte, the same on every system.
#include <atomic>

#include "platform/platform.h"

namespace {

std::atomic<uint64_t> gCount{0};
std::atomic<uint64_t> gFailAt{0};
std::atomic<int> gLargeFill{-1};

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

void PlatformFillLargeAllocations(int byte) { gLargeFill.store(byte >= 0 && byte <= 255 ? byte : -1); }

int PlatformLargeAllocationFill(void) { return gLargeFill.load(std::memory_order_relaxed); }

}  // extern "C"
