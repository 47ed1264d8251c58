#!/usr/bin/env bash
# A short run of the benchmarks on the release build of scripts/test.sh: the
# driver's cases at every thread count, the cold run in a fresh process for
# each orientation, and the test that the pages are the same for any thread
# count. It shows that the benchmarks still build and run; its figures are
# not checked (CI machines differ).
set -euo pipefail
cd "$(dirname "$0")/.."
B=build/release
cmake --build "$B" -j "$(nproc)" --target daduvara_bench daduvara_bench_cold test_pipeline >/dev/null
"$B/tests/test_pipeline" --gtest_filter='RunPipeline.PagesAreTheSameForAnyThreadCount' --gtest_brief=1
"$B/bin/daduvara_bench" --benchmark_filter='Pipeline/' --benchmark_min_time=0.01
for OR in 1 0; do "$B/bin/daduvara_bench_cold" "$OR"; done
