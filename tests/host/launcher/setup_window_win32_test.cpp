// The real Win32 setup window, opened through the command line and driven
// from a second thread of the test as a user would: its controls found by
// identifier or text, buttons clicked, keys pressed, the boxes it opens
// answered. What the controller got shows in the launch result, the options
// and launcher.ini.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "host/launcher/command_line.h"
#include "host/launcher/error_box.h"
#include "host/launcher/setup_controller.h"
#include "host/launcher/setup_window.h"
#include "launcher_fixture.h"
#include "win32_window.h"

using namespace qova::kelvane;
namespace w = win32_test;

namespace {

// The driver finds the window by this class and title, so both must match what the window
// registers and shows; otherwise no step runs and the test fails.
constexpr const char* kClass = "QOVAKelvaneSetup";
constexpr const char* kTitle = "Kelvane Recompiled - Setup";

// What a driver sees of the window and does to it. Every step returns false
// when the window did not answer as it should; the test then fails and the
// window is closed.
struct Window {
    HWND handle = nullptr;

    HWND item(int id) const { return GetDlgItem(handle, id); }
    // Index 0 is the ROM path and 1 the save folder. seen++ runs for edit controls alone, because
    // && stops at other classes.
    HWND field(int index) const {  // the edit controls in creation order
        int seen = 0;
        // The loop variable does not get in the way of the namespace: a name before :: is looked
        // up among namespaces and types, so w::class_of still resolves.
        for (HWND w : w::descendants(handle)) {
            if (w::class_of(w) == "Edit" && seen++ == index) return w;
        }
        return nullptr;
    }
    HWND status_line() const {
        // The label right after the profile note, in creation order.
        bool next = false;
        // next is tested before it is updated, so the child after the note is returned and not the
        // note itself. Without the note, or with nothing after it, the result is null.
        for (HWND w : w::descendants(handle)) {
            if (next) return w;
            next = w::text_of(w) == setup_text::kProfileNote;
        }
        return nullptr;
    }
    std::string status() const { return w::text_of(status_line()); }
    // Polls, because the window's own thread does the work and its label may change some time
    // after a click.
    bool wait_for_status(const std::string& text) const {
        return w::wait_until([&] { return status() == text; });
    }
    bool click(int id) const { return w::click(item(id)); }
};

class SetupWindowWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        kvlaunch::write_cartridge(cartridge);
        ASSERT_TRUE(std::filesystem::create_directories(profile / "user-data"));
    }

    // Opens the window through the command line with the cartridge and
    // --no-xr (and `extra`), runs `steps` on a thread of its own once it is
    // shown, and returns the launch result.
    LaunchAction drive(const std::function<bool(const Window&)>& steps, std::vector<std::string> extra = {}) {
        // The window runs on the test's thread inside parse_launch_arguments(), and the steps run
        // on the driver thread. Steps therefore report by returning false and by filling locals,
        // which the test checks after drive() has joined the thread.
        std::vector<std::string> args{"kelvane-recompiled", "--rom", cartridge.string(), "--no-xr"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The pointers are taken after the last insertion, since growing args could move the
        // strings and leave them dangling.
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::thread driver;
        SetupWindowHooks hooks;
        // Starting the thread from the hook means that a window which is not shown gets no driver;
        // driver_ok then stays false and the test fails.
        hooks.on_shown = [&] {
            driver = std::thread([&] {
                Window window{w::wait_for_window(kClass, kTitle)};
                driver_ok = window.handle && steps(window);
                // Closing the window lets parse_launch_arguments() return. Without this a failed
                // step would leave it waiting for a user, and the test would hang.
                if (!driver_ok) w::close_everything(kClass);
            });
        };
        LaunchAction action = parse_launch_arguments(
            static_cast<int>(argv.size()), argv.data(), options, error,
            [&](LaunchOptions& o, const ProfilePaths& p) { return run_setup_window(o, p, hooks); });
        // The join comes before the return because the thread uses steps and locals of this call
        // by reference, and destroying a joinable thread ends the process. It also makes driver_ok
        // and the captured results readable without a race.
        if (driver.joinable()) driver.join();
        return action;
    }

    kvlaunch::TempFolder profile;
    // Points the launcher at the temporary profile while the test lives. It is declared after
    // profile, whose path it needs, and so is destroyed before the folder is.
    kvlaunch::ScopedEnv profile_env{"QOVA_PROFILE_DIR", profile.path().string()};
    std::filesystem::path cartridge = profile / "kelvane.z64";
    std::filesystem::path pak = profile / "user-data" / "controller.pak";
    std::filesystem::path ini = profile / "launcher.ini";
    LaunchOptions options;
    std::string error;
    bool driver_ok = false;
};

// The driver reads the controls while the window is open, and the comparisons follow after it has
// closed, when the handles are of no more use.
TEST_F(SetupWindowWin32Test, ShowsTheOptionsTheChecksAndTheControlsAtTheirPlaces) {
    kvlaunch::write_blank_pak(pak);
    std::string rom_text, save_text, status_text, title_text;
    // These start values are the opposite of what is expected, so a step that did not run cannot
    // pass for a good result.
    bool play_enabled = false, create_pak_enabled = true;
    LRESULT play_mode = -1;
    RECT client{}, play{};
    UINT dpi = 0;
    std::size_t colours = 0;
    const std::filesystem::path picture = std::filesystem::path(KV_LAUNCHER_ARTEFACT_DIR) / "setup-window.bmp";
    std::filesystem::remove(picture);
    LaunchAction action = drive([&](const Window& window) {
        // Photographed once the status line is drawn (the picture stays in the build folder).
        RedrawWindow(window.handle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        colours = w::save_window_picture(window.handle, picture.wstring());
        rom_text = w::text_of(window.field(0));
        save_text = w::text_of(window.field(1));
        status_text = window.status();
        title_text = w::text_of(window.handle);
        play_enabled = IsWindowEnabled(window.item(kSetupPlay));
        create_pak_enabled = IsWindowEnabled(window.item(kSetupCreatePak));
        play_mode = SendMessageW(window.item(kSetupPlayMode), CB_GETCURSEL, 0, 0);
        dpi = GetDpiForWindow(window.handle);
        GetClientRect(window.handle, &client);
        GetWindowRect(window.item(kSetupPlay), &play);
        // A RECT is two points in memory, hence the count 2. The call turns screen coordinates
        // into client ones, in which the expected positions are given.
        MapWindowPoints(HWND_DESKTOP, window.handle, reinterpret_cast<POINT*>(&play), 2);
        for (const char* text : {setup_text::kTitle, setup_text::kSubtitle, setup_text::kGameRom,
                                 setup_text::kPlayMode, setup_text::kSavesAndSettings}) {
            if (!w::child_with_text(window.handle, "Static", text)) return false;
        }
        for (const char* text : {setup_text::kBrowse, setup_text::kCalibrate, setup_text::kWeaponFolder,
                                 setup_text::kExit}) {
            if (!w::child_with_text(window.handle, "Button", text)) return false;
        }
        return window.click(kSetupExit);
    });
    EXPECT_TRUE(driver_ok);
    EXPECT_EQ(action, LaunchAction::Quit);
    EXPECT_EQ(title_text, kTitle);
    EXPECT_EQ(rom_text, cartridge.string());
    EXPECT_EQ(save_text, (profile / "user-data").string());
    EXPECT_EQ(status_text, setup_text::kReady);
    EXPECT_TRUE(play_enabled);
    EXPECT_FALSE(create_pak_enabled);
    EXPECT_EQ(play_mode, 2) << "--no-xr selects PC";
    // Rectangles are device-independent pixels scaled to the window's DPI.
    ASSERT_GT(dpi, 0u);
    // At 96 DPI the client area is 678 by 468 pixels, at 144 DPI 1017 by 702. MulDiv rounds to
    // nearest, so at 144 DPI the top of Play, 403, becomes 604.5 and then 605.
    EXPECT_EQ(client.right, MulDiv(678, static_cast<int>(dpi), 96));
    EXPECT_EQ(client.bottom, MulDiv(468, static_cast<int>(dpi), 96));
    EXPECT_EQ(play.left, MulDiv(534, static_cast<int>(dpi), 96));
    EXPECT_EQ(play.top, MulDiv(403, static_cast<int>(dpi), 96));
    EXPECT_EQ(play.right - play.left, MulDiv(112, static_cast<int>(dpi), 96));
    EXPECT_FALSE(std::filesystem::exists(ini));
    EXPECT_GE(colours, 3u) << "the picture of the window is one or two flat colours: " << picture;
}

// How the window is left, and what that leaves behind.
struct Ending {
    const char* name;
    std::function<bool(const Window&)> act;
    LaunchAction action;
    // True means ROM, Data and VrStartup are in launcher.ini afterwards; false means the file must
    // not exist at all. Calibrate shows that Run alone does not imply stored settings.
    bool stores_settings;
    bool calibrates;
};

// The close box is imitated by posting SC_CLOSE, the command it gives. Posting returns at once, so
// the driver does not wait for the window to handle its own end.
const Ending kEndings[] = {
    {"Play", [](const Window& w) { return w.click(kSetupPlay); }, LaunchAction::Run, true, false},
    // The cartridge field has the focus: Enter is command 1, Escape command 2.
    {"Enter", [](const Window& w) { return w::press_key(w.field(0), VK_RETURN); }, LaunchAction::Run, true, false},
    {"Exit", [](const Window& w) { return w.click(kSetupExit); }, LaunchAction::Quit, false, false},
    {"Escape", [](const Window& w) { return w::press_key(w.field(0), VK_ESCAPE); }, LaunchAction::Quit, false, false},
    {"CloseBox",
     [](const Window& w) { return PostMessageW(w.handle, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE; },
     LaunchAction::Quit, false, false},
    {"Calibrate", [](const Window& w) { return w.click(kSetupCalibrate); }, LaunchAction::Run, false, true},
};

// The case's name in the test's name.
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

// The parameter interface is added in a derived class, so the plain tests can go on using the
// fixture without a parameter.
class SetupWindowWin32Ending : public SetupWindowWin32Test, public ::testing::WithParamInterface<Ending> {};

// Pak and cartridge are valid in each case, so the differences come from the way of leaving alone.
// The stored off comes from --no-xr, which drive() passes.
TEST_P(SetupWindowWin32Ending, EndsTheWindowAsTheControllerSays) {
    const Ending& ending = GetParam();
    kvlaunch::write_blank_pak(pak);
    LaunchAction action = drive(ending.act);
    EXPECT_TRUE(driver_ok);
    ASSERT_EQ(action, ending.action) << error;
    EXPECT_EQ(options.calibrate_weapons, ending.calibrates ? 1 : 0);
    if (ending.stores_settings) {
        EXPECT_EQ(kvlaunch::stored_setting(ini, "ROM"), cartridge.string());
        EXPECT_EQ(kvlaunch::stored_setting(ini, "Data"), (profile / "user-data").string());
        EXPECT_EQ(kvlaunch::stored_setting(ini, "VrStartup"), "off");
        EXPECT_EQ(options.rom_path, cartridge);
        EXPECT_EQ(options.vr_startup, VrStartupPreference::Off);
    } else {
        EXPECT_FALSE(std::filesystem::exists(ini));
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Endings, SetupWindowWin32Ending, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// The play-mode list as the user changes it: a new selection and its
// notification to the window.
bool choose_play_mode(const Window& window, int index) {
    HWND combo = window.item(kSetupPlayMode);
    // CB_SETCURSEL returns the new index, or CB_ERR when there is no such entry. A selection set
    // by program sends no CBN_SELCHANGE, so the notification is posted below; without it the
    // window would not hear of the change.
    if (SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0) != index) return false;
    return PostMessageW(window.handle, WM_COMMAND, MAKEWPARAM(kSetupPlayMode, CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(combo)) != FALSE;
}

TEST_F(SetupWindowWin32Test, APlayModeChosenInTheListIsStoredByPlay) {
    kvlaunch::write_blank_pak(pak);
    LaunchAction action = drive([](const Window& window) {
        return choose_play_mode(window, 1) && window.click(kSetupPlay);
    });
    EXPECT_TRUE(driver_ok);
    ASSERT_EQ(action, LaunchAction::Run) << error;
    EXPECT_EQ(options.vr_startup, VrStartupPreference::On);
    EXPECT_EQ(kvlaunch::stored_setting(ini, "VrStartup"), "on");
}

// Index 0 differs from the 2 that --no-xr preselects, so there is a real change for Exit to drop.
TEST_F(SetupWindowWin32Test, APlayModeChosenAndThenExitStoresNothing) {
    kvlaunch::write_blank_pak(pak);
    LaunchAction action = drive([](const Window& window) {
        return choose_play_mode(window, 0) && window.click(kSetupExit);
    });
    EXPECT_TRUE(driver_ok);
    EXPECT_EQ(action, LaunchAction::Quit);
    EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST_F(SetupWindowWin32Test, CreatePakMakesTheMissingPakAndEnablesPlay) {
    bool play_before = true, create_before = false;
    std::string status_before;
    LaunchAction action = drive([&](const Window& window) {
        status_before = window.status();
        play_before = IsWindowEnabled(window.item(kSetupPlay));
        create_before = IsWindowEnabled(window.item(kSetupCreatePak));
        // The click may return before the window has done the work, so the button states are read
        // after the status has become ready.
        if (!window.click(kSetupCreatePak) || !window.wait_for_status(setup_text::kReady)) return false;
        if (!IsWindowEnabled(window.item(kSetupPlay)) || IsWindowEnabled(window.item(kSetupCreatePak))) return false;
        return window.click(kSetupPlay);
    });
    EXPECT_TRUE(driver_ok);
    EXPECT_EQ(status_before, setup_text::kNoPak);
    EXPECT_FALSE(play_before);
    EXPECT_TRUE(create_before);
    ASSERT_EQ(action, LaunchAction::Run) << error;
    EXPECT_EQ(kvlaunch::read_bytes(pak).size(), 32768u);
}

// The control that has the keyboard focus on the window's thread (none: null).
HWND focus_of(const Window& window) {
    GUITHREADINFO info{};
    // GetGUIThreadInfo() fails unless the size of the structure is set first.
    info.cbSize = sizeof info;
    // GetFocus() would tell of the calling thread's own windows, and this runs on the driver
    // thread, so the window's thread has to be named.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window.handle, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// Create Pak pressed with the mouse, as a player does (the button takes the
// focus), goes grey under that focus once the pak is made: the focus moves
// to Play, so the keyboard still reaches the window and Enter plays.
TEST_F(SetupWindowWin32Test, CreatePakWithTheMouseHandsTheFocusToPlaySoEnterPlays) {
    HWND focus_after = nullptr, play = nullptr;
    LaunchAction action = drive([&](const Window& window) {
        play = window.item(kSetupPlay);
        HWND button = window.item(kSetupCreatePak);
        // A press and a release are posted to the button itself, since the press is what gives it
        // the focus. The point (5, 5) is relative to the button's client area.
        if (!PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)) ||
            !PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)) || !window.wait_for_status(setup_text::kReady))
            return false;
        // The result is not needed: focus_after keeps the last control seen for the failure
        // message, and the comparison with play follows after the run.
        w::wait_until([&] {
            focus_after = focus_of(window);
            return focus_after == play;
        });
        // Enter goes to the control that really has the focus, as a keyboard would send it. A
        // disabled control takes no input, so that is tested first.
        return focus_after && IsWindowEnabled(focus_after) && w::press_key(focus_after, VK_RETURN);
    });
    EXPECT_TRUE(driver_ok) << "the focus after Create Pak: "
                           << (focus_after ? w::class_of(focus_after) + " \"" + w::text_of(focus_after) + "\"" : "(none)");
    EXPECT_EQ(focus_after, play);
    ASSERT_EQ(action, LaunchAction::Run) << error;
    EXPECT_EQ(kvlaunch::read_bytes(pak).size(), 32768u);
}

// The box the window opens, once it is there.
HWND wait_for_box(const char* caption) { return w::wait_for_window("#32770", caption); }

// The text of a message box (its one label that is not empty).
std::string box_text(HWND box) {
    // The icon of a message box is a Static control too but has no text, which is why empty labels
    // are skipped.
    for (HWND child : w::descendants(box)) {
        if (w::class_of(child) == "Static" && !w::text_of(child).empty()) return w::text_of(child);
    }
    return "";
}

// The steps depend on their order: question, Yes, report, OK, ready status. Each wait must succeed
// before the next click, because the report appears after the question has been answered.
TEST_F(SetupWindowWin32Test, CreatePakOverADamagedPakAsksFirstAndNamesTheBackup) {
    kvlaunch::write_damaged_pak(pak);
    std::string question, backup_text;
    bool asked_by_the_window = false, told_by_the_window = false, no_is_default = false;
    LaunchAction action = drive([&](const Window& window) {
        if (!window.click(kSetupCreatePak)) return false;
        HWND ask = wait_for_box(setup_text::kRecoverCaption);
        if (!ask) return false;
        question = box_text(ask);
        asked_by_the_window = GetWindow(ask, GW_OWNER) == window.handle;
        // The default button of a dialog answers WM_GETDLGCODE with DLGC_DEFPUSHBUTTON. With No as
        // the default, a stray Enter does not replace the pak.
        no_is_default = (SendMessageW(GetDlgItem(ask, IDNO), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0;
        if (!w::click(GetDlgItem(ask, IDYES))) return false;
        HWND told = wait_for_box(setup_text::kBackupCreatedCaption);
        if (!told) return false;
        backup_text = box_text(told);
        told_by_the_window = GetWindow(told, GW_OWNER) == window.handle;
        if (!w::click(GetDlgItem(told, IDOK))) return false;
        return window.wait_for_status(setup_text::kReady) && window.click(kSetupExit);
    });
    EXPECT_TRUE(driver_ok);
    EXPECT_EQ(action, LaunchAction::Quit);
    EXPECT_EQ(question, setup_text::kRecoverQuestion);
    EXPECT_TRUE(asked_by_the_window);
    EXPECT_TRUE(told_by_the_window);
    EXPECT_TRUE(no_is_default) << "No is the question's default answer";
    const std::string prefix = setup_text::kBackupCreatedPrefix;
    ASSERT_EQ(backup_text.substr(0, prefix.size()), prefix);
    const std::filesystem::path backup = backup_text.substr(prefix.size());
    EXPECT_EQ(kvlaunch::read_bytes(backup), std::vector<uint8_t>(32768, 0)) << backup;
    EXPECT_EQ(kvlaunch::read_bytes(pak).size(), 32768u);
    // The damaged pak was all zeros, so other contents prove that a new pak was really installed.
    EXPECT_NE(kvlaunch::read_bytes(pak), std::vector<uint8_t>(32768, 0));
}

TEST_F(SetupWindowWin32Test, CreatePakAnsweredNoChangesNothing) {
    kvlaunch::write_damaged_pak(pak);
    std::string status_before, status_after;
    LaunchAction action = drive([&](const Window& window) {
        status_before = window.status();
        if (!window.click(kSetupCreatePak)) return false;
        HWND ask = wait_for_box(setup_text::kRecoverCaption);
        if (!ask || !w::click(GetDlgItem(ask, IDNO))) return false;
        // Waits until the box is gone, since a status read while the question is still open would
        // prove nothing.
        if (!w::wait_until([&] { return !IsWindow(ask); })) return false;
        status_after = window.status();
        return window.click(kSetupExit);
    });
    EXPECT_TRUE(driver_ok);
    EXPECT_EQ(action, LaunchAction::Quit);
    // Two empty texts would compare equal, so the first must be known to hold something.
    EXPECT_FALSE(status_before.empty());
    EXPECT_EQ(status_after, status_before);
    EXPECT_EQ(kvlaunch::read_bytes(pak), std::vector<uint8_t>(32768, 0));
}

}  // namespace

namespace {

// The shell's open dialog as a user fills it in: the name typed into its file
// name field, then Open (the dialog's OK button).
bool answer_open_dialog(const char* title, const std::filesystem::path& chosen, std::string& seen) {
    HWND dialog = w::wait_for_window("#32770", title);
    if (!dialog) return false;
    HWND name_field = nullptr;
    // The loop goes on after the field is found, so that seen lists every child with its class, id
    // and text for the failure message.
    for (HWND child : w::descendants(dialog)) {
        seen += w::class_of(child) + " " + std::to_string(GetDlgCtrlID(child)) + " \"" + w::text_of(child) + "\"\n";
        if (!name_field && w::class_of(child) == "Edit" && IsWindowVisible(child)) name_field = child;
    }
    if (!name_field) return false;
    w::set_text(name_field, chosen.string());
    return w::click(GetDlgItem(dialog, IDOK));
}

TEST_F(SetupWindowWin32Test, BrowseTakesTheCartridgeChosenInTheOpenDialog) {
    kvlaunch::write_blank_pak(pak);
    // A second valid cartridge, different from the one given by --rom, so that the change shows in
    // the field, the options and launcher.ini.
    const std::filesystem::path other = profile / "other.z64";
    kvlaunch::write_cartridge(other);
    std::string seen;
    LaunchAction action = drive([&](const Window& window) {
        if (!window.click(kSetupBrowse) || !answer_open_dialog(setup_text::kRomPickerTitle, other, seen)) return false;
        // Play waits for the new path to appear in the field; clicked sooner, it could still act
        // on the old cartridge.
        if (!w::wait_until([&] { return w::text_of(window.field(0)) == other.string(); })) return false;
        return window.click(kSetupPlay);
    });
    EXPECT_TRUE(driver_ok) << seen;
    ASSERT_EQ(action, LaunchAction::Run) << error;
    EXPECT_EQ(options.rom_path, other);
    EXPECT_EQ(kvlaunch::stored_setting(ini, "ROM"), other.string());
}

// The folder picker is answered by the same helper as the file picker, so it too must have a
// visible edit field and an OK button.
TEST_F(SetupWindowWin32Test, TheWeaponFolderChosenInTheFolderDialogIsStoredAtOnce) {
    kvlaunch::write_blank_pak(pak);
    const std::filesystem::path weapons = profile / "weapons";
    std::filesystem::create_directories(weapons);
    std::string seen;
    LaunchAction action = drive([&](const Window& window) {
        if (!window.click(kSetupWeaponFolder) || !answer_open_dialog(setup_text::kFolderPickerTitle, weapons, seen)) {
            return false;
        }
        return window.wait_for_status(setup_text::kWeaponFolderSelected) && window.click(kSetupExit);
    });
    EXPECT_TRUE(driver_ok) << seen;
    EXPECT_EQ(action, LaunchAction::Quit);
    // Stored when chosen, even though the window was then left with Exit.
    EXPECT_EQ(kvlaunch::stored_setting(ini, "WeaponAssets"), weapons.string());
    // Choosing the folder stored WeaponAssets without the other settings; ROM waits for Play,
    // which is not clicked here.
    EXPECT_EQ(kvlaunch::stored_setting(ini, "ROM"), "") << "a missing key reads as empty";
}

}  // namespace
