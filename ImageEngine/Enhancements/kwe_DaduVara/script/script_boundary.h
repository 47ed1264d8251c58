// The last-resort catch of the script boundary.
//
//   CatchAtScriptBoundary   runs a lua_CFunction body; a C++ exception that
//                           leaves it is turned into the function's own
//                           failure and never unwinds into the script engine
//
// The module's code does not throw: working memory comes from common/
// bcc_alloc.h and bitmap memory from the platform's global allocator, both
// answering null. The catch is there for what no review can rule out (a
// library call that throws), because an exception crossing the engine's C
// frames would skip its error handling and tear down the host. The engine is
// C code whose script errors are long jumps, not exceptions, so they pass
// through the catch untouched.
#pragma once

#include <new>

struct lua_State;

/// Message handed to the failure for an allocation that threw.
constexpr const char* kScriptBoundaryNoMemory = "memory full";
/// Message handed to the failure for any other exception.
constexpr const char* kScriptBoundaryFailure = "internal failure";

/// Returns body(L). When a C++ exception leaves body, returns fail(L, message)
/// instead, called after the exception is gone (so fail may run script code).
template <typename Body, typename Fail>
int CatchAtScriptBoundary(lua_State* L, Body&& body, Fail&& fail) {
  const char* message = nullptr;
  try {
    return body(L);
  } catch (const std::bad_alloc&) {
    message = kScriptBoundaryNoMemory;
  } catch (...) {
    message = kScriptBoundaryFailure;
  }
  return fail(L, message);
}
