#!/usr/bin/env bash
# Starts the server (and the console when a display is present) from a build directory.
set -euo pipefail
build=${1:-build/default}
dir=${KESTRELPOINT_DIR:-/var/lib/kestrelpoint}
# As the server makes it: only its user and group may use it, and new files keep its group.
[ -d "$dir" ] || install -d -m 2770 "$dir"
log="$dir/KestrelpointSrv.stderr"
if pgrep -x KestrelpointSrv >/dev/null; then
  echo "KestrelpointSrv is already running."
else
  nohup "$build/server/KestrelpointSrv" >>"$log" 2>&1 &
  echo "KestrelpointSrv started (pid $!), data in $dir, messages in $log"
fi
if [ -x "$build/console/Kestrelpoint" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  nohup "$build/console/Kestrelpoint" >/dev/null 2>&1 &
  echo "Kestrelpoint console started."
fi
