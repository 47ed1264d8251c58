// Ctrl-C for the host (see interrupt.h). The handler does only
// async-signal-safe work: a flag, and posting the cancel semaphore.
#include "interrupt.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/platform.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
std::atomic<PlatformEvent*> gEvent{nullptr};
std::atomic<bool> gAttached{false};
/// The cancel event's semaphore name, made when the handlers are attached,
/// so that a second interrupt can remove it before the process ends.
char gEventName[64] = {0};

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

/// The second interrupt ends the process at once, as the default action
/// does, but first removes the cancel event's name: it would otherwise stay
/// in the system after the process.
extern "C" void OnSecondInterrupt(int signal) {
  if (gEventName[0] != '\0') sem_unlink(gEventName);
  SetHandler(signal, SIG_DFL);
  raise(signal);
}

extern "C" void OnInterrupt(int signal) {
  gInterrupted = 1;
  PlatformEvent* event = gEvent.load();
  if (event != nullptr) PlatformSetEvent(event);
  SetHandler(SIGINT, OnSecondInterrupt);
  SetHandler(SIGTERM, OnSecondInterrupt);
  (void)signal;
}

}  // namespace

void HostAttachInterrupt(PlatformEvent* event) {
  gEvent.store(event);
  gAttached.store(true);
  if (event != nullptr) {
    std::snprintf(gEventName, sizeof gEventName, "/IMAGEENG_CANCELED_EVENT_%d", static_cast<int>(PlatformProcessId()));
  } else {
    gEventName[0] = '\0';
  }
  SetHandler(SIGINT, OnInterrupt);
  SetHandler(SIGTERM, OnInterrupt);
}

void HostDetachInterrupt(PlatformEvent* event) {
  if (!gAttached.load() || gEvent.load() != event) return;
  SetHandler(SIGINT, SIG_DFL);
  SetHandler(SIGTERM, SIG_DFL);
  gEvent.store(nullptr);
  gAttached.store(false);
}

bool HostInterrupted() { return gInterrupted != 0; }

void HostClearInterrupt() { gInterrupted = 0; }
