// How the host stops (see interrupt.h). The signal handlers do only
// async-signal-safe work: flags, sem_post on the watcher's wake-up
// semaphore, unlink, and re-raising the signal.
#include "interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kEventPrefix = "IMAGEENG_CANCELED_EVENT_";
/// Where the C library keeps named semaphores ("/name" is the file sem.name).
constexpr const char* kSemaphoreFolder = "/dev/shm";

volatile std::sig_atomic_t gInterrupted = 0;

// The event. Its names are made once per process; gEvent is used under
// gEventMutex, and gEventMade (read by the handlers) says whether the name is
// this process's. A forked child starts afresh (ForgetParent).
bool gNamesMade = false;
char gEventName[64] = {0};   // "/IMAGEENG_CANCELED_EVENT_<pid>"
char gEventPath[128] = {0};  // its file under /dev/shm
std::mutex gEventMutex;
sem_t* gEvent = nullptr;
std::atomic<bool> gEventMade{false};
// A fatal signal and the making of the event must not cross: the file exists
// a moment before gEventMade says so. The handler sets gDying and then waits
// while gEventMaking is set; the maker sets gEventMaking and then makes
// nothing once gDying is set. One of them always sees the other.
std::atomic<bool> gEventMaking{false};
std::atomic<bool> gDying{false};
bool gExiting = false;  // under gEventMutex: the process is ending

// The watcher: woken by the first interrupt, it makes and sets the event.
// It is started once per process and lives as long as the process.
sem_t gWake;
bool gWatcherStarted = false;
std::once_flag gProcessOnce;
bool gAttached = false;

// The registered temporary files: 0 free, 1 being filled, 2 armed.
constexpr int kTemporarySlots = 64;
struct TemporarySlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
TemporarySlot gTemporaries[kTemporarySlots];

void AtExit();

/// In a forked child: the event, the watcher and the temporary files were
/// the parent's (the child has no thread of its own yet and must not remove
/// what the parent owns).
void ForgetParent() {
  gNamesMade = false;
  gEvent = nullptr;
  gEventMade.store(false);
  gEventMaking.store(false);
  gDying.store(false);
  gWatcherStarted = false;
  gAttached = false;
  for (TemporarySlot& slot : gTemporaries) slot.state.store(0);
}

/// Once per program: the exit cleanup and the fork handler.
void RegisterProcessHooks() {
  std::call_once(gProcessOnce, [] {
    std::atexit(AtExit);
    pthread_atfork(nullptr, nullptr, ForgetParent);
  });
}

void MakeNames() {
  RegisterProcessHooks();
  if (gNamesMade) return;
  const int pid = static_cast<int>(getpid());
  std::snprintf(gEventName, sizeof gEventName, "/%s%d", kEventPrefix, pid);
  std::snprintf(gEventPath, sizeof gEventPath, "%s/sem.%s%d", kSemaphoreFolder, kEventPrefix, pid);
  gNamesMade = true;
}

/// The pid in a semaphore file name "sem.IMAGEENG_CANCELED_EVENT_<pid>", or -1.
long PidOfEventFile(const char* name) {
  const std::string head = std::string("sem.") + kEventPrefix;
  if (std::strncmp(name, head.c_str(), head.size()) != 0) return -1;
  const char* digits = name + head.size();
  if (*digits == '\0') return -1;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(digits, &end, 10);
  if (errno != 0 || *end != '\0' || pid <= 0 || pid > INT_MAX) return -1;
  return pid;
}

bool ProcessGone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

/// Removes this user's events whose process is gone (a kill -9 leaves them).
void SweepStaleEvents() {
  DIR* dir = opendir(kSemaphoreFolder);
  if (dir == nullptr) return;
  const int folder = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const long pid = PidOfEventFile(entry->d_name);
    if (pid < 0 || pid == static_cast<long>(getpid())) continue;
    struct stat st {};
    if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == getuid() && ProcessGone(pid)) unlinkat(folder, entry->d_name, 0);
  }
  closedir(dir);
}

/// Says who holds this process's event name, for the messages.
std::string Holder(const struct stat& st) {
  return "the cancel event " + std::string(gEventPath) + " exists and belongs to user " + std::to_string(st.st_uid);
}

/// Caller holds gEventMutex. Makes the event exclusively; false with a reason.
bool MakeEventLocked(std::string* error) {
  if (gEvent != nullptr) return true;
  MakeNames();
  gEventMaking.store(true);
  if (gDying.load()) {
    gEventMaking.store(false);
    if (error) *error = "the process is ending";
    return false;
  }
  const mode_t old = umask(077);
  sem_t* sem = sem_open(gEventName, O_CREAT | O_EXCL, 0600, 0);
  const int e = errno;
  umask(old);
  if (sem != SEM_FAILED) gEventMade.store(true);
  gEventMaking.store(false);
  if (sem == SEM_FAILED) {
    if (error) {
      struct stat st {};
      *error = e == EEXIST && stat(gEventPath, &st) == 0
                   ? Holder(st) + " (made by another process); the run cannot be cancelled safely"
                   : "cannot make the cancel event " + std::string(gEventName) + ": " + std::strerror(e);
    }
    return false;
  }
  gEvent = sem;
  return true;
}

/// Caller holds gEventMutex. Closes and removes the event.
void RemoveEventLocked() {
  if (gEvent == nullptr) return;
  // The name goes before the flag: a fatal signal in between removes it again.
  sem_unlink(gEventName);
  gEventMade.store(false);
  sem_close(gEvent);
  gEvent = nullptr;
}

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

/// Lets an event being made on the watcher's thread be finished (so that the
/// cleanup sees it), for at most 200 ms: on the thread making it, it cannot be.
void AwaitEventMaking() {
  gDying.store(true);
  const struct timespec step = {0, 1000000};
  for (int i = 0; i < 200 && gEventMaking.load(); ++i) nanosleep(&step, nullptr);
}

/// Ends the process by signal as its default action does, after the cleanup.
extern "C" void OnFatalSignal(int signal) {
  AwaitEventMaking();
  HostExitCleanup();
  SetHandler(signal, SIG_DFL);
  raise(signal);
}

extern "C" void OnInterrupt(int signal) {
  gInterrupted = 1;
  SetHandler(SIGINT, OnFatalSignal);
  SetHandler(SIGTERM, OnFatalSignal);
  SetHandler(SIGHUP, OnFatalSignal);
  if (gWatcherStarted) sem_post(&gWake);
  (void)signal;
}

/// The first interrupt's work that a handler cannot do: the event.
void Watch() {
  for (;;) {
    while (sem_wait(&gWake) != 0 && errno == EINTR) {
    }
    std::string error;
    if (!HostRequestCancel(&error) && !gDying.load()) {
      // Without an event of its own the running correction cannot be told
      // to stop: stop the process instead, as a second Ctrl-C would. This
      // thread blocks signals, so the process is sent one.
      std::fprintf(stderr, "daduvara: %s; stopping at once\n", error.c_str());
      std::fflush(stderr);
      HostExitCleanup();
      SetHandler(SIGINT, SIG_DFL);
      kill(getpid(), SIGINT);
    }
  }
}

/// At exit no event may be made any more: the watcher could otherwise make
/// one after the cleanup (a signal that came as the process ended).
void AtExit() {
  {
    std::lock_guard<std::mutex> lock(gEventMutex);
    gExiting = true;
  }
  HostExitCleanup();
}

}  // namespace

bool HostPrepareCancelEvent(std::string* error) {
  MakeNames();
  SweepStaleEvents();
  std::lock_guard<std::mutex> lock(gEventMutex);
  if (gEvent != nullptr) return true;
  struct stat st {};
  if (lstat(gEventPath, &st) != 0) return true;
  // Made under this pid by a process that is gone (this one did not make it).
  if (st.st_uid == getuid() && S_ISREG(st.st_mode)) {
    unlink(gEventPath);
    return true;
  }
  if (error)
    *error = Holder(st) +
             ": another user may be trying to cancel or take over this process's runs; not starting (remove it, or "
             "run again under another process id)";
  return false;
}

bool HostCancelEventClear(std::string* error) {
  MakeNames();
  std::lock_guard<std::mutex> lock(gEventMutex);
  if (gEvent != nullptr) return true;
  struct stat st {};
  if (lstat(gEventPath, &st) != 0) return true;
  if (error) *error = Holder(st) + ", not made by this process: it could cancel or stall the run";
  return false;
}

bool HostRequestCancel(std::string* error) {
  std::lock_guard<std::mutex> lock(gEventMutex);
  if (gExiting) return true;
  if (!MakeEventLocked(error)) return false;
  int value = 0;
  if (sem_getvalue(gEvent, &value) == 0 && value <= 0) sem_post(gEvent);
  return true;
}

void HostSettleCancelEvent(bool force) {
  std::lock_guard<std::mutex> lock(gEventMutex);
  if (gEvent == nullptr) return;
  int value = 0;
  if (!force && sem_getvalue(gEvent, &value) == 0 && value > 0) return;
  RemoveEventLocked();
}

bool HostCancelEventMade() { return gEventMade.load(); }

void HostAttachInterrupt(bool cancelEvent) {
  MakeNames();
  if (cancelEvent && !gWatcherStarted) {
    sem_init(&gWake, 0, 0);
    // The watcher takes no signals: their handlers run on the other threads,
    // and the fatal one can wait there for an event the watcher is making.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread(Watch).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    gWatcherStarted = true;
  }
  if (gAttached) return;
  gAttached = true;
  SetHandler(SIGINT, OnInterrupt);
  SetHandler(SIGTERM, OnInterrupt);
  SetHandler(SIGHUP, OnInterrupt);
  // A SIGPIPE that the caller ignores (to see a write that failed) stays so.
  struct sigaction pipe {};
  if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) SetHandler(SIGPIPE, OnFatalSignal);
}

void HostDetachInterrupt() {
  if (!gAttached) return;
  // Not the default action itself: the event may still exist (it is removed
  // after this, or being made by the watcher), and a Ctrl-C now would leave
  // it behind. A SIGPIPE handler of ours stays for the same reason.
  SetHandler(SIGINT, OnFatalSignal);
  SetHandler(SIGTERM, OnFatalSignal);
  SetHandler(SIGHUP, OnFatalSignal);
  gAttached = false;
}

bool HostInterrupted() { return gInterrupted != 0; }

void HostClearInterrupt() { gInterrupted = 0; }

int HostRegisterTemporary(const char* path) {
  if (path == nullptr || std::strlen(path) >= PATH_MAX) return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    int expected = 0;
    if (!gTemporaries[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gTemporaries[i].path, path, std::strlen(path) + 1);
    gTemporaries[i].state.store(2);
    return i;
  }
  return -1;
}

void HostForgetTemporary(int slot) {
  if (slot >= 0 && slot < kTemporarySlots) gTemporaries[slot].state.store(0);
}

void HostExitCleanup() {
  if (gEventPath[0] != '\0') {
    struct stat st {};
    if (gEventMade.load())
      unlink(gEventPath);
    else if (gEventMaking.load() && lstat(gEventPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid())
      unlink(gEventPath);  // interrupted on the thread making it
  }
  for (TemporarySlot& slot : gTemporaries) {
    if (slot.state.load() == 2) unlink(slot.path);
  }
}
