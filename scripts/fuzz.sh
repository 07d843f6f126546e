#!/usr/bin/env bash
# scripts/fuzz.sh TARGET [SECONDS]: builds the libFuzzer targets with clang and runs one.
#   scripts/fuzz.sh             lists the targets
#   scripts/fuzz.sh fuzz_decode_frame 300
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-fuzz"
CC=clang CXX=clang++ "$root/scripts/build.sh" "$dir" -DMV_BUILD_FUZZ=ON -DMV_BUILD_TESTS=OFF -DMV_WERROR=OFF
if [ $# -eq 0 ]; then
  ls "$dir/fuzz-bin"
  exit 0
fi
target=$1
seconds=${2:-60}
corpus="$root/fuzz-out/$target"
mkdir -p "$corpus"
cd "$dir/bin"
exec "$dir/fuzz-bin/$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus"
