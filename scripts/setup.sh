#!/usr/bin/env bash
# Installs every Debian package VELKOR needs to build, test and run.
# Safe to run again: it does nothing (and says nothing) when all is present.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git ccache
  clang libclang-rt-dev clang-format
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-connectivity-dev dbus
  portaudio19-dev libasound2-dev libasound2-plugins alsa-utils
  libpulse-dev pulseaudio pulseaudio-utils
  libasio-dev
  libicu-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  libcli11-dev
  libssl-dev
  zlib1g-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libxkbcommon-dev
  xvfb xauth x11-utils fonts-dejavu-core
  socat netcat-openbsd
  help2man dpkg-dev file lintian desktop-file-utils appstream
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "[setup] installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "[setup] done"
