# In the Windows build, a test script runs a program of the build as it runs
# one on Linux ("$program" args...): kv_wine_program(<variable> <target>)
# writes a script, tests/wine-programs/<target> in the build folder, that
# runs the target's .exe through wine_program.sh (its `exe` form) in the
# build's Wine prefix and on its display (the state and DLL folders of the
# cross-compiling emulator), and sets <variable> to its path.
# KV_WINE_DISPLAY is the command that runs a script of this machine on that
# display, so that its X tools see the programs' windows.
set(KV_WINE_PROGRAM_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/wine_program.sh)
list(GET CMAKE_CROSSCOMPILING_EMULATOR 1 _kv_wine_state)
list(GET CMAKE_CROSSCOMPILING_EMULATOR 2 _kv_wine_dlls)
set(KV_WINE_DISPLAY ${KV_WINE_PROGRAM_SCRIPT} display ${_kv_wine_state})

function(kv_wine_program out target)
  set(_script ${CMAKE_BINARY_DIR}/tests/wine-programs/${target})
  file(GENERATE OUTPUT ${_script}
       CONTENT "#!/bin/sh\nexec '${KV_WINE_PROGRAM_SCRIPT}' exe '${_kv_wine_state}' '${_kv_wine_dlls}' '$<TARGET_FILE:${target}>' \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(${out} ${_script} PARENT_SCOPE)
endfunction()
