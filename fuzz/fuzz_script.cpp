// DaduVara and the LBitmapData methods through a real Lua state, with
// argument lists built from the input: tables of any shape and nesting,
// strings (option names and others), numbers, booleans, nil, functions,
// images of the right type (24-bit and not, empty, odd strides and
// resolutions), userdata of the wrong type and light userdata. The host's
// CallBack misbehaves in the ways a script can: it raises errors, cancels
// the run at a chosen status, deletes the images, collects garbage, or calls
// DaduVara again. Script errors are fine; crashes, leaks, and a run that
// returns pages without "DaduVara:OK" (or nothing after it) are not.
//
// Layout: callback mode (1), cancel point (1), image count (1) and images,
// then calls: kind (1) and its arguments (a small value grammar).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "platform/platform.h"
#include "script/bitmap_data.h"
#include "script/daduvara.h"
#include "script/lbitmapdata.h"

namespace {

PlatformEvent* gEvent = nullptr;
std::string gLastStatus;
uint8_t gMode = 0;
bool gTagged = true;
std::string gCancelAt;
int gDepth = 0;

const char* const kWords[] = {"IM", "ON",  "OR",      "SC",  "PC", "PS",          "SPV",   "Upright",
                              "im", "or",  "UPRIGHT", "",    "0",  "1",           "2",     "3",
                              "-1", "255", "256",     " 7x", "+2", "99999999999", "Width", "Delete"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

const char* const kStatuses[] = {"DaduVara:%1",   "DaduVara:%20", "DaduVara:%80",  "DaduVara:%90",
                                 "DaduVara:%100", "DaduVara:OK",  "DaduVara:FAIL", "DaduVara:FALSE"};

void DestroyEvent() {
  PlatformDestroyEvent(gEvent);
  gEvent = nullptr;
}

/// The host's CallBack.
int CallBack(lua_State* L) {
  const char* text = luaL_checkstring(L, 1);
  gLastStatus = text;
  if (gEvent != nullptr && gCancelAt == text) PlatformSetEvent(gEvent);
  switch (gMode % 6) {
    case 1: return luaL_error(L, "CallBack fails at %s", text);
    case 2:
      if (gCancelAt == text) {
        luaL_dostring(L, "for _, v in ipairs(images) do pcall(function() v:Delete() end) end");
      }
      break;
    case 3: lua_gc(L, LUA_GCCOLLECT, 0); break;
    case 4:
      if (gDepth < 1 && gCancelAt == text) {
        ++gDepth;
        const std::string saved = gLastStatus;
        luaL_dostring(L, "pcall(DaduVara, {'IM', images[1]}, {'OR', 1})");
        gLastStatus = saved;
        --gDepth;
      }
      break;
    case 5: luaL_dostring(L, "local t = {} for i = 1, 200 do t[i] = {i} end"); break;
    default: break;
  }
  return 0;
}

int AnyFunction(lua_State* L) { return lua_gettop(L); }

/// A new bitmap from the input: mostly 24-bit and big enough to run, or
/// grey, black-and-white, indexed, empty, with a stride that does not match,
/// or with odd resolutions.
BitmapData* NewImage(fuzz::Input& in) {
  BitmapData* bitmap = BitmapData::New();
  if (bitmap == nullptr) return nullptr;
  const uint8_t kind = in.U8();
  if (kind % 8 == 7) return bitmap;  // empty: format -1, no pixels
  uint32_t width = 60 + in.U8() % 80, height = 60 + in.U8() % 80;
  if (kind & 0x80) {
    width = in.U8() % 8;
    height = in.U8() % 8;
  }
  static const int32_t kFormats[] = {BITMAP_FORMAT_RGB,
                                     BITMAP_FORMAT_RGB,
                                     BITMAP_FORMAT_RGB,
                                     BITMAP_FORMAT_GRAY,
                                     BITMAP_FORMAT_BW,
                                     BITMAP_FORMAT_INDEXED,
                                     0,
                                     4};
  const int32_t format = kFormats[kind % 8];
  static const uint32_t kResolutions[] = {75, 75, 100, 150, 0, 74, 19199, 0xffffffffu};
  const uint32_t resolution = kResolutions[(kind >> 3) % 8];
  const uint32_t bpp = format == BITMAP_FORMAT_RGB || format == 4 ? 24
                       : format == BITMAP_FORMAT_BW               ? 1
                       : format == 0                              ? 32
                                                                  : 8;
  uint32_t stride = (bpp * width + 7) / 8;
  if (kind & 0x40) stride += in.U8() % 5;
  const uint32_t channels = bpp >= 8 ? bpp / 8 : 1;
  fuzz::Input copy = in;
  std::vector<uint8_t> pixels = fuzz::DecodeImage(copy, stride / (channels == 0 ? 1 : channels) + 1, height, channels);
  in.Skip(8);
  uint8_t* memory = BitmapPixelsAlloc(size_t{stride} * height);
  if (memory != nullptr) std::memcpy(memory, pixels.data(), std::min(pixels.size(), size_t{stride} * height));
  BitmapPalette palette{};
  palette.Count = in.U8();
  for (uint32_t i = 0; i < kBitmapPaletteSize; ++i)
    palette.Entries[i][0] = palette.Entries[i][1] = static_cast<uint8_t>(i);
  bitmap->Set(memory, width, height, stride, resolution, format, 0, &palette);
  return bitmap;
}

/// Pushes one value built from the input.
void PushValue(lua_State* L, fuzz::Input& in, int images, int depth);

/// Userdata of the wrong type: no metatable, another one, or one given the
/// image metatable (too small, too large, or of the very size of a reference
/// with a stray pointer in it: the tag refuses that one).
void PushForeignUserdata(lua_State* L, fuzz::Input& in, uint8_t kind) {
  const size_t n = in.U8() % 12;
  void* data = lua_newuserdata(L, n);
  if (n > 0) std::memset(data, 0x5a, n);
  if (kind & 0x80) {
    luaL_newmetatable(L, "OtherType");
    lua_setmetatable(L, -2);
  } else if (kind & 0x40) {
    luaL_getmetatable(L, kLBitmapDataName);
    lua_setmetatable(L, -2);
    // Without the tag nothing tells such a userdata from an image.
    if (n >= sizeof(BitmapDataRef) && !gTagged) static_cast<BitmapDataRef*>(data)->bitmap = nullptr;
  }
}

/// A table: mostly an option pair {name, value}, sometimes any entries; no
/// deeper than three tables.
void PushTable(lua_State* L, fuzz::Input& in, int images, int depth) {
  lua_newtable(L);
  if (depth >= 3) return;
  const uint8_t shape = in.U8();
  if (shape % 4 != 0) {
    lua_pushstring(L, kWords[in.U8() % 8]);
    lua_rawseti(L, -2, 1);
    if (shape & 0x10) return;  // a name without a value
    PushValue(L, in, images, depth + 1);
    lua_rawseti(L, -2, 2);
    return;
  }
  const int entries = shape >> 5;
  for (int e = 0; e < entries && !in.Empty(); ++e) {
    PushValue(L, in, images, depth + 1);
    PushValue(L, in, images, depth + 1);
    const bool badKey = lua_isnil(L, -2) || (lua_isnumber(L, -2) && lua_tonumber(L, -2) != lua_tonumber(L, -2));
    if (badKey) {
      lua_pop(L, 2);
    } else {
      lua_rawset(L, -3);
    }
  }
}

void PushValue(lua_State* L, fuzz::Input& in, int images, int depth) {
  const uint8_t kind = in.U8();
  switch (kind % 13) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, kind & 0x80); break;
    case 2: lua_pushinteger(L, in.S32()); break;
    case 3: {
      double d = 0;
      const uint32_t a = in.U32(), b = in.U32();
      const uint64_t bits = (uint64_t{a} << 32) | b;
      std::memcpy(&d, &bits, sizeof d);
      lua_pushnumber(L, d);
      break;
    }
    case 4:
    case 5: lua_pushstring(L, kWords[in.U8() % kWordCount]); break;
    case 6: {
      const size_t n = std::min<size_t>(in.U8() % 16, in.Left());
      lua_pushlstring(L, reinterpret_cast<const char*>(in.Rest()), n);
      in.Skip(n);
      break;
    }
    case 7:
      if (images > 0) {
        lua_getglobal(L, "images");
        lua_rawgeti(L, -1, 1 + in.U8() % images);
        lua_remove(L, -2);
      } else {
        lua_pushnil(L);
      }
      break;
    case 8: PushForeignUserdata(L, in, kind); break;
    case 9: lua_pushlightuserdata(L, &gMode); break;
    case 10: lua_pushcfunction(L, AnyFunction); break;
    default: PushTable(L, in, images, depth); break;
  }
}

int CallDaduVara(lua_State* L) {
  fuzz::Input* in = static_cast<fuzz::Input*>(lua_touserdata(L, 1));
  const int images = static_cast<int>(lua_tointeger(L, 2));
  lua_settop(L, 0);
  lua_pushcfunction(L, DaduVara);
  const int argc = in->U8() % 8;
  for (int a = 0; a < argc; ++a) PushValue(L, *in, images, 0);
  gLastStatus.clear();
  if (lua_pcall(L, argc, LUA_MULTRET, 0) != 0) return 0;  // a script error: fine
  const int results = lua_gettop(L);
  const bool ok = gLastStatus == "DaduVara:OK";
  if ((results > 0) != ok || (results > 0 && !lua_istable(L, 1))) {
    std::fprintf(stderr, "DaduVara returned %d values after \"%s\"\n", results, gLastStatus.c_str());
    std::abort();
  }
  if (!ok && gLastStatus != "DaduVara:FAIL" && gLastStatus != "DaduVara:FALSE") {
    std::fprintf(stderr, "DaduVara ended without an outcome (last \"%s\")\n", gLastStatus.c_str());
    std::abort();
  }
  return 0;
}

int CallMethod(lua_State* L) {
  fuzz::Input* in = static_cast<fuzz::Input*>(lua_touserdata(L, 1));
  const int images = static_cast<int>(lua_tointeger(L, 2));
  lua_settop(L, 0);
  const uint8_t which = in->U8();
  const size_t methods = sizeof(BitmapDataRef) > 0 ? 15 : 0;
  const size_t m = which % methods;
  lua_pushcfunction(L, m < 13 ? kLBitmapDataMethods[m].func : kLBitmapDataMetamethods[m - 13].func);
  const int argc = in->U8() % 5;
  for (int a = 0; a < argc; ++a) {
    if (a == 0 && images > 0 && (which & 0x80) == 0) {
      lua_getglobal(L, "images");
      lua_rawgeti(L, -1, 1 + in->U8() % images);
      lua_remove(L, -2);
    } else {
      PushValue(L, *in, images, 0);
    }
  }
  lua_pcall(L, argc, LUA_MULTRET, 0);  // script errors are fine
  return 0;
}

}  // namespace

/// Creates this process's cancel event (removed at exit).
void OpenCancelEvent() {
  static bool registered = false;
  if (gEvent != nullptr) return;
  char name[64];
  std::snprintf(name, sizeof name, "IMAGEENG_CANCELED_EVENT_%u", PlatformProcessId());
  gEvent = PlatformCreateEvent(name);
  if (!registered) std::atexit(DestroyEvent);
  registered = true;
}

extern "C" int FuzzScriptInit(int*, char***) {
  if (std::getenv("FUZZ_VERBOSE") == nullptr && std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int FuzzScriptOne(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  lua_State* L = luaL_newstate();
  if (L == nullptr) return 0;
  luaL_openlibs(L);
  LBitmapDataRegisterMetatable(L);
  lua_pushcfunction(L, CallBack);
  lua_setglobal(L, "CallBack");
  lua_pushcfunction(L, DaduVara);
  lua_setglobal(L, "DaduVara");

  gMode = in.U8();
  // Most states tag their images, as the stand-alone host does; the others
  // stand for an engine that registers only the metatable.
  const bool tagged = (gMode & 0x80) == 0;
  if (tagged) LBitmapDataRegisterTag(L);
  gTagged = tagged;
  const uint8_t cancel = in.U8();
  gCancelAt = cancel < 64 ? kStatuses[cancel % 8] : "";
  // Every progress check waits for an existing event; without a cancel point
  // there is none, and the runs go at full speed.
  if (gCancelAt.empty()) {
    DestroyEvent();
  } else {
    OpenCancelEvent();
    PlatformResetEvent(gEvent);
  }

  const int images = in.U8() % 4;
  lua_newtable(L);
  for (int i = 1; i <= images; ++i) {
    BitmapData* bitmap = NewImage(in);
    if (LBitmapDataPush(L, bitmap) == nullptr) {
      lua_pushboolean(L, 0);
    }
    lua_rawseti(L, -2, i);
  }
  lua_setglobal(L, "images");

  for (int call = 0; call < 4 && !in.Empty(); ++call) {
    const uint8_t kind = in.U8();
    lua_pushcfunction(L, (kind & 3) == 0 ? CallMethod : CallDaduVara);
    lua_pushlightuserdata(L, &in);
    lua_pushinteger(L, images);
    lua_pcall(L, 2, 0, 0);
  }
  lua_close(L);
  if (gEvent != nullptr) PlatformResetEvent(gEvent);
  return 0;
}
