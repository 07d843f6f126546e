#!/bin/sh
# SPDX-License-Identifier: MIT
# asuser.sh LIBDIR PROGRAM -- COMMAND...: runs COMMAND, which names PROGRAM among its words, as
# the unprivileged user nobody when started as root. The build may sit where nobody cannot
# reach (a home folder of mode 0700, /root): PROGRAM and the libraries of LIBDIR are then run
# from a copy of their own, with its scratch folder as the temporary folder and the working one.
set -eu
libdir=$1
program=$2
shift 3
if [ "$(id -u)" != 0 ]; then
  exec "$@"
fi
copy=$(mktemp -d /tmp/meterview-asuser.XXXXXX)
trap 'rm -rf "$copy"' EXIT
mkdir "$copy/bin" "$copy/scratch"
cp "$program" "$copy/bin/"
cp "$libdir"/*.so "$copy/bin/"
# A sanitizer's suppressions file in the source tree is as out of reach: its copy goes along.
for var in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
  eval "value=\${$var:-}"
  # a leading ":" so that the option is told apart from print_suppressions
  supp=$(printf ':%s\n' "$value" | sed -n 's/.*:suppressions=\([^:]*\).*/\1/p')
  [ -n "$supp" ] && [ -f "$supp" ] || continue
  cp "$supp" "$copy/bin/$var.supp"
  value=$(printf ':%s\n' "$value" | sed "s|:suppressions=[^:]*|:suppressions=$copy/bin/$var.supp|; s|^:||")
  export "$var=$value"
done
chmod 0755 "$copy"
chown -R 65534:65534 "$copy/bin" "$copy/scratch"
for word do
  shift
  if [ "$word" = "$program" ]; then
    set -- "$@" "$copy/bin/${program##*/}"
  else
    set -- "$@" "$word"
  fi
done
cd "$copy/scratch"
status=0
TMPDIR="$copy/scratch" LD_LIBRARY_PATH="$copy/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  setpriv --reuid=65534 --regid=65534 --clear-groups "$@" || status=$?
cd /
exit "$status"
