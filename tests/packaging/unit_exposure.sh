#!/usr/bin/env bash
# The shipped service unit must stay at or below the exposure it has been brought to: systemd's own
# assessment, offline, over the unit file as it is in the tree. --threshold counts tenths: 25 is 2.5.
# A line systemd cannot parse is ignored by it, silently for the unit's users: that fails too.
set -euo pipefail
unit=$1
threshold=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed; nothing to assess"
  exit 77
fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
systemd-analyze security --offline=true --threshold="$threshold" "$unit" 2>"$errors" || status=$?
cat "$errors" >&2
if grep -q "$(basename "$unit"):[0-9]*:" "$errors"; then
  echo "FAIL: systemd ignores lines of $unit (above)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  limit=$(awk -v t="$threshold" 'BEGIN { printf "%.1f", t / 10 }')
  echo "FAIL: $unit is rated above $limit (the lines marked ✗ above say what raised it)" >&2
  exit 1
fi
