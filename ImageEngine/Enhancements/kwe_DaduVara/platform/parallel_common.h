// The part of the parallel-for that both systems share: the item counter the
// workers draw from and the loop each worker runs. Each system starts and
// joins its threads around it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace platform_detail {

/// Upper bound on workers of one parallel-for (the caller included).
constexpr uint32_t kMaxWorkers = 64;

struct ParallelJob {
  PlatformTask task;
  void* context;
  uint32_t count;
  std::atomic<uint32_t> next{0};
};

/// Binds a started thread to its job and its worker number.
struct WorkerStart {
  ParallelJob* job;
  uint32_t worker;
};

/// Takes items until none is left.
inline void RunWorker(ParallelJob* job, uint32_t worker) {
  for (;;) {
    const uint32_t i = job->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job->count) return;
    job->task(job->context, i, worker);
  }
}

/// Workers worth starting for count items (at least 1, at most kMaxWorkers).
inline uint32_t WorkersFor(uint32_t count, uint32_t workers) {
  uint32_t n = workers < count ? workers : count;
  if (n > kMaxWorkers) n = kMaxWorkers;
  return n == 0 ? 1 : n;
}

}  // namespace platform_detail
