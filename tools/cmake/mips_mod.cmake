# Code mods built from C at build time by tools/mods/build-mod.py (the mod
# toolchain: clang for the console's CPU, ld.lld with its relocations kept,
# llvm-readelf), as a modder builds them.
#
# kv_add_mips_mod(<target> DESCRIPTION <mod.json-like description> OUTPUT_DIR <dir>
#                 [SOURCES <files the description names>...]
#                 [INCLUDE_DIRS <header folders>...] [DEPENDS <files or targets>...])
# makes <dir>/mod_binary.bin, <dir>/mod_syms.bin, <dir>/mod.json and the
# package <dir>/<target>.nrm. SOURCES only tell the build when to remake it;
# DEPENDS names what must be made first (a generated header).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KV_LLVM_READELF llvm-readelf REQUIRED)
set(KV_BUILD_MOD ${CMAKE_CURRENT_LIST_DIR}/../mods/build-mod.py)

function(kv_add_mips_mod target)
  cmake_parse_arguments(M "" "DESCRIPTION;OUTPUT_DIR" "SOURCES;INCLUDE_DIRS;DEPENDS" ${ARGN})
  set(_includes)
  foreach(_dir ${M_INCLUDE_DIRS})
    list(APPEND _includes --include-dir ${_dir})
  endforeach()
  set(_outputs ${M_OUTPUT_DIR}/mod_binary.bin ${M_OUTPUT_DIR}/mod_syms.bin ${M_OUTPUT_DIR}/mod.json
               ${M_OUTPUT_DIR}/${target}.nrm)
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${Python3_EXECUTABLE} ${KV_BUILD_MOD} ${M_DESCRIPTION} --output-dir ${M_OUTPUT_DIR}
            --package ${M_OUTPUT_DIR}/${target}.nrm --clang ${KV_MIPS_CLANG} --lld ${KV_LLD}
            --readelf ${KV_LLVM_READELF} ${_includes}
    DEPENDS ${M_DESCRIPTION} ${M_SOURCES} ${KV_BUILD_MOD} ${M_DEPENDS}
    COMMENT "Building the mod ${target} from C"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${_outputs})
endfunction()
