#!/usr/bin/env bash
# After `make install`: let systemd see the unit. Enabling it stays the administrator's choice.
if [ -n "${DESTDIR:-}" ]; then
  echo "Staged under $DESTDIR."
elif command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  systemctl daemon-reload || true
  echo "Installed. Start it with: systemctl enable --now KestrelpointSrv"
else
  echo "Installed. systemd is not running here; start /usr/local/sbin/KestrelpointSrv by hand."
fi
