#!/usr/bin/env bash
# After `make install`: create the user and group kestrelpoint, let systemd and the bus read the new
# unit and policy. Enabling the service stays the administrator's choice.
if [ -n "${DESTDIR:-}" ]; then
  echo "Staged under $DESTDIR."
  exit 0
fi
if command -v systemd-sysusers >/dev/null 2>&1; then
  systemd-sysusers /etc/sysusers.d/kestrelpoint.conf || echo "Could not create the user kestrelpoint (systemd-sysusers failed)."
fi
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  systemctl daemon-reload || true
  systemctl reload dbus.service 2>/dev/null || true
  echo "Installed. Start it with: systemctl enable --now KestrelpointSrv"
  echo "Let a user run the console: adduser <user> kestrelpoint (then log in again)."
else
  echo "Installed. systemd is not running here; start /usr/local/sbin/KestrelpointSrv by hand."
fi
