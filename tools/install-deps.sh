#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run,
# and builds the libraries of the Windows cross build once
# (tools/windows/build-deps.sh). Run as root on Debian 12; safe to run again.
#   install-deps.sh                  both
#   install-deps.sh --packages       the Debian packages only
#   install-deps.sh --windows-libs   the Windows libraries only (the packages
#                                    must be installed)
# tools/run-tests.sh runs the two halves apart, the second beside the first
# builds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
part=${1:-all}
case "$part" in
  all | --packages | --windows-libs) ;;
  *)
    echo "usage: install-deps.sh [--packages | --windows-libs]" >&2
    exit 2
    ;;
esac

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
  # the Windows cross build (the posix thread model: std::thread and
  # std::mutex), its zlib, unpacking Debian's sources of the libraries it
  # builds (the OpenXR loader's generator scripts take jinja2), and Wine to
  # run its tests
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev python3-jinja2 wine64
)

install_packages() {
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done

  export DEBIAN_FRONTEND=noninteractive
  # In CI the machine is thrown away after the run, so dpkg need not sync every
  # file it unpacks (a large part of a fresh install on a small machine); an
  # install on a machine that is kept syncs as usual.
  dpkg_options=()
  if [ "${CI:-}" = true ]; then dpkg_options=(-o Dpkg::Options::=--force-unsafe-io); fi
  if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages are installed"
  elif [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  else
    started=$(date +%s)
    apt-get update
    apt-get install -y --no-install-recommends "${dpkg_options[@]}" "${missing[@]}"
    echo "install-deps: installed ${missing[*]} ($(( $(date +%s) - started )) s)"
  fi
}

build_windows_libs() {
  # The Windows build's libraries come from Debian's source packages of the
  # same suites the machine installs from: a deb-src twin of each deb entry.
  if [ -z "$(apt-cache showsrc libzip 2>/dev/null)" ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "install-deps: no deb-src lines for the Windows build's sources; run this script as root" >&2
      exit 1
    fi
    src_list=/etc/apt/sources.list.d/kelvane-deb-src.sources
    : > "$src_list"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ "$f" = "$src_list" ] && continue
      sed -n 's/^Types:.*\bdeb\b.*/Types: deb-src/;p' "$f" >> "$src_list"
      echo >> "$src_list"
    done
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > /etc/apt/sources.list.d/kelvane-deb-src.list
    fi
    apt-get update
  fi
  bash "$here/windows/build-deps.sh"
}

if [ "$part" != --windows-libs ]; then install_packages; fi
if [ "$part" != --packages ]; then build_windows_libs; fi
