#!/usr/bin/env bash
# Builds the fuzz targets with clang (warnings as errors), libFuzzer and the
# address, undefined-behaviour and leak sanitizers, and runs each one for a
# bounded time on its seed corpus (fuzz/corpus/<target>) plus what it finds.
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   the targets to run (default: all five)
#   FUZZ_BUILD     build folder (default build/fuzz)
#   FUZZ_JOBS      parallel build jobs (default: all cores)
#
# Exits non-zero on any crash, sanitizer report, leak, time-out or build
# failure. A crashing input is kept as <build>/fuzz/artifacts/<target>/crash-*;
# once the fault is fixed it belongs in tests/regression/inputs/<target>/.
# New corpus entries stay in the build folder; the seed corpus is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SECONDS_EACH=${FUZZ_SECONDS:-60}
TARGETS=${FUZZ_TARGETS:-"fuzz_pipeline fuzz_orientation fuzz_corrections fuzz_script fuzz_image_file"}
BUILD=${FUZZ_BUILD:-build/fuzz}
JOBS=${FUZZ_JOBS:-$(nproc)}
CC_BIN=${FUZZ_CC:-$(command -v clang-14 || command -v clang)}
CXX_BIN=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}

start=$(date +%s)
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$CC_BIN" -DCMAKE_CXX_COMPILER="$CXX_BIN" \
  -DDADUVARA_FUZZ=ON -DDADUVARA_SANITIZE=ON -DDADUVARA_WERROR=ON \
  -DDADUVARA_BUILD_TESTS=OFF -DDADUVARA_BUILD_BENCH=OFF -DDADUVARA_BUILD_HOST=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$JOBS" --target $TARGETS
echo "fuzz: build took $(( $(date +%s) - start )) s"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$BUILD/fuzz/tmp"
TMPDIR="$(cd "$BUILD/fuzz/tmp" && pwd)"
export TMPDIR

status=0
failed=0
summary=()
for target in $TARGETS; do
  bin="$BUILD/fuzz/$target"
  seeds="$ROOT/fuzz/corpus/$target"
  found="$BUILD/fuzz/found/$target"
  artifacts="$BUILD/fuzz/artifacts/$target"
  log="$BUILD/fuzz/$target.log"
  mkdir -p "$found" "$artifacts"
  echo "fuzz: $target for ${SECONDS_EACH} s"
  rc=0
  # New inputs go to the first folder (found); the seeds are only read.
  "$bin" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$found" "$seeds" >"$log" 2>&1 &
  pid=$!
  wait "$pid" || rc=$?
  # A target that crashed cannot remove the cancel event its process made,
  # nor the file fuzz_image_file reads.
  rm -f "/dev/shm/sem.IMAGEENG_CANCELED_EVENT_$pid" "$TMPDIR/daduvara-fuzz-image-$pid"*
  line=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -n 1 || true)
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  if [ "$rc" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$log"; then
    echo "fuzz: $target FAILED (exit $rc); see $log and $artifacts" >&2
    grep -E 'ERROR:|runtime error:|SUMMARY:|Test unit written' "$log" | head -n 20 >&2 || true
    status=1
    failed=$((failed + 1))
  fi
  summary+=("$target: ${execs:-?} runs; last: ${line:-none}")
done

echo "fuzz: summary ($(( $(date +%s) - start )) s in all)"
for s in "${summary[@]}"; do echo "  $s"; done
set -- $TARGETS
echo "fuzz: $(( $# - failed )) passed, $failed failed"
exit $status
