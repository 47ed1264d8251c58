// The last-resort catch of the script boundary: an exception becomes the
// function's failure with the message of its kind, after the exception is
// gone; a script error (a long jump of the engine) passes through untouched.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include <lua.hpp>

#include "script/script_boundary.h"

namespace {

std::string gMessage;

int Failed(lua_State* L, const char* message) {
  gMessage = message;
  lua_pushstring(L, "failed");  // the failure may use the engine again
  return 1;
}

template <typename Body>
int Call(lua_State* L, Body body) {
  gMessage.clear();
  return CatchAtScriptBoundary(L, body, Failed);
}

int ThrowsBadAlloc(lua_State*) { throw std::bad_alloc(); }
int ThrowsOther(lua_State*) { throw std::runtime_error("boom"); }
int ThrowsInt(lua_State*) { throw 7; }
int Answers(lua_State* L) {
  lua_pushnumber(L, 42);
  return 1;
}
int RaisesScriptError(lua_State* L) { return luaL_error(L, "script error"); }
int GuardedScriptError(lua_State* L) { return Call(L, RaisesScriptError); }

TEST(ScriptBoundary, ExceptionsBecomeTheFailureAndScriptErrorsPassThrough) {
  lua_State* L = luaL_newstate();
  struct Case {
    int (*body)(lua_State*);
    int results;
    const char* message;
  };
  for (const Case& c : {Case{ThrowsBadAlloc, 1, kScriptBoundaryNoMemory}, Case{ThrowsOther, 1, kScriptBoundaryFailure},
                        Case{ThrowsInt, 1, kScriptBoundaryFailure}, Case{Answers, 1, ""}}) {
    lua_settop(L, 0);
    EXPECT_EQ(Call(L, c.body), c.results);
    EXPECT_EQ(gMessage, c.message);
  }

  lua_settop(L, 0);
  lua_pushcfunction(L, GuardedScriptError);
  ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("script error"), std::string::npos);
  EXPECT_EQ(gMessage, "") << "a script error is not an exception";
  lua_close(L);
}

}  // namespace
