#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/spdx.sh check|add [FILE...]: the licence line at the top of every tracked source file.
#   check  lists each tracked file that lacks the line, or whose kind has no rule here; exit 1 if any
#   add    puts the line into each file that lacks it, in the file's own comment syntax: first,
#          or after a "#!" line or an XML declaration
# Without FILEs it works on every file git tracks. Data that cannot hold a comment (JSON, pictures,
# the fuzzers' seeds) and the licence texts themselves are left as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tag="SPDX-License-Identifier: MIT"
mode=${1:-}
case "$mode" in check|add) shift ;; *) echo "usage: scripts/spdx.sh check|add [FILE...]" >&2; exit 2 ;; esac
cd "$root"

# The comment that carries the line in FILE, or "skip", or nothing for a kind without a rule.
style() {
  local f=$1
  case "$f" in
    *.png|*.ico|*.pdf|*.wav|*.json|*.md|LICENSE|.gitignore|app/linux/copyright|app/linux/changelog)
      echo skip ;;
    *.c|*.cpp|*.h|*.hpp) echo "//" ;;
    CMakeLists.txt|*/CMakeLists.txt|*.cmake|*.sh|*.py|*.rules|*.desktop|*.supp|*.dict|*.h2m|*.in|app/linux/lintian-overrides)
      echo "#" ;;
    *.def) echo ";" ;;
    *.ts|*.ui|*.qrc|*.xml|*.html) echo "<!--" ;;
    *)
      # Headers named like Qt's (QAxObject), and scripts without a suffix.
      local first
      first=$(head -n 1 "$f")
      case "$first" in
        "#include "*|"#pragma "*) echo "//" ;;
        "#!"*) echo "#" ;;
      esac ;;
  esac
}

has_line() {
  head -n 3 "$1" | grep -q "$tag"
}

add_line() {
  local f=$1 comment=$2 line first
  case "$comment" in
    "<!--") line="<!-- $tag -->" ;;
    *) line="$comment $tag" ;;
  esac
  first=$(head -n 1 "$f")
  local tmp
  tmp=$(mktemp "$f.XXXXXX")
  case "$first" in
    "#!"*|"<?xml"*) { printf '%s\n%s\n' "$first" "$line"; tail -n +2 "$f"; } >"$tmp" ;;
    *) { printf '%s\n' "$line"; cat "$f"; } >"$tmp" ;;
  esac
  # Keep the file's mode (scripts stay executable).
  chmod --reference="$f" "$tmp"
  mv "$tmp" "$f"
}

if [ $# -gt 0 ]; then
  files=("$@")
else
  if ! git -c safe.directory='*' rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "spdx.sh: $root is not a git checkout" >&2
    exit 77
  fi
  mapfile -t files < <(git -c safe.directory='*' ls-files)
fi

missing=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  # The fuzzers' seeds are most of the tree: passed over without a look inside.
  case "$f" in */corpus/*) continue ;; esac
  has_line "$f" && continue
  comment=$(style "$f")
  if [ -z "$comment" ]; then
    echo "$f: no rule for this kind of file in scripts/spdx.sh"
    missing=$((missing + 1))
    continue
  fi
  [ "$comment" = skip ] && continue
  if [ "$mode" = add ]; then
    add_line "$f" "$comment"
    echo "added: $f"
  else
    echo "$f: no \"$tag\" line at its top"
    missing=$((missing + 1))
  fi
done
if [ "$missing" -gt 0 ]; then
  [ "$mode" = check ] && echo "$missing files without the licence line (scripts/spdx.sh add puts it in)"
  exit 1
fi
