#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, then builds and runs the whole test suite three ways:
# a normal build, AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer
# for the threaded tests. Any failure or sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=${MV_JOBS:-$(nproc)}
run_suite() {
  local dir=$1; shift
  echo "=== build $dir $*"
  "$root/scripts/build.sh" "$root/$dir" "$@"
  echo "=== test $dir"
  (cd "$root/$dir" && ctest --output-on-failure --parallel "$jobs")
}
run_suite build
run_suite build-asan "-DMV_SANITIZE=address;undefined"
run_suite build-tsan -DMV_SANITIZE=thread
for extra in "$root"/scripts/test-extra-*.sh; do
  [ -e "$extra" ] || continue
  echo "=== $(basename "$extra")"
  bash "$extra"
done
