/*
 * Tests how the command line, the stored launcher settings and the setup window combine into one
 * launch action. Each test gets its own profile folder through QOVA_PROFILE_DIR, and parse()
 * stands in for the program's start: it adds a program path, fills the outputs with stale values
 * and passes a fake setup window that records what it was given and returns a chosen answer. Tests
 * then compare the action, the error text, the refused argument and the options the window saw.
 * Settings written to launcher.ini must be there before parse() is called, as they are read during
 * it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fifo.h"
#include "host/files/controller_pak_recovery.h"
#include "host/launcher/command_line.h"
#include "launcher_fixture.h"
#include "symbolic_links.h"

using namespace qova::kelvane;

namespace {

class CommandLineTest : public ::testing::Test {
protected:
    // The environment variable takes its value from the temporary folder, so profile has to stay
    // declared before profile_env: members are initialised in order of declaration, whatever the
    // order written here.
    CommandLineTest() : profile_env("QOVA_PROFILE_DIR", profile.path().string()) {}

    // Runs one launch with the given arguments and window answer. The outputs start with leftovers
    // such as "stale.z64" and mute = 1, so a test that expects an empty path or 0 fails if parsing
    // does not reset them. The pointers in argv refer to the strings in args, which outlive the
    // call.
    LaunchAction parse(const std::vector<std::string>& args,
                       SetupWindowResult answer = SetupWindowResult::Accepted) {
        std::vector<const char*> argv{"/opt/kelvane/kelvane-recompiled"};
        for (const auto& a : args) argv.push_back(a.c_str());
        setup_shown = false;
        error = "stale";
        refused = "stale";
        options.rom_path = "stale.z64";
        options.mute = 1;
        return parse_launch_arguments(static_cast<int>(argv.size()), argv.data(), options, error,
                                      [&](LaunchOptions& o, const ProfilePaths& p) {
                                          setup_shown = true;
                                          // Copied here because this is the state the window would
                                          // show, taken at the moment it is opened; options itself
                                          // is the parser's output and can be compared with it
                                          // afterwards.
                                          seen_by_setup = o;
                                          seen_paths = p;
                                          return answer;
                                      },
                                      refused);
    }

    // Asks the usage question on its own, without options, profile or window, so that SwitchTable
    // can compare it with the full parse for the same arguments.
    static bool asks_for_usage(const std::vector<std::string>& args) {
        std::vector<const char*> argv{"/opt/kelvane/kelvane-recompiled"};
        for (const auto& a : args) argv.push_back(a.c_str());
        return usage_requested(static_cast<int>(argv.size()), argv.data());
    }

    kvlaunch::TempFolder profile;
    kvlaunch::ScopedEnv profile_env;
    LaunchOptions options;
    LaunchOptions seen_by_setup;
    ProfilePaths seen_paths;
    std::string error;
    std::string refused;
    bool setup_shown = false;
};

// One row of the switch table. The check is given the options the window saw and may be null; it
// is meant for rows that end in Run, since otherwise no window has recorded anything.
struct Case {
    std::vector<std::string> args;
    LaunchAction action;
    std::string error;
    std::function<void(const LaunchOptions&)> check;
};

}  // namespace

TEST_F(CommandLineTest, SwitchTable) {
    // Given for an argument that starts with two dashes but is no known switch, including a bare
    // "--" and a known name in other letter case. Anything else that is not a switch, such as
    // "-x", "-" or an empty string, gets the message below.
    const std::string unknown = "Unknown command-line option.";
    const std::string unexpected = "Unexpected command-line argument.";
    const std::string missing = "Option is missing its path value.";
    const std::string bad_vr = "--vr needs auto, on, or off.";
    // What counts is the preference, not the spelling: "--vr on --xr" agrees with itself, while
    // "--no-xr --vr auto" does not, because an explicit auto is a preference of its own. Repeating
    // --rom is different: there the last value wins.
    const std::string conflict = "Conflicting --vr/--xr startup preferences.";
    const std::string combined = "--controller-no-pak cannot be combined with --controller-pak.";
    auto vr_is = [](VrStartupPreference p) { return [p](const LaunchOptions& o) { EXPECT_EQ(o.vr_startup, p); }; };
    // Arguments are taken from left to right and the first decisive one ends the walk. "--mute -h
    // --bogus" therefore shows the usage, while "--bogus --help" fails on the unknown switch.
    const Case cases[] = {
        {{}, LaunchAction::Run, "", [](const LaunchOptions& o) {
             EXPECT_TRUE(o.rom_path.empty());
             EXPECT_EQ(o.mute, 0);
             EXPECT_EQ(o.setup_requested, 0);
             EXPECT_EQ(o.vr_startup, VrStartupPreference::Auto);
         }},
        {{"--help"}, LaunchAction::ShowUsage, "", nullptr},
        {{"-h"}, LaunchAction::ShowUsage, "", nullptr},
        {{"--mute", "-h", "--bogus", "stray"}, LaunchAction::ShowUsage, "", nullptr},
        {{"--vr", "on", "--help", "--no-xr"}, LaunchAction::ShowUsage, "", nullptr},
        {{"--bogus", "--help"}, LaunchAction::Fail, unknown, nullptr},
        {{"--"}, LaunchAction::Fail, unknown, nullptr},
        {{"--ROM", "k.z64"}, LaunchAction::Fail, unknown, nullptr},
        {{"--Mute"}, LaunchAction::Fail, unknown, nullptr},
        {{"-x"}, LaunchAction::Fail, unexpected, nullptr},
        {{"-"}, LaunchAction::Fail, unexpected, nullptr},
        {{"-help"}, LaunchAction::Fail, unexpected, nullptr},
        {{"kelvane.z64"}, LaunchAction::Fail, unexpected, nullptr},
        {{""}, LaunchAction::Fail, unexpected, nullptr},
        {{"--rom"}, LaunchAction::Fail, missing, nullptr},
        {{"--mute", "--controller-pak"}, LaunchAction::Fail, missing, nullptr},
        {{"--rom", "--mute"}, LaunchAction::Run, "", [](const LaunchOptions& o) {
             // --rom takes the next argument as its value whatever it looks like, so "--mute"
             // becomes the path here and the sound stays on.
             EXPECT_EQ(o.rom_path, "--mute");
             EXPECT_EQ(o.mute, 0);
         }},
        {{"--rom", "a.z64", "--rom", "b.z64"}, LaunchAction::Run, "",
         [](const LaunchOptions& o) { EXPECT_EQ(o.rom_path, "b.z64"); }},
        {{"--controller-pak", "a.pak", "--controller-pak", "/saves/b.pak"}, LaunchAction::Run, "",
         [](const LaunchOptions& o) { EXPECT_EQ(o.controller_pak_path, "/saves/b.pak"); }},
        {{"--vr", "on"}, LaunchAction::Run, "", vr_is(VrStartupPreference::On)},
        {{"--vr", "OFF"}, LaunchAction::Run, "", vr_is(VrStartupPreference::Off)},
        {{"--vr", "Auto"}, LaunchAction::Run, "", vr_is(VrStartupPreference::Auto)},
        {{"--xr"}, LaunchAction::Run, "", vr_is(VrStartupPreference::On)},
        {{"--no-xr"}, LaunchAction::Run, "", vr_is(VrStartupPreference::Off)},
        {{"--vr", "on", "--xr", "--xr"}, LaunchAction::Run, "", vr_is(VrStartupPreference::On)},
        {{"--no-xr", "--vr", "off"}, LaunchAction::Run, "", vr_is(VrStartupPreference::Off)},
        {{"--vr", "on", "--no-xr"}, LaunchAction::Fail, conflict, nullptr},
        {{"--xr", "--no-xr"}, LaunchAction::Fail, conflict, nullptr},
        {{"--no-xr", "--vr", "auto"}, LaunchAction::Fail, conflict, nullptr},
        {{"--vr", "auto", "--xr"}, LaunchAction::Fail, conflict, nullptr},
        {{"--vr", "maybe"}, LaunchAction::Fail, bad_vr, nullptr},
        {{"--vr", "on "}, LaunchAction::Fail, bad_vr, nullptr},
        {{"--vr"}, LaunchAction::Fail, bad_vr, nullptr},
        {{"--xr", "--vr"}, LaunchAction::Fail, bad_vr, nullptr},
        {{"--controller-no-pak", "--controller-pak", "p.pak"}, LaunchAction::Fail, combined, nullptr},
        {{"--controller-pak", "p.pak", "--controller-no-pak"}, LaunchAction::Fail, combined, nullptr},
        {{"--controller-no-pak"}, LaunchAction::Run, "",
         [](const LaunchOptions& o) { EXPECT_EQ(o.controller_no_pak, 1); }},
        {{"--mute"}, LaunchAction::Run, "", [](const LaunchOptions& o) { EXPECT_EQ(o.mute, 1); }},
        {{"--setup", "--setup"}, LaunchAction::Run, "",
         [](const LaunchOptions& o) { EXPECT_EQ(o.setup_requested, 1); }},
        {{"--mute", "--bogus", "--rom"}, LaunchAction::Fail, unknown, nullptr},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "] ";
        SCOPED_TRACE(line);
        LaunchAction action = parse(c.args);
        EXPECT_EQ(action, c.action);
        EXPECT_EQ(error, c.error);
        // The setup window is shown exactly for a run; a Fail or the usage is final.
        EXPECT_EQ(setup_shown, c.action == LaunchAction::Run);
        // The program asks this before its lock: the same answer, from the
        // arguments alone.
        EXPECT_EQ(asks_for_usage(c.args), c.action == LaunchAction::ShowUsage);
        // The recorded options are those of the latest window, so after an unexpected action they
        // would belong to an earlier row.
        if (c.check && action == LaunchAction::Run) c.check(seen_by_setup);
    }
    // Nothing of all this reached launcher.ini.
    EXPECT_FALSE(std::filesystem::exists(profile / "launcher.ini"));
}

TEST_F(CommandLineTest, UsageLineIsExactWithThisPlatformsProgramName) {
    EXPECT_STREQ(usage_text(),
                 "kelvane-recompiled [--rom <.z64|.v64|.n64>] [--setup] [--vr auto|on|off|--xr|--no-xr] "
                 "[--controller-pak <path>] [--controller-no-pak] [--mute]");
}

TEST_F(CommandLineTest, ProgramPathOnlyOpensSetupWithTheProfileDefaults) {
    kvlaunch::write_bytes(profile / "launcher.ini", {});
    std::string write_error;
    ASSERT_TRUE(write_launcher_setting(profile / "launcher.ini", "ROM", "/games/kelvane.z64", write_error));
    ASSERT_TRUE(write_launcher_setting(profile / "launcher.ini", "WeaponAssets", "/models", write_error));
    EXPECT_EQ(parse({}), LaunchAction::Run);
    EXPECT_TRUE(setup_shown);
    EXPECT_EQ(seen_by_setup.rom_path, "/games/kelvane.z64");
    EXPECT_EQ(seen_by_setup.weapon_assets_folder, "/models");
    EXPECT_EQ(seen_by_setup.save_folder, profile / "user-data");
    EXPECT_EQ(seen_by_setup.controller_pak_path, profile / "user-data" / "controller.pak");
    // The save folder did not exist before; the launch itself creates it under the profile folder.
    EXPECT_TRUE(std::filesystem::is_directory(profile / "user-data"));
    EXPECT_EQ(seen_paths.launcher_ini, profile / "launcher.ini");
    EXPECT_EQ(seen_paths.user_data, profile / "user-data");
    // The options returned are the window's.
    EXPECT_EQ(options.rom_path, seen_by_setup.rom_path);
}

TEST_F(CommandLineTest, ClosingTheWindowQuits) {
    EXPECT_EQ(parse({"--mute"}, SetupWindowResult::Closed), LaunchAction::Quit);
    EXPECT_TRUE(setup_shown);
    EXPECT_EQ(error, "");
}

TEST_F(CommandLineTest, AWindowThatCouldNotBeCreatedIsNotAQuit) {
    // Kept apart from Quit so that the caller can tell a failed window from a player who closed
    // it. The error text stays empty, so the action alone carries the difference.
    EXPECT_EQ(parse({"--mute"}, SetupWindowResult::NotCreated), LaunchAction::SetupWindowFailed);
    EXPECT_TRUE(setup_shown);
    EXPECT_EQ(error, "");
}

TEST_F(CommandLineTest, ARefusalNamesTheArgumentItIsAbout) {
    struct Refusal {
        std::vector<std::string> args;
        std::string argument;
    };
    // A switch with a bad or conflicting value is named together with it, as in "--vr maybe"; one
    // whose value is absent is named alone. In a conflict the later switch is named: "--xr --vr
    // off" gives "--vr off".
    const Refusal refusals[] = {
        {{"--mute", "--bogus", "--rom"}, "--bogus"},
        {{"stray.z64"}, "stray.z64"},
        {{""}, ""},
        {{"--mute", "--controller-pak"}, "--controller-pak"},
        {{"--vr", "maybe"}, "--vr maybe"},
        {{"--xr", "--vr"}, "--vr"},
        {{"--vr", "on", "--no-xr"}, "--no-xr"},
        {{"--xr", "--vr", "off"}, "--vr off"},
        // Found after the walk: about two switches, not one argument.
        {{"--controller-no-pak", "--controller-pak", "p.pak"}, ""},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.argument);
        EXPECT_EQ(parse(r.args), LaunchAction::Fail);
        EXPECT_EQ(refused, r.argument);
    }
    // A run and the usage name nothing.
    EXPECT_EQ(parse({"--mute"}), LaunchAction::Run);
    // parse() set this to "stale", so an empty string shows that it was cleared.
    EXPECT_EQ(refused, "");
    EXPECT_EQ(parse({"--help"}), LaunchAction::ShowUsage);
    EXPECT_EQ(refused, "");
}

TEST_F(CommandLineTest, VrPreferenceComesFromLauncherIniOnlyWithoutASwitch) {
    std::string write_error;
    // Stored in capitals, which must be understood just as they are on the command line.
    ASSERT_TRUE(write_launcher_setting(profile / "launcher.ini", "VrStartup", "OFF", write_error));
    EXPECT_EQ(parse({}), LaunchAction::Run);
    EXPECT_EQ(seen_by_setup.vr_startup, VrStartupPreference::Off);
    EXPECT_EQ(parse({"--xr"}), LaunchAction::Run);
    EXPECT_EQ(seen_by_setup.vr_startup, VrStartupPreference::On);
    // An explicit auto must override the stored OFF and not be taken as "no switch given", which
    // would bring Off back.
    EXPECT_EQ(parse({"--vr", "auto"}), LaunchAction::Run);
    EXPECT_EQ(seen_by_setup.vr_startup, VrStartupPreference::Auto);
}

TEST_F(CommandLineTest, CommandLineCartridgeWinsOverTheStoredOneAndARefusedOneStillOpensSetup) {
    KV_SKIP_WITHOUT_FIFOS();
    std::string write_error;
    ASSERT_TRUE(write_launcher_setting(profile / "launcher.ini", "ROM", "/games/stored.z64", write_error));
    // A FIFO is refused by the cartridge check without being opened; the
    // window then shows why.
    std::filesystem::path fifo = profile / "pipe.z64";
    ASSERT_TRUE(kvtest::make_fifo(fifo));
    EXPECT_EQ(parse({"--rom", fifo.string()}), LaunchAction::Run);
    EXPECT_TRUE(setup_shown);
    // The refused path itself reaches the window; it is not replaced by the stored one.
    EXPECT_EQ(seen_by_setup.rom_path, fifo);
}

// A pak is written to, so it must not be the cartridge under another name. The comparison has to
// be of files and not of path texts, which is why links of both kinds are tried.
TEST_F(CommandLineTest, APakPathThatNamesTheCartridgeIsRefused) {
    const auto cartridge = profile / "kelvane.z64";
    kvlaunch::write_cartridge(cartridge);
    // Kept to show at the end that none of the launches changed the cartridge.
    const std::vector<uint8_t> image = kvlaunch::read_bytes(cartridge);
    const bool links = kvtest::symbolic_links_exist();
    if (links) std::filesystem::create_symlink(cartridge, profile / "link.pak");
    // A hard link has no target to follow, so resolving the path would still give a different
    // name; only the identity of the file shows that it is the cartridge.
    std::filesystem::create_hard_link(cartridge, profile / "hard.pak");
    // A chain: link.z64 leads to link.pak, which leads to the cartridge. Paired with hard.pak, it
    // gives a case where neither argument is the cartridge's own path.
    if (links) std::filesystem::create_symlink(profile / "link.pak", profile / "link.z64");
    kvlaunch::write_blank_pak(profile / "other.pak");
    const struct {
        std::string rom, pak;
        bool refused;
    } cases[] = {
        {cartridge.string(), cartridge.string(), true},
        {cartridge.string(), (profile / "link.pak").string(), true},
        {cartridge.string(), (profile / "hard.pak").string(), true},
        {(profile / "link.z64").string(), (profile / "hard.pak").string(), true},
        {cartridge.string(), (profile / "other.pak").string(), false},
        {cartridge.string(), (profile / "missing.pak").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom + " / " + c.pak);
        // Cases that cannot arise where no symbolic link can be made.
        if (!links && (c.rom.find("link.") != std::string::npos || c.pak.find("link.") != std::string::npos)) continue;
        // The missing pak must still end in Run: a path with no file behind it cannot be the
        // cartridge.
        const LaunchAction action = parse({"--rom", c.rom, "--controller-pak", c.pak});
        if (c.refused) {
            EXPECT_EQ(action, LaunchAction::Fail);
            EXPECT_EQ(error, kPakIsCartridgeMessage);
            EXPECT_FALSE(setup_shown);
        } else {
            EXPECT_EQ(action, LaunchAction::Run);
            EXPECT_TRUE(setup_shown);
        }
    }
    // Without a pak there is nothing to compare.
    EXPECT_EQ(parse({"--rom", cartridge.string(), "--controller-no-pak"}), LaunchAction::Run);
    EXPECT_EQ(kvlaunch::read_bytes(cartridge), image);
}

TEST_F(CommandLineTest, NoProfileFolderFailsWithTheProfileMessage) {
    // Overrides the folder the fixture set. The other variables must go too, or the profile would
    // be found in the user's real data folder.
    kvlaunch::ScopedEnv no_profile("QOVA_PROFILE_DIR", std::nullopt);
    kvlaunch::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    kvlaunch::ScopedEnv no_home("HOME", std::nullopt);
    kvlaunch::ScopedEnv no_local_app_data("LOCALAPPDATA", std::nullopt);  // the per-user folder where it is named so
    std::string expected;
    // The expected text is taken from the resolver, so the test holds that the parser passes the
    // message on unchanged, whatever its wording.
    EXPECT_FALSE(resolve_profile_paths(expected).has_value());
    EXPECT_EQ(parse({}), LaunchAction::Fail);
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(setup_shown);
}

TEST_F(CommandLineTest, AnUncreatableSaveFolderFails) {
    // A plain file where the profile folder should be: no user-data folder can be created beneath
    // it, even by an account that may write anywhere.
    kvlaunch::write_bytes(profile / "file", {1});
    kvlaunch::ScopedEnv blocked("QOVA_PROFILE_DIR", (profile / "file").string());
    EXPECT_EQ(parse({}), LaunchAction::Fail);
    EXPECT_EQ(error, "The per-user save folder is not writable.");
    EXPECT_FALSE(setup_shown);
}

TEST_F(CommandLineTest, WithoutASetupWindowTheLaunchQuits) {
    std::vector<const char*> argv{"kelvane-recompiled"};
    // An empty std::function throws when called, so the parser has to notice it first. The
    // arguments are valid here, which leaves the absent window as the reason for Quit.
    EXPECT_EQ(parse_launch_arguments(1, argv.data(), options, error, SetupWindowRunner{}), LaunchAction::Quit);
}
