# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model: the win32 one has no std::thread or std::mutex). The C and C++
# runtimes and winpthreads are linked into every program, so an .exe needs no
# DLL of the compiler's; the libraries built from Debian's sources for it
# (tools/windows/build-deps.sh) sit in KV_WINDOWS_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kv_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kv_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kv_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kv_triple}-windres)

if(NOT KV_WINDOWS_DEPS)
  if(DEFINED ENV{KV_WINDOWS_DEPS} AND NOT "$ENV{KV_WINDOWS_DEPS}" STREQUAL "")
    set(KV_WINDOWS_DEPS "$ENV{KV_WINDOWS_DEPS}")
  else()
    set(KV_WINDOWS_DEPS /opt/kelvane-windows-deps/current)
  endif()
endif()
set(KV_WINDOWS_DEPS "${KV_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows builds of the libraries (tools/windows/build-deps.sh)")
# try_compile projects see the toolchain file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV_WINDOWS_DEPS)

# -static takes the static form of every library named by -l (the compiler's
# runtimes, winpthreads); libraries named by their path, as the DLLs' import
# libraries are, stay DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Libraries and headers come from the cross prefixes only, never from the
# build machine's own /usr; programs (python3, clang for the console's CPU)
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_kv_triple} ${KV_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib linked in, not zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# pkg-config reads only the prefix's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${KV_WINDOWS_DEPS}/lib/pkgconfig:/usr/${_kv_triple}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
