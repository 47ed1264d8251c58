// System pages on POSIX systems: anonymous private mappings.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/platform.h"

namespace {

/// The transparent huge page size of x86-64 and of most 64-bit ARM kernels.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

extern "C" {

void* PlatformPagesAlloc(size_t bytes) {
  const long page_size = sysconf(_SC_PAGESIZE);
  const size_t page = page_size > 0 ? static_cast<size_t>(page_size) : 4096;
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
  bytes = (bytes + page - 1) / page * page;  // the tail below starts on a page
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugePage && kHugePage % page == 0) {
    // Map a huge page more, then unmap what lies before the first huge-page
    // boundary and after the block: every whole huge page of the block can
    // then be backed by one.
    void* m = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(m);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    const size_t head = aligned - start, tail = kHugePage - head;
    if (head > 0) munmap(m, head);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, bytes, MADV_HUGEPAGE);  // advice only: the block works without it
    return block;
  }
#endif
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return m == MAP_FAILED ? nullptr : m;
}

void* PlatformGlobalAllocLarge(size_t bytes) {
  void* memory = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= 2 * kHugePage) {
    if (!PlatformAllocationGranted()) return nullptr;
    // From the C heap, so that PlatformGlobalFree (free) releases it; left
    // unset, so the caller's writes are the first touch of fresh pages.
    if (posix_memalign(&memory, kHugePage, bytes) != 0) return nullptr;
    madvise(memory, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
  }
#endif
  if (memory == nullptr) memory = PlatformGlobalAlloc(bytes);
  const int fill = PlatformLargeAllocationFill();
  if (memory != nullptr && fill >= 0) std::memset(memory, fill, bytes);
  return memory;
}

void PlatformKeepFreedMemory(void) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, INT_MAX);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

void PlatformPagesFree(void* memory, size_t bytes) {
  if (memory != nullptr) munmap(memory, bytes);
}

}  // extern "C"
