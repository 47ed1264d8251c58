#!/usr/bin/env bash
# The one-shot `daduvara correct` of a 300 dpi spread per file type, and the
# batch throughput for several -j, as a user waits for them: whole processes,
# wall time and peak memory from /usr/bin/time -v, the median of RUNS runs.
#
#   bench/host_files.sh [BUILD_DIR] [RUNS] [FILES]     (default build/release 5 30)
#
# The spread is made by daduvara-synth (3300 x 5100, 50.5 MB of pixels); the
# batch is FILES links to it. --or 1 --rotate 0 keeps the work of every run
# the same (no orientation vote, no page turn).
set -euo pipefail
BUILD=${1:-build/release}
RUNS=${2:-5}
FILES=${3:-30}
BIN="$BUILD/bin"
# shellcheck source=bench/time_runs.sh
. "$(dirname "$0")/time_runs.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$BIN/daduvara-synth" -o "$WORK/spread.png" --dpi 300 --cover 0.15
"$BIN/daduvara-synth" -o "$WORK/spread.tif" --dpi 300 --cover 0.15
mkdir "$WORK/batch"
for i in $(seq -w 1 "$FILES"); do ln -s "$WORK/spread.png" "$WORK/batch/s$i.png"; done

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
printf '%-28s %8s %10s\n' case "wall s" "peak MiB"
for type in png tif; do
  read -r wall peak < <(measure "$RUNS" "$WORK" "$BIN/daduvara" correct "$WORK/spread.$type" -o "$WORK/out" -j 1 --or 1 --rotate 0 --overwrite)
  printf '%-28s %8s %10s\n' "correct spread.$type" "$wall" "$peak"
done
for jobs in 1 4 8 15; do
  read -r wall peak < <(measure "$RUNS" "$WORK" "$BIN/daduvara" correct "$WORK/batch" -o "$WORK/out" -j "$jobs" --or 1 --rotate 0 --overwrite)
  rate=$(awk -v n="$FILES" -v w="$wall" 'BEGIN {printf "%.2f", n / w}')
  printf '%-28s %8s %10s   %s spreads/s (peak: the largest process)\n' "batch of $FILES, -j $jobs" "$wall" "$peak" "$rate"
done
