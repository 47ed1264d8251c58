// POSIX implementation of the platform layer.
//
// The cancel event is a named semaphore used as a manual-reset event: its
// value is 0 (not signalled) or 1 (signalled). Setting posts only while the
// value is 0; a successful wait takes the token, which is exactly "found
// signalled and reset"; reset drains any token left.
#include "platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/parallel_common.h"

// Supplies memory, clocks, a processor count, worker threads and named events through POSIX calls.
// Parallel work goes through the shared RunParallelFor template, which is handed callbacks to
// start and join pthreads; each thread enters at ThreadMain. An event is a heap object that pairs
// the semaphore with its name: opening or creating returns one, closing deletes it, and destroying
// also unlinks the name, so the pointer is dead after either.
struct PlatformEvent {
  sem_t* sem;
  std::string name;  // with the leading slash
};

namespace {

// A portable semaphore name has one leading slash and no other, so "a/b" becomes "/a_b". The name
// must not be null, as it is read at once.
std::string SemName(const char* name) {
  std::string n = "/";
  for (const char* p = name; *p; ++p) n += (*p == '/') ? '_' : *p;
  return n;
}

void* ThreadMain(void* argument) {
  const auto* start = static_cast<platform_detail::WorkerStart*>(argument);
  platform_detail::RunWorker(start->job, start->worker);
  return nullptr;
}

}  // namespace

extern "C" {

void* PlatformGlobalAlloc(size_t bytes) {
  if (bytes == 0 || !PlatformAllocationGranted()) return nullptr;
  return std::calloc(1, bytes);
}

void PlatformGlobalFree(void* memory) { std::free(memory); }

uint32_t PlatformProcessId(void) { return static_cast<uint32_t>(getpid()); }

int64_t PlatformClockMs(void) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t PlatformClockUs(void) {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t PlatformProcessorCount(void) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask holds just the CPUs the caller may run on: pinned to 2 of 8, it gets 2. The
  // online count serves when this call fails.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint32_t>(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1u;
}

uint32_t PlatformParallelFor(uint32_t count, uint32_t workers, PlatformTask task, void* context) {
  return platform_detail::RunParallelFor<pthread_t>(
      count, workers, task, context,
      [](pthread_t* thread, platform_detail::WorkerStart* start) {
        return pthread_create(thread, nullptr, ThreadMain, start) == 0;
      },
      [](pthread_t* threads, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) pthread_join(threads[i], nullptr);
      });
}

PlatformEvent* PlatformOpenEvent(const char* name) {
  const std::string n = SemName(name);
  sem_t* sem = sem_open(n.c_str(), 0);
  if (sem == SEM_FAILED) return nullptr;
  return new PlatformEvent{sem, n};
}

PlatformWaitResult PlatformWaitEvent(PlatformEvent* event, uint32_t timeoutMs) {
  if (!event) return PLATFORM_WAIT_FAILED;
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  // sem_timedwait rejects a nanosecond part of a full second or more. With 1500 ms added at .7 s,
  // the part reaches 1200000000 and is carried to 200000000 plus one second.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_timedwait(event->sem, &deadline) == 0) return PLATFORM_WAIT_SIGNALLED;
    // The deadline is absolute, so retrying after a signal handler ran does not lengthen the wait.
    if (errno == EINTR) continue;
    return errno == ETIMEDOUT ? PLATFORM_WAIT_TIMEOUT : PLATFORM_WAIT_FAILED;
  }
}

void PlatformResetEvent(PlatformEvent* event) {
  if (!event) return;
  while (sem_trywait(event->sem) == 0) {
  }
}

void PlatformCloseEvent(PlatformEvent* event) {
  if (!event) return;
  sem_close(event->sem);
  delete event;
}

PlatformEvent* PlatformCreateEvent(const char* name) {
  const std::string n = SemName(name);
  // O_EXCL below fails on an existing name, so a leftover semaphore is unlinked first; a process
  // that still has the old one open keeps that one.
  sem_unlink(n.c_str());
  const mode_t old = umask(077);
  sem_t* sem = sem_open(n.c_str(), O_CREAT | O_EXCL, 0600, 0);
  umask(old);
  if (sem == SEM_FAILED) return nullptr;
  return new PlatformEvent{sem, n};
}

void PlatformSetEvent(PlatformEvent* event) {
  if (!event) return;
  int value = 0;
  // POSIX allows a negative value while threads wait, hence <= 0 rather than == 0.
  if (sem_getvalue(event->sem, &value) == 0 && value <= 0) sem_post(event->sem);
}

void PlatformDestroyEvent(PlatformEvent* event) {
  if (!event) return;
  // Unlinking comes first because PlatformCloseEvent deletes the object that holds the name.
  sem_unlink(event->name.c_str());
  PlatformCloseEvent(event);
}

}  // extern "C"
