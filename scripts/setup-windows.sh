#!/usr/bin/env bash
# Installs what the 32-bit Windows build and its tests need and builds the
# Windows Lua 5.1 DLL from Debian's own lua5.1 source package.
#
#   scripts/setup-windows.sh [LUA_DIR]
#
# LUA_DIR (default build/windows/lua51) receives include/ (lua.hpp and the Lua
# headers), lib/liblua51.dll.a, bin/lua51.dll and lib/pkgconfig/lua5.1.pc.
# Idempotent: quiet and quick when everything is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
LUA_DIR=${1:-$ROOT/build/windows/lua51}
mkdir -p "$LUA_DIR"
LUA_DIR=$(cd "$LUA_DIR" && pwd)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# --- packages: the cross compiler, wine (32-bit) and what apt-get source needs
PACKAGES=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 dpkg-dev xz-utils make cmake ninja-build pkg-config)
missing=()
for p in "${PACKAGES[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -ne 0 ]; then
  echo "setup-windows: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- lua51.dll
if [ -f "$LUA_DIR/bin/lua51.dll" ] && [ -f "$LUA_DIR/lib/liblua51.dll.a" ] \
   && [ -f "$LUA_DIR/lib/pkgconfig/lua5.1.pc" ] && [ -f "$LUA_DIR/include/lua.hpp" ]; then
  exit 0
fi

# A deb-src entry matching the configured binary sources (the mirror comes
# from this machine's configuration, never from the repository).
have_deb_src() {
  grep -rqsE '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources 2>/dev/null \
    || grep -rqsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
}
if ! have_deb_src; then
  echo "setup-windows: adding deb-src entries derived from the apt sources" >&2
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822: every stanza of Types: deb becomes the same stanza of Types: deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[ \t]*deb([ \t]|\n|$)/ { sub(/(^|\n)Types:[ \t]*deb/, "&-src"); print }' "$f" >>"$tmp"
  done
  if [ -s "$tmp" ]; then
    # the substitution above appends "-src" to "Types: deb"
    $SUDO install -m 0644 "$tmp" /etc/apt/sources.list.d/daduvara-deb-src.sources
  fi
  : >"$tmp"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$tmp"
  done
  if [ -s "$tmp" ]; then
    $SUDO install -m 0644 "$tmp" /etc/apt/sources.list.d/daduvara-deb-src.list
  fi
  rm -f "$tmp"
  $SUDO apt-get update -qq
fi

SRC_PARENT="$LUA_DIR/src"
mkdir -p "$SRC_PARENT"
SRC=$(find "$SRC_PARENT" -mindepth 1 -maxdepth 1 -type d -name 'lua5.1-*' | head -n 1)
if [ -z "$SRC" ]; then
  echo "setup-windows: fetching the lua5.1 source package" >&2
  # On failure the package lists may be missing or stale: update once, retry.
  (cd "$SRC_PARENT" && apt-get source -qq lua5.1 >/dev/null 2>&1) \
    || { $SUDO apt-get update -qq && (cd "$SRC_PARENT" && apt-get source -qq lua5.1 >/dev/null); }
  SRC=$(find "$SRC_PARENT" -mindepth 1 -maxdepth 1 -type d -name 'lua5.1-*' | head -n 1)
fi
[ -n "$SRC" ] || { echo "setup-windows: lua5.1 source not found" >&2; exit 1; }

echo "setup-windows: building lua51.dll" >&2
CC=i686-w64-mingw32-gcc
OBJ="$LUA_DIR/obj"
mkdir -p "$OBJ" "$LUA_DIR/bin" "$LUA_DIR/lib/pkgconfig" "$LUA_DIR/include"
CORE="lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring ltable ltm lundump lvm lzio"
LIBS="lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit"
objs=()
for n in $CORE $LIBS; do
  $CC -O2 -msse2 -mfpmath=sse -DLUA_BUILD_AS_DLL -c "$SRC/src/$n.c" -o "$OBJ/$n.o"
  objs+=("$OBJ/$n.o")
done
$CC -shared -o "$LUA_DIR/bin/lua51.dll" "${objs[@]}" -static-libgcc \
  -Wl,--out-implib,"$LUA_DIR/lib/liblua51.dll.a"
cp "$SRC/src/lua.h" "$SRC/src/luaconf.h" "$SRC/src/lualib.h" "$SRC/src/lauxlib.h" "$SRC/etc/lua.hpp" \
  "$LUA_DIR/include/"
cat >"$LUA_DIR/lib/pkgconfig/lua5.1.pc" <<PC
prefix=$LUA_DIR
Name: Lua
Description: Lua 5.1 for 32-bit Windows (lua51.dll, built as a DLL)
Version: 5.1.5
Cflags: -I\${prefix}/include -DLUA_BUILD_AS_DLL
Libs: -L\${prefix}/lib -llua51
PC
