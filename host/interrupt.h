// Ctrl-C for the host: the first SIGINT (or SIGTERM) notes the interrupt and
// sets the cancel event, so that the running DaduVara ends at its next check
// and the host stops after it. A second Ctrl-C ends the process at once,
// after removing the cancel event's name, so that it is not left behind.
#pragma once

struct PlatformEvent;

/// Installs the handlers; event (may be null) is set on an interrupt.
void HostAttachInterrupt(PlatformEvent* event);
/// Restores the default handlers when event is the attached one.
void HostDetachInterrupt(PlatformEvent* event);
/// True once an interrupt arrived (until HostClearInterrupt).
bool HostInterrupted();
void HostClearInterrupt();
