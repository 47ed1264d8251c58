#!/usr/bin/env bash
# Builds the 32-bit Windows module kwe_DaduVara.dll and runs its contract tests
# under wine (no display needed). Everything goes to build/windows/:
#
#   lua51/    lua51.dll built from Debian's lua5.1 source (scripts/setup-windows.sh)
#   native/   the Linux reference tool; ref/ the files it writes
#   win32/    the cross build: bin/kwe_DaduVara.dll, bin/lua51.dll,
#             bin/daduvara_win_host.exe, and the wine prefix
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
B=$ROOT/build/windows
jobs=$(nproc)
stamp() { date +%s; }

t0=$(stamp)
scripts/setup-windows.sh "$B/lua51"
t1=$(stamp)

# The Linux build's answers: conversion-table hashes and the pages of the
# synthetic spread cases, each case in a fresh process.
cmake -S host/win32 -B "$B/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDADUVARA_WERROR=ON >/dev/null
cmake --build "$B/native" -j "$jobs" >/dev/null
REF=$B/ref
rm -rf "$REF" && mkdir -p "$REF"
"$B/native/bin/daduvara_win_reference" cases >"$REF/cases.txt"
"$B/native/bin/daduvara_win_reference" tables "$REF/tables.txt"
while read -r name; do
  "$B/native/bin/daduvara_win_reference" case "$name" "$REF/$name.bin" >/dev/null
done <"$REF/cases.txt"

# The cross build, warnings as errors as in the Linux builds (its 32-bit
# size_t is where a conversion the 64-bit builds let pass shows).
cmake -S host/win32 -B "$B/win32" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDADUVARA_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DDADUVARA_WIN_LUA_DIR="$B/lua51" -DDADUVARA_WIN_REFERENCE_DIR="$REF" >/dev/null
cmake --build "$B/win32" -j "$jobs" >/dev/null
t2=$(stamp)

# A 32-bit wine prefix of our own, made once before the tests run in parallel.
export WINEARCH=win32 WINEPREFIX="$B/win32/wineprefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
status=0
ctest --test-dir "$B/win32" --output-on-failure -j "$jobs" || status=$?
wineserver -w || true
t3=$(stamp)
echo "test-windows: setup $((t1 - t0)) s, builds $((t2 - t1)) s, wine tests $((t3 - t2)) s"
exit $status
