# Makes the Windows package (windows_package.cmake): the files of KV_FILES
# ("|"-separated) copied into KV_STAGING/KV_PACKAGE_FOLDER, that folder packed
# as the zip KV_PACKAGE. The zip is written beside its place and moved there,
# so a stopped build leaves the old package or none, never half of one.
#   cmake -DKV_PACKAGE=<zip> -DKV_PACKAGE_FOLDER=<name> -DKV_STAGING=<folder> -DKV_FILES=<a|b|...> -P windows_package_archive.cmake
foreach(_variable KV_PACKAGE KV_PACKAGE_FOLDER KV_STAGING KV_FILES)
  if(NOT DEFINED ${_variable} OR "${${_variable}}" STREQUAL "")
    message(FATAL_ERROR "windows_package_archive.cmake: ${_variable} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" _files "${KV_FILES}")

file(REMOVE_RECURSE ${KV_STAGING})
file(MAKE_DIRECTORY ${KV_STAGING}/${KV_PACKAGE_FOLDER})
foreach(_file IN LISTS _files)
  if(NOT EXISTS ${_file})
    message(FATAL_ERROR "windows_package_archive.cmake: ${_file} does not exist")
  endif()
  file(COPY ${_file} DESTINATION ${KV_STAGING}/${KV_PACKAGE_FOLDER})
endforeach()

get_filename_component(_package_dir ${KV_PACKAGE} DIRECTORY)
file(MAKE_DIRECTORY ${_package_dir})
set(_partial ${KV_PACKAGE}.partial)
file(REMOVE ${_partial})
# The entries are named from the staging folder: <folder>/<file>.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${_partial} --format=zip ${KV_PACKAGE_FOLDER}
  WORKING_DIRECTORY ${KV_STAGING}
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  file(REMOVE ${_partial})
  message(FATAL_ERROR "windows_package_archive.cmake: packing ${KV_PACKAGE} failed (${_result})")
endif()
file(RENAME ${_partial} ${KV_PACKAGE})
