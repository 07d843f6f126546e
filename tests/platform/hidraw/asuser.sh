#!/bin/sh
# asuser.sh COMMAND...: runs COMMAND as the unprivileged user nobody when started as root.
if [ "$(id -u)" = 0 ]; then
  exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
fi
exec "$@"
