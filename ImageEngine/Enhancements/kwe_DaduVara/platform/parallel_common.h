// The part of the parallel-for that both systems share: the item counter the
// workers draw from, the loop each worker runs and the run around them. Each
// system brings the starting and the joining of its threads.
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

/// The whole parallel-for around a system's threads: Thread is the system's
/// thread handle, start(&thread, &workerStart) starts one (false when it
/// cannot), joinAll(threads, n) waits for the n started and releases them.
template <typename Thread, typename Start, typename JoinAll>
uint32_t RunParallelFor(uint32_t count, uint32_t workers, PlatformTask task, void* context, Start start,
                        JoinAll joinAll) {
  if (count == 0 || task == nullptr) return 0;
  ParallelJob job{task, context, count};
  const uint32_t wanted = WorkersFor(count, workers);
  WorkerStart starts[kMaxWorkers];
  Thread threads[kMaxWorkers];
  uint32_t started = 0;
  for (uint32_t w = 1; w < wanted; ++w) {
    starts[started] = WorkerStart{&job, w};
    if (!start(&threads[started], &starts[started])) break;
    ++started;
  }
  RunWorker(&job, 0);
  if (started > 0) joinAll(threads, started);
  return started + 1;
}

}  // namespace platform_detail
