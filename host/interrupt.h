// How the host stops: Ctrl-C, the cancel event, and what every exit removes.
//
// Cancel event. The module checks for "IMAGEENG_CANCELED_EVENT_<pid>" at each
// progress point and waits 40 ms on it whenever it exists, so the host makes
// it only when a cancel is asked for: at the first Ctrl-C (SIGINT, SIGTERM or
// SIGHUP; a watcher thread makes it, as a signal handler cannot) or when a
// script calls CancelRun. It is made exclusively (O_CREAT | O_EXCL), mode
// 0600, so nobody else's semaphore of that name is ever used or taken over.
// A name that exists without this process having made it belongs to someone
// else: runs are then refused (HostCancelEventClear says why). At the start
// (HostPrepareCancelEvent) events of this user whose process is gone are
// removed; a foreign one under this process's name refuses the start.
//
// Interrupts. The first one notes the interrupt and sets the event (the
// running DaduVara ends at its next check). A second one ends the process at
// once, as SIGPIPE does, after the exit cleanup.
//
// Exit cleanup. The event's name and every registered temporary file are
// removed on every way out: a normal return, exit() (os.exit in a script),
// the second interrupt, SIGPIPE. Only a kill -9 leaves them; the next start
// removes such an event, and temporary files are unnamed where the file
// system allows it (see image_io.h).
#pragma once

#include <string>

/// Removes this user's events of processes that are gone, and a stale one
/// under this process's own name. False with a reason when this process's
/// name is held by another user (nothing must run then).
bool HostPrepareCancelEvent(std::string* error);

/// True when nothing that this process did not make holds its event name;
/// otherwise false with a one-line reason (the run must be refused, or its
/// result distrusted when the name appeared during it).
bool HostCancelEventClear(std::string* error);

/// Makes the event (when it does not exist yet) and sets it. False with a
/// reason when it cannot be made.
bool HostRequestCancel(std::string* error);

/// No cancel pending any more: drains the event and removes it, so that the
/// next runs do not wait on it. Leaves an event that is still set (a cancel
/// that no run has seen yet) unless force.
void HostSettleCancelEvent(bool force);

/// True while this process has the event.
bool HostCancelEventMade();

/// Installs the interrupt handlers (SIGINT, SIGTERM, SIGHUP, SIGPIPE) and,
/// with cancelEvent, starts the watcher thread that makes the event at the
/// first interrupt. A process that only hands out work to forked ones (and
/// must have no thread of its own when it forks) passes false: its interrupt
/// is then only noted. A second call does nothing.
void HostAttachInterrupt(bool cancelEvent = true);
/// Interrupts no longer cancel: SIGINT, SIGTERM and SIGHUP end the process as
/// their default action does, after removing the event (which a watcher may
/// still be making) and the registered temporary files.
void HostDetachInterrupt();
/// True once an interrupt arrived (until HostClearInterrupt).
bool HostInterrupted();
void HostClearInterrupt();

/// Registers a file to be removed by the exit cleanup; returns its slot, or
/// -1 when the table is full (the file is then only removed by its owner).
int HostRegisterTemporary(const char* path);
/// Forgets a slot of HostRegisterTemporary (the file itself is not touched);
/// -1 is ignored.
void HostForgetTemporary(int slot);

/// The exit cleanup itself (async-signal-safe): removes the event's name and
/// the registered files. Runs at exit and in the fatal signal handlers.
void HostExitCleanup();
