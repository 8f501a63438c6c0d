#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the games need.
# Sourced by scripts/play and scripts/test; safe to run again.
set -euo pipefail

PROJECT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-ipafont-mincho python3-fonttools
  libpng-dev libjpeg-dev zlib1g-dev libpixman-1-dev
  libogg-dev libvorbis-dev libtheora-dev libmpg123-dev
  libfluidsynth-dev fluid-soundfont-gm libmp3lame-dev
  xvfb x11-apps
  libosmesa6-dev
)

install_missing_packages() {
  local missing=()
  local p
  for p in "${PROJECT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
