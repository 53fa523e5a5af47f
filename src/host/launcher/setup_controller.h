#pragma once
// Everything the setup window decides, with no toolkit in it: the checks
// behind the status line, which buttons are enabled, Play's writes, Create Pak
// and Calibrate. The view binds widgets to it and supplies the dialogs.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "host/files/controller_pak_recovery.h"
#include "host/files/profile_paths.h"
#include "host/launcher/launch_options.h"

namespace qova::kelvane {

// Command identifiers of the window's controls (Enter and Escape arrive as 1 and 2).
enum SetupCommand : int {
    kSetupEnter = 1,
    kSetupEscape = 2,
    kSetupBrowse = 101,
    kSetupCreatePak = 102,
    kSetupPlay = 103,
    kSetupExit = 104,
    kSetupPlayMode = 105,
    kSetupCalibrate = 106,
    kSetupWeaponFolder = 107,
};

namespace setup_text {
inline constexpr const char* kWindowTitle = "Kelvane Recompiled - Setup";
inline constexpr const char* kTitle = "KELVANE RECOMPILED";
inline constexpr const char* kSubtitle = "QOVA STUDIOS  /  PC + VR";
inline constexpr const char* kGameRom = "Game ROM";
inline constexpr const char* kBrowse = "Browse...";
inline constexpr const char* kPlayMode = "Play mode";
inline constexpr const char* kPlayModeItems[3] = {"Automatic", "VR", "PC"};
inline constexpr const char* kSavesAndSettings = "Saves and settings";
inline constexpr const char* kProfileNote =
    "ROM stays in its original location. Saves, PC settings, and VR settings share this profile.";
inline constexpr const char* kCalibrate = "Calibrate weapons (VR)";
inline constexpr const char* kWeaponFolder = "Weapon models folder...";
inline constexpr const char* kCreatePak = "Create Pak";
inline constexpr const char* kExit = "Exit";
inline constexpr const char* kPlay = "Play";
inline constexpr const char* kNoRom = "No valid ROM selected";
inline constexpr const char* kReady = "ROM and save are ready.";
inline constexpr const char* kNoPak = "No Controller Pak exists. Choose Create Pak to initialize an empty save.";
inline constexpr const char* kWeaponFolderSelected = "Weapon models folder selected.";
inline constexpr const char* kCannotCreateSaveFolder = "Cannot create the per-user save folder.";
inline constexpr const char* kCannotWriteSaveFolder = "Cannot write to the per-user save folder. Check folder permissions.";
inline constexpr const char* kRomPickerTitle = "Select Zabor: Kelvane US v1.0";
inline constexpr const char* kRomFilterName = "Nintendo 64 ROM (.z64, .v64, .n64)";
inline constexpr const char* kFolderPickerTitle = "Choose your locally extracted weapon models folder";
inline constexpr const char* kRecoverQuestion =
    "The existing Controller Pak looks invalid. It will be copied to a separate backup before a blank Pak is "
    "installed. Continue?";
inline constexpr const char* kRecoverCaption = "Recover Controller Pak";
inline constexpr const char* kBackupCreatedPrefix = "The previous Pak was preserved at:\n";
inline constexpr const char* kBackupCreatedCaption = "Controller Pak Backup Created";
inline constexpr const char* kRecoveryFailedCaption = "Controller Pak Recovery Failed";
}  // namespace setup_text

// What the controller needs from the toolkit. Every box is modal and owned by
// the setup window.
class SetupDialogs {
public:
    virtual ~SetupDialogs() = default;
    // The chosen cartridge file, or nothing on cancel or failure.
    virtual std::optional<std::filesystem::path> pick_cartridge() = 0;
    // The chosen folder, or nothing on cancel or failure.
    virtual std::optional<std::filesystem::path> pick_folder() = 0;
    // Yes/No with No as the default and a warning icon; true only for Yes.
    virtual bool ask_yes_no(const std::string& text, const std::string& caption) = 0;
    virtual void show_info(const std::string& text, const std::string& caption) = 0;
    virtual void show_error(const std::string& text, const std::string& caption) = 0;
};

// Runs the work of one toolkit message of a view, then `refresh`: nothing may
// unwind into the toolkit, so whatever is thrown is shown as an error box.
template <class Work, class Refresh>
void run_guarded(SetupDialogs& dialogs, const char* caption, Work&& work, Refresh&& refresh) {
    try {
        work();
        refresh();
    } catch (const std::exception& error) {
        try {
            dialogs.show_error(error.what(), caption);
        } catch (...) {
        }
    } catch (...) {
        try {
            dialogs.show_error("Unexpected error in the setup window.", caption);
        } catch (...) {
        }
    }
}

class SetupController {
public:
    // Works on its own copy of `options`; the caller takes options() back only
    // when the window was accepted.
    SetupController(const LaunchOptions& options, const ProfilePaths& paths, SetupDialogs& dialogs);

    // The window was created: fill the fields and run the checks.
    void start();

    // Runs one command; an exception from it is shown in an error box and the
    // window stays open. Returns false for an unknown identifier.
    bool command(int id);
    // The play-mode list's selection changed (0 Automatic, 1 VR, 2 PC).
    void select_play_mode(int index);
    // The close box: ends the window, not accepted.
    void close();

    // Re-runs both checks and refreshes the cartridge field, the status line
    // and the two buttons.
    void update_setup_status();
    // True when the run may begin (the settings are then stored).
    bool on_setup_play();
    void confirm_and_recover_controller_pak();

    const LaunchOptions& options() const { return options_; }
    const std::filesystem::path& launcher_ini_path() const { return launcher_ini_path_; }
    const std::string& rom_field_text() const { return rom_field_; }
    std::string save_folder_text() const { return options_.save_folder.string(); }
    const std::string& status_text() const { return status_; }
    bool play_enabled() const { return play_enabled_; }
    bool create_pak_enabled() const { return create_pak_enabled_; }
    int initial_play_mode_index() const;
    bool rom_ready() const { return rom_ready_; }
    PakCheckResult pak_state() const { return pak_state_; }
    const std::string& pak_message() const { return pak_message_; }
    bool accepted() const { return accepted_; }
    // True once the window must go (Play, Calibrate, Exit, Escape, close box).
    bool finished() const { return finished_; }
    // Counts the refreshes; the view redraws its widgets when it changes.
    unsigned revision() const { return revision_; }

private:
    void run_command(int id);
    void browse_cartridge();
    void pick_weapon_folder();
    void set_status(std::string text);

    LaunchOptions options_;
    std::filesystem::path launcher_ini_path_;
    SetupDialogs& dialogs_;
    std::string rom_field_;
    std::string status_;
    bool play_enabled_ = false;
    bool create_pak_enabled_ = false;
    bool accepted_ = false;
    bool finished_ = false;
    bool rom_ready_ = false;
    PakCheckResult pak_state_ = PakCheckResult::Missing;
    std::string pak_message_;
    unsigned revision_ = 0;
};

}  // namespace qova::kelvane
