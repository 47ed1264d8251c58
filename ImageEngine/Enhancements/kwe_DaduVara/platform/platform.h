// The platform layer: the only code of the module that touches the operating
// system. One implementation per system (platform_posix.cpp today); both share
// this header.
//
//   global memory   zero-filled allocation and its release, used for every
//                   BitmapData object and all pixel memory a bitmap owns
//   cancel event    a named, manual-reset event the host sets to cancel a run
//                   (POSIX: a named semaphore "/<name>", mode 0600)
//   process id      names the cancel event
//   clock           milliseconds for the stage timings
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

/// Zero-filled memory that the host can release with PlatformGlobalFree.
/// Returns null when bytes is 0 or the memory cannot be had.
void* PlatformGlobalAlloc(size_t bytes);
/// Releases memory of PlatformGlobalAlloc; null is ignored.
void PlatformGlobalFree(void* memory);

uint32_t PlatformProcessId(void);

/// Milliseconds from an arbitrary fixed point (monotonic).
int64_t PlatformClockMs(void);

/// Opaque handle of an opened event; null when there is none.
typedef struct PlatformEvent PlatformEvent;

enum PlatformWaitResult { PLATFORM_WAIT_SIGNALLED = 0, PLATFORM_WAIT_TIMEOUT = 1, PLATFORM_WAIT_FAILED = 2 };

/// Opens an existing event by name (never creates it); null when it does not exist.
PlatformEvent* PlatformOpenEvent(const char* name);
/// Waits at most timeoutMs milliseconds for the event.
PlatformWaitResult PlatformWaitEvent(PlatformEvent* event, uint32_t timeoutMs);
/// Sets the event back to non-signalled.
void PlatformResetEvent(PlatformEvent* event);
/// Closes a handle of PlatformOpenEvent or PlatformCreateEvent; null is ignored.
void PlatformCloseEvent(PlatformEvent* event);

/// Host side: creates the event (non-signalled), accessible to this user only.
/// An event of the same name left over by an earlier process is replaced.
PlatformEvent* PlatformCreateEvent(const char* name);
/// Host side: sets the event to signalled (setting it twice equals once).
void PlatformSetEvent(PlatformEvent* event);
/// Host side: closes the handle and removes the name.
void PlatformDestroyEvent(PlatformEvent* event);

}  // extern "C"
