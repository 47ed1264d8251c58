// Ctrl-C for the host (see interrupt.h). The handler does only
// async-signal-safe work: a flag, and posting the cancel semaphore.
#include "interrupt.h"

#include <atomic>
#include <csignal>

#include "platform/platform.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
std::atomic<PlatformEvent*> gEvent{nullptr};
std::atomic<bool> gAttached{false};

extern "C" void OnInterrupt(int) {
  gInterrupted = 1;
  PlatformEvent* event = gEvent.load();
  if (event != nullptr) PlatformSetEvent(event);
}

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = handler == SIG_DFL ? 0 : static_cast<int>(SA_RESETHAND);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void HostAttachInterrupt(PlatformEvent* event) {
  gEvent.store(event);
  gAttached.store(true);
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
