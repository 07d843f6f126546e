#!/usr/bin/env bash
# Refreshes translations/OTHER.ts from the sources (existing translations are kept).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
lupdate -no-obsolete -locations none app linkpicker -ts translations/OTHER.ts
