#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Run as root on Debian 12; safe to run again.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the mod tests make their zip packages with Python's zipfile, and mods
  # written in C are packed by a Python script
  python3
  # libraries the program links or loads
  nlohmann-json3-dev libconcurrentqueue-dev libxxhash-dev libzip-dev
  zlib1g-dev
  libsdl2-dev libopenxr-dev libgtk-3-dev libgl-dev libgl1-mesa-dri
  # the OpenXR loader's validation layer, on in every VR test
  openxr-layer-corevalidation
  # fuzzing (libFuzzer comes with clang)
  clang libclang-rt-14-dev
  # building mods written in C for the console (MIPS) and reading their objects
  lld llvm
  # real-device tests: locales for locale-hostile parsing, sound measurement
  locales sox
  # a display for window tests and the demo run on machines without one; the
  # X core fonts are what SDL's own X11 message box draws its text with
  xvfb xauth xfonts-base
  # driving and capturing real windows in tests
  xdotool xclip imagemagick x11-apps x11-utils libx11-dev libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${missing[*]}"
