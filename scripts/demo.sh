#!/usr/bin/env bash
# Builds the module and the host, then corrects the bundled sample spread into
# out/demo/ (two page images), explaining the analysis in out/demo/analysis.json.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target daduvara kwe_DaduVara
mkdir -p out/demo
build/release/bin/daduvara analyze samples/spread_150dpi.png --json out/demo/analysis.json --overwrite
build/release/bin/daduvara correct samples/spread_150dpi.png -o out/demo --overwrite
echo "demo: corrected pages written to out/demo/"
ls -l out/demo
