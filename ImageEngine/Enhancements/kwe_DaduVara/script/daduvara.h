// The DaduVara script function and its registration.
#pragma once

struct lua_State;

/// Registers the global DaduVara and prints the registration line. Returns 0.
int DaduVaraRegister(lua_State* L);

/// The script function DaduVara (option pairs in, page table or nothing out).
int DaduVara(lua_State* L);
