// Placeholder: registration only.
#include "script/daduvara.h"

#include <cstdio>
#include <lua.hpp>

int DaduVara(lua_State*) { return 0; }

int DaduVaraRegister(lua_State* L) {
  lua_pushcfunction(L, DaduVara);
  lua_setglobal(L, "DaduVara");
  std::printf("registered - DaduVara plug-in\n");
  std::fflush(stdout);
  return 0;
}
