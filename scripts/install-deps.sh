#!/usr/bin/env bash
# Installs the Debian packages Kestrelpoint needs to build, test and run.
# Only packages that are missing are installed; a machine that has them all is left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  nlohmann-json3-dev libicu-dev libssl-dev libsqlite3-dev libsystemd-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev llvm-14 clang-format-14 clang-tidy-14
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6svg6
  qt6-qpa-plugins libgl-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  dbus systemd bsdutils python3 python3-aiosmtpd sqlite3 openssl procps iproute2
  libnss-wrapper
  librelp-dev rsyslog rsyslog-relp rsyslog-gnutls
  dpkg-dev lintian
  xvfb at-spi2-core python3-pyatspi
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Tests start rsyslog privately as a forwarding peer; the package must not start the system's own
# copy, which would take /dev/log. A policy-rc.d of our own refuses every start while installing.
policy=/usr/sbin/policy-rc.d
placed=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  placed=yes
fi
status=0
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
if [ -n "$placed" ]; then
  $sudo rm -f "$policy"
fi
exit "$status"
