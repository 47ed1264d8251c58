// The status channel to the host: CallBack chunks and the cancel event.
//
// Texts are built with bounded copy and append (copy as much as fits, always
// terminate, return the length the whole result would have had), so a text
// that does not fit is cut, never overrun. The status chunk is the text
// between single quotes, verbatim: a quote or a trailing backslash in the
// text makes the chunk fail to load, and the status is then lost.
#include "script/status_channel.h"

#include <cstdio>
#include <cstring>
#include <lua.hpp>

#include "platform/platform.h"

namespace {

// The value of the last progress string sent in this process. Process-wide
// and without a lock: the host runs one DaduVara at a time.
int32_t gLastProgress = 0;

/// Copies src into dst (size bytes), cutting it to fit; returns strlen(src).
size_t BoundedCopy(char* dst, const char* src, size_t size) {
  const size_t length = std::strlen(src);
  if (size != 0) {
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  }
  return length;
}

/// Appends src to the text in dst (size bytes), cutting it to fit; returns
/// the length the whole text would have had.
size_t BoundedAppend(char* dst, const char* src, size_t size) {
  const size_t used = std::strlen(dst);  // dst is always terminated within size
  return used + BoundedCopy(dst + used, src, size - used);
}

/// Appends and reports a text that did not fit.
void AppendOrComplain(char* dst, const char* src, size_t size) {
  if (BoundedAppend(dst, src, size) >= size) {
    std::fputs("String too long\n", stderr);
    std::fflush(stderr);
  }
}

void ReportOutcome(lua_State* L, const char* prefix, const char* suffix) {
  char buffer[kStatusBufferSize];
  BoundedCopy(buffer, prefix, sizeof buffer);
  BoundedAppend(buffer, suffix, sizeof buffer);
  RunCallBack(L, buffer);
}

}  // namespace

void RunCallBack(lua_State* L, const char* text) {
  const int top = lua_gettop(L);
  char buffer[kStatusBufferSize];
  BoundedCopy(buffer, "CallBack('", sizeof buffer);
  AppendOrComplain(buffer, text, sizeof buffer);
  AppendOrComplain(buffer, "')", sizeof buffer);
  if (luaL_loadstring(L, buffer) == 0) {
    lua_pcall(L, 0, LUA_MULTRET, 0);
  }
  lua_settop(L, top);
}

bool ReportProgress(lua_State* L, const char* prefix, int32_t value) {
  if (IsCancelled()) return false;
  if (value != gLastProgress) {
    // The prefix is printed as text (never read as a format), cut so that
    // prefix and ":%" would fit the progress format buffer.
    char head[kStatusFormatSize];
    BoundedCopy(head, prefix, sizeof head);
    BoundedAppend(head, ":%", sizeof head);
    char buffer[kStatusBufferSize];
    std::snprintf(buffer, sizeof buffer, "%s%d", head, static_cast<int>(value));
    RunCallBack(L, buffer);
    gLastProgress = value;
  }
  return true;
}

void ReportOk(lua_State* L, const char* prefix) { ReportOutcome(L, prefix, ":OK"); }

void ReportFail(lua_State* L, const char* prefix) { ReportOutcome(L, prefix, ":FAIL"); }

void ReportFalse(lua_State* L, const char* prefix) { ReportOutcome(L, prefix, ":FALSE"); }

void ReportScriptError(lua_State* L, const char* function, const char* message) {
  char buffer[kStatusBufferSize];
  BoundedCopy(buffer, "Error in function ", sizeof buffer);
  BoundedAppend(buffer, function, sizeof buffer);
  BoundedAppend(buffer, " - ", sizeof buffer);
  BoundedAppend(buffer, message, sizeof buffer);
  RunCallBack(L, buffer);
}

bool IsCancelled() {
  char name[kStatusEventNameSize];
  std::snprintf(name, sizeof name, "IMAGEENG_CANCELED_EVENT_%d", static_cast<int>(PlatformProcessId()));
  PlatformEvent* event = PlatformOpenEvent(name);
  if (event == nullptr) return false;
  bool cancelled = false;
  if (PlatformWaitEvent(event, kStatusCancelWaitMs) == PLATFORM_WAIT_SIGNALLED) {
    PlatformResetEvent(event);
    cancelled = true;
  }
  PlatformCloseEvent(event);
  return cancelled;
}

int32_t LastProgressValue() { return gLastProgress; }
