# What the Windows cross build (tools/cmake/windows-mingw-toolchain.cmake)
# needs beyond the toolchain: its programs run under Wine, and the tools the
# build itself runs are built for the build machine.

# Windows 10 is the oldest system built for; the Windows headers without
# their rarely used parts and without the min/max macros that break std::min.
# (Here, not in the toolchain: the libraries built with it expect the
# headers whole.)
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

# The libraries' prefix stands where /usr does on Linux: headers that the
# code includes without linking their library (SDL2's, which is loaded at run
# time) are found there.
include_directories(SYSTEM ${KV_WINDOWS_DEPS}/include)

# ctest and gtest_discover_tests run the .exe's under Wine, in a prefix and
# on an Xvfb display of this build's own (tools/windows/wine-run.sh). The
# tests are listed when ctest runs, so building needs no Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/windows/wine-run.sh
    ${CMAKE_BINARY_DIR}/wine ${KV_WINDOWS_DEPS}/bin)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The test cartridge's image maker runs at build time, so it is built for the
# build machine: by default in a native build of this tree under the build
# folder (only that target), or taken from a native build named here.
set(KV_HOST_TOOLS_DIR "" CACHE PATH
    "A native (Linux) build of this tree whose build-time tools the cross build runs; empty: one is made under the build folder")
if(KV_HOST_TOOLS_DIR)
  set(_kv_host_dir ${KV_HOST_TOOLS_DIR})
  add_custom_target(kv_host_tools)
else()
  set(_kv_host_dir ${CMAKE_BINARY_DIR}/host-tools)
  include(ExternalProject)
  ExternalProject_Add(kv_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${_kv_host_dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${_kv_host_dir} --target make_testcart_image
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${_kv_host_dir}/src/testcart/make_testcart_image)
endif()
set(KV_HOST_MAKE_TESTCART_IMAGE ${_kv_host_dir}/src/testcart/make_testcart_image)
# The end-to-end tests that drive the program's windows through the X server
# close its game window with the native build's kv-close-window: only a full
# native build named by KV_HOST_TOOLS_DIR has one.
set(KV_HOST_CLOSE_WINDOW "")
if(KV_HOST_TOOLS_DIR)
  set(KV_HOST_CLOSE_WINDOW ${KV_HOST_TOOLS_DIR}/tests/desktop/kv-close-window)
endif()

# The zip a player unpacks: the programs, their DLLs and the README.
include(${CMAKE_CURRENT_LIST_DIR}/windows_package.cmake)
