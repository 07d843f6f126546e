#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Refreshes translations/OTHER.ts from the sources (existing translations are kept).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
lupdate -no-obsolete -locations none app engine linkpicker journal views -ts translations/OTHER.ts
# lupdate writes the file anew, without its licence line.
"$root/scripts/spdx.sh" add translations/OTHER.ts >/dev/null
