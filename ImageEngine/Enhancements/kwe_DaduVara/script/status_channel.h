// The status channel to the host: status strings through the host's global
// script function CallBack, and the named event through which the host
// cancels a run.
//
//   RunCallBack         runs "CallBack('<text>')" as a script chunk
//   ReportProgress      "<prefix>:%<n>", suppressing a repeat of the last value
//   ReportOk/Fail/False "<prefix>:OK", ":FAIL", ":FALSE"
//   ReportScriptError   "Error in function <function> - <message>"
//   IsCancelled         polls and consumes the cancel event
//
// Every text is built in a 2000-byte buffer with bounded copy and append; a
// text that does not fit prints "String too long" on standard error and is
// sent shortened (the chunk then usually fails to load, silently).
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

/// Size of the buffer every CallBack chunk is built in.
constexpr size_t kStatusBufferSize = 2000;
/// Size of the buffer the progress format is built in.
constexpr size_t kStatusFormatSize = 1996;
/// Size of the buffer the cancel event name is built in.
constexpr size_t kStatusEventNameSize = 260;
/// Wait for the cancel event, in milliseconds.
constexpr uint32_t kStatusCancelWaitMs = 40;

/// Runs CallBack('<text>') with the text verbatim between the quotes. Load
/// and run-time errors are dropped; the stack height is restored.
void RunCallBack(lua_State* L, const char* text);

/// Returns false when the run was cancelled (nothing is sent). Otherwise
/// sends "<prefix>:%<value>" unless value equals the last progress value
/// sent in this process, stores it, and returns true.
bool ReportProgress(lua_State* L, const char* prefix, int32_t value);

void ReportOk(lua_State* L, const char* prefix);
void ReportFail(lua_State* L, const char* prefix);
void ReportFalse(lua_State* L, const char* prefix);
void ReportScriptError(lua_State* L, const char* function, const char* message);

/// True when the host's event "IMAGEENG_CANCELED_EVENT_<pid>" was signalled;
/// the event is then reset. False when there is no such event.
bool IsCancelled();

/// The last progress value sent in this process (0 before the first).
int32_t LastProgressValue();
