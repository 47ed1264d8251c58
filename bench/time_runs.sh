# shellcheck shell=bash
# Sourced by the command benchmarks: whole-process timing with /usr/bin/time.
#
#   measure RUNS WORK COMMAND [ARG ...]
#
# runs the command RUNS times (its output thrown away; a command given as
# `sh -c '...'` may redirect its own) and prints the median wall seconds and
# the median peak resident size in MiB of the runs. WORK is a folder for the
# timing files.
measure() {
  local runs=$1 work=$2
  shift 2
  local walls=() peaks=()
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>&1
    walls+=("$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s}' "$work/time")")
    peaks+=("$(awk -F': ' '/Maximum resident/ {printf "%.0f", $2 / 1024}' "$work/time")")
  done
  local wall peak
  wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  peak=$(printf '%s\n' "${peaks[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  echo "$wall $peak"
}
