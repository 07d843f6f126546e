# SPDX-License-Identifier: MIT
# Sourced by the fuzz scripts: every sanitizer finding stops the run (a UBSan report too),
# and only the leaks of Debian's uninstrumented Qt and fontconfig are suppressed.
root=${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export QT_QPA_PLATFORM=offscreen
export METERVIEW_HIDRAW=0
