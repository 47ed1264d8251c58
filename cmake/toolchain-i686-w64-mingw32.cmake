# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
#
#   cmake -S . -B build/windows/win32 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
#     -DDADUVARA_WIN_LUA_DIR=<folder of scripts/setup-windows.sh>
#
# DADUVARA_WIN_LUA_DIR holds the Windows Lua 5.1 (lua51.dll, its import
# library, the headers and lua5.1.pc); pkg-config is pointed at it alone, so
# the Linux Lua is never picked up. Doubles use SSE2: the x87 default keeps
# 80-bit intermediates and would change the colour conversion results.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(DADUVARA_MINGW_TRIPLET i686-w64-mingw32)
# The win32 thread model: the module needs no threads, and this variant
# links no winpthread DLL.
find_program(CMAKE_C_COMPILER NAMES ${DADUVARA_MINGW_TRIPLET}-gcc-win32 ${DADUVARA_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${DADUVARA_MINGW_TRIPLET}-g++-win32 ${DADUVARA_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${DADUVARA_MINGW_TRIPLET}-windres)
find_program(DADUVARA_MINGW_OBJDUMP NAMES ${DADUVARA_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${DADUVARA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# No libgcc / libstdc++ DLLs: the module needs only KERNEL32, msvcrt and lua51.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests run under wine (a prefix of its own inside the build folder; see
# scripts/test-windows.sh, which also sets WINEARCH and WINEDEBUG).
find_program(DADUVARA_WINE NAMES wine)
if(DADUVARA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DADUVARA_WINE})
endif()

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DADUVARA_WIN_LUA_DIR)
if(DADUVARA_WIN_LUA_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DADUVARA_WIN_LUA_DIR})
  set(ENV{PKG_CONFIG_LIBDIR} "${DADUVARA_WIN_LUA_DIR}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
