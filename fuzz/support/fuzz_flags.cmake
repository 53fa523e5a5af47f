# The flags every fuzz target is built with (clang, libFuzzer). Included by each
# fuzz/<area>/CMakeLists.txt, which run-fuzz.sh configures on its own, never by
# the main build.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
# Checked library containers: an index past the end of a std::array, a vector
# or a string aborts, even where AddressSanitizer would see memory that is still
# inside the same object.
add_compile_definitions(_GLIBCXX_ASSERTIONS)
add_compile_options(-g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                    -Wall -Wextra -Wno-unused-parameter)
add_link_options(-fsanitize=fuzzer,address,undefined)
set(src ${CMAKE_CURRENT_LIST_DIR}/../../src)
# Up to eight files of a target compiled as one unit, as in the main build:
# most of a file's compile time is the templates it uses, made once a unit.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
# Sources that several areas take are compiled once per build folder, as an
# object library each: the build of every area at once (fuzz/CMakeLists.txt)
# includes this file once per area and takes the library the first made. An
# area names them as sources, e.g. add_executable(x x.cpp ${kv_fuzz_file_service}).
function(kv_fuzz_objects name)
  if(NOT TARGET ${name})
    # Built only where a target takes its objects.
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${ARGN})
    target_include_directories(${name} PRIVATE ${src})
  endif()
endfunction()
# The platform's file service, for targets that read or write through it.
kv_fuzz_objects(kv_fuzz_file_service_objects
  ${src}/platform/linux/file_system.cpp
  ${src}/platform/linux/system_errors.cpp
  ${src}/platform/file_service.cpp
  ${src}/platform/file_operations.cpp)
set(kv_fuzz_file_service $<TARGET_OBJECTS:kv_fuzz_file_service_objects>)
# The launch environment (every value the program takes from its environment,
# read once) and the platform services under it, for targets whose code reads
# a switch or the user's folders.
kv_fuzz_objects(kv_fuzz_launch_environment_objects
  ${src}/runtime/launch/launch_environment.cpp
  ${src}/platform/linux/environment.cpp
  ${src}/platform/linux/user_folders.cpp)
set(kv_fuzz_launch_environment $<TARGET_OBJECTS:kv_fuzz_launch_environment_objects>)
# Waiting on an address, under the runtime's own semaphores.
kv_fuzz_objects(kv_fuzz_address_wait_objects ${src}/platform/linux/address_wait.cpp)
set(kv_fuzz_address_wait $<TARGET_OBJECTS:kv_fuzz_address_wait_objects>)

# The running console and what it rests on (its event threads, the guest
# memory and its translation), for targets whose code reads the runtime's
# tables through it.
kv_fuzz_objects(kv_fuzz_running_console_objects
  ${src}/runtime/os/events/console.cpp
  ${src}/runtime/os/events/console_events.cpp
  ${src}/runtime/os/events/time_base.cpp
  ${src}/runtime/memory/guest_trap.cpp
  ${src}/runtime/memory/guest_tlb.cpp
  ${src}/runtime/memory/pi_bus.cpp
  ${src}/runtime/memory/rom_regions.cpp
  ${src}/platform/thread_name.cpp
  ${src}/platform/linux/thread_name.cpp
  ${src}/platform/linux/precise_sleep.cpp
  ${src}/runtime/memory/guest_memory.cpp
  ${src}/runtime/memory/guest_fault_seam.cpp
  ${src}/runtime/memory/translate.cpp
  ${src}/runtime/os/events/runtime_callbacks.cpp)
set(kv_fuzz_running_console $<TARGET_OBJECTS:kv_fuzz_running_console_objects>)
