#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the games need.
# Sourced by scripts/play and scripts/test; safe to run again.
set -euo pipefail

PROJECT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-ipafont-mincho python3-fonttools
  libpng-dev libjpeg-dev zlib1g-dev libpixman-1-dev
  libogg-dev libvorbis-dev libtheora-dev libmpg123-dev
  libfluidsynth-dev fluid-soundfont-gm libmp3lame-dev
  libosmesa6-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libx11-dev
)

# Needed by the tests and benchmarks only (scripts/test).
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libxdamage-dev xvfb x11-apps xclip openbox
)

# How a package is recognised where there is no dpkg: a pkg-config module, a
# command, or a file (empty: nothing to ask).
package_probe() {
  case "$1" in
    build-essential) echo "cmd:c++" ;;
    cmake) echo "cmd:cmake" ;;
    ninja-build) echo "cmd:ninja" ;;
    pkg-config) echo "cmd:pkg-config" ;;
    libsdl2-dev) echo "pc:sdl2" ;;
    libfreetype-dev) echo "pc:freetype2" ;;
    libfontconfig-dev) echo "pc:fontconfig" ;;
    libpng-dev) echo "pc:libpng" ;;
    libjpeg-dev) echo "pc:libjpeg" ;;
    zlib1g-dev) echo "pc:zlib" ;;
    libpixman-1-dev) echo "pc:pixman-1" ;;
    libogg-dev) echo "pc:ogg" ;;
    libvorbis-dev) echo "pc:vorbisfile" ;;
    libtheora-dev) echo "pc:theora" ;;
    libmpg123-dev) echo "pc:libmpg123" ;;
    libfluidsynth-dev) echo "pc:fluidsynth" ;;
    libosmesa6-dev) echo "pc:osmesa" ;;
    libavformat-dev) echo "pc:libavformat" ;;
    libavcodec-dev) echo "pc:libavcodec" ;;
    libswscale-dev) echo "pc:libswscale" ;;
    libswresample-dev) echo "pc:libswresample" ;;
    libavutil-dev) echo "pc:libavutil" ;;
    libx11-dev) echo "pc:x11" ;;
    libmp3lame-dev) echo "file:/usr/include/lame/lame.h" ;;
    libgtest-dev) echo "pc:gtest" ;;
    libgmock-dev) echo "pc:gmock" ;;
    libbenchmark-dev) echo "pc:benchmark" ;;
    libxdamage-dev) echo "pc:xdamage" ;;
    xvfb) echo "cmd:Xvfb" ;;
    x11-apps) echo "cmd:xwd" ;;
    xclip) echo "cmd:xclip" ;;
    openbox) echo "cmd:openbox" ;;
    fonts-ipafont-gothic) echo "file:/usr/share/fonts/opentype/ipafont-gothic" ;;
    fonts-ipafont-mincho) echo "file:/usr/share/fonts/opentype/ipafont-mincho" ;;
    python3-fonttools) echo "cmd:fonttools" ;;
    fluid-soundfont-gm) echo "file:/usr/share/sounds/sf2/FluidR3_GM.sf2" ;;
    *) echo "" ;;
  esac
}

# The packages dpkg knows as installed, asked in one query (one call for
# all of them: a call per package took seconds on a loaded machine).
installed_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
    while read -r name status; do
      [ "$status" = "install ok installed" ] && echo "${name%%:*}"
    done
  return 0
}

# Whether a package dpkg does not know as installed is there all the same
# (no dpkg, or built and installed by hand).
package_probed() {
  local probe
  probe="$(package_probe "$1")"
  case "$probe" in
    pc:*) command -v pkg-config >/dev/null 2>&1 && pkg-config --exists "${probe#pc:}" ;;
    cmd:*) command -v "${probe#cmd:}" >/dev/null 2>&1 ;;
    file:*) [ -e "${probe#file:}" ] ;;
    *) return 1 ;;
  esac
}

# install_missing_packages [--tests]: installs what is missing, the test
# packages only when asked. Without apt-get it names what is missing and
# lets the build go on (it fails later if something was really needed).
install_missing_packages() {
  local wanted=("${PROJECT_PACKAGES[@]}")
  if [ "${1:-}" = "--tests" ]; then
    wanted+=("${TEST_PACKAGES[@]}")
  fi
  local installed=" " name
  while read -r name; do installed+="$name "; done < <(installed_packages "${wanted[@]}")
  local missing=()
  local p
  for p in "${wanted[@]}"; do
    case "$installed" in
      *" $p "*) ;;
      *) package_probed "$p" || missing+=("$p") ;;
    esac
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "apt-get is not available; these packages (or their libraries) seem to be missing: ${missing[*]}" >&2
    echo "Going on with the build." >&2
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
