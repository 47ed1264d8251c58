// Threads of the module: how many a run uses, and a parallel-for over
// numbered items for the stages.
//
// The count is, in this order: the one set with BccSetThreadCount, the
// environment variable DADUVARA_THREADS (1 .. 64), or the processors of the
// machine up to 8 (the full-image passes are bound by memory bandwidth well
// before that). Every stage that runs on threads gives the same bytes for any
// count: items write disjoint outputs, and what items add up is merged in item
// order by the caller.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/platform.h"

/// Largest thread count accepted.
constexpr uint32_t kBccMaxThreads = 64;

/// Sets the thread count of later runs; 0 goes back to the environment or the
/// processor count. Values above kBccMaxThreads are taken as kBccMaxThreads.
void BccSetThreadCount(uint32_t threads);

/// The thread count a run uses now (1 .. kBccMaxThreads).
uint32_t BccThreadCount();

/// Reads a thread count as DADUVARA_THREADS holds it: a decimal number
/// 1 .. 64, nothing else. Returns 0 for anything else.
uint32_t BccParseThreadCount(const char* text);

/// Workers a parallel-for of `count` items would use (1 .. BccThreadCount()).
inline uint32_t BccWorkersFor(uint32_t count) {
  const uint32_t t = BccThreadCount();
  return count < t ? (count == 0 ? 1 : count) : t;
}

/// Runs body(index, worker) for every index in [0, count) on the run's
/// threads; worker < BccWorkersFor(count). Returns when all have run.
template <typename Body>
void BccParallelFor(uint32_t count, Body&& body) {
  using B = std::remove_reference_t<Body>;
  if (count == 0) return;
  if (BccWorkersFor(count) == 1) {
    for (uint32_t i = 0; i < count; ++i) body(i, 0u);
    return;
  }
  PlatformParallelFor(
      count, BccWorkersFor(count),
      [](void* context, uint32_t index, uint32_t worker) { (*static_cast<B*>(context))(index, worker); },
      const_cast<void*>(static_cast<const void*>(&body)));
}
