#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds both programs (not the tests), and starts meterview on a simulated
# cable from build/bin, its own folder: "OTHER.qm" and the manual are looked for in the working
# directory. Arguments go to the program, e.g. --simulate=ch9329:variant2 --model QM270E; a
# --simulate of your own replaces the default one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
MV_TARGETS="meterview meterview-log translations manual" "$root/scripts/build.sh" "$root/build"
simulate=(--simulate)
for arg in "$@"; do
  case "$arg" in --simulate|--simulate=*) simulate=() ;; esac
done
cd "$root/build/bin"
exec ./meterview "${simulate[@]}" "$@"
