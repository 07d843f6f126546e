#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/fuzz.sh TARGET [SECONDS]: builds the libFuzzer targets with clang and runs one.
#   scripts/fuzz.sh             lists the targets
#   scripts/fuzz.sh fuzz_decode_frame 300
# New inputs go to fuzz-out/TARGET; the seed corpus fuzz/<folder>/corpus/TARGET (or corpus/) and the
# dictionary fuzz/<folder>/TARGET.dict are used where they exist. A finding stops the run
# and leaves its input in fuzz-out/artifacts.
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
source "$root/scripts/fuzz-env.sh"
corpus="$root/fuzz-out/$target"
artifacts="$root/fuzz-out/artifacts/"
mkdir -p "$corpus" "$artifacts"
# Most targets run tens of inputs a second: long inputs from the start, not after hours.
args=(-max_total_time="$seconds" -print_final_stats=1 -len_control=0 -artifact_prefix="$artifacts$target-")
seeds=()
src=$(ls "$root"/fuzz/*/"$target.cpp" 2>/dev/null | head -n1 || true)
if [ -n "$src" ]; then
  folder=$(dirname "$src")
  if [ -f "$folder/$target.dict" ]; then args+=(-dict="$folder/$target.dict"); fi
  if [ -d "$folder/corpus/$target" ]; then
    seeds=("$folder/corpus/$target")
  elif [ -d "$folder/corpus" ]; then
    seeds=("$folder/corpus")
  fi
fi
cd "$dir/bin"
exec "$dir/fuzz-bin/$target" "${args[@]}" "$corpus" "${seeds[@]}"
