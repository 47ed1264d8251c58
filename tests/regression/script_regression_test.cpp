// Script-layer faults the fuzzers found, as plain cases.
#include <gtest/gtest.h>

#include "support/lua_test_host.h"

namespace {

/// Lua: RefusedEverywhere(value, what) raises unless every LBitmapData
/// method and DaduVara's "IM" refuse value with "LBitmapData expected".
constexpr const char* kRefusedEverywhere = R"(
  local function RefusedEverywhere(value, what)
    for name, method in pairs(debug.getregistry().LBitmapData.__index) do
      local ok, message = pcall(method, value, name == "GetColor" and 1 or value, 1)
      if ok then error(name .. " accepted the " .. what) end
      if not string.find(message, "LBitmapData expected", 1, true) then error(name .. ": " .. message) end
    end
    local ok, message = pcall(DaduVara, {"IM", value}, {"OR", 1})
    if ok then error("DaduVara accepted the " .. what) end
    if not string.find(message, "LBitmapData expected", 1, true) then error(message) end
  end
)";

// A userdata too small for an image reference that carries the image
// metatable (debug.setmetatable on a newproxy) was read as an image: every
// method and DaduVara's "IM" read 8 bytes past it. It is now a type error.
TEST(ScriptRegression, SmallUserdataWithTheImageMetatableIsATypeError) {
  luatest::LuaTestHost host;
  const std::string error = host.Run(std::string(kRefusedEverywhere) + R"(
    local proxy = newproxy(false)
    debug.setmetatable(proxy, debug.getregistry().LBitmapData)
    RefusedEverywhere(proxy, "proxy")
    for _, name in ipairs({"__gc", "__tostring"}) do
      pcall(getmetatable(proxy)[name], proxy)
    end
  )");
  EXPECT_EQ(error, "");
  EXPECT_TRUE(host.Statuses().empty());
}

// An io file handle is a userdata of the very size of an image reference:
// given the image metatable it passed the check, Width read the C library's
// FILE and Delete freed it. Every access now refuses it, and the collector's
// hook leaves it alone.
TEST(ScriptRegression, AFileHandleWithTheImageMetatableIsNoImage) {
  luatest::LuaTestHost host;
  const std::string error = host.Run(std::string(kRefusedEverywhere) + R"(
    local file = assert(io.tmpfile())
    local fileMeta = debug.getmetatable(file)
    local imageMeta = debug.getregistry().LBitmapData
    debug.setmetatable(file, imageMeta)
    RefusedEverywhere(file, "file handle")
    imageMeta.__gc(file)
    debug.setmetatable(file, fileMeta)
    assert(file:write("still a file"))
    file:close()
  )");
  EXPECT_EQ(error, "");
  EXPECT_TRUE(host.Statuses().empty());
}

// The collector calls "__gc" for every userdata with the image metatable.
// On one too small for a reference it raised "LBitmapData expected" inside
// whatever code the collection ran in (the module's status chunk among
// them, which lost the run's outcome); now it does nothing.
TEST(ScriptRegression, CollectingAForgedImageRaisesNothing) {
  luatest::LuaTestHost host;
  const std::string error = host.Run(R"(
    for i = 1, 3 do
      local proxy = newproxy(false)
      debug.setmetatable(proxy, debug.getregistry().LBitmapData)
    end
    local ok, message = pcall(collectgarbage, "collect")
    if not ok then error("the collection raised: " .. tostring(message)) end
  )");
  EXPECT_EQ(error, "");
}

}  // namespace
