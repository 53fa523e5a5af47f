/*
 * Puts SetupController through its commands without a window and checks what it shows, what it
 * enables and what it leaves on disk. The fixture builds a temporary profile with a valid
 * cartridge file; a test adjusts options, paths and the pak, calls make() to construct and start a
 * controller, then issues commands and reads its state. FakeDialogs answers the controller's
 * dialogs from queues and records the boxes, and RecordingFileSystem can be put in place to watch
 * or refuse writes. Changes to options and paths belong before make(), while dialog answers may be
 * queued after it.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>

#include "host/launcher/setup_controller.h"
#include "launcher_fixture.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"
#include "symbolic_links.h"

using namespace qova::kelvane;

namespace {

// Stands in for the user: a pick or a question takes the front entry of its queue, and an empty
// queue means the user cancelled or said No. A test that queues nothing therefore cannot confirm a
// destructive step by accident.
struct FakeDialogs : SetupDialogs {
    std::deque<std::optional<std::filesystem::path>> files, folders;
    std::deque<bool> answers;
    struct Box {
        std::string kind, text, caption;
    };
    std::vector<Box> boxes;
    bool throw_on_pick = false;

    std::optional<std::filesystem::path> pick_cartridge() override {
        if (throw_on_pick) throw std::runtime_error("filesystem error: cannot inspect the chosen file");
        // f is a copy, which has to be taken before pop_front() destroys the queue's entry.
        auto f = files.empty() ? std::nullopt : files.front();
        if (!files.empty()) files.pop_front();
        return f;
    }
    std::optional<std::filesystem::path> pick_folder() override {
        auto f = folders.empty() ? std::nullopt : folders.front();
        if (!folders.empty()) folders.pop_front();
        return f;
    }
    bool ask_yes_no(const std::string& text, const std::string& caption) override {
        boxes.push_back({"question", text, caption});
        bool a = !answers.empty() && answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    void show_info(const std::string& text, const std::string& caption) override {
        boxes.push_back({"info", text, caption});
    }
    void show_error(const std::string& text, const std::string& caption) override {
        boxes.push_back({"error", text, caption});
    }
};

// Records which Loader keys launcher.ini holds after each replacement of it,
// and can refuse the n-th replacement or the write check.
class RecordingFileSystem : public platform::FileSystem {
public:
    std::filesystem::path ini;
    // One entry for each attempt to replace ini, refused ones included, so the size before an
    // attempt is that attempt's 0-based number.
    std::vector<std::set<std::string>> snapshots;
    // With 1, the first replacement goes through and the second is refused. At -1 no attempt
    // matches, since the count starts at 0.
    int fail_replacement = -1;  // 0-based
    bool fail_write_check = false;

    int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (to != ini) return platform::FileSystem::rename_replace(from, to);
        if (static_cast<int>(snapshots.size()) == fail_replacement) {
            // The marker lets the count move on, so just the chosen attempt fails and a later one
            // would be let through.
            snapshots.push_back({"refused"});
            return EIO;
        }
        // The real replacement has to come first: the keys are then read back from the file on
        // disk, not taken from what the controller meant to write.
        int result = platform::FileSystem::rename_replace(from, to);
        std::set<std::string> keys;
        for (const char* key : {"ROM", "Data", "VrStartup", "WeaponAssets"}) {
            auto value = read_launcher_setting(ini, key);
            if (value && !value->empty()) keys.insert(key);
        }
        snapshots.push_back(keys);
        return result;
    }
    int create_new(const std::filesystem::path& path, platform::FileHandle& file) override {
        // rfind with position 0 matches at the start alone, so this is a prefix test and the
        // process id after the prefix does not matter.
        if (fail_write_check && path.filename().string().rfind(".write-check-", 0) == 0) return EACCES;
        return platform::FileSystem::create_new(path, file);
    }
};

class SetupControllerTest : public ::testing::Test {
protected:
    // Leaves options.rom_path unset although a valid cartridge is written to disk, so a test
    // starts with no ROM chosen until it names one. The paths set here all lie inside the
    // temporary folder.
    SetupControllerTest() {
        kvlaunch::supported_cartridge();
        paths.root = profile.path();
        paths.launcher_ini = profile / "launcher.ini";
        paths.user_data = profile / "user-data";
        paths.legacy_launcher_ini = profile / "legacy" / "launcher.ini";
        options.save_folder = paths.user_data;
        options.controller_pak_path = paths.user_data / "controller.pak";
        cartridge = profile / "kelvane.z64";
        kvlaunch::write_cartridge(cartridge);
    }

    // Builds a new controller from the current options and paths, starts it and returns it.
    // emplace() destroys the previous one, so a reference from an earlier call no longer stands
    // for the old controller; tests with a loop call this again for each case.
    SetupController& make() {
        controller.emplace(options, paths, dialogs);
        controller->start();
        return *controller;
    }

    // Members are destroyed in reverse order: the controller goes before the dialogs it uses, and
    // the temporary folder goes last.
    kvlaunch::TempFolder profile;
    ProfilePaths paths;
    LaunchOptions options;
    std::filesystem::path cartridge;
    FakeDialogs dialogs;
    std::optional<SetupController> controller;
};

}  // namespace

// The profile holds a valid cartridge, yet no option names it, and the controller is expected to
// ask for one instead of finding it. Creating a pak is possible without a ROM.
TEST_F(SetupControllerTest, FirstStartWithoutCartridgeOrPak) {
    SetupController& c = make();
    EXPECT_EQ(c.rom_field_text(), "No valid ROM selected");
    EXPECT_EQ(c.status_text(), "Select your 8 MiB US v1.0 ROM.");
    EXPECT_FALSE(c.play_enabled());
    EXPECT_TRUE(c.create_pak_enabled());
    EXPECT_EQ(c.pak_state(), PakCheckResult::Missing);
    EXPECT_EQ(c.save_folder_text(), paths.user_data.string());
    EXPECT_FALSE(c.finished());
}

// The table spells out two rules. Play needs a valid cartridge and either a valid pak or the
// no-pak option; Create Pak needs a missing or damaged pak and the no-pak option off, whatever the
// cartridge. The status names the cartridge problem first: with no cartridge and a damaged pak,
// the text is about the ROM.
TEST_F(SetupControllerTest, EnableRulesAndStatusTexts) {
    struct Case {
        const char* name;
        bool cartridge;
        int pak;  // 0 none, 1 blank, 2 damaged
        bool no_pak;
        bool play, create;
        std::string status;
    } cases[] = {
        {"valid cartridge, no pak", true, 0, false, false, true, setup_text::kNoPak},
        {"valid cartridge, valid pak", true, 1, false, true, false, "ROM and save are ready."},
        {"valid cartridge, damaged pak", true, 2, false, false, true,
         "Existing Controller Pak metadata is not valid; its contents were left untouched."},
        {"no cartridge, valid pak", false, 1, false, false, false, "Select your 8 MiB US v1.0 ROM."},
        {"no cartridge, damaged pak", false, 2, false, false, true, "Select your 8 MiB US v1.0 ROM."},
        {"no pak wanted, valid cartridge", true, 0, true, true, false, "ROM and save are ready."},
        {"no pak wanted, damaged pak file", true, 2, true, true, false, "ROM and save are ready."},
        {"no pak wanted, no cartridge", false, 0, true, false, false, "Select your 8 MiB US v1.0 ROM."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The cases share one profile, so the pak of the case before has to go first. Removing a
        // file that is not there is no error.
        std::filesystem::remove(options.controller_pak_path);
        if (k.pak == 1) kvlaunch::write_blank_pak(options.controller_pak_path);
        if (k.pak == 2) kvlaunch::write_damaged_pak(options.controller_pak_path);
        options.rom_path = k.cartridge ? cartridge : std::filesystem::path();
        options.controller_no_pak = k.no_pak ? 1 : 0;
        SetupController& c = make();
        EXPECT_EQ(c.play_enabled(), k.play);
        EXPECT_EQ(c.create_pak_enabled(), k.create);
        EXPECT_EQ(c.status_text(), k.status);
        EXPECT_EQ(c.rom_field_text(), k.cartridge ? cartridge.string() : "No valid ROM selected");
    }
}

// Two refusals with different causes. short.z64 has an accepted extension but 100 bytes instead of
// 8 MiB; notes.txt is not even created, so its message shows that the extension is judged before
// the file is opened.
TEST_F(SetupControllerTest, WrongCartridgeShowsTheCheckMessage) {
    kvlaunch::write_bytes(profile / "short.z64", std::vector<uint8_t>(100, 0x80));
    options.rom_path = profile / "short.z64";
    EXPECT_EQ(make().status_text(), "Select an 8 MiB Zabor: Kelvane US v1.0 ROM.");
    options.rom_path = profile / "notes.txt";
    EXPECT_EQ(make().status_text(), "Choose a .z64, .v64, or .n64 N64 ROM.");
}

TEST_F(SetupControllerTest, CreatePakOnAMissingPakAsksNothingAndEnablesPlay) {
    options.rom_path = cartridge;
    SetupController& c = make();
    EXPECT_TRUE(c.command(kSetupCreatePak));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(c.status_text(), "ROM and save are ready.");
    EXPECT_TRUE(c.play_enabled());
    EXPECT_FALSE(c.create_pak_enabled());
    std::string message;
    EXPECT_EQ(validate_controller_pak(options.controller_pak_path, message), PakCheckResult::Valid);
}

TEST_F(SetupControllerTest, CreatePakOnADamagedPakAsksAndNoChangesNothing) {
    options.rom_path = cartridge;
    kvlaunch::write_damaged_pak(options.controller_pak_path);
    SetupController& c = make();
    std::string before = c.status_text();
    dialogs.answers = {false};
    c.command(kSetupCreatePak);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "question");
    EXPECT_EQ(dialogs.boxes[0].caption, "Recover Controller Pak");
    EXPECT_EQ(dialogs.boxes[0].text,
              "The existing Controller Pak looks invalid. It will be copied to a separate backup before a blank Pak "
              "is installed. Continue?");
    EXPECT_EQ(kvlaunch::read_bytes(options.controller_pak_path), std::vector<uint8_t>(32768, 0));
    EXPECT_EQ(c.status_text(), before);
    EXPECT_FALSE(c.play_enabled());
    // The one entry is the pak. A backup or a temporary file made despite the No would raise the
    // count to two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(paths.user_data), {}), 1);
}

TEST_F(SetupControllerTest, CreatePakOnADamagedPakWithYesKeepsABackupAndTellsWhere) {
    options.rom_path = cartridge;
    kvlaunch::write_damaged_pak(options.controller_pak_path);
    SetupController& c = make();
    dialogs.answers = {true};
    c.command(kSetupCreatePak);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].kind, "info");
    EXPECT_EQ(dialogs.boxes[1].caption, "Controller Pak Backup Created");
    const std::string prefix = "The previous Pak was preserved at:\n";
    // Fatal on a mismatch, because the path is cut out of the text at prefix.size() below.
    ASSERT_EQ(dialogs.boxes[1].text.rfind(prefix, 0), 0u);
    std::filesystem::path backup = dialogs.boxes[1].text.substr(prefix.size());
    // For process 42 the file name begins with controller.pak.backup.42. and what follows that dot
    // is left open here.
    std::string expected_start = options.controller_pak_path.string() + ".backup." + std::to_string(platform::current_process_id()) + ".";
    EXPECT_EQ(backup.string().rfind(expected_start, 0), 0u) << backup;
    EXPECT_EQ(kvlaunch::read_bytes(backup), std::vector<uint8_t>(32768, 0));
    EXPECT_EQ(c.status_text(), "ROM and save are ready.");
    EXPECT_TRUE(c.play_enabled());
}

// Creating a pak on such a path would overwrite the user's ROM. Four ways of naming one file must
// be recognised, so a comparison of the path text alone would not pass.
TEST_F(SetupControllerTest, APakPathThatIsTheCartridgeIsNeverCreatedOrPlayed) {
    const std::vector<uint8_t> image = kvlaunch::read_bytes(cartridge);
    const struct {
        const char* name;
        std::function<std::filesystem::path()> pak;  // makes the pak path
    } cases[] = {
        {"the same path", [&] { return cartridge; }},
        {"a symbolic link to it",
         [&] {
             std::filesystem::create_symlink(cartridge, profile / "link.pak");
             return profile / "link.pak";
         }},
        {"a hard link to it",
         [&] {
             std::filesystem::create_hard_link(cartridge, profile / "hard.pak");
             return profile / "hard.pak";
         }},
        {"a relative path to it",
         [&] { return std::filesystem::relative(cartridge, std::filesystem::current_path()); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A case that cannot arise where no symbolic link can be made.
        if (std::string(k.name) == "a symbolic link to it" && !kvtest::symbolic_links_exist()) continue;
        options.rom_path = cartridge;
        options.controller_pak_path = k.pak();
        // No relative path leads to another drive than the working folder's.
        if (options.controller_pak_path.empty()) continue;
        SetupController& c = make();
        EXPECT_FALSE(c.play_enabled());
        EXPECT_FALSE(c.create_pak_enabled());
        EXPECT_EQ(c.status_text(), kPakIsCartridgeMessage);
        // Even when asked for (the button is disabled), Create Pak refuses.
        dialogs.boxes.clear();
        // A Yes is ready, yet the one box expected is an error: the refusal takes the place of the
        // question.
        dialogs.answers = {true};
        c.command(kSetupCreatePak);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, "error");
        EXPECT_EQ(dialogs.boxes[0].caption, "Controller Pak Recovery Failed");
        EXPECT_EQ(dialogs.boxes[0].text, kPakIsCartridgeMessage);
        // command() tells whether the id was handled, not whether the command succeeded, so
        // accepted() has to be part of the condition.
        EXPECT_FALSE(c.command(kSetupPlay) && c.accepted());
        EXPECT_EQ(kvlaunch::read_bytes(cartridge), image);
        EXPECT_FALSE(std::filesystem::exists(paths.launcher_ini));
        // No backup, no temporary file, nothing beside the cartridge.
        for (const auto& entry : std::filesystem::directory_iterator(profile.path())) {
            const std::string name = entry.path().filename().string();
            // Links from earlier cases are still in the folder and are therefore allowed.
            // user-data is not on the list, so a refused Play must not have made the save folder
            // either.
            EXPECT_TRUE(name == "kelvane.z64" || name == "link.pak" || name == "hard.pak") << name;
        }
    }
}

TEST_F(SetupControllerTest, ACartridgeBrowsedToThroughTheSamePakFileIsRefused) {
    KV_SKIP_WITHOUT_SYMBOLIC_LINKS();
    kvlaunch::write_blank_pak(options.controller_pak_path);
    const std::vector<uint8_t> pak = kvlaunch::read_bytes(options.controller_pak_path);
    // The .z64 name gives the link an accepted extension, so the refusal has to come from the
    // identity of the file it leads to.
    std::filesystem::create_symlink(options.controller_pak_path, profile / "picked.z64");
    options.rom_path = cartridge;
    SetupController& c = make();
    EXPECT_TRUE(c.play_enabled());
    dialogs.files = {profile / "picked.z64"};
    c.command(kSetupBrowse);
    EXPECT_FALSE(c.play_enabled());
    EXPECT_FALSE(c.create_pak_enabled());
    EXPECT_EQ(c.status_text(), kPakIsCartridgeMessage);
    c.command(kSetupCreatePak);
    EXPECT_EQ(kvlaunch::read_bytes(options.controller_pak_path), pak);
}

TEST_F(SetupControllerTest, AFailedRecoveryShowsItsMessageAndLeavesTheStatus) {
    // A plain file where a folder is needed makes the creation fail even for a user with full
    // rights, which a permission bit would not ensure.
    kvlaunch::write_bytes(profile / "blocker", {1});
    options.controller_pak_path = profile / "blocker" / "controller.pak";
    SetupController& c = make();
    std::string before = c.status_text();
    c.command(kSetupCreatePak);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].caption, "Controller Pak Recovery Failed");
    EXPECT_EQ(dialogs.boxes[0].text, "Could not create the Controller Pak folder.");
    EXPECT_EQ(c.status_text(), before);
}

// Each snapshot is the file after one replacement, so the sets show both the order of the keys and
// that a later write keeps the earlier ones. Index 2 of the play-mode list means Off and is stored
// as off.
TEST_F(SetupControllerTest, PlayStoresRomDataAndVrStartupInThatOrder) {
    options.rom_path = cartridge;
    kvlaunch::write_blank_pak(options.controller_pak_path);
    RecordingFileSystem fs;
    fs.ini = paths.launcher_ini;
    platform::ScopedFileSystem scoped(fs);
    SetupController& c = make();
    c.select_play_mode(2);
    EXPECT_TRUE(c.command(kSetupPlay));
    EXPECT_TRUE(c.accepted());
    EXPECT_TRUE(c.finished());
    using Keys = std::set<std::string>;
    EXPECT_EQ(fs.snapshots, (std::vector<Keys>{{"ROM"}, {"ROM", "Data"}, {"ROM", "Data", "VrStartup"}}));
    EXPECT_EQ(kvlaunch::stored_setting(paths.launcher_ini, "ROM"), cartridge.string());
    EXPECT_EQ(kvlaunch::stored_setting(paths.launcher_ini, "Data"), paths.user_data.string());
    EXPECT_EQ(kvlaunch::stored_setting(paths.launcher_ini, "VrStartup"), "off");
    EXPECT_EQ(c.options().vr_startup, VrStartupPreference::Off);
    // The write check left nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(paths.user_data), {}), 1);
}

TEST_F(SetupControllerTest, PlayStopsAtTheFirstFailedWriteAndKeepsTheEarlierKeys) {
    options.rom_path = cartridge;
    kvlaunch::write_blank_pak(options.controller_pak_path);
    RecordingFileSystem fs;
    fs.ini = paths.launcher_ini;
    // Attempt 0 stores ROM, attempt 1 (Data) gets EIO, and VrStartup is not tried. The ROM key
    // already written is not rolled back.
    fs.fail_replacement = 1;
    platform::ScopedFileSystem scoped(fs);
    SetupController& c = make();
    c.command(kSetupPlay);
    EXPECT_FALSE(c.accepted());
    EXPECT_FALSE(c.finished());
    EXPECT_EQ(fs.snapshots.size(), 2u);  // no VrStartup write after the refusal
    EXPECT_EQ(c.status_text().rfind("Could not atomically replace launcher settings", 0), 0u) << c.status_text();
    EXPECT_EQ(kvlaunch::stored_setting(paths.launcher_ini, "ROM"), cartridge.string());
    EXPECT_EQ(kvlaunch::stored_setting(paths.launcher_ini, "Data"), "");
}

// A relative path in launcher.ini would point elsewhere once the launcher is started from another
// folder, so Play has to make it absolute before storing it.
TEST_F(SetupControllerTest, PlayStoresTheFullPathOfARelativeCartridge) {
    kvlaunch::write_blank_pak(options.controller_pak_path);
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(profile.path());
    options.rom_path = "kelvane.z64";
    SetupController& c = make();
    c.command(kSetupPlay);
    // Restored ahead of the ASSERT, since a fatal failure returns at once and would leave later
    // tests in a folder that is about to be deleted.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(c.accepted()) << c.status_text();
    EXPECT_EQ(kvlaunch::stored_setting(paths.launcher_ini, "ROM"), cartridge.string());
    EXPECT_EQ(c.options().rom_path, cartridge);
}

// Enter acts as Play without a look at the button, so the command has to run the checks itself and
// stop at the refused cartridge.
TEST_F(SetupControllerTest, PlayWithARefusedCartridgeOnlyRefreshesTheStatus) {
    options.rom_path = profile / "missing.z64";
    kvlaunch::write_blank_pak(options.controller_pak_path);
    SetupController& c = make();
    unsigned before = c.revision();
    c.command(kSetupEnter);
    EXPECT_GT(c.revision(), before);
    EXPECT_EQ(c.status_text(), "The ROM could not be opened. Select it again.");
    EXPECT_FALSE(c.accepted());
    EXPECT_FALSE(c.finished());
    EXPECT_FALSE(std::filesystem::exists(paths.launcher_ini));
}

// The no-pak option keeps the pak out of the way, so Play gets as far as the save folder. Both
// failures come before the first settings write, hence no launcher.ini at the end.
TEST_F(SetupControllerTest, PlayReportsAnUncreatableOrUnwritableSaveFolder) {
    options.rom_path = cartridge;
    options.controller_no_pak = 1;
    kvlaunch::write_bytes(profile / "blocker", {1});
    options.save_folder = profile / "blocker" / "user-data";
    SetupController& c = make();
    c.command(kSetupPlay);
    EXPECT_EQ(c.status_text(), "Cannot create the per-user save folder.");
    EXPECT_FALSE(c.finished());

    // The second cause: the folder can be made, but creating the check file in it is refused with
    // EACCES. make() replaces the first controller, so c is not used after this.
    options.save_folder = paths.user_data;
    RecordingFileSystem fs;
    fs.fail_write_check = true;
    platform::ScopedFileSystem scoped(fs);
    SetupController& d = make();
    d.command(kSetupPlay);
    EXPECT_EQ(d.status_text(), "Cannot write to the per-user save folder. Check folder permissions.");
    EXPECT_FALSE(d.finished());
    EXPECT_FALSE(std::filesystem::exists(paths.launcher_ini));
}

TEST_F(SetupControllerTest, ALeftoverWriteCheckFileDoesNotBlockPlay) {
    options.rom_path = cartridge;
    kvlaunch::write_blank_pak(options.controller_pak_path);
    // This is the name the write check of this very process uses; a run that had the same process
    // id and ended early could leave such a file. The check must get over it and remove it.
    auto leftover = paths.user_data / (".write-check-" + std::to_string(platform::current_process_id()));
    kvlaunch::write_bytes(leftover, {1});
    SetupController& c = make();
    c.command(kSetupPlay);
    EXPECT_TRUE(c.accepted()) << c.status_text();
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

// No ROM is chosen and no pak exists, yet calibration ends the window as accepted. accepted()
// alone is therefore no proof of a valid cartridge.
TEST_F(SetupControllerTest, CalibrateAcceptsWithoutChecksOrWrites) {
    SetupController& c = make();
    EXPECT_FALSE(c.play_enabled());
    c.command(kSetupCalibrate);
    EXPECT_TRUE(c.accepted());
    EXPECT_TRUE(c.finished());
    EXPECT_EQ(c.options().calibrate_weapons, 1);
    EXPECT_FALSE(std::filesystem::exists(paths.launcher_ini));
}

TEST_F(SetupControllerTest, ExitEscapeAndCloseEndWithoutAcceptingOrStoring) {
    for (int how : {0, int(kSetupExit), int(kSetupEscape)}) {
        options.rom_path = cartridge;
        kvlaunch::write_blank_pak(options.controller_pak_path);
        SetupController& c = make();
        // With a valid ROM, a valid pak and a play mode picked there is something to store, so the
        // absent launcher.ini is due to the way of leaving.
        c.select_play_mode(1);
        if (how == 0) {
            c.close();
        } else {
            c.command(how);
        }
        EXPECT_TRUE(c.finished());
        EXPECT_FALSE(c.accepted());
        EXPECT_FALSE(std::filesystem::exists(paths.launcher_ini));
    }
}

TEST_F(SetupControllerTest, PlayModeListMapsToThePreference) {
    // The list order is Auto, On, Off. A value outside these three, here 3, is shown as Auto at
    // index 0.
    const std::pair<VrStartupPreference, int> initial[] = {
        {VrStartupPreference::Auto, 0}, {VrStartupPreference::On, 1}, {VrStartupPreference::Off, 2},
        {static_cast<VrStartupPreference>(3), 0}};
    for (auto [preference, index] : initial) {
        options.vr_startup = preference;
        EXPECT_EQ(make().initial_play_mode_index(), index);
    }
    SetupController& c = make();
    // The way back follows the same order, and an index outside 0 to 2 gives Auto. -1 is what a
    // combo box reports when nothing is selected.
    const std::pair<int, VrStartupPreference> picks[] = {
        {1, VrStartupPreference::On}, {2, VrStartupPreference::Off}, {0, VrStartupPreference::Auto},
        {-1, VrStartupPreference::Auto}, {7, VrStartupPreference::Auto}};
    for (auto [index, preference] : picks) {
        c.select_play_mode(index);
        EXPECT_EQ(c.options().vr_startup, preference) << index;
    }
}

TEST_F(SetupControllerTest, BrowseTakesTheChosenCartridgeAndCancelChangesNothing) {
    kvlaunch::write_blank_pak(options.controller_pak_path);
    SetupController& c = make();
    dialogs.files = {std::nullopt};
    c.command(kSetupBrowse);
    EXPECT_TRUE(c.options().rom_path.empty());
    EXPECT_FALSE(c.play_enabled());
    dialogs.files = {cartridge};
    c.command(kSetupBrowse);
    EXPECT_EQ(c.options().rom_path, cartridge);
    EXPECT_EQ(c.rom_field_text(), cartridge.string());
    EXPECT_TRUE(c.play_enabled());
    EXPECT_EQ(c.status_text(), "ROM and save are ready.");
}

// Unlike ROM, Data and VrStartup, this setting does not wait for Play. The models folder is not
// created here, so the controller stores the path without needing the folder to exist.
TEST_F(SetupControllerTest, WeaponFolderIsStoredAtOnce) {
    SetupController& c = make();
    dialogs.folders = {std::nullopt};
    c.command(kSetupWeaponFolder);
    EXPECT_FALSE(std::filesystem::exists(paths.launcher_ini));
    dialogs.folders = {profile / "models"};
    c.command(kSetupWeaponFolder);
    EXPECT_EQ(c.status_text(), "Weapon models folder selected.");
    EXPECT_EQ(c.options().weapon_assets_folder, profile / "models");
    EXPECT_EQ(kvlaunch::stored_setting(paths.launcher_ini, "WeaponAssets"), (profile / "models").string());
    // It stays stored when the window is then left with Exit.
    c.command(kSetupExit);
    EXPECT_EQ(kvlaunch::stored_setting(paths.launcher_ini, "WeaponAssets"), (profile / "models").string());
}

TEST_F(SetupControllerTest, AFailedWeaponFolderWriteShowsItsMessage) {
    kvlaunch::write_bytes(profile / "blocker", {1});
    // Changed before make(), and placed under a plain file, so the folder for launcher.ini cannot
    // be created when the choice is stored.
    paths.launcher_ini = profile / "blocker" / "launcher.ini";
    SetupController& c = make();
    dialogs.folders = {profile / "models"};
    c.command(kSetupWeaponFolder);
    EXPECT_EQ(c.status_text(), "Could not create the per-user settings folder.");
}

// The exception's text becomes the text of an error box, and the session goes on. command() still
// returns true because the id is a known one; 99 is unknown and returns false.
TEST_F(SetupControllerTest, AnExceptionInACommandIsShownAndTheWindowStays) {
    SetupController& c = make();
    dialogs.throw_on_pick = true;
    EXPECT_TRUE(c.command(kSetupBrowse));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].caption, "Kelvane Recompiled");
    EXPECT_EQ(dialogs.boxes[0].text, "filesystem error: cannot inspect the chosen file");
    EXPECT_FALSE(c.finished());
    EXPECT_FALSE(c.command(99));
}
