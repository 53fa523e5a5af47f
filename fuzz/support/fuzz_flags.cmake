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
# The platform's file service, for targets that read or write through it.
set(kv_fuzz_file_service
  ${src}/platform/linux/file_system.cpp
  ${src}/platform/linux/system_errors.cpp
  ${src}/platform/file_service.cpp
  ${src}/platform/file_operations.cpp)
# The launch environment (every value the program takes from its environment,
# read once) and the platform services under it, for targets whose code reads
# a switch or the user's folders.
set(kv_fuzz_launch_environment
  ${src}/runtime/launch/launch_environment.cpp
  ${src}/platform/linux/environment.cpp
  ${src}/platform/linux/user_folders.cpp)
# Waiting on an address, under the runtime's own semaphores.
set(kv_fuzz_address_wait ${src}/platform/linux/address_wait.cpp)
