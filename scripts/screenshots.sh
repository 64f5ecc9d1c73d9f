#!/usr/bin/env bash
# Takes the README screenshots of the console (docs/images/console-*.png) from the real window,
# under Xvfb when it is installed (otherwise on Qt's offscreen platform), over a sample store.
# A server from the same build runs meanwhile on an unprivileged port, so the home page shows it.
set -euo pipefail
build=${1:-build/default}
out=${2:-docs/images}
tool="$build/tests/console/kp_console_screenshots"
server="$build/server/KestrelpointSrv"
[ -x "$tool" ] || { echo "Build first: $tool is missing" >&2; exit 1; }
mkdir -p "$out"

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
python3 - "$data" <<'PY'
import json, random, sys, time
from datetime import datetime
data = sys.argv[1]
random.seed(7)
hosts = ["192.168.1.1", "192.168.1.20", "192.168.1.31", "10.0.0.5", "fw.example.lan", "nas.example.lan"]
events = [
    ("Kernel.Critical", "kernel: EXT4-fs error (device sda1): ext4_find_entry: reading directory lblock 0"),
    ("Security.Warning", "sshd[2211]: Failed password for invalid user admin from 203.0.113.9 port 52144 ssh2"),
    ("Security.Notice", "sshd[2301]: Accepted publickey for backup from 192.168.1.40 port 40112 ssh2"),
    ("Local7.Informational", "dhcpd: DHCPACK on 192.168.1.57 to 3c:22:fb:10:4e:91 via eth1"),
    ("User.Error", "backup.sh: rsync exited with code 23, some files were not transferred"),
    ("Local4.Debug", "ntpd[811]: adjusting local clock by 0.002194s"),
    ("Daemon.Notice", "smartd[640]: Device: /dev/sdb, SMART Usage Attribute: 194 Temperature changed from 38 to 41"),
    ("Local0.Warning", "firewall: DROP IN=wan OUT= SRC=198.51.100.23 DST=192.0.2.10 PROTO=TCP DPT=23"),
    ("Mail.Informational", "postfix/smtp[4410]: 5F1C2A: to=<ops@example.lan>, relay=mail.example.lan, status=sent"),
]
settings = {
    "hostsDisplay": False, "dateFormat": "yyyy-MM-dd HH:mm:ss",
    "actionsArray": [{"Name": "Mail on critical", "Severity": "Critical", "Recipients": "ops@example.lan"}],
    "textInterval": 60, "databaseInterval": 0, "popupEvents": 0,
}
for key, level in zip(["severityEmergency", "severityAlerting", "severityCritical", "severityError",
                       "severityWarning", "severityNotice", "severityInformation", "severityDebug",
                       "severityUnknown"], [2, 2, 2, 1, 1, 1, 0, 0, 0]):
    settings[key] = level
with open(f"{data}/Kestrelpoint.ini", "w") as f:
    json.dump(settings, f, indent=2)
now = int(time.time())
days = {}
for i in range(240):
    when = now - random.randint(0, 3 * 86400)
    priority, message = random.choice(events)
    priority = priority.replace("Daemon", "System")
    days.setdefault(datetime.fromtimestamp(when).strftime("%Y-%m-%d"), []).append(
        (when, f"{when},{priority},{random.choice(hosts)},{message}\n"))
for day, lines in days.items():
    with open(f"{data}/{day}.log", "w") as f:
        f.writelines(line for _, line in sorted(lines))
PY

# A bus of our own stands in for the system bus, so the console follows the store live.
dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address="unix:path=$data/bus" --nofork &
bus_pid=$!
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$data/bus"
server_pid=""
if [ -x "$server" ]; then
  KESTRELPOINT_DIR="$data" KESTRELPOINT_PORT=55514 "$server" 2>/dev/null &
  server_pid=$!
fi
sleep 1
stop() { for pid in $server_pid $bus_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap 'stop; rm -rf "$data"' EXIT

if command -v xvfb-run >/dev/null; then
  KESTRELPOINT_DIR="$data" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" "$tool" "$out"
else
  KESTRELPOINT_DIR="$data" QT_QPA_PLATFORM=offscreen "$tool" "$out"
fi
