#include "weapons/weapon_paths.h"

#include <cstdlib>

#include "platform/file_system.h"

namespace qova::kelvane::recomp {
namespace {

// A variable that is set and not empty.
const char* set_value(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The system's per-user data base: the counterpart of the per-user local
// application data folder.
std::filesystem::path per_user_data_base() {
    if (const char* data = set_value("XDG_DATA_HOME")) return data;
    if (const char* home = set_value("HOME")) return std::filesystem::path(home) / ".local" / "share";
    return {};
}

// A missing path, one that cannot be reached, or a file: not a folder, and no error.
bool is_folder(const std::filesystem::path& path) {
    platform::FileStatus status;
    return platform::file_system().status(path, true, status) == 0 && status.kind == platform::FileKind::Directory;
}

}  // namespace

std::filesystem::path user_data_root() {
    if (const char* options = set_value("QOVA_PORT_OPTIONS_CONFIG")) return std::filesystem::path(options).parent_path();
    const std::filesystem::path base = per_user_data_base();
    if (base.empty()) return {};
    return base / "QOVA" / "Kelvane" / "user-data";
}

std::filesystem::path weapon_assets_directory() {
    if (const char* assets = set_value("QOVA_WEAPON_ASSETS")) return assets;
    if (const char* preview = set_value("QOVA_KV_PREVIEW_WEAPONS")) return preview;
    const std::filesystem::path root = user_data_root();
    if (root.empty()) return {};
    const std::filesystem::path previews = root / "weapon-previews";
    if (is_folder(previews)) return previews;
    const std::filesystem::path runtime_previews = root / "runtime" / "preview-weapons";
    if (is_folder(runtime_previews)) return runtime_previews;
    return previews;
}

}  // namespace qova::kelvane::recomp
