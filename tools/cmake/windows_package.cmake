# The Windows package: one zip (kv_windows_package, built with everything)
# holding the programs, the libraries' DLLs they need beside them and the
# README, in one folder, as a player unpacks and runs it.
#
# The programs are whichever of the program and its helper programs the build
# makes: a program left out of the Windows build (a target that is not built
# by default, or none at all) is left out of the package too, and comes into
# it once the build makes it.

set(KV_WINDOWS_PACKAGE ${CMAKE_BINARY_DIR}/package/kelvane-recompiled-windows-x64.zip)
set(KV_WINDOWS_PACKAGE_FOLDER kelvane-recompiled)
# The DLLs beside the programs: SDL2 (loaded at run time for the window,
# input and sound), libzip (mod packages) and the OpenXR loader (VR). The C
# and C++ runtimes are linked into each program and need none.
set(KV_WINDOWS_PACKAGE_DLLS SDL2.dll libzip.dll libopenxr_loader.dll)

# The package's program targets, in `out`.
function(kv_windows_package_programs out)
  set(_programs)
  foreach(_program kelvane-recompiled kelvane-crash-dialog kelvane-error-box)
    if(TARGET ${_program})
      get_target_property(_excluded ${_program} EXCLUDE_FROM_ALL)
      if(NOT _excluded)
        list(APPEND _programs ${_program})
      endif()
    endif()
  endforeach()
  set(${out} ${_programs} PARENT_SCOPE)
endfunction()

# Called at the end of the top folder, once every program target exists.
function(kv_add_windows_package)
  kv_windows_package_programs(_programs)
  set(_files)
  foreach(_program IN LISTS _programs)
    list(APPEND _files $<TARGET_FILE:${_program}>)
  endforeach()
  foreach(_dll IN LISTS KV_WINDOWS_PACKAGE_DLLS)
    if(NOT EXISTS ${KV_WINDOWS_DEPS}/bin/${_dll})
      message(FATAL_ERROR "The Windows package needs ${_dll}, which ${KV_WINDOWS_DEPS}/bin lacks (tools/windows/build-deps.sh)")
    endif()
    list(APPEND _files ${KV_WINDOWS_DEPS}/bin/${_dll})
  endforeach()
  list(APPEND _files ${PROJECT_SOURCE_DIR}/README.md)
  list(JOIN _programs ", " _names)
  list(JOIN KV_WINDOWS_PACKAGE_DLLS ", " _dll_names)
  message(STATUS "The Windows package holds ${_names}, ${_dll_names} and README.md")

  # The list goes to the script as one argument: its separators are not a
  # command line's.
  string(REPLACE ";" "|" _file_argument "${_files}")
  add_custom_command(OUTPUT ${KV_WINDOWS_PACKAGE}
    COMMAND ${CMAKE_COMMAND} -DKV_PACKAGE=${KV_WINDOWS_PACKAGE} -DKV_PACKAGE_FOLDER=${KV_WINDOWS_PACKAGE_FOLDER}
            -DKV_STAGING=${CMAKE_BINARY_DIR}/package/staging "-DKV_FILES=${_file_argument}"
            -P ${PROJECT_SOURCE_DIR}/tools/cmake/windows_package_archive.cmake
    DEPENDS ${_files} ${_programs} ${PROJECT_SOURCE_DIR}/tools/cmake/windows_package_archive.cmake
    COMMENT "Packing ${KV_WINDOWS_PACKAGE}"
    VERBATIM)
  add_custom_target(kv_windows_package ALL DEPENDS ${KV_WINDOWS_PACKAGE})
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kv_add_windows_package)
