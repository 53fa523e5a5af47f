#pragma once
// Where the weapon code finds its files. Both lookups are made afresh at every
// call from the launch environment, the system's folders and the file system;
// neither creates a folder.
#include <filesystem>

namespace qova::kelvane::recomp {

// The per-user data folder (the weapon calibrations lie under it): the folder
// of QOVA_PORT_OPTIONS_CONFIG when that is set and not empty; else the
// system's per-user data folder joined with QOVA/Kelvane/user-data; else an
// empty path.
std::filesystem::path user_data_root();

// The folder of the extracted weapon models: QOVA_WEAPON_ASSETS, then
// QOVA_KV_PREVIEW_WEAPONS (each when not empty, unchanged and unchecked); else,
// under user_data_root(), "weapon-previews" when it is a folder, else
// "runtime/preview-weapons" when that is one, else "weapon-previews" all the
// same. Empty when there is no user-data root. An empty path means there are
// no weapon assets.
std::filesystem::path weapon_assets_directory();

}  // namespace qova::kelvane::recomp
