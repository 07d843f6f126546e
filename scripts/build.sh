#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/build.sh DIR [cmake options...]: configures and builds the project into DIR.
# MV_JOBS sets the number of parallel jobs (default: one per core); MV_TARGETS (names separated by
# spaces) builds only those targets and what they need instead of everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_WERROR=ON "$@" >/dev/null
targets=()
for t in ${MV_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" --parallel "${MV_JOBS:-$(nproc)}" "${targets[@]}"
