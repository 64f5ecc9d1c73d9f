#!/usr/bin/env bash
# Builds the Debian package of the built tree into a directory of its own (so a `make package` at the
# same time is not disturbed), then checks what it holds, that its dependencies were computed from
# the binaries, that the installed unit starts the installed daemon, and that lintian finds no error.
set -euo pipefail
config=$1
work=$2

for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work"
if ! cpack --config "$config" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
deb=$(echo "$work"/kestrelpoint_*.deb)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

listing=$(dpkg-deb -c "$deb")
while read -r mode path; do
  line=$(awk -v p="$path" '$6 == p' <<<"$listing")
  if [ -z "$line" ]; then
    fail "$path is missing from the package"
  elif [ "${line%% *}" != "$mode" ]; then
    fail "$path has mode ${line%% *}, not $mode"
  fi
done <<'EOF_FILES'
-rwxr-xr-x ./usr/sbin/KestrelpointSrv
-rwxr-xr-x ./usr/bin/Kestrelpoint
-rw-r--r-- ./lib/systemd/system/KestrelpointSrv.service
-rw-r--r-- ./lib/systemd/system/KestrelpointSrv.socket
-rw-r--r-- ./usr/lib/sysusers.d/kestrelpoint.conf
-rw-r--r-- ./usr/share/dbus-1/system.d/org.kestrelpoint.Store.conf
-rw-r--r-- ./usr/share/applications/kestrelpoint.desktop
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/kestrelpoint.svg
-rw-r--r-- ./usr/share/man/man8/KestrelpointSrv.8.gz
-rw-r--r-- ./usr/share/man/man1/Kestrelpoint.1.gz
-rw-r--r-- ./usr/share/doc/kestrelpoint/copyright
-rw-r--r-- ./usr/share/doc/kestrelpoint/changelog.gz
EOF_FILES
if grep -q '/usr/local/\|\./etc/' <<<"$listing"; then
  fail "the package holds files under /usr/local or /etc: $(grep -o '\./usr/local/[^ ]*\|\./etc/[^ ]*' <<<"$listing" | head -3 | tr '\n' ' ')"
fi

exec_start=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./lib/systemd/system/KestrelpointSrv.service | grep '^ExecStart=')
[ "$exec_start" = "ExecStart=/usr/sbin/KestrelpointSrv" ] || fail "the unit says $exec_start"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libssl3 libsystemd0 libqt6widgets6; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library (dpkg-shlibdeps did not run?): $depends"
done
for script in postinst prerm postrm; do
  dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 || fail "the package has no $script"
done

if ! lintian --fail-on error "$deb"; then
  fail "lintian reports errors (above)"
fi
[ "$failures" -eq 0 ] || exit 1
echo "$deb: contents, dependencies and lintian checked"
