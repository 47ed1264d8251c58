// LBitmapData: the userdata payload, its check and push operations, and the
// script methods and metamethods of the type.
//
// Every method reads its arguments with the luaL_check* family before it
// touches a bitmap, so that a script error (a longjmp through this code)
// never skips a native resource.
#include "script/lbitmapdata.h"

#include "script/bitmap_data.h"
#include "script/script_boundary.h"
#include "script/status_channel.h"

namespace {

/// index as a positive stack index (the checks push values, and the error
/// message must name the type of the value that was checked).
int AbsoluteIndex(lua_State* L, int index) {
  return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

/// The bitmap of the checked image at index, or null for an empty reference.
BitmapData* CheckedBitmap(lua_State* L, int index) { return LBitmapDataCheck(L, index)->bitmap; }

int PushUnsigned(lua_State* L, uint32_t value) {
  lua_pushnumber(L, static_cast<lua_Number>(value));
  return 1;
}

/// The query methods: one number of the image at argument 1, nothing when empty.
template <uint32_t (BitmapData::*Field)() const>
int QueryNumber(lua_State* L) {
  const BitmapData* bitmap = CheckedBitmap(L, 1);
  if (bitmap == nullptr) return 0;
  return PushUnsigned(L, (bitmap->*Field)());
}

/// The format predicates: one boolean, nothing when empty.
template <int32_t Format>
int QueryFormat(lua_State* L) {
  const BitmapData* bitmap = CheckedBitmap(L, 1);
  if (bitmap == nullptr) return 0;
  lua_pushboolean(L, bitmap->Format() == Format);
  return 1;
}

/// Runs a method body; a C++ exception leaving it becomes the method's error.
int Guarded(lua_State* L, const char* method, int (*body)(lua_State*)) {
  return CatchAtScriptBoundary(L, body, [method](lua_State* state, const char* message) {
    ReportScriptError(state, method, message);
    return 0;
  });
}

}  // namespace

void BitmapDataRefRelease(BitmapDataRef* ref) {
  if (ref == nullptr) return;
  BitmapData::Delete(ref->bitmap);
  ref->bitmap = nullptr;
}

namespace {

/// True when the value at the top of the stack is rawequal to the registry's
/// entry name; pops nothing.
bool TopIsRegistryEntry(lua_State* L, const char* name) {
  lua_getfield(L, LUA_REGISTRYINDEX, name);
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 1);
  return same;
}

}  // namespace

bool IsLBitmapData(lua_State* L, int index) {
  index = AbsoluteIndex(L, index);
  if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(BitmapDataRef)) return false;
  if (!lua_getmetatable(L, index)) return false;
  const bool ours = TopIsRegistryEntry(L, kLBitmapDataName);
  lua_pop(L, 1);
  if (!ours) return false;
  lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapDataTagName);
  const bool tagged = lua_isnil(L, -1) == 0;
  lua_pop(L, 1);
  if (!tagged) return true;
  lua_getfenv(L, index);
  const bool carriesTag = TopIsRegistryEntry(L, kLBitmapDataTagName);
  lua_pop(L, 1);
  return carriesTag;
}

BitmapDataRef* LBitmapDataCheck(lua_State* L, int index) {
  index = AbsoluteIndex(L, index);
  luaL_checktype(L, index, LUA_TUSERDATA);
  void* data = luaL_checkudata(L, index, kLBitmapDataName);
  // The metatable can be given to any userdata through the debug library:
  // one of another size or without the tag is refused like a value of
  // another type.
  if (data == nullptr || !IsLBitmapData(L, index)) luaL_typerror(L, index, kLBitmapDataName);
  return static_cast<BitmapDataRef*>(data);
}

BitmapDataRef* LBitmapDataTo(lua_State* L, int index) {
  index = AbsoluteIndex(L, index);
  // A userdata of another type holds no BitmapDataRef: reading (and deleting)
  // a pointer from it would corrupt memory, so it is refused the same way.
  if (!IsLBitmapData(L, index)) luaL_typerror(L, index, kLBitmapDataName);
  return static_cast<BitmapDataRef*>(lua_touserdata(L, index));
}

BitmapDataRef* LBitmapDataPushEmpty(lua_State* L) {
  auto* ref = static_cast<BitmapDataRef*>(lua_newuserdata(L, sizeof(BitmapDataRef)));
  ref->bitmap = nullptr;
  luaL_getmetatable(L, kLBitmapDataName);
  lua_setmetatable(L, -2);
  lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapDataTagName);
  if (lua_istable(L, -1)) {
    lua_setfenv(L, -2);
  } else {
    lua_pop(L, 1);
  }
  return ref;
}

BitmapDataRef* LBitmapDataPush(lua_State* L, BitmapData* bitmap) {
  if (bitmap == nullptr) return nullptr;
  BitmapDataRef* ref = LBitmapDataPushEmpty(L);
  ref->bitmap = bitmap;
  return ref;
}

int LBitmapDataWidth(lua_State* L) { return Guarded(L, "Width", QueryNumber<&BitmapData::Width>); }
int LBitmapDataHeight(lua_State* L) { return Guarded(L, "Height", QueryNumber<&BitmapData::Height>); }
int LBitmapDataPadding(lua_State* L) { return Guarded(L, "Padding", QueryNumber<&BitmapData::Padding>); }
int LBitmapDataStride(lua_State* L) { return Guarded(L, "Stride", QueryNumber<&BitmapData::Stride>); }
int LBitmapDataBpp(lua_State* L) { return Guarded(L, "Bpp", QueryNumber<&BitmapData::Bpp>); }
int LBitmapDataResolution(lua_State* L) { return Guarded(L, "Resolution", QueryNumber<&BitmapData::Resolution>); }

int LBitmapDataIsRGB(lua_State* L) { return Guarded(L, "IsRGB", QueryFormat<BITMAP_FORMAT_RGB>); }
int LBitmapDataIsGray(lua_State* L) { return Guarded(L, "IsGray", QueryFormat<BITMAP_FORMAT_GRAY>); }
int LBitmapDataIsIndexed(lua_State* L) { return Guarded(L, "IsIndexed", QueryFormat<BITMAP_FORMAT_INDEXED>); }
int LBitmapDataIsBW(lua_State* L) { return Guarded(L, "IsBW", QueryFormat<BITMAP_FORMAT_BW>); }

namespace {

// Deletes the image's bitmap (the userdata on top of the stack), leaving an
// empty reference, and runs a full collection cycle. Twice is harmless.
int Delete(lua_State* L) {
  const int top = lua_gettop(L);
  BitmapDataRef* ref = LBitmapDataTo(L, top > 0 ? top : 1);
  if (ref->bitmap != nullptr) BitmapDataRefRelease(ref);
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// image:IsEqual(other): the other image is checked first, then the receiver.
// A missing bitmap on either side reports "No image" and answers false.
int IsEqual(lua_State* L) {
  lua_settop(L, 2);
  const BitmapData* other = CheckedBitmap(L, 2);
  if (other == nullptr) {
    ReportScriptError(L, "IsEqual", "No image");
    lua_pushboolean(L, 0);
    return 1;
  }
  const BitmapData* self = CheckedBitmap(L, 1);
  if (self == nullptr) {
    ReportScriptError(L, "IsEqual", "No image");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, self->IsEqual(*other));
  return 1;
}

// image:GetColor(x, y) -> {channel 0, channel 1, channel 2}. An empty image
// reports "No image", a point outside the image "Outside the image"; both
// then answer nothing.
int GetColor(lua_State* L) {
  lua_settop(L, 3);
  const lua_Integer y = luaL_checkinteger(L, 3);
  const lua_Integer x = luaL_checkinteger(L, 2);
  const BitmapData* bitmap = CheckedBitmap(L, 1);
  if (bitmap == nullptr) {
    ReportScriptError(L, "GetColor", "No image");
    return 0;
  }
  uint8_t color[3] = {0, 0, 0};
  const bool inside = x >= 0 && y >= 0 && static_cast<uint64_t>(x) < bitmap->Width() &&
                      static_cast<uint64_t>(y) < bitmap->Height() &&
                      bitmap->GetColor(static_cast<uint32_t>(x), static_cast<uint32_t>(y), color);
  if (!inside) {
    ReportScriptError(L, "GetColor", "Outside the image");
    return 0;
  }
  lua_createtable(L, 0, 0);
  for (int i = 0; i < 3; ++i) {
    lua_pushnumber(L, i + 1);
    lua_pushnumber(L, color[i]);
    lua_settable(L, -3);
  }
  return 1;
}

// The collector calls this for every userdata that carries the metatable,
// also for one that a script gave it: that one is left alone, silently (an
// error raised here would surface in whatever code the collection ran in).
int Gc(lua_State* L) {
  if (IsLBitmapData(L, 1)) BitmapDataRefRelease(static_cast<BitmapDataRef*>(lua_touserdata(L, 1)));
  return 0;
}

int ToString(lua_State* L) {
  lua_pushfstring(L, "LBitmapData: %p", lua_touserdata(L, 1));
  return 1;
}

}  // namespace

int LBitmapDataDelete(lua_State* L) { return Guarded(L, "Delete", Delete); }
int LBitmapDataIsEqual(lua_State* L) { return Guarded(L, "IsEqual", IsEqual); }
int LBitmapDataGetColor(lua_State* L) { return Guarded(L, "GetColor", GetColor); }
int LBitmapDataGc(lua_State* L) { return Guarded(L, "__gc", Gc); }
int LBitmapDataToString(lua_State* L) { return Guarded(L, "__tostring", ToString); }

const luaL_Reg kLBitmapDataMethods[] = {
    {"Width", LBitmapDataWidth},
    {"Height", LBitmapDataHeight},
    {"Padding", LBitmapDataPadding},
    {"Stride", LBitmapDataStride},
    {"Bpp", LBitmapDataBpp},
    {"Resolution", LBitmapDataResolution},
    {"Delete", LBitmapDataDelete},
    {"IsEqual", LBitmapDataIsEqual},
    {"IsRGB", LBitmapDataIsRGB},
    {"IsGray", LBitmapDataIsGray},
    {"IsIndexed", LBitmapDataIsIndexed},
    {"IsBW", LBitmapDataIsBW},
    {"GetColor", LBitmapDataGetColor},
    {nullptr, nullptr},
};

const luaL_Reg kLBitmapDataMetamethods[] = {
    {"__gc", LBitmapDataGc},
    {"__tostring", LBitmapDataToString},
    {nullptr, nullptr},
};

void LBitmapDataRegisterMetatable(lua_State* L) {
  const int top = lua_gettop(L);
  luaL_newmetatable(L, kLBitmapDataName);
  lua_newtable(L);
  luaL_register(L, nullptr, kLBitmapDataMethods);
  lua_setfield(L, -2, kLBitmapDataIndexKey);
  luaL_register(L, nullptr, kLBitmapDataMetamethods);
  lua_settop(L, top);
}

void LBitmapDataRegisterTag(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapDataTagName);
  const bool registered = lua_istable(L, -1) != 0;
  lua_pop(L, 1);
  if (registered) return;
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kLBitmapDataTagName);
}
