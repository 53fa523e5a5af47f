#pragma once
// Merges the save folder of earlier installations (beside the executable) into
// the profile's user-data folder on every start, never overwriting or deleting
// anything: missing files are copied in, identical ones skipped, and a file
// whose profile copy differs goes into a fresh archive folder
// "legacy-import-<pid>-<tick ms>-<attempt>" inside the profile, at the same
// relative path. The legacy folder is only read.
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/files/profile_paths.h"

namespace qova::kelvane {

// The legacy launcher.ini's Data value when not empty; else user-data beside
// the executable when anything is there; else empty.
std::filesystem::path legacy_data_folder(const ProfilePaths& paths);

// True when there was nothing to do or everything was merged. Folders are the
// same when their canonical paths are equal or they are the same folder on
// disk. `profile_root` is the profile folder that holds the target (and
// launcher.ini and perhaps the instance lock): it is never legacy data, so
// when it or the target lies inside the legacy tree, that subtree is not
// walked, and a legacy folder that is the profile root has nothing to give.
bool migrate_legacy_save_data(const std::filesystem::path& legacy_folder, const std::filesystem::path& target_folder,
                              const std::filesystem::path& profile_root, std::string& error);

}  // namespace qova::kelvane
