#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, ASan + UBSan, every finding fatal) and runs each over its
# seed corpus once, without fuzzing, so that no target rots and no seed became a finding. A
# target without a seed corpus fails too. scripts/fuzz.sh runs a target for real.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-fuzz"
CC=clang CXX=clang++ "$root/scripts/build.sh" "$dir" -DMV_BUILD_FUZZ=ON -DMV_BUILD_TESTS=OFF -DMV_WERROR=OFF >/dev/null
source "$root/scripts/fuzz-env.sh"
failures=0
count=0
cd "$dir/bin"
for bin in "$dir"/fuzz-bin/*; do
  [ -x "$bin" ] || continue
  target=$(basename "$bin")
  count=$((count + 1))
  src=$(ls "$root"/fuzz/*/"$target.cpp" 2>/dev/null | head -n1 || true)
  seeds=""
  if [ -n "$src" ]; then
    # A folder's corpus/TARGET, or corpus/ itself when the folder has one target.
    seeds="$(dirname "$src")/corpus/$target"
    [ -d "$seeds" ] || seeds="$(dirname "$src")/corpus"
  fi
  if [ -z "$seeds" ] || [ -z "$(find "$seeds" -maxdepth 1 -type f 2>/dev/null | head -n1)" ]; then
    echo "FAIL: $target has no seed corpus (fuzz/<folder>/corpus/$target)"
    failures=$((failures + 1))
    continue
  fi
  log=$(mktemp)
  if "$bin" -runs=0 -artifact_prefix="$(dirname "$log")/" "$seeds" >"$log" 2>&1; then
    echo "ok:   $target over $(ls "$seeds" | wc -l) seeds"
  else
    echo "FAIL: $target over its seeds:"
    tail -n 40 "$log"
    failures=$((failures + 1))
  fi
  rm -f "$log"
done
if [ "$count" -eq 0 ]; then
  echo "FAIL: no fuzz targets were built"
  exit 1
fi
[ "$failures" -eq 0 ]
