// The platform layer: the only code of the module that touches the operating
// system. One implementation per system (platform_posix.cpp today); both share
// this header.
//
//   global memory   zero-filled allocation and its release, used for every
//                   BitmapData object and all pixel memory a bitmap owns
//   system pages    large zero-filled blocks straight from the system, for
//                   working memory that is kept and reused (platform_pages_*)
//   cancel event    a named, manual-reset event the host sets to cancel a run
//                   (POSIX: a named semaphore "/<name>", mode 0600)
//   process id      names the cancel event
//   clock           milliseconds for the stage timings, microseconds for the
//                   shares of a pass that runs on several threads
//   threads         a parallel-for over numbered items (POSIX threads here,
//                   Win32 threads in the DLL) and the number of processors
//   failing memory  a test hook that makes one chosen allocation fail
//                   (platform_alloc_fault.cpp, the same on every system)
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

/// Zero-filled memory that the host can release with PlatformGlobalFree.
/// Returns null when bytes is 0 or the memory cannot be had.
void* PlatformGlobalAlloc(size_t bytes);
/// Releases memory of PlatformGlobalAlloc; null is ignored.
void PlatformGlobalFree(void* memory);

/// Zero-filled memory in whole pages straight from the system, for large
/// working buffers: on Linux advised for transparent huge pages (the block
/// is placed on a huge-page boundary). Null when bytes is 0 or the memory
/// cannot be had. Not counted by PlatformAllocationGranted: the caller
/// that hands the memory on counts its own takes. Released with
/// PlatformPagesFree and the same byte count.
void* PlatformPagesAlloc(size_t bytes);
/// Releases memory of PlatformPagesAlloc; null is ignored.
void PlatformPagesFree(void* memory, size_t bytes);
/// For a large image the caller writes in full: memory as from
/// PlatformGlobalAlloc (released with PlatformGlobalFree, counted by the
/// failing-memory hook) but not zero-filled, its contents unspecified. On
/// Linux placed on huge-page boundaries and advised for huge pages, so that
/// filling it takes a few page faults rather than one per 4 KiB.
void* PlatformGlobalAllocLarge(size_t bytes);
/// For tests of callers that must write every byte: from now on memory of
/// PlatformGlobalAllocLarge comes filled with `byte` (0..255); -1 (the
/// default) hands it out as it comes.
void PlatformFillLargeAllocations(int byte);
/// What PlatformFillLargeAllocations set (-1: nothing).
int PlatformLargeAllocationFill(void);
/// For a process that works file after file with buffers of tens of
/// megabytes (the host's workers): memory it frees stays in its heap for the
/// next file rather than going back to the system and being faulted in
/// afresh. Call once, before the first file; nothing where the C library
/// offers no such setting.
void PlatformKeepFreedMemory(void);

/// Failing memory, for tests. Every allocation of the module, global memory
/// and the core's working buffers alike (common/bcc_alloc.h), first calls
/// PlatformAllocationGranted. PlatformFailAllocation(n) restarts the count
/// and makes the n-th allocation from then on fail (0: none fails, the
/// default); PlatformAllocationCount is the number of allocations counted
/// since. Safe to call from several threads.
void PlatformFailAllocation(uint64_t n);
uint64_t PlatformAllocationCount(void);
/// Counts one allocation; false when it is the one that is to fail.
bool PlatformAllocationGranted(void);

uint32_t PlatformProcessId(void);

/// Milliseconds from an arbitrary fixed point (monotonic).
int64_t PlatformClockMs(void);

/// Microseconds from an arbitrary fixed point (monotonic).
int64_t PlatformClockUs(void);

/// Processors this process may run on (at least 1).
uint32_t PlatformProcessorCount(void);

/// One item of PlatformParallelFor: item `index`, run by worker `worker`
/// (0 .. workers - 1; worker 0 is the calling thread).
typedef void (*PlatformTask)(void* context, uint32_t index, uint32_t worker);

/// Runs task(context, i, w) once for every i in [0, count) on at most
/// `workers` threads, the calling thread among them, and returns when every
/// item has run. Free workers take the next item in increasing order, so an
/// item must not depend on which worker runs it (beyond scratch memory kept
/// per worker). When a thread cannot be started, the workers that did start
/// (at least the caller) run every item. Returns the number of workers used.
uint32_t PlatformParallelFor(uint32_t count, uint32_t workers, PlatformTask task, void* context);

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
