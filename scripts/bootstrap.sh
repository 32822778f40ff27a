#!/usr/bin/env bash
# Installs, with apt-get, every Debian package the build, the tests, the
# benchmarks, the fuzz targets and the system tests (systemd-nspawn,
# mmdebstrap, lintian, haproxy) need, and the packages named as arguments
# (the cross build's, the image's). Does nothing when they are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake git pkg-config
  libinih-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  clang libclang-rt-14-dev clang-tidy
  netcat-openbsd
  libsystemd-dev
  systemd-container mmdebstrap lintian man-db
  haproxy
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

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "bootstrap: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
