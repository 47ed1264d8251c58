// The restoration's kept working blocks (see TakeWorkBlock).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <atomic>

#include "platform/platform.h"
#include "restore/restore_internal.h"

namespace restore {

namespace {

/// The blocks kept, the smallest fitting one taken first.
struct KeptBlocks {
  static constexpr size_t kMost = 64;
  std::atomic_flag busy = ATOMIC_FLAG_INIT;  // held for a few dozen loads and stores
  void* block[kMost] = {};
  size_t capacity[kMost] = {};
  size_t count = 0, bytes = 0;
};

KeptBlocks& Kept() {
  static KeptBlocks kept;
  return kept;
}

/// Holds the kept blocks while in scope (a spin lock: every system's
/// toolchain has the atomics, not every one std::mutex).
class Hold {
 public:
  explicit Hold(KeptBlocks& k) : k_(k) {
    while (k_.busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Hold() { k_.busy.clear(std::memory_order_release); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  KeptBlocks& k_;
};

/// A fresh block's size: bytes rounded up to a sixteenth of the power of two
/// at or below it (at least 64 KiB), so that the next page's somewhat
/// larger buffer still fits it.
size_t BlockSize(size_t bytes) {
  size_t top = 1;
  while (top <= bytes / 2) top *= 2;
  const size_t grain = std::max<size_t>(top / 16, size_t{64} << 10);
  return bytes > SIZE_MAX - grain ? bytes : (bytes + grain - 1) / grain * grain;
}

}  // namespace

void* TakeWorkBlock(size_t bytes, bool zeroed, size_t* capacity) {
  KeptBlocks& k = Kept();
  void* kept = nullptr;
  {
    // A kept block at most twice the size needed (a much larger one is left
    // for the larger buffer it came from).
    Hold hold(k);
    size_t best = k.count;
    for (size_t i = 0; i < k.count; ++i)
      if (k.capacity[i] >= bytes && k.capacity[i] / 2 <= bytes && (best == k.count || k.capacity[i] < k.capacity[best]))
        best = i;
    if (best < k.count) {
      kept = k.block[best];
      *capacity = k.capacity[best];
      k.bytes -= k.capacity[best];
      --k.count;
      k.block[best] = k.block[k.count];
      k.capacity[best] = k.capacity[k.count];
    }
  }
  if (kept) {
    if (zeroed) std::memset(kept, 0, bytes);
    return kept;
  }
  // Fresh pages are zero. When the system refuses, the kept blocks go back
  // to it before the one retry.
  const size_t size = BlockSize(bytes);
  void* block = PlatformPagesAlloc(size);
  if (!block) {
    ReleaseWorkBlocks();
    block = PlatformPagesAlloc(size);
  }
  *capacity = block ? size : 0;
  return block;
}

void GiveWorkBlock(void* block, size_t capacity) {
  if (!block) return;
  KeptBlocks& k = Kept();
  {
    Hold hold(k);
    if (k.count < KeptBlocks::kMost && capacity <= kKeptWorkBytes - k.bytes) {
      k.block[k.count] = block;
      k.capacity[k.count] = capacity;
      ++k.count;
      k.bytes += capacity;
      return;
    }
  }
  PlatformPagesFree(block, capacity);
}

}  // namespace restore

void BccRestoreReleaseMemory(void) { restore::ReleaseWorkBlocks(); }

namespace restore {

void ReleaseWorkBlocks() {
  KeptBlocks& k = Kept();
  void* block[KeptBlocks::kMost];
  size_t capacity[KeptBlocks::kMost], count = 0;
  {
    Hold hold(k);
    count = k.count;
    std::copy(k.block, k.block + count, block);
    std::copy(k.capacity, k.capacity + count, capacity);
    k.count = 0;
    k.bytes = 0;
  }
  for (size_t i = 0; i < count; ++i) PlatformPagesFree(block[i], capacity[i]);
}

}  // namespace restore
