/*
 * Runs test chunks in a private Lua state and reads back what they reported. Statuses travel
 * through a Lua global table that CallBack fills and Statuses copies out. Cancelling takes two
 * steps: CancelOn stores the awaited status in Lua, and when CallBack meets it, cancel_now sets
 * the named event held by the host.
 */
#include "support/lua_test_host.h"

#include <cstdio>
#include <cstring>

#include "script/bitmap_data.h"
#include "script/daduvara.h"
#include "script/lbitmapdata.h"

namespace luatest {

namespace {

const char* const kCallBackChunk = R"(
statuses = {}
cancel_at = nil
function CallBack(s)
  statuses[#statuses + 1] = s
  if s == cancel_at then cancel_now() end
end
)";

}  // namespace

std::string CancelEventName() {
  char name[64];
  std::snprintf(name, sizeof name, "IMAGEENG_CANCELED_EVENT_%d", static_cast<int>(PlatformProcessId()));
  return name;
}

LuaTestHost::LuaTestHost() : L_(luaL_newstate()) {
  luaL_openlibs(L_);
  LBitmapDataRegisterMetatable(L_);
  LBitmapDataRegisterTag(L_);
  // The closure keeps this raw pointer, so the host must stay at one address while the state
  // lives.
  lua_pushlightuserdata(L_, this);
  lua_pushcclosure(L_, CancelNow, 1);
  lua_setglobal(L_, "cancel_now");
  Run(kCallBackChunk);
  DaduVaraRegister(L_);
}

LuaTestHost::~LuaTestHost() {
  lua_close(L_);
  RemoveCancelEvent();
}

std::string LuaTestHost::Run(const std::string& code) {
  const int top = lua_gettop(L_);
  std::string error;
  // Loading and running both leave their error value on top of the stack; one with no string form,
  // such as a table, gets the fallback text.
  if (luaL_loadbuffer(L_, code.data(), code.size(), "test") != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
    const char* message = lua_tostring(L_, -1);
    error = message != nullptr ? message : "(error without message)";
  }
  lua_settop(L_, top);
  return error;
}

void LuaTestHost::SetImage(const char* name, BitmapData* bitmap) {
  LBitmapDataPushEmpty(L_)->bitmap = bitmap;
  lua_setglobal(L_, name);
}

std::vector<std::string> LuaTestHost::Statuses() const {
  std::vector<std::string> out;
  lua_getglobal(L_, "statuses");
  const int n = static_cast<int>(lua_objlen(L_, -1));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L_, -1, i);
    size_t length = 0;
    const char* s = lua_tolstring(L_, -1, &length);
    // A non-string status becomes an empty entry, so later ones keep their positions.
    out.emplace_back(s != nullptr ? std::string(s, length) : std::string());
    lua_pop(L_, 1);
  }
  lua_pop(L_, 1);
  return out;
}

void LuaTestHost::ClearStatuses() { Run("statuses = {}"); }

void LuaTestHost::EnsureEvent() {
  if (event_ == nullptr) event_ = PlatformCreateEvent(CancelEventName().c_str());
}

void LuaTestHost::CancelOn(const std::string& status) {
  // The event must exist before the status arrives, because CancelNow does nothing without one.
  EnsureEvent();
  lua_pushlstring(L_, status.data(), status.size());
  lua_setglobal(L_, "cancel_at");
}

void LuaTestHost::SetCancelEvent() {
  EnsureEvent();
  PlatformSetEvent(event_);
}

void LuaTestHost::RemoveCancelEvent() {
  PlatformDestroyEvent(event_);
  // Clearing the pointer lets EnsureEvent create a new event later; a cancel_at still set in Lua
  // then has no effect until it does.
  event_ = nullptr;
}

int LuaTestHost::CancelNow(lua_State* L) {
  auto* host = static_cast<LuaTestHost*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (host->event_ != nullptr) PlatformSetEvent(host->event_);
  return 0;
}

BitmapData* NewRgbBitmap(uint32_t width, uint32_t height, uint32_t resolution, const std::vector<uint8_t>& pixels) {
  BitmapData* bitmap = BitmapData::New();
  const size_t bytes = size_t{3} * width * height;
  uint8_t* memory = BitmapPixelsAlloc(bytes);
  // The smaller size limits the copy: a 2 x 2 bitmap takes at most 12 bytes, however long the
  // vector is.
  if (memory != nullptr && !pixels.empty())
    std::memcpy(memory, pixels.data(), bytes < pixels.size() ? bytes : pixels.size());
  bitmap->Set(memory, width, height, 3 * width, resolution, BITMAP_FORMAT_RGB, 0, nullptr);
  return bitmap;
}

std::vector<uint8_t> BitmapBytes(const BitmapData& bitmap) {
  // Counting by stride includes any row padding.
  const size_t bytes = size_t{bitmap.Stride()} * bitmap.Height();
  if (bitmap.Pixels() == nullptr) return {};
  return std::vector<uint8_t>(bitmap.Pixels(), bitmap.Pixels() + bytes);
}

}  // namespace luatest
