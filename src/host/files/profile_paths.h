#pragma once
// The per-user profile folder and the paths in it, launcher.ini (section
// "Loader": ROM, Data, WeaponAssets, VrStartup) and the completion of the
// launch options from them. A second launcher.ini beside the executable, left
// by installations that kept their data next to the program, is read as a
// fallback and never written.
//
// Profile folder: QOVA_PROFILE_DIR exactly as set (when not empty and at most
// 32,767 UTF-16 units), else QOVA/Kelvane in the system's per-user data
// folder. Never a shared folder: with neither there is no profile.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qova::kelvane {

// How a run starts: VR auto-detection, VR, or the desktop. Words "auto", "on", "off".
enum class VrStartupPreference : int32_t { Auto = 0, On = 1, Off = 2 };

struct ProfilePaths {
    std::filesystem::path root;
    std::filesystem::path launcher_ini;         // <root>/launcher.ini
    std::filesystem::path user_data;            // <root>/user-data
    std::filesystem::path legacy_launcher_ini;  // launcher.ini beside the executable
};

inline constexpr const char* kLauncherSection = "Loader";

// launcher.ini is read whole at every setting read: a larger file is not a
// settings file of this program, and is neither read nor written.
inline constexpr std::size_t kMaxLauncherSettingsBytes = 1024 * 1024;

// What every launch says when there is no profile folder: the settings it
// names are the system's own.
std::string no_profile_folder_message();

// Empty when no profile folder can be found.
std::filesystem::path profile_root_folder();

std::optional<ProfilePaths> resolve_profile_paths(std::string& error);

// The value of `key` in section Loader of `file`: empty for a missing file or
// key, and for a file that cannot be used (not a regular file, larger than
// kMaxLauncherSettingsBytes, unreadable), which is then named once per run on
// standard error; nothing for a value of 32,767 UTF-16 units or more. Callers
// treat an empty value as absent. A FIFO or a device is never opened.
std::optional<std::string> read_launcher_setting(const std::filesystem::path& file, const std::string& key);

// Replaces the whole file atomically with `key` set to `value` (UTF-8 text or
// path bytes). Other sections, lines and the file's encoding are kept. A value
// with a line break (or a NUL) is refused, as is one that is not UTF-8 text
// when the file stores UTF-16. An existing file that is not a regular file or
// is larger than kMaxLauncherSettingsBytes is refused and left untouched, and
// so is a change that would make it larger.
bool write_launcher_setting(const std::filesystem::path& file, const std::string& key, const std::string& value,
                            std::string& error);

std::filesystem::path read_stored_rom_path(const ProfilePaths& paths);

std::optional<VrStartupPreference> parse_vr_startup_word(const std::string& word);
const char* vr_startup_word(VrStartupPreference preference);  // null for an unknown value
VrStartupPreference read_vr_startup_preference();
bool write_vr_startup_preference(VrStartupPreference preference, std::string& error);

// The launch options fields this step completes.
struct ProfileLaunchFields {
    std::filesystem::path rom_path;
    std::filesystem::path save_folder;
    std::filesystem::path controller_pak_path;
    std::filesystem::path weapon_assets_folder;
};

// Fills `paths`, sets save_folder to the profile's user-data folder, takes the
// stored WeaponAssets and (when rom_path is empty) ROM, migrates legacy save
// data, and defaults controller_pak_path to <save_folder>/controller.pak.
bool apply_profile_to_launch_fields(ProfileLaunchFields& fields, ProfilePaths& paths, std::string& error);

// The same for any launch options record with these four path fields.
template <class Options>
bool apply_profile_to_launch_options(Options& options, ProfilePaths& paths, std::string& error) {
    ProfileLaunchFields fields{options.rom_path, options.save_folder, options.controller_pak_path,
                               options.weapon_assets_folder};
    bool ok = apply_profile_to_launch_fields(fields, paths, error);
    options.rom_path = fields.rom_path;
    options.save_folder = fields.save_folder;
    options.controller_pak_path = fields.controller_pak_path;
    options.weapon_assets_folder = fields.weapon_assets_folder;
    return ok;
}

}  // namespace qova::kelvane
