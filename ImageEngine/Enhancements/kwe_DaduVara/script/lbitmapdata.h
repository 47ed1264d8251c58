// LBitmapData: the script type through which Lua scripts hold images.
//
//   BitmapDataRef                  the userdata payload (one bitmap pointer)
//   LBitmapDataCheck               checked access (metatable "LBitmapData")
//   LBitmapDataTo                  weaker access (any full userdata)
//   IsLBitmapData                  the test behind both, without raising
//   LBitmapDataPush                wrap a bitmap as a new userdata
//   LBitmapDataPushEmpty           a new userdata with an empty reference
//   kLBitmapDataMethods            Width ... GetColor, as lua_CFunctions
//   kLBitmapDataMetamethods        __gc, __tostring
//   LBitmapDataRegisterMetatable   for hosts: create the registry metatable
//
// The module never creates the metatable: the host registers it in the
// registry under "LBitmapData" (a stand-alone host or test calls
// LBitmapDataRegisterMetatable once per state). The module only looks it up.
//
// Every method and metamethod ends a C++ exception at the script boundary
// (script_boundary.h): it reports "Error in function <method> - memory full"
// (or "- internal failure") through the status channel and answers nothing.
#pragma once

#include <lua.hpp>

class BitmapData;

/// Registry name of the metatable, and the key names of a metatable of this kind.
constexpr const char* kLBitmapDataName = "LBitmapData";
constexpr const char* kLBitmapDataIndexKey = "__index";
constexpr const char* kLBitmapDataMetatableKey = "__metatable";

/// Payload of an LBitmapData userdata. A reference with a null bitmap is
/// empty; a non-empty reference owns its bitmap.
struct BitmapDataRef {
  BitmapData* bitmap;
};

/// Deletes the referenced bitmap (if any) and makes the reference empty.
void BitmapDataRefRelease(BitmapDataRef* ref);

/// The reference of the LBitmapData at index; raises the script engine's
/// type error when the value is not a userdata with the registry's
/// "LBitmapData" metatable. Never returns null.
BitmapDataRef* LBitmapDataCheck(lua_State* L, int index);

/// The reference of the userdata at index without checking its metatable;
/// raises the type error naming "LBitmapData" only when the value is not a
/// full userdata.
BitmapDataRef* LBitmapDataTo(lua_State* L, int index);

/// True when the value at index is a userdata whose metatable is the
/// registry's "LBitmapData" (its size is not looked at). Never raises.
bool IsLBitmapData(lua_State* L, int index);

/// For a null bitmap pushes nothing and returns null. Otherwise pushes a new
/// userdata holding bitmap with the registry's "LBitmapData" metatable (the
/// userdata now owns the bitmap) and returns its reference. Can raise the
/// script engine's memory error (the bitmap is then not owned by anyone:
/// callers that must not leak push only when that cannot matter).
BitmapDataRef* LBitmapDataPush(lua_State* L, BitmapData* bitmap);

/// Pushes a new userdata with an empty reference and the registry's
/// "LBitmapData" metatable, and returns the reference: a slot that a bitmap
/// can later be moved into without any further script call. Can raise the
/// script engine's memory error (nothing is owned yet, so nothing leaks).
BitmapDataRef* LBitmapDataPushEmpty(lua_State* L);

/// Methods, in this order: Width, Height, Padding, Stride, Bpp, Resolution,
/// Delete, IsEqual, IsRGB, IsGray, IsIndexed, IsBW, GetColor; null-terminated.
extern const luaL_Reg kLBitmapDataMethods[];
/// Metamethods: __gc, __tostring; null-terminated.
extern const luaL_Reg kLBitmapDataMetamethods[];

int LBitmapDataWidth(lua_State* L);
int LBitmapDataHeight(lua_State* L);
int LBitmapDataPadding(lua_State* L);
int LBitmapDataStride(lua_State* L);
int LBitmapDataBpp(lua_State* L);
int LBitmapDataResolution(lua_State* L);
int LBitmapDataDelete(lua_State* L);
int LBitmapDataIsEqual(lua_State* L);
int LBitmapDataIsRGB(lua_State* L);
int LBitmapDataIsGray(lua_State* L);
int LBitmapDataIsIndexed(lua_State* L);
int LBitmapDataIsBW(lua_State* L);
int LBitmapDataGetColor(lua_State* L);
int LBitmapDataGc(lua_State* L);
int LBitmapDataToString(lua_State* L);

/// Host side: creates (or fills an existing) registry metatable "LBitmapData" with
/// a table of kLBitmapDataMethods under "__index" plus "__gc" and
/// "__tostring". Leaves the stack as it was.
void LBitmapDataRegisterMetatable(lua_State* L);
