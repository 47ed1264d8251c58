#!/usr/bin/env bash
# Checks the layout of every C++ file git tracks against .clang-format and
# names each file that differs (run `scripts/check-format.sh --fix` to
# rewrite them). Exits non-zero when any file differs.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format)}
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$FORMAT" -i "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! "$FORMAT" --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "check-format: $f differs from .clang-format" >&2
    bad=$((bad + 1))
  fi
done
if [ "$bad" -ne 0 ]; then
  echo "check-format: $bad of ${#files[@]} files differ (scripts/check-format.sh --fix rewrites them)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
