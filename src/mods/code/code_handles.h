#pragma once
// Making a code mod's code handle and loading the native libraries its
// manifest lists.
#include <cstdint>
#include <string>

#include "mods/code/code_load_result.h"
#include "mods/code/mod_code_state.h"

namespace recomp::mods {

// True for a package whose file name ends in ".offline.nrm" (case-sensitive):
// its code comes from the shared library beside it.
bool is_offline_mod(const std::filesystem::path& mod_path);
// The library of an offline mod: the package path with its extension
// replaced by the system's shared-library suffix (sky.offline.nrm ->
// sky.offline plus that suffix).
std::filesystem::path offline_library_path(const std::filesystem::path& mod_path);

// Gives `mod` its code handle, loads its native libraries and registers its
// functions at their load addresses. Called after the mod's blob is loaded,
// with the mod's first global event number. Results: 21 an offline mod whose
// replacements carry hooks, 6 its library missing, unloadable or short of an
// export or array (error: the library path), 22/23 its API version (error:
// path, or path ":" version), 9 a mod whose code does not recompile live
// (error empty), what load_native_library gives, 4 a function in no section.
CodeLoadResult create_code_handle(ModCodeState& state, ModCodeEntry& mod, uint32_t base_event_index,
                                  std::string& error);

// Loads <name> plus the system's shared-library suffix from the folder that holds the package and takes the listed
// exports from it. The library stays in the mod's list whether it loaded or
// not. Results: 7 a name that is not one plain file name, or a library that
// does not load (error: the file name), 22/23 its API version, 20 an export
// the mod already has (error: the export), 8 an export the library lacks
// (error: name ":" export).
CodeLoadResult load_native_library(ModCodeEntry& mod, const NativeLibrarySpec& library, std::string& error);

}  // namespace recomp::mods
