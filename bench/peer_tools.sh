#!/usr/bin/env bash
# `daduvara correct` beside two other tools on the same 300 dpi spreads, end
# to end (whole processes, files in and out, medians of RUNS runs):
#
#   unpaper --layout double   an upright book's spread (pages side by side,
#                             5100 x 3300) as PPM, two PPM pages out;
#                             daduvara on the same PPM, PNM pages out
#   pgmdeshadow               a book lying sideways (3300 x 5100) as grey
#                             PGM, PGM out; daduvara on the same PGM
#
#   bench/peer_tools.sh [BUILD_DIR] [RUNS]     (default build/release 3)
#
# The tools come from Debian (unpaper, netpbm); run as root, the script
# installs them with apt-get when they are missing. They are for this
# benchmark only: neither the build nor the tests use them.
set -euo pipefail
BUILD=${1:-build/release}
RUNS=${2:-3}
BIN="$BUILD/bin"
# shellcheck source=bench/time_runs.sh
. "$(dirname "$0")/time_runs.sh"

missing=()
for tool in unpaper pgmdeshadow pngtopnm ppmtopgm; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y --no-install-recommends unpaper netpbm >/dev/null
  else
    echo "missing: ${missing[*]} (apt-get install unpaper netpbm)" >&2
    exit 1
  fi
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BIN/daduvara-synth" -o "$WORK/upright.png" --dpi 300 --cover 0.15 --orientation 0
"$BIN/daduvara-synth" -o "$WORK/sideways.png" --dpi 300 --cover 0.15
pngtopnm "$WORK/upright.png" >"$WORK/upright.ppm"
pngtopnm "$WORK/sideways.png" | ppmtopgm >"$WORK/sideways.pgm"
mkdir "$WORK/out"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors; $(unpaper --version | head -1)"
printf '%-44s %8s %10s\n' case "wall s" "peak MiB"
# One row of the table; its wall seconds in $wall.
row() {
  local name=$1 peak
  shift
  read -r wall peak < <(measure "$RUNS" "$WORK" "$@")
  printf '%-44s %8s %10s\n' "$name" "$wall" "$peak"
}
row "unpaper --layout double, upright.ppm" unpaper --layout double --output-pages 2 --overwrite \
  "$WORK/upright.ppm" "$WORK/out/left.ppm" "$WORK/out/right.ppm"
u=$wall
row "daduvara correct upright.ppm" "$BIN/daduvara" correct "$WORK/upright.ppm" -o "$WORK/out" --dpi 300 \
  --format pnm --overwrite
d=$wall
row "pgmdeshadow sideways.pgm" sh -c "exec pgmdeshadow '$WORK/sideways.pgm' >'$WORK/out/deshadowed.pgm'"
p=$wall
row "daduvara correct sideways.pgm" "$BIN/daduvara" correct "$WORK/sideways.pgm" -o "$WORK/out" --dpi 300 \
  --or 1 --rotate 0 --overwrite
g=$wall
awk -v u="$u" -v d="$d" -v p="$p" -v g="$g" 'BEGIN {
  printf "daduvara: %.1f x faster than unpaper --layout double, %.1f x faster than pgmdeshadow\n", u / d, p / g }'
