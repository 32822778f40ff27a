#!/usr/bin/env bash
# Installs, with apt-get, every Debian package the build, the tests, the
# benchmarks (redis-server: the load benchmark's peer, which it starts on a
# port of its own), the fuzz targets and the system tests (systemd-nspawn,
# mmdebstrap, lintian, haproxy; the fleet test's iproute2, nftables, VDE and
# socat) need, and the packages named as arguments (the cross build's, the
# image's). Does nothing when they are present.
# apt-get never waits for an answer (scripts/lib.sh), at a terminal or not.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

PACKAGES=(
  build-essential cmake git pkg-config
  libinih-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev redis-server
  clang libclang-rt-14-dev clang-tidy clang-format
  netcat-openbsd
  systemd-container mmdebstrap lintian man-db
  haproxy
  iproute2 nftables vde2 socat
)

missing=()
for pkg in "${PACKAGES[@]}" "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
apt_get -qq update
apt_get -qq install --no-install-recommends "${missing[@]}"
