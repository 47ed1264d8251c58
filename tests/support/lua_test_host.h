// A small in-process host for tests of the script layer: a Lua 5.1 state
// with the standard libraries, the "LBitmapData" metatable, a CallBack that
// records every status string, the DaduVara registration, and optionally
// this process's cancel event, set from inside CallBack when a chosen status
// string arrives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <lua.hpp>

#include "platform/platform.h"

class BitmapData;

namespace luatest {

class LuaTestHost {
 public:
  LuaTestHost();
  ~LuaTestHost();
  LuaTestHost(const LuaTestHost&) = delete;
  LuaTestHost& operator=(const LuaTestHost&) = delete;

  lua_State* L() const { return L_; }

  /// Runs a chunk; returns "" on success, else the error message.
  std::string Run(const std::string& code);

  /// Sets the global name to a new LBitmapData that owns bitmap.
  void SetImage(const char* name, BitmapData* bitmap);

  /// The status strings CallBack received since the last ClearStatuses.
  std::vector<std::string> Statuses() const;
  void ClearStatuses();

  /// Creates the cancel event of this process (if not yet there) and makes
  /// CallBack set it when it receives status.
  void CancelOn(const std::string& status);
  /// Creates the cancel event (if not yet there) and sets it now.
  void SetCancelEvent();
  /// Removes the cancel event (runs are then never cancelled).
  void RemoveCancelEvent();
  PlatformEvent* Event() const { return event_; }

 private:
  void EnsureEvent();
  static int CancelNow(lua_State* L);

  lua_State* L_ = nullptr;
  PlatformEvent* event_ = nullptr;
};

/// The name of this process's cancel event.
std::string CancelEventName();

/// A new format-3 bitmap of width x height (stride 3 * width) whose pixel
/// (x, y) has the bytes pixel(x, y), or zeros when pixel is empty.
BitmapData* NewRgbBitmap(uint32_t width, uint32_t height, uint32_t resolution, const std::vector<uint8_t>& pixels = {});

/// The bytes of a bitmap's pixel memory (stride * height).
std::vector<uint8_t> BitmapBytes(const BitmapData& bitmap);

}  // namespace luatest
