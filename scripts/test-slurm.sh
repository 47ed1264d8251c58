#!/usr/bin/env bash
# The batch on a real Slurm cluster: starts a one-node cluster on this
# machine (scripts/slurm/local-cluster.sh), submits a manifest of 40
# synthetic spreads, five of them bad, as 4 array tasks with
# scripts/slurm/submit.sh, and checks that
#   - every good page is the one a local single-process run writes, byte for byte,
#   - the report names exactly the bad rows and no row is missing,
#   - a second submission after some pages were deleted rewrites only those.
# Then it stops the daemons it started and removes everything it made.
# Skips, saying so, where Slurm and munge cannot be installed or it is not
# root. DADUVARA_SLURM_THROUGHPUT=1 also runs the batch on 1 task and prints
# pages per second for 1 and 4 tasks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
skip() { echo "test-slurm: SKIPPED: $*" >&2; exit 0; }
fail() {
  echo "test-slurm: FAILED: $*" >&2
  for log in "${work:-/nonexistent}"/cluster/log/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 15 "$log" >&2; }
  done
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root to start slurmd and munged"
scripts/slurm/setup.sh || skip "the packages slurm-wlm and munge could not be installed"

build=${DADUVARA_BUILD:-build/release}
if [ ! -x "$build/bin/daduvara" ] || [ ! -x "$build/bin/daduvara-synth" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target daduvara daduvara-synth kwe_DaduVara
fi
daduvara=$(realpath "$build/bin/daduvara")
synth=$(realpath "$build/bin/daduvara-synth")

work=$(mktemp -d /tmp/daduvara-slurm.XXXXXX)
cleanup() {
  "$root/scripts/slurm/local-cluster.sh" stop "$work/cluster" || true
  rm -rf -- "$work"
}
trap cleanup EXIT

# 40 rows: 35 good spreads; rows 6 and 18 unreadable (not an image, a cut
# PNG), 12 and 30 refused (40 dpi), 24 malformed (a bad dpi value).
mkdir -p "$work/scans"
bad_rows="6 12 18 24 30"
manifest=$work/manifest.csv
echo "input,output,dpi" > "$manifest"
for i in $(seq 0 39); do
  name=$(printf 's%02d' "$i")
  case $i in
    24) echo "scans/$name.png,book/$name,abc" >> "$manifest" ;;
    *) echo "scans/$name.png,book/$name," >> "$manifest" ;;
  esac
  case $i in
    12|30) echo "$synth -o $work/scans/$name.png --dpi 40 --seed $((i + 1))" ;;
    *) echo "$synth -o $work/scans/$name.png --dpi 100 --seed $((i + 1)) --skew 0.$((i % 7)) --offset-long 0.$((i % 5))" ;;
  esac
done | xargs -P "$(nproc)" -I{} sh -c '{}'
echo "not an image" > "$work/scans/s06.png"
head -c 3000 "$work/scans/s17.png" > "$work/scans/s18.png"

# The reference: one process, one file at a time.
start=$(date +%s.%N)
"$daduvara" correct --manifest "$manifest" -o "$work/ref" -j 1 2>/dev/null && fail "the local run did not report its bad rows"
local_seconds=$(since "$start")
ref_pages=$(cd "$work/ref" && find . -type f -name '*.png' | sort)
[ "$(echo "$ref_pages" | wc -l)" -eq 70 ] || fail "the local run wrote $(echo "$ref_pages" | wc -l) pages, not 70"

cluster_env=$(scripts/slurm/local-cluster.sh start "$work/cluster" 8) || fail "the one-node cluster did not start"
eval "$cluster_env"

# Submits the batch on $1 tasks into $2 and waits for its report; the
# report's status (1: the bad rows) is checked by the caller.
submit() {
  set +e
  scripts/slurm/submit.sh --daduvara "$daduvara" --cpus 2 --mem 1000M --time 0-00:10:00 --wait 300 \
    "$manifest" "$2" "$1" > "$work/submit.out" 2>&1
  local status=$?
  set -e
  [ $status -le 1 ] || { cat "$work/submit.out" >&2; tail -n 20 "$2"/slurm/*.out >&2 || true; fail "the submission ended with status $status"; }
  return $status
}

pages_of() { (cd "$1" && find . -type f -name '*.png' | sort); }
failed_rows() { sed -n '/^failures:/,/^[^ ]/p' "$1/report.txt" | sed -n 's/^  row \([0-9]*\),.*/\1/p' | tr '\n' ' ' | sed 's/ $//'; }
ok_records() { cat "$1"/log-*.jsonl | grep -cE '"outcome":"(ok|warning)"' || true; }
pages_per_second() { sed -n 's/.* \([0-9.]*\) pages per second$/\1/p' "$1/report.txt"; }

out=$work/out
start=$(date +%s.%N)
submit 4 "$out" && fail "the report did not fail for the bad rows"
cluster_seconds=$(since "$start")
[ "$(pages_of "$out")" = "$ref_pages" ] || fail "the cluster wrote other pages than the local run"
for page in $ref_pages; do cmp -s "$work/ref/$page" "$out/$page" || fail "$page differs from the local run's"; done
[ "$(failed_rows "$out")" = "$bad_rows" ] || fail "the report names rows '$(failed_rows "$out")', not '$bad_rows'"
grep -q '^  missing: 0$' "$out/report.txt" || fail "the report has missing rows"
[ "$(ok_records "$out")" -eq 35 ] || fail "the logs hold $(ok_records "$out") finished files, not 35"
echo "test-slurm: 4 tasks: 70 pages equal to the local run's, bad rows $bad_rows reported"
four_tasks_rate=$(pages_per_second "$out")

# Resume: only the deleted pages are written again.
deleted="book/s02_1.png book/s02_2.png book/s09_2.png book/s27_1.png book/s39_2.png"
for page in $deleted; do rm "$out/$page"; done
(cd "$out" && find . -type f -name '*.png' -printf '%p %T@\n' | sort) > "$work/times-before"
submit 4 "$out" && fail "the resumed report did not fail for the bad rows"
[ "$(pages_of "$out")" = "$ref_pages" ] || fail "the resumed run left other pages than the local run"
for page in $deleted; do cmp -s "$work/ref/$page" "$out/$page" || fail "$page differs after the resume"; done
(cd "$out" && find . -type f -name '*.png' -printf '%p %T@\n' | sort) > "$work/times-after"
changed=$(comm -13 "$work/times-before" "$work/times-after" | cut -d' ' -f1 | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
expected=$(echo "$deleted" | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$changed" = "$expected" ] || fail "the resume wrote '$changed', not only '$expected'"
[ "$(ok_records "$out")" -eq 39 ] || fail "the resume logged $(( $(ok_records "$out") - 35 )) finished files, not 4"
[ "$(failed_rows "$out")" = "$bad_rows" ] || fail "the resumed report names rows '$(failed_rows "$out")'"
echo "test-slurm: resume: only the 5 deleted pages were written again"

if [ "${DADUVARA_SLURM_THROUGHPUT:-0}" = 1 ]; then
  start=$(date +%s.%N)
  submit 1 "$work/one" || true
  one_seconds=$(since "$start")
  echo "test-slurm: throughput (70 pages, tasks of 2 CPUs): 1 task $(pages_per_second "$work/one") pages/s" \
    "($one_seconds s from submission to report), 4 tasks $four_tasks_rate pages/s ($cluster_seconds s);" \
    "local single process $local_seconds s"
fi
echo "test-slurm: passed"
