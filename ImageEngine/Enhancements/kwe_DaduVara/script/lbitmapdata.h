// LBitmapData: the script type through which Lua scripts hold images.
//
//   BitmapDataRef                  the userdata payload (one bitmap pointer)
//   IsLBitmapData                  the test behind both accesses (never raises)
//   LBitmapDataCheck               checked access (metatable "LBitmapData")
//   LBitmapDataTo                  weaker access (any full userdata)
//   LBitmapDataPush                wrap a bitmap as a new userdata
//   LBitmapDataPushEmpty           a new userdata with an empty reference
//   kLBitmapDataMethods            Width ... GetColor, as lua_CFunctions
//   kLBitmapDataMetamethods        __gc, __tostring
//   LBitmapDataRegisterMetatable   for hosts: create the registry metatable
//   LBitmapDataRegisterTag         for hosts: tag every image of the state
//
// The module never creates the metatable: the host registers it in the
// registry under "LBitmapData" (a stand-alone host or test calls
// LBitmapDataRegisterMetatable once per state). The module only looks it up.
//
// Every method and metamethod ends a C++ exception at the script boundary
// (script_boundary.h): it reports "Error in function <method> - memory full"
// (or "- internal failure") through the status channel and answers nothing.
//
// The metatable alone does not make an image: a script with the debug
// library can give it to any userdata, among them an io file handle of the
// very size of a reference. A host that registers the tag (a table in the
// registry under "LBitmapData.tag") makes it the environment of every image
// userdata it and the module create; the check then also demands it, and a
// script can set a userdata's environment only through the debug library.
// Without the tag (an engine that does not register it) the metatable and
// the exact size are what is checked.
#pragma once

#include <lua.hpp>

class BitmapData;

/// Registry name of the metatable, and the key names of a metatable of this kind.
constexpr const char* kLBitmapDataName = "LBitmapData";
constexpr const char* kLBitmapDataIndexKey = "__index";
constexpr const char* kLBitmapDataMetatableKey = "__metatable";
/// Registry name of the tag that a host may register (LBitmapDataRegisterTag).
constexpr const char* kLBitmapDataTagName = "LBitmapData.tag";

/// Payload of an LBitmapData userdata. A reference with a null bitmap is
/// empty; a non-empty reference owns its bitmap.
struct BitmapDataRef {
  BitmapData* bitmap;
};

/// Deletes the referenced bitmap (if any) and makes the reference empty.
void BitmapDataRefRelease(BitmapDataRef* ref);

/// True when the value at index is an image reference: a full userdata of
/// exactly the size of a BitmapDataRef, whose metatable is the registry's
/// "LBitmapData" and, when the registry holds the tag, whose environment is
/// the tag. Never raises; leaves the stack as it was.
bool IsLBitmapData(lua_State* L, int index);

/// The reference of the LBitmapData at index; raises the script engine's
/// type error when the value is not a userdata with the registry's
/// "LBitmapData" metatable, or when it is no image reference by
/// IsLBitmapData (the same type error). Never returns null.
BitmapDataRef* LBitmapDataCheck(lua_State* L, int index);

/// The reference of the userdata at index; raises the type error naming
/// "LBitmapData" when the value is not an image reference (IsLBitmapData):
/// reading or deleting a pointer out of another userdata would corrupt memory.
BitmapDataRef* LBitmapDataTo(lua_State* L, int index);

/// For a null bitmap pushes nothing and returns null. Otherwise pushes a new
/// userdata holding bitmap with the registry's "LBitmapData" metatable (the
/// userdata now owns the bitmap) and returns its reference. Can raise the
/// script engine's memory error (the bitmap is then not owned by anyone:
/// callers that must not leak push only when that cannot matter).
BitmapDataRef* LBitmapDataPush(lua_State* L, BitmapData* bitmap);

/// Pushes a new LBitmapData userdata with an empty reference (metatable and,
/// when registered, the tag) and returns its reference. Can raise the script
/// engine's memory error; nothing is owned by then.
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

/// Host side: registers the tag table under "LBitmapData.tag" (once; a second
/// call keeps the first tag), so that IsLBitmapData accepts only userdata made
/// by LBitmapDataPush / LBitmapDataPushEmpty in this state. Leaves the stack
/// as it was.
void LBitmapDataRegisterTag(lua_State* L);
