/*
 * Works out where the profile lives, reads and writes single settings in launcher.ini, and fills
 * the launch fields from them. resolve_profile_paths comes first, as the other steps take their
 * file names from it. Reads prefer the profile's launcher.ini and fall back to the one beside the
 * executable for the ROM path and the VR preference; writes go to the profile's file alone. A
 * write builds the complete new file under a temporary name and then moves it over the old one, so
 * a reader meets either the old or the new content.
 */
#include "host/files/profile_paths.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "host/files/host_file_io.h"
#include "host/files/ini_file.h"
#include "host/files/legacy_migration.h"
#include "platform/file_system.h"
#include "platform/system_errors.h"
#include "platform/user_folders.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane {
namespace {

constexpr std::size_t kMaxValueUnits = 32767;

// A folder name that is not empty and not overlong.
bool usable_folder_text(const std::string& text) { return !text.empty() && utf16_length(text) <= kMaxValueUnits; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Why a settings file that is there cannot be used, as the end of a sentence.
std::string refusal_reason(int error) {
    // The size in this text is fixed, so it has to change together with kMaxLauncherSettingsBytes.
    if (error == platform::kErrorTooLarge) return "it is larger than 1 MiB";
    if (error == platform::kErrorIsFolder || error == platform::kErrorInvalid) return "it is not a regular file";
    return "it cannot be read (" + platform::describe_system_error(error) + ")";
}

// A settings file that is read as absent says so once per run on standard
// error (its values are read several times per start).
void report_ignored_settings_file(const std::filesystem::path& file, int error) {
    static std::mutex mutex;
    // Keyed by file name alone, so a second, different error on the same file is not printed. The
    // lock covers both the set and the printing.
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    // The name in UTF-8, as every message of the program is written.
    const std::string name = platform::path_utf8(file);
    if (!reported.insert(name).second) return;
    std::fprintf(stderr, "Kelvane Recompiled: the launcher settings file %s is ignored: %s.\n", name.c_str(),
                 refusal_reason(error).c_str());
}

}  // namespace

std::string no_profile_folder_message() {
    std::vector<const char*> names{"QOVA_PROFILE_DIR"};
    for (const char* name : platform::user_data_base_folder_settings()) names.push_back(name);
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Puts "or" before the last name and commas before the others: three names read "A, B or
        // C", and a single one stands alone.
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return "No per-user data folder could be found; set " + list + ".";
}

std::filesystem::path profile_root_folder() {
    const ::recomp::LaunchValue& explicit_root = ::recomp::launch_environment().profile_dir;
    // An explicit folder is used exactly as given, without the two subfolders added below. One
    // that is empty or too long is passed over for the system's own folder.
    if (explicit_root && usable_folder_text(*explicit_root)) return platform::path_from_utf8(*explicit_root);
    const std::filesystem::path base = platform::user_data_base_folder();
    // The empty path tells the caller that there is no usable folder.
    if (!usable_folder_text(platform::path_utf8(base))) return {};
    return base / "QOVA" / "Kelvane";
}

// Only builds paths: no folder is created, and none of the files has to exist. `error` is written
// only when nothing is returned.
std::optional<ProfilePaths> resolve_profile_paths(std::string& error) {
    ProfilePaths paths;
    paths.root = profile_root_folder();
    if (paths.root.empty()) {
        error = no_profile_folder_message();
        return std::nullopt;
    }
    paths.launcher_ini = paths.root / "launcher.ini";
    paths.user_data = paths.root / "user-data";
    std::filesystem::path executable;
    if (platform::file_system().executable_path(executable) != 0 || executable.empty()) {
        error = "The application path could not be resolved.";
        return std::nullopt;
    }
    paths.legacy_launcher_ini = executable.parent_path() / "launcher.ini";
    return paths;
}

// Has three outcomes: the value, an empty string when the file or key is absent or the file cannot
// be used, and nothing when the value is too long. Callers that test for both "present" and "not
// empty" treat the last two alike.
std::optional<std::string> read_launcher_setting(const std::filesystem::path& file, const std::string& key) {
    std::vector<uint8_t> bytes;
    if (int error = read_regular_file(file, bytes, kMaxLauncherSettingsBytes); error != 0) {
        // A missing file is normal before the first setting is stored, so it is not reported.
        if (error != platform::kErrorMissing) report_ignored_settings_file(file, error);
        return std::string();
    }
    std::optional<std::string> value = IniDocument::parse(bytes).get(kLauncherSection, key);
    if (!value) return std::string();
    // The longest value returned has 32766 units.
    if (utf16_length(*value) >= kMaxValueUnits) return std::nullopt;
    return value;
}

bool write_launcher_setting(const std::filesystem::path& file, const std::string& key, const std::string& value,
                            std::string& error) {
    // A line break would end the value and start a line of its own: another
    // key, or another section, that the user never wrote.
    if (key.empty() || key.find_first_of(std::string("\r\n\0=[", 5)) != std::string::npos) {
        error = "A launcher setting name cannot be empty or contain a line break, \"=\" or \"[\".";
        return false;
    }
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        error = "The launcher setting " + key + " cannot be stored: its value contains a line break.";
        return false;
    }
    platform::FileSystem& fs = platform::file_system();
    if (fs.make_folders(parent_folder_of(file)) != 0) {
        error = "Could not create the per-user settings folder.";
        return false;
    }
    std::filesystem::path temporary;
    platform::FileHandle handle;
    // Created beside the target so that the final rename stays within one folder. The handle comes
    // back open and is written to below.
    if (int reserved = platform::create_temporary_sibling(file, temporary, handle); reserved != 0) {
        error = reserved == platform::kErrorExists ? "Could not reserve a launcher settings filename."
                                   : "Could not create a temporary launcher settings file.";
        return false;
    }
    // Every way out between the reservation and the rename goes through here, or the temporary
    // file would stay behind. The handle must be closed before it is called.
    auto fail = [&](std::string message) {
        fs.remove_file(temporary);
        error = std::move(message);
        return false;
    };
    static const uint8_t kMark[2] = {0xFF, 0xFE};
    int result = fs.write_all(handle, kMark, sizeof kMark);
    if (result == 0) result = fs.sync(handle);
    int close_result = fs.close(handle);
    if (result != 0 || close_result != 0) return fail("Could not initialize the temporary launcher settings file.");

    // With no settings file yet, the document starts from the mark alone, so a new launcher.ini is
    // UTF-16LE. An existing file replaces this content and keeps its own encoding.
    std::vector<uint8_t> content(kMark, kMark + 2);
    platform::FileStatus target;
    if (fs.status(file, true, target) != 0) return fail("Could not inspect existing launcher settings.");
    if (target.kind != platform::FileKind::Missing) {
        // A file that cannot be read ends the write: going on with the bare mark would replace the
        // user's other settings with this one key.
        result = read_regular_file(file, content, kMaxLauncherSettingsBytes);
        if (result == platform::kErrorTooLarge || result == platform::kErrorIsFolder ||
            result == platform::kErrorInvalid) {
            return fail("The launcher settings file " + platform::path_utf8(file) + " was left untouched: " +
                        refusal_reason(result) + ".");
        }
        if (result != 0) {
            return fail("Could not copy existing launcher settings (" + platform::describe_system_error(result) + ").");
        }
    }
    IniDocument document = IniDocument::parse(content);
    bool utf16 = document.encoding() == IniEncoding::Utf16Le || document.encoding() == IniEncoding::Utf16Be;
    // Encoding to UTF-16 would turn each malformed byte into U+FFFD, and the value would not read
    // back as given. An 8-bit file takes the bytes unchanged, so it is not checked.
    if (utf16 && !is_valid_utf8(value)) {
        return fail("The launcher setting " + key +
                    " cannot be stored: its value is not UTF-8 text, which launcher.ini stores as UTF-16.");
    }
    document.set(kLauncherSection, key, value);
    std::vector<uint8_t> bytes = document.serialize();
    // read_launcher_setting ignores a file above this size, so one key too many would make all
    // settings vanish.
    if (bytes.size() > kMaxLauncherSettingsBytes) {
        return fail("The launcher setting " + key + " cannot be stored: launcher.ini would grow past 1 MiB.");
    }

    int write_error = fs.open_for_rewrite(temporary, handle);
    int flush_error = 0;
    if (write_error == 0) {
        write_error = fs.write_all(handle, bytes.data(), bytes.size());
        // Flushed and closed even after a failed write, so the handle is released on each path and
        // the message can show both results. The first of the flush and close errors is kept.
        flush_error = fs.sync(handle);
        int closed = fs.close(handle);
        if (flush_error == 0) flush_error = closed;
    }
    if (write_error != 0 || flush_error != 0) {
        return fail("Could not write temporary launcher settings (write=" + std::to_string(write_error) +
                    ", flush=" + std::to_string(flush_error) + ").");
    }
    result = fs.rename_replace(temporary, file);
    if (result != 0) {
        return fail("Could not atomically replace launcher settings (" + platform::describe_system_error(result) +
                    ").");
    }
    // The rename has used up the temporary name, so there is nothing for fail to remove. A false
    // from here on comes with the new content already under the final name.
    result = fs.sync_folder(parent_folder_of(file));
    if (result != 0) {
        error = "Could not atomically replace launcher settings (" + platform::describe_system_error(result) + ").";
        return false;
    }
    return true;
}

std::filesystem::path read_stored_rom_path(const ProfilePaths& paths) {
    auto profile = read_launcher_setting(paths.launcher_ini, "ROM");
    // An empty value does not count as a choice, so clearing ROM in the profile brings the legacy
    // path back.
    if (profile && !profile->empty()) return std::filesystem::path(*profile);
    auto legacy = read_launcher_setting(paths.legacy_launcher_ini, "ROM");
    if (legacy && !legacy->empty()) return std::filesystem::path(*legacy);
    return {};
}

std::optional<VrStartupPreference> parse_vr_startup_word(const std::string& word) {
    std::string folded;
    // Case is ignored but the whole word must match: "ON" is accepted, "on " with a blank is not.
    for (char c : word) folded += lower(c);
    if (folded == "auto") return VrStartupPreference::Auto;
    if (folded == "on") return VrStartupPreference::On;
    if (folded == "off") return VrStartupPreference::Off;
    return std::nullopt;
}

const char* vr_startup_word(VrStartupPreference preference) {
    switch (preference) {
    case VrStartupPreference::Auto: return "auto";
    case VrStartupPreference::On: return "on";
    case VrStartupPreference::Off: return "off";
    }
    // Reached only by a number cast to the enum that matches none of its values;
    // write_vr_startup_preference relies on the null to refuse it.
    return nullptr;
}

VrStartupPreference read_vr_startup_preference() {
    std::string ignored;
    std::optional<ProfilePaths> paths = resolve_profile_paths(ignored);
    if (!paths) return VrStartupPreference::Auto;
    for (const std::filesystem::path* file : {&paths->launcher_ini, &paths->legacy_launcher_ini}) {
        auto value = read_launcher_setting(*file, "VrStartup");
        if (value && !value->empty()) {
            // A word that is not recognised does not end the search: "maybe" in the profile and
            // "off" in the legacy file give Off.
            if (auto preference = parse_vr_startup_word(*value)) return *preference;
        }
    }
    return VrStartupPreference::Auto;
}

bool write_vr_startup_preference(VrStartupPreference preference, std::string& error) {
    error.clear();
    const char* word = vr_startup_word(preference);
    if (!word) {
        error = "Unknown VR startup preference.";
        return false;
    }
    std::optional<ProfilePaths> paths = resolve_profile_paths(error);
    if (!paths) return false;
    return write_launcher_setting(paths->launcher_ini, "VrStartup", word, error);
}

// Takes effect step by step: when the migration fails, `paths` and the fields set before it keep
// their new values. The save folder is always replaced, while a ROM or controller pak path already
// given is kept.
bool apply_profile_to_launch_fields(ProfileLaunchFields& fields, ProfilePaths& paths, std::string& error) {
    std::optional<ProfilePaths> resolved = resolve_profile_paths(error);
    if (!resolved) return false;
    paths = *resolved;
    fields.save_folder = paths.user_data;
    auto weapons = read_launcher_setting(paths.launcher_ini, "WeaponAssets");
    // Unlike the ROM path, a stored folder here replaces one already in the fields.
    if (weapons && !weapons->empty()) fields.weapon_assets_folder = std::filesystem::path(*weapons);
    if (fields.rom_path.empty()) fields.rom_path = read_stored_rom_path(paths);
    // Runs before the pak path is handed out: a controller.pak at the top of the legacy folder is
    // copied to exactly the default path set below, unless the profile already has one.
    if (!migrate_legacy_save_data(legacy_data_folder(paths), fields.save_folder, paths.root, error)) return false;
    if (fields.controller_pak_path.empty()) fields.controller_pak_path = fields.save_folder / "controller.pak";
    return true;
}

}  // namespace qova::kelvane
