/*
 * Keeps the setup window's state and carries out its commands on a private copy of the launch
 * options. Changes of cartridge or pak go through update_setup_status, which recomputes the
 * messages and both button states together. Play repeats those checks, proves the save folder
 * usable and stores the settings before the window is accepted. Results reach the view through the
 * accessors, with revision_ rising on every status change.
 */
#include "host/launcher/setup_controller.h"

#include <exception>
#include <system_error>

#include "host/files/rom_check.h"
#include "platform/file_system.h"
#include "platform/system_errors.h"

namespace qova::kelvane {

SetupController::SetupController(const LaunchOptions& options, const ProfilePaths& paths, SetupDialogs& dialogs)
    : options_(options), launcher_ini_path_(paths.launcher_ini), dialogs_(dialogs) {}

void SetupController::start() { update_setup_status(); }

// The inverse of select_play_mode; Auto takes the default branch and gives 0.
int SetupController::initial_play_mode_index() const {
    switch (options_.vr_startup) {
        case VrStartupPreference::On: return 1;
        case VrStartupPreference::Off: return 2;
        default: return 0;
    }
}

void SetupController::set_status(std::string text) {
    status_ = std::move(text);
    ++revision_;
}

bool SetupController::command(int id) {
    switch (id) {
        case kSetupEnter: case kSetupEscape: case kSetupBrowse: case kSetupCreatePak: case kSetupPlay:
        case kSetupExit: case kSetupCalibrate: case kSetupWeaponFolder:
            break;
        default:
            // kSetupPlayMode is refused here as well, since a changed selection arrives through
            // select_play_mode.
            return false;
    }
    // The flags are set only after the work has succeeded, so an exception from Play leaves
    // accepted_ and finished_ false. Exceptions not derived from std::exception pass on to the
    // caller.
    try {
        run_command(id);
    } catch (const std::exception& error) {
        dialogs_.show_error(error.what(), "Kelvane Recompiled");
    }
    return true;
}

void SetupController::run_command(int id) {
    switch (id) {
        case kSetupEnter:
        case kSetupPlay:
            if (on_setup_play()) {
                accepted_ = true;
                finished_ = true;
            }
            break;
        case kSetupEscape:
        case kSetupExit:
            // accepted_ stays false, which tells the caller to drop the edited options.
            finished_ = true;
            break;
        case kSetupBrowse: browse_cartridge(); break;
        case kSetupCreatePak: confirm_and_recover_controller_pak(); break;
        case kSetupCalibrate:
            // No check runs and nothing is stored: calibration needs neither.
            options_.calibrate_weapons = 1;
            accepted_ = true;
            finished_ = true;
            break;
        case kSetupWeaponFolder: pick_weapon_folder(); break;
        default: break;
    }
}

void SetupController::select_play_mode(int index) {
    // An index other than 1 or 2, such as -1 for no selection, falls back to Auto.
    options_.vr_startup = index == 1   ? VrStartupPreference::On
                          : index == 2 ? VrStartupPreference::Off
                                       : VrStartupPreference::Auto;
}

void SetupController::close() { finished_ = true; }

void SetupController::browse_cartridge() {
    std::optional<std::filesystem::path> chosen = dialogs_.pick_cartridge();
    // A cancelled picker keeps the previous cartridge and status.
    if (!chosen || chosen->empty()) return;
    options_.rom_path = *chosen;
    update_setup_status();
}

void SetupController::pick_weapon_folder() {
    std::optional<std::filesystem::path> chosen = dialogs_.pick_folder();
    if (!chosen || chosen->empty()) return;
    // Set before the write, so the choice holds in these options even when launcher.ini cannot be
    // written; the status line then shows the error.
    options_.weapon_assets_folder = *chosen;
    std::string error;
    if (write_launcher_setting(launcher_ini_path_, "WeaponAssets", chosen->string(), error)) {
        set_status(setup_text::kWeaponFolderSelected);
    } else {
        set_status(error);
    }
}

void SetupController::update_setup_status() {
    rom_field_ = options_.rom_path.empty() ? std::string(setup_text::kNoRom) : options_.rom_path.string();
    std::string rom_message;
    rom_ready_ = validate_rom_file(options_, rom_message);
    pak_message_.clear();
    // A cartridge chosen here may be the very file at the pak path (through a
    // link, too): neither Create Pak nor Play may then go on.
    const bool pak_is_cartridge =
        !options_.controller_no_pak && pak_path_is_cartridge(options_.controller_pak_path, options_.rom_path);
    if (options_.controller_no_pak) {
        // With no pak in use, its state counts as Valid and its file is not examined.
        pak_state_ = PakCheckResult::Valid;
    } else if (pak_is_cartridge) {
        pak_state_ = PakCheckResult::Invalid;
        pak_message_ = kPakIsCartridgeMessage;
    } else {
        pak_state_ = validate_controller_pak(options_.controller_pak_path, pak_message_);
    }
    play_enabled_ = rom_ready_ && (options_.controller_no_pak || pak_state_ == PakCheckResult::Valid);
    // Offered for a missing or an invalid pak, but not when the path leads to the cartridge,
    // because recovery would replace that file.
    create_pak_enabled_ = !options_.controller_no_pak && !pak_is_cartridge && pak_state_ != PakCheckResult::Valid;
    // One line has room for one problem, so the order sets the priority: the cartridge clash, then
    // the ROM, then an invalid pak, and last a missing one.
    if (play_enabled_) {
        set_status(setup_text::kReady);
    } else if (pak_is_cartridge) {
        set_status(pak_message_);
    } else if (!rom_ready_) {
        set_status(rom_message);
    } else if (pak_state_ == PakCheckResult::Invalid) {
        set_status(pak_message_);
    } else {
        set_status(setup_text::kNoPak);
    }
}

namespace {
// Proves the folder writable with a file that is removed again at once. A
// leftover of an earlier process with the same id is removed and the check
// tried once more, so a crash never blocks Play for good.
bool folder_is_writable(const std::filesystem::path& folder) {
    platform::FileSystem& fs = platform::file_system();
    std::filesystem::path probe = folder / (".write-check-" + std::to_string(fs.process_id()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::FileHandle handle;
        int result = fs.create_new(probe, handle);
        if (result == 0) {
            fs.remove_file(probe);
            fs.close(handle);
            return true;
        }
        // Only a name that already exists earns a second attempt; other errors, or a second clash,
        // mean not writable.
        if (result != platform::kErrorExists || attempt > 0) return false;
        platform::FileStatus status;
        // Only a regular file is taken for a leftover, so a folder of that name is not removed.
        if (fs.status(probe, false, status) != 0 || status.kind != platform::FileKind::Regular) return false;
        if (fs.remove_file(probe) != 0) return false;
    }
    return false;
}
}  // namespace

bool SetupController::on_setup_play() {
    // The files may have changed since the buttons were last refreshed, so the enabled state is
    // computed anew.
    update_setup_status();
    if (!play_enabled_) return false;
    // The folder must exist before the write probe can create its file inside it.
    if (platform::file_system().make_folders(options_.save_folder) != 0) {
        set_status(setup_text::kCannotCreateSaveFolder);
        return false;
    }
    if (!folder_is_writable(options_.save_folder)) {
        set_status(setup_text::kCannotWriteSaveFolder);
        return false;
    }
    // launcher.ini keeps the full path of the cartridge: a relative path from
    // the command line would mean another file once started from elsewhere.
    std::filesystem::path absolute_rom;
    // If the path cannot be made absolute, it is kept as given and Play continues.
    if (platform::file_system().absolute_path(options_.rom_path, absolute_rom) == 0) options_.rom_path = absolute_rom;
    const char* vr_word = options_.vr_startup == VrStartupPreference::On    ? "on"
                          : options_.vr_startup == VrStartupPreference::Off ? "off"
                                                                              : "auto";
    const std::pair<const char*, std::string> writes[] = {
        {"ROM", options_.rom_path.string()},
        {"Data", options_.save_folder.string()},
        {"VrStartup", vr_word},
    };
    // Stops at the first failed write and keeps the window open with the error as status. Keys
    // written before it are not rolled back: if Data fails, the new ROM entry has already been
    // stored.
    for (const auto& [key, value] : writes) {
        std::string error;
        if (!write_launcher_setting(launcher_ini_path_, key, value, error)) {
            set_status(error);
            return false;
        }
    }
    return true;
}

void SetupController::confirm_and_recover_controller_pak() {
    // Asked again here, not taken from the last refresh: the files may have
    // changed since.
    if (pak_path_is_cartridge(options_.controller_pak_path, options_.rom_path)) {
        // Refreshed first, so the status line and buttons already show the clash while the error
        // box is open.
        update_setup_status();
        dialogs_.show_error(kPakIsCartridgeMessage, setup_text::kRecoveryFailedCaption);
        return;
    }
    // Only an invalid pak needs consent, as there is existing data to replace; a missing one is
    // created without a question.
    if (pak_state_ == PakCheckResult::Invalid &&
        !dialogs_.ask_yes_no(setup_text::kRecoverQuestion, setup_text::kRecoverCaption)) {
        return;
    }
    std::filesystem::path backup;
    std::string message;
    if (recover_pak_with_backup(options_.controller_pak_path, backup, message)) {
        update_setup_status();
        // An empty path means there is no backup to announce, so the refreshed status line is the
        // only feedback.
        if (!backup.empty()) {
            dialogs_.show_info(setup_text::kBackupCreatedPrefix + backup.string(), setup_text::kBackupCreatedCaption);
        }
    } else {
        dialogs_.show_error(message, setup_text::kRecoveryFailedCaption);
    }
}

}  // namespace qova::kelvane
