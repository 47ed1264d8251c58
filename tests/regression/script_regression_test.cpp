// Script-layer faults the fuzzers found, as plain cases.
#include <gtest/gtest.h>

#include "support/lua_test_host.h"

namespace {

// A userdata too small for an image reference that carries the image
// metatable (debug.setmetatable on a newproxy) was read as an image: every
// method and DaduVara's "IM" read 8 bytes past it. It is now a type error.
TEST(ScriptRegression, SmallUserdataWithTheImageMetatableIsATypeError) {
  luatest::LuaTestHost host;
  const std::string error = host.Run(R"(
    local proxy = newproxy(false)
    debug.setmetatable(proxy, debug.getregistry().LBitmapData)
    local methods = getmetatable(proxy).__index
    for name, method in pairs(methods) do
      local ok, message = pcall(method, proxy, name == "GetColor" and 1 or proxy, 1)
      if ok then error(name .. " accepted the proxy") end
      if not string.find(message, "LBitmapData expected", 1, true) then error(name .. ": " .. message) end
    end
    for _, name in ipairs({"__gc", "__tostring"}) do
      pcall(getmetatable(proxy)[name], proxy)
    end
    local ok, message = pcall(DaduVara, {"IM", proxy}, {"OR", 1})
    if ok then error("DaduVara accepted the proxy") end
    if not string.find(message, "LBitmapData expected", 1, true) then error(message) end
  )");
  EXPECT_EQ(error, "");
  EXPECT_TRUE(host.Statuses().empty());
}

}  // namespace
