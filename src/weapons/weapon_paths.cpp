#include "weapons/weapon_paths.h"

#include <string>

#include "platform/file_system.h"
#include "platform/user_folders.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {
namespace {

// A value that is set and not empty.
const std::string* set_value(const ::recomp::LaunchValue& value) {
    return value && !value->empty() ? &*value : nullptr;
}

// A missing path, one that cannot be reached, or a file: not a folder, and no error.
bool is_folder(const std::filesystem::path& path) {
    platform::FileStatus status;
    return platform::file_system().status(path, true, status) == 0 && status.kind == platform::FileKind::Directory;
}

}  // namespace

std::filesystem::path user_data_root() {
    if (const std::string* options = set_value(::recomp::launch_environment().port_options_config))
        return platform::path_from_utf8(*options).parent_path();
    const std::filesystem::path base = platform::user_data_base_folder();
    if (base.empty()) return {};
    return base / "QOVA" / "Kelvane" / "user-data";
}

std::filesystem::path weapon_assets_directory() {
    const ::recomp::LaunchEnvironment& launch = ::recomp::launch_environment();
    // The environment's paths are UTF-8 text.
    if (const std::string* assets = set_value(launch.weapon_assets)) return platform::path_from_utf8(*assets);
    if (const std::string* preview = set_value(launch.preview_weapons)) return platform::path_from_utf8(*preview);
    const std::filesystem::path root = user_data_root();
    if (root.empty()) return {};
    const std::filesystem::path previews = root / "weapon-previews";
    if (is_folder(previews)) return previews;
    const std::filesystem::path runtime_previews = root / "runtime" / "preview-weapons";
    if (is_folder(runtime_previews)) return runtime_previews;
    return previews;
}

}  // namespace qova::kelvane::recomp
