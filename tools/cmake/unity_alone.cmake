# The sources that unity builds compile alone: their file-local helpers share
# names with another file of their library. One list for the main build and
# the fuzz build; kv_unity_alone() marks those the calling folder compiles.
set(KV_UNITY_ALONE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../../src/graphics/gbi_scene_texture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../src/graphics/live_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../src/input/renderer_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../src/render/xr_retained_draw.cpp)
function(kv_unity_alone)
  set_source_files_properties(${KV_UNITY_ALONE_SOURCES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
