#!/usr/bin/env bash
# Builds the libraries the Windows build links that Debian ships only for
# Linux (libzip, SDL2, the OpenXR loader with jsoncpp, GoogleTest) from
# Debian's own source packages with mingw-w64, into one prefix, and adds what
# the header-only ones need there (xxHash, nlohmann-json, concurrentqueue).
# The prefix is named by the versions it was built from, so a second run
# finds it and does nothing; <root>/current points at the one in use.
#   tools/windows/build-deps.sh [root]   (default /opt/kelvane-windows-deps,
#                                         or $KV_WINDOWS_DEPS_ROOT)
# Needs deb-src lines for the machine's suites (tools/install-deps.sh adds
# them) and the packages tools/install-deps.sh installs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../cmake/windows-mingw-toolchain.cmake
root=${1:-${KV_WINDOWS_DEPS_ROOT:-/opt/kelvane-windows-deps}}
jobs=${KV_DEPS_JOBS:-3}

version_of() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -1; }
installed() { dpkg-query -W -f='${Version}' "$1"; }

declare -A src_version=(
  [libzip]=$(version_of libzip)
  [libsdl2]=$(version_of libsdl2)
  [openxr-sdk-source]=$(version_of openxr-sdk-source)
  [libjsoncpp]=$(version_of libjsoncpp)
)
for p in "${!src_version[@]}"; do
  if [ -z "${src_version[$p]}" ]; then
    echo "build-deps: no source package $p (is there a deb-src line?)" >&2
    exit 1
  fi
done
key_text="$(for p in libjsoncpp libsdl2 libzip openxr-sdk-source; do echo "$p ${src_version[$p]}"; done)
googletest $(installed googletest)
g++-mingw-w64-x86-64-posix $(installed g++-mingw-w64-x86-64-posix)
libz-mingw-w64-dev $(installed libz-mingw-w64-dev)
libxxhash-dev $(installed libxxhash-dev)
nlohmann-json3-dev $(installed nlohmann-json3-dev)
libconcurrentqueue-dev $(installed libconcurrentqueue-dev)
recipe 3"
key=$(echo "$key_text" | sha256sum | cut -c1-12)
prefix=$root/$key

if [ -f "$prefix/.complete" ]; then
  ln -sfn "$key" "$root/current"
  echo "build-deps: $prefix is built"
  exit 0
fi

# Each library is stamped in the prefix once it is installed, so a run that
# stopped part way goes on from there.
echo "build-deps: building $prefix"
mkdir -p "$prefix"
done_already() { [ -f "$prefix/.built-$1" ]; }
# Each line says how long its library took: on a small machine this build is
# a visible part of the install.
last_stamp=$(date +%s)
stamp() {
  touch "$prefix/.built-$1"
  echo "build-deps: $1 $2 ($(( $(date +%s) - last_stamp )) s)"
  last_stamp=$(date +%s)
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get source --download-only libzip libsdl2 openxr-sdk-source libjsoncpp >apt-source.log 2>&1 \
  || { cat apt-source.log >&2; exit 1; }
for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done
echo "build-deps: sources fetched and unpacked ($(( $(date +%s) - last_stamp )) s)"
last_stamp=$(date +%s)

cross_cmake() {  # source dir, build dir, extra options...
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKV_WINDOWS_DEPS="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; return 1; }
  cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1 || { tail -50 "$build.build.log" >&2; return 1; }
  cmake --install "$build" >"$build.install.log" 2>&1 || { cat "$build.install.log" >&2; return 1; }
}

# libzip: deflate only (zlib from libz-mingw-w64-dev, linked in), as a DLL.
if ! done_already libzip; then
cross_cmake libzip-*/ zip -DBUILD_SHARED_LIBS=ON -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
stamp libzip "${src_version[libzip]}"
fi

# SDL2 as SDL2.dll (the program loads it by name): OpenGL through WGL, sound
# through WASAPI, game controllers through XInput. The parts of SDL the
# program never calls (its 2D renderer, haptics, sensors, power, locale and
# URL opening) are left out: less to compile on a small machine.
if ! done_already sdl2; then
cross_cmake libsdl2-*/ sdl -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF \
  -DSDL_OPENGL=ON -DSDL_WASAPI=ON -DSDL_XINPUT=ON \
  -DSDL_RENDER=OFF -DSDL_HAPTIC=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF
stamp sdl2 "${src_version[libsdl2]}"
fi

# jsoncpp, linked into the OpenXR loader.
if ! done_already jsoncpp; then
cross_cmake libjsoncpp-*/ jsoncpp -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
  -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_EXAMPLE=OFF \
  -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=ON
stamp jsoncpp "${src_version[libjsoncpp]}"
fi

# The OpenXR loader as a DLL, with the core validation layer that the VR
# tests turn on (in bin/api_layers/, with its manifest). Its build assumes
# MSVC on Windows in three places: it installs a .pdb, and its .def file has
# a ';' comment header and a LIBRARY line without a name, which GNU ld
# refuses; the DLL's own name is the one ld gives it.
if ! done_already openxr; then
xr=$(echo openxr-sdk-source-*/)
sed -i 's/^if(WIN32 AND DYNAMIC_LOADER)$/if(MSVC AND DYNAMIC_LOADER)/' "$xr/src/loader/CMakeLists.txt"
sed -i -e '/^;/d' -e '/^LIBRARY *$/d' "$xr/src/loader/openxr-loader.def"
grep -q 'if(MSVC AND DYNAMIC_LOADER)' "$xr/src/loader/CMakeLists.txt"
cross_cmake "$xr" openxr -DDYNAMIC_LOADER=ON -DBUILD_WITH_SYSTEM_JSONCPP=ON -DBUILD_API_LAYERS=ON \
  -DBUILD_TESTS=OFF -DBUILD_CONFORMANCE_TESTS=OFF -DBUILD_ALL_EXTENSIONS=OFF -DPRESENTATION_BACKEND=win32 \
  -DBUILD_WITH_WAYLAND_HEADERS=OFF -DBUILD_WITH_XCB_HEADERS=OFF -DBUILD_WITH_XLIB_HEADERS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Vulkan=ON -DCMAKE_DISABLE_FIND_PACKAGE_VulkanHeaders=ON
stamp openxr "${src_version[openxr-sdk-source]}"
fi

# GoogleTest and GoogleMock from Debian's sources.
if ! done_already googletest; then
cross_cmake /usr/src/googletest gtest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
stamp googletest "$(installed googletest)"
fi

# Header-only libraries as Debian ships them. xxHash's functions are
# compiled once into a static libxxhash, so the build links it as on Linux.
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/cmake"
cp /usr/include/xxhash.h /usr/include/xxh3.h "$prefix/include/"
printf '#define XXH_STATIC_LINKING_ONLY\n#define XXH_IMPLEMENTATION\n#include "xxhash.h"\n' > xxhash.c
x86_64-w64-mingw32-gcc-posix -O2 -I"$prefix/include" -c xxhash.c -o xxhash.o
x86_64-w64-mingw32-ar rcs "$prefix/lib/libxxhash.a" xxhash.o
cat > "$prefix/lib/pkgconfig/libxxhash.pc" <<PC
prefix=$prefix
Name: xxhash
Description: xxHash (Windows build of Debian's header)
Version: $(installed libxxhash-dev | sed 's/-.*//')
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lxxhash
PC
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
cp -r /usr/include/concurrentqueue "$prefix/include/"

echo "$key_text" > "$prefix/.complete"
ln -sfn "$key" "$root/current"
echo "build-deps: $prefix is built"
