#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/bench.sh [TARGET...]: builds the benchmarks (Release) and runs them, or just the ones named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMV_BUILD_BENCH=ON -DMV_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
cd "$dir/bin"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if [ $# -eq 0 ]; then
  set -- $(ls "$dir/bench-bin")
fi
for b in "$@"; do
  echo "=== $b"
  "$dir/bench-bin/$b"
done
