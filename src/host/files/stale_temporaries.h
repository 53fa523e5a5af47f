#pragma once
// Leftovers of killed writers: every file this program replaces is written to
// a uniquely named temporary file beside it first (platform's
// temporary_sibling_name), and a process killed before the rename leaves that
// file behind for good. At start, before the run writes anything, they are
// removed:
// - in the program's own folders (the profile folder, the save folder, and in
//   the runtime folder the folders of its backup-safe files: the runtime
//   folder itself for "mods.json", "mod_config", "saves" and each folder in
//   "saves"), every regular file named like a temporary file;
// - in the folder of the Controller Pak, which the player may have chosen
//   anywhere (and in the folder a link at the pak path leads to), only the
//   pak's own temporary files.
// A temporary file whose process still runs (another instance, on another
// profile) is kept; links, folders and every other name are never touched.
#include <cstddef>
#include <filesystem>

namespace qova::kelvane {

// Returns the number of files removed. Any of the paths may be empty (a run
// without a pak); a folder that cannot be listed is skipped.
std::size_t remove_stale_temporary_files(const std::filesystem::path& profile_root,
                                         const std::filesystem::path& save_folder,
                                         const std::filesystem::path& runtime_folder,
                                         const std::filesystem::path& controller_pak_path);

}  // namespace qova::kelvane
