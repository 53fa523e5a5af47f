# Console-side (MIPS II) builds of C sources, as mods written in C are built:
# clang for mips-none-elf without PIC or small data, linked by ld.lld with its
# relocations kept.
#
# kv_add_mips_image(<target> SOURCE <file.c> BASE <address> OUTPUT_DIR <dir>
#                   [INCLUDE_DIRS <dirs>...] [SECTIONS <sections>...] [DEPENDS <files>...])
# makes <dir>/<name>.elf, a flat image <dir>/<name>.bin of everything from
# BASE on (of the given SECTIONS only, when named), and <dir>/<name>.syms
# (llvm-nm --print-size: address, size, kind, name per line), where <name> is
# the source's base name.
find_program(KV_MIPS_CLANG clang REQUIRED)
find_program(KV_LLD ld.lld REQUIRED)
find_program(KV_LLVM_OBJCOPY llvm-objcopy REQUIRED)
find_program(KV_LLVM_NM llvm-nm REQUIRED)

function(kv_add_mips_image target)
  cmake_parse_arguments(M "" "SOURCE;BASE;OUTPUT_DIR" "DEPENDS;INCLUDE_DIRS;SECTIONS" ${ARGN})
  set(_includes)
  foreach(_dir ${M_INCLUDE_DIRS})
    list(APPEND _includes -I${_dir})
  endforeach()
  set(_only)
  foreach(_section ${M_SECTIONS})
    list(APPEND _only -j ${_section})
  endforeach()
  get_filename_component(_name ${M_SOURCE} NAME_WE)
  set(_out ${M_OUTPUT_DIR}/${_name})
  add_custom_command(
    OUTPUT ${_out}.bin ${_out}.syms ${_out}.elf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${M_OUTPUT_DIR}
    COMMAND ${KV_MIPS_CLANG} --target=mips-none-elf -march=mips2 -mno-abicalls -fno-pic -G0 -O2
            -ffreestanding -fno-math-errno ${_includes} -c ${M_SOURCE} -o ${_out}.o
    COMMAND ${KV_LLD} --emit-relocs -Ttext=${M_BASE} -e 0 ${_out}.o -o ${_out}.elf
    COMMAND ${KV_LLVM_OBJCOPY} -O binary ${_only} ${_out}.elf ${_out}.bin
    COMMAND sh -c "${KV_LLVM_NM} --print-size --defined-only ${_out}.elf > ${_out}.syms"
    DEPENDS ${M_SOURCE} ${M_DEPENDS}
    COMMENT "Building ${_name} for the console's CPU"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${_out}.bin ${_out}.syms)
endfunction()
