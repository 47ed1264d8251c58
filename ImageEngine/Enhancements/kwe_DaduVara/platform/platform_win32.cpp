// Win32 implementation of the platform layer (the module as the host engine
// loads it).
//
//   global memory   GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT) / GlobalFree: the
//                   host releases returned bitmaps with the same pair
//   cancel event    a named manual-reset kernel event; the module opens it
//                   with full event access, not inheritable, and only waits
//                   on it, resets and closes it
//   process id      GetCurrentProcessId
//   clock           GetTickCount64; QueryPerformanceCounter for microseconds
//   threads         CreateThread / WaitForMultipleObjects (KERNEL32 only)
//
// An opened event is the kernel handle itself (no allocation), so every path
// that opens one has exactly one CloseHandle to match.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/parallel_common.h"
#include "platform/platform.h"

namespace {

/// Full event access (EVENT_ALL_ACCESS): what the module asks for when it
/// opens the host's cancel event.
constexpr DWORD kEventFullAccess = 0x1F0003;

HANDLE ToHandle(PlatformEvent* event) { return reinterpret_cast<HANDLE>(event); }

PlatformEvent* ToEvent(HANDLE handle) { return reinterpret_cast<PlatformEvent*>(handle); }

DWORD WINAPI ThreadMain(LPVOID argument) {
  const auto* start = static_cast<platform_detail::WorkerStart*>(argument);
  platform_detail::RunWorker(start->job, start->worker);
  return 0;
}

}  // namespace

extern "C" {

void* PlatformGlobalAlloc(size_t bytes) {
  if (bytes == 0 || !PlatformAllocationGranted()) return nullptr;
  return reinterpret_cast<void*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
}

void PlatformGlobalFree(void* memory) {
  if (memory != nullptr) GlobalFree(reinterpret_cast<HGLOBAL>(memory));
}

uint32_t PlatformProcessId(void) { return static_cast<uint32_t>(GetCurrentProcessId()); }

int64_t PlatformClockMs(void) { return static_cast<int64_t>(GetTickCount64()); }

int64_t PlatformClockUs(void) {
  LARGE_INTEGER frequency, now;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 || !QueryPerformanceCounter(&now)) {
    return static_cast<int64_t>(GetTickCount64()) * 1000;
  }
  const int64_t f = frequency.QuadPart;
  return now.QuadPart / f * 1000000 + now.QuadPart % f * 1000000 / f;
}

uint32_t PlatformProcessorCount(void) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<uint32_t>(info.dwNumberOfProcessors) : 1u;
}

uint32_t PlatformParallelFor(uint32_t count, uint32_t workers, PlatformTask task, void* context) {
  return platform_detail::RunParallelFor<HANDLE>(
      count, workers, task, context,
      [](HANDLE* thread, platform_detail::WorkerStart* start) {
        *thread = CreateThread(nullptr, 0, ThreadMain, start, 0, nullptr);
        return *thread != nullptr;
      },
      [](HANDLE* threads, uint32_t n) {
        WaitForMultipleObjects(n, threads, TRUE, INFINITE);
        for (uint32_t i = 0; i < n; ++i) CloseHandle(threads[i]);
      });
}

PlatformEvent* PlatformOpenEvent(const char* name) {
  if (name == nullptr) return nullptr;
  HANDLE handle = OpenEventA(kEventFullAccess, FALSE, name);
  return handle == nullptr ? nullptr : ToEvent(handle);
}

PlatformWaitResult PlatformWaitEvent(PlatformEvent* event, uint32_t timeoutMs) {
  if (event == nullptr) return PLATFORM_WAIT_FAILED;
  switch (WaitForSingleObject(ToHandle(event), timeoutMs)) {
    case WAIT_OBJECT_0: return PLATFORM_WAIT_SIGNALLED;
    case WAIT_TIMEOUT: return PLATFORM_WAIT_TIMEOUT;
    default: return PLATFORM_WAIT_FAILED;
  }
}

void PlatformResetEvent(PlatformEvent* event) {
  if (event != nullptr) ResetEvent(ToHandle(event));
}

void PlatformCloseEvent(PlatformEvent* event) {
  if (event != nullptr) CloseHandle(ToHandle(event));
}

PlatformEvent* PlatformCreateEvent(const char* name) {
  if (name == nullptr) return nullptr;
  // Manual reset, not signalled. The default security of the creating
  // process applies (its user). A kernel object lives only as long as some
  // handle to it: an event of the same name still open elsewhere is joined
  // and set back to non-signalled.
  HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, name);
  if (handle == nullptr) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) ResetEvent(handle);
  return ToEvent(handle);
}

void PlatformSetEvent(PlatformEvent* event) {
  if (event != nullptr) SetEvent(ToHandle(event));
}

void PlatformDestroyEvent(PlatformEvent* event) { PlatformCloseEvent(event); }

}  // extern "C"
