// The module's one exported name.
#include <lua.hpp>

#include "script/daduvara.h"

extern "C" __attribute__((visibility("default"))) int register_in_engine(lua_State* L) { return DaduVaraRegister(L); }
