// Working memory of the image stages: the one way a stage takes a buffer.
//
//   BccTake<T>(n)        n elements, contents undefined
//   BccTakeZeroed<T>(n)  n elements, all zero
//   BccTakeOne<T>()      one default-initialised record
//
// Each returns an owning pointer that is null when the memory cannot be
// had; nothing is thrown. A count of 0 still gives one element, so a stage
// never has to tell an empty buffer from a failed one. Every call first asks
// the platform's failing-memory hook (PlatformAllocationGranted), through
// which the tests make any one allocation of a run fail.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "platform/platform.h"

template <typename T>
using BccBuffer = std::unique_ptr<T[]>;

template <typename T>
BccBuffer<T> BccTake(size_t count) {
  if (!PlatformAllocationGranted()) return nullptr;
  return BccBuffer<T>(new (std::nothrow) T[count == 0 ? 1 : count]);
}

template <typename T>
BccBuffer<T> BccTakeZeroed(size_t count) {
  if (!PlatformAllocationGranted()) return nullptr;
  return BccBuffer<T>(new (std::nothrow) T[count == 0 ? 1 : count]());
}

template <typename T>
std::unique_ptr<T> BccTakeOne() {
  if (!PlatformAllocationGranted()) return nullptr;
  return std::unique_ptr<T>(new (std::nothrow) T);
}
