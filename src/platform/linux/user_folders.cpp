#include "platform/user_folders.h"

#include <stdlib.h>

#include <algorithm>
#include <string>

namespace platform {
namespace {

constexpr const char* kManifestInFolder = "openxr/1/active_runtime.json";
constexpr const char* kDefaultConfigDirs = "/etc/xdg";
constexpr const char* kLastConfigFolder = "/etc";

// A variable that is set and not empty.
const char* set_value(const char* name) {
    const char* value = getenv(name);
    return value && *value ? value : nullptr;
}

// The XDG base-directory rules ignore a relative folder.
std::filesystem::path absolute_or_empty(const char* value) {
    if (value == nullptr) return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

}  // namespace

// XDG_DATA_HOME, else HOME/.local/share, each only when absolute.
std::filesystem::path user_data_base_folder() {
    if (std::filesystem::path data = absolute_or_empty(set_value("XDG_DATA_HOME")); !data.empty()) return data;
    if (std::filesystem::path home = absolute_or_empty(set_value("HOME")); !home.empty())
        return home / ".local" / "share";
    return {};
}

// The loader's own order: XDG_CONFIG_HOME (else HOME/.config), each folder of
// XDG_CONFIG_DIRS (else /etc/xdg), then /etc.
std::vector<std::filesystem::path> openxr_active_runtime_manifest_places(
    const std::filesystem::path& last_system_folder) {
    std::vector<std::filesystem::path> folders_in_order;
    if (const char* home_config = set_value("XDG_CONFIG_HOME")) {
        folders_in_order.emplace_back(home_config);
    } else if (const char* home = set_value("HOME")) {
        folders_in_order.push_back(std::filesystem::path(home) / ".config");
    }
    const char* config_dirs = set_value("XDG_CONFIG_DIRS");
    const std::string dirs = config_dirs ? config_dirs : kDefaultConfigDirs;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
        // An empty or relative entry is not a configuration folder (the loader skips them too).
        const std::string entry = dirs.substr(start, colon - start);
        if (!entry.empty() && entry.front() == '/') folders_in_order.emplace_back(entry);
        start = colon + 1;
    }
    folders_in_order.push_back(last_system_folder.empty() ? std::filesystem::path(kLastConfigFolder)
                                                          : last_system_folder);
    std::vector<std::filesystem::path> out;
    for (const auto& folder : folders_in_order) out.push_back(folder / kManifestInFolder);
    return out;
}

std::vector<const char*> user_data_base_folder_settings() { return {"XDG_DATA_HOME", "HOME"}; }

}  // namespace platform
