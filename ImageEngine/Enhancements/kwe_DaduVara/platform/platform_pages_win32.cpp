// System pages on Windows: VirtualAlloc (committed, zero-filled).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

extern "C" {

void* PlatformPagesAlloc(size_t bytes) {
  if (bytes == 0) return nullptr;
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* PlatformGlobalAllocLarge(size_t bytes) {
  void* memory = PlatformGlobalAlloc(bytes);
  const int fill = PlatformLargeAllocationFill();
  // A negative fill leaves the block as PlatformGlobalAlloc returned it; zero or more overwrites
  // all of its bytes, and a failed allocation skips the memset.
  if (memory != nullptr && fill >= 0) std::memset(memory, fill, bytes);
  return memory;
}

void PlatformKeepFreedMemory(void) {}

void PlatformPagesFree(void* memory, size_t /*bytes*/) {
  // MEM_RELEASE gives back the whole reservation and demands a size of 0, which is why the
  // caller's byte count goes unused.
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

}  // extern "C"
