#!/usr/bin/env bash
# Installs what is missing, builds, and starts meterview on a simulated cable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
if [ -x "$root/build/bin/meterview" ]; then
  exec "$root/build/bin/meterview" --simulate "$@"
else
  echo "meterview is not built yet; the libraries and tools in build/bin are." >&2
  ls "$root/build/bin"
fi
