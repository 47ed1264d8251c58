#!/usr/bin/env bash
# Builds everything and runs every test twice: a release build, then a build
# with the address and undefined-behaviour sanitizers. Warnings are errors in
# both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDADUVARA_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

# Warnings are errors here too (cmake/Warnings.cmake leaves out the one
# flow warning the sanitizers' instrumentation makes gcc give falsely).
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDADUVARA_WERROR=ON \
  -DDADUVARA_SANITIZE=ON -DDADUVARA_BUILD_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
