// The VR auto-start decision on real manifests and real processes: servers
// are copies of /bin/sleep under the server's name, ended by their PID.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "named_process.h"
#include "render/xr_auto_start.h"
#include "weapon_fixtures.h"
#include "fifo.h"

namespace {
using namespace qova::kelvane::recomp;
using weapon_test::ScopedEnv;
using weapon_test::TempFolder;
using weapon_test::write_file;

// These tests build a private tree of manifests and process folders, then check both the yes/no
// answer and the exact reason text of the auto-start decision. The fixture redirects the folders
// and environment variables that steer the manifest search, so the machine's own OpenXR setup has
// no say. A test places a manifest or sets XR_RUNTIME_JSON, may start a server copy and link it in
// with see(), and then calls decide(). The reason matters as much as the answer, because it shows
// which step stopped the decision.
constexpr const char* kNoManifest = "No selected OpenXR runtime manifest could be read";
constexpr const char* kUnavailable = "Selected OpenXR runtime manifest is unavailable";
constexpr const char* kUnknown =
    "Selected runtime is not a recognized SteamVR or Virtual Desktop manifest; AUTO remains on desktop";
constexpr const char* kUnreadable = "Selected OpenXR provider process state is unreadable; AUTO remains on desktop";
constexpr const char* kSteamRunning =
    "SteamVR manifest is selected and vrserver.exe is running; guarded OpenXR initialization is permitted";
constexpr const char* kSteamMissing = "SteamVR is selected but vrserver.exe is not running; AUTO remains on desktop";
constexpr const char* kDesktopRunning =
    "Virtual Desktop manifest is selected and VirtualDesktop.Streamer.exe is running; guarded OpenXR "
    "initialization is permitted";
constexpr const char* kDesktopMissing =
    "Virtual Desktop is selected but VirtualDesktop.Streamer.exe is not running; AUTO remains on desktop";

// A copy of /bin/sleep under `name`, running until the object ends.
using NamedServer = kvtest::NamedProcess;

class AutoStart : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(etc_);
        std::filesystem::create_directories(processes_);
    }
    // Only these processes are seen: links to their real /proc folders.
    void see(const NamedServer& server) {
        // The link is named by the process ID, like a real /proc entry. A server that is started
        // but not passed to see() stays invisible to the fixture's process folder, and so does a
        // real one on the machine.
        std::filesystem::create_directory_symlink("/proc/" + std::to_string(server.id()),
                                                  processes_ / std::to_string(server.id()));
    }
    bool decide(std::string& reason) { return auto_xr_start_permitted(reason); }
    std::filesystem::path manifest(const std::string& name, const std::string& text) {
        const auto path = temp_.path() / name;
        write_file(path, text);
        return path;
    }

    // Members are initialised in the order they are declared, so temp_ must stay first: the folder
    // paths and both XDG values below are built from it.
    TempFolder temp_;
    std::filesystem::path etc_ = temp_.path() / "etc";
    std::filesystem::path processes_ = temp_.path() / "proc";
    // This runs before SetUp() creates the two folders, so at this point they are only paths.
    ScopedXrAutoStartFolders folders_{{etc_, processes_}};
    // Starting with no value keeps a setting from the developer's shell from overriding the search
    // that the tests exercise.
    ScopedEnv runtime_{"XR_RUNTIME_JSON", std::nullopt};
    ScopedEnv config_home_{"XDG_CONFIG_HOME", (temp_.path() / "home-config").string()};
    // Two folders joined by a colon, so that SearchOrderFirstExistingEndsIt can check that the
    // first is preferred to the second.
    ScopedEnv config_dirs_{"XDG_CONFIG_DIRS", (temp_.path() / "xdg1").string() + ":" +
                                                  (temp_.path() / "xdg2").string()};
};

TEST_F(AutoStart, NoManifestAnywhere) {
    std::string reason;
    EXPECT_FALSE(decide(reason));
    EXPECT_EQ(reason, kNoManifest);
    EXPECT_TRUE(find_active_openxr_runtime_manifest().empty());
}

TEST_F(AutoStart, EmptyVariableMeansNoRuntimeEvenWithAnActiveRuntimeFile) {
    // This manifest would be recognised as SteamVR if the search reached it, so the "no manifest"
    // reason below proves that an empty variable stops the search instead of counting as unset.
    write_file(etc_ / "openxr/1/active_runtime.json", R"({"runtime":{"name":"SteamVR"}})");
    ScopedEnv empty("XR_RUNTIME_JSON", "");
    std::string reason;
    EXPECT_FALSE(decide(reason));
    EXPECT_EQ(reason, kNoManifest);
}

TEST_F(AutoStart, TooLongVariableFallsThroughToTheSearch) {
    const auto found = etc_ / "openxr/1/active_runtime.json";
    write_file(found, "{}");
    // One character over the limit: 32768 is ignored and the search goes on to the file in etc,
    // while 32767 below is still taken as the path.
    ScopedEnv long_value("XR_RUNTIME_JSON", std::string(32768, 'a'));
    EXPECT_EQ(find_active_openxr_runtime_manifest(), found);
    ScopedEnv longest("XR_RUNTIME_JSON", std::string(32767, 'a'));
    // The path comes back although no such file exists, so the variable's value is not checked
    // against the disk here.
    EXPECT_EQ(find_active_openxr_runtime_manifest(), std::filesystem::path(std::string(32767, 'a')));
}

TEST_F(AutoStart, SearchOrderFirstExistingEndsIt) {
    const auto home = temp_.path() / "home-config/openxr/1/active_runtime.json";
    const auto xdg1 = temp_.path() / "xdg1/openxr/1/active_runtime.json";
    const auto xdg2 = temp_.path() / "xdg2/openxr/1/active_runtime.json";
    const auto etc = etc_ / "openxr/1/active_runtime.json";
    // Files are added from the lowest priority to the highest, so each new one must displace the
    // previous answer: etc, then xdg2, xdg1, home-config and finally the variable. Creating them
    // in another order would hide a wrong priority.
    write_file(etc, "{}");
    EXPECT_EQ(find_active_openxr_runtime_manifest(), etc);
    write_file(xdg2, "{}");
    EXPECT_EQ(find_active_openxr_runtime_manifest(), xdg2);
    // A link that leads nowhere still ends the search, and cannot be read.
    std::filesystem::create_directories(xdg1.parent_path());
    std::filesystem::create_symlink(temp_.path() / "gone.json", xdg1);
    EXPECT_EQ(find_active_openxr_runtime_manifest(), xdg1);
    std::string reason;
    EXPECT_FALSE(decide(reason));
    EXPECT_EQ(reason, kUnavailable);
    write_file(home, "{}");
    EXPECT_EQ(find_active_openxr_runtime_manifest(), home);
    {
        // Without XDG_CONFIG_HOME: HOME/.config.
        ScopedEnv no_home_config("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home_var("HOME", (temp_.path() / "h").string());
        const auto dot_config = temp_.path() / "h/.config/openxr/1/active_runtime.json";
        write_file(dot_config, "{}");
        EXPECT_EQ(find_active_openxr_runtime_manifest(), dot_config);
    }
    ScopedEnv variable("XR_RUNTIME_JSON", "/any/where.json");
    EXPECT_EQ(find_active_openxr_runtime_manifest(), std::filesystem::path("/any/where.json"));
}

TEST_F(AutoStart, ManifestsThatAreNotSmallRegularFilesAreUnavailable) {
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // careless open would hang the test instead of failing it.
    const auto fifo = temp_.path() / "steamvr.fifo";
    ASSERT_TRUE(kvtest::make_fifo(fifo));
    const auto large = manifest("steamvr-large.json", std::string(2 * 1024 * 1024, ' '));
    // Several of these names contain "steamvr". If the path were matched before the file was found
    // readable, the reason would be that vrserver.exe is not running, not that the manifest is
    // unavailable.
    const std::string paths[] = {"/dev/zero", fifo.string(), large.string(), temp_.path().string(),
                                 (temp_.path() / "steamvr-missing.json").string()};
    for (const std::string& path : paths) {
        ScopedEnv variable("XR_RUNTIME_JSON", path);
        std::string reason;
        EXPECT_FALSE(decide(reason)) << path;
        EXPECT_EQ(reason, kUnavailable) << path;
    }
    // One MiB exactly is still read.
    ScopedEnv variable("XR_RUNTIME_JSON", manifest("edge.json", std::string(1024 * 1024, ' ')).string());
    std::string reason;
    EXPECT_FALSE(decide(reason));
    // The unknown-runtime reason shows that the file was read and its text examined; a limit that
    // excluded 1,048,576 bytes itself would give the unavailable reason.
    EXPECT_EQ(reason, kUnknown);
}

TEST_F(AutoStart, RecognisedFromPathLinkTargetOrText) {
    EXPECT_EQ(recognise_openxr_runtime("c:/x/steamxr/r.json{}"), XrRuntimeKind::SteamVr);
    EXPECT_EQ(recognise_openxr_runtime("virtual_desktop"), XrRuntimeKind::VirtualDesktop);
    // With both names present SteamVR wins, even though Virtual Desktop comes first in the text.
    EXPECT_EQ(recognise_openxr_runtime("virtual desktop and steamvr"), XrRuntimeKind::SteamVr);
    EXPECT_EQ(recognise_openxr_runtime("monado"), XrRuntimeKind::None);
    struct Case {
        std::string path;
        const char* reason;
    };
    // Only the upper-case folder name identifies this runtime, so the match must look at the path
    // and ignore case.
    const auto upper = manifest("STEAMXR/runtime.json", R"({"runtime":{"name":"plain"}})");
    const auto text_both = manifest("both.json", R"({"name":"SteamVR", "note":"not Virtual Desktop"})");
    const auto text_desktop = manifest("vd.json", R"({"name":"VirtualDesktop"})");
    const auto plain = manifest("plain.json", R"({"name":"Monado"})");
    // The loader's file is a link into the runtime's own folder.
    const auto target = manifest("steamvr-install/openxr/plain.json", R"({"name":"plain"})");
    const auto link = etc_ / "openxr/1/active_runtime.json";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(target, link);
    // No server is linked in, so every row is refused and the reason tells which runtime was
    // recognised.
    const Case cases[] = {{upper.string(), kSteamMissing},
                          {text_both.string(), kSteamMissing},
                          {text_desktop.string(), kDesktopMissing},
                          {plain.string(), kUnknown},
                          {"", kSteamMissing}};
    for (const Case& c : cases) {
        // An empty path in the table means no variable at all, which sends the search to the link
        // in etc. There only the link's target, under steamvr-install, names the runtime.
        ScopedEnv variable("XR_RUNTIME_JSON", c.path.empty() ? std::nullopt : std::optional<std::string>(c.path));
        std::string reason;
        EXPECT_FALSE(decide(reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
}

TEST_F(AutoStart, ServerNamesThatCount) {
    ScopedEnv variable("XR_RUNTIME_JSON", manifest("steamvr.json", "{}").string());
    struct Case {
        const char* name;
        bool counts;
    };
    // The whole name has to match, ignoring case and with ".exe" optional: an extra character at
    // either end makes it a different program.
    const Case cases[] = {{"vrserver", true}, {"VRSERVER", true}, {"vrserver.exe", true}, {"vrserver.exe2", false},
                          {"xvrserver", false}};
    for (const Case& c : cases) {
        // Each case starts with an empty process folder so that links from the previous server
        // cannot linger. remove_all deletes the links themselves and does not follow them into
        // /proc.
        std::filesystem::remove_all(processes_);
        std::filesystem::create_directories(processes_);
        NamedServer server(temp_.path(), c.name);
        see(server);
        std::string reason;
        EXPECT_EQ(decide(reason), c.counts) << c.name;
        EXPECT_EQ(reason, c.counts ? kSteamRunning : kSteamMissing) << c.name;
    }
}

TEST_F(AutoStart, ProcessNamesLongerThanTheShortNameCount) {
    ScopedEnv variable("XR_RUNTIME_JSON", manifest("virtualdesktop.json", "{}").string());
    // Linux cuts the short process name to 15 characters, which leaves "VirtualDesktop." here, so
    // the full name has to come from elsewhere in the process folder.
    NamedServer streamer(temp_.path(), "VirtualDesktop.Streamer.exe");  // 27 characters
    see(streamer);
    std::string reason;
    EXPECT_TRUE(decide(reason));
    EXPECT_EQ(reason, kDesktopRunning);
}

TEST_F(AutoStart, TheSystemsOwnProcessList) {
    // Replaces the fixture's process folder with the real one for this test, so the server is
    // found without see(). Only the running case is checked, as the machine might run a vrserver
    // of its own.
    ScopedXrAutoStartFolders system({etc_, "/proc"});
    ScopedEnv variable("XR_RUNTIME_JSON", manifest("steamvr.json", "{}").string());
    std::string reason;
    {
        NamedServer server(temp_.path(), "vrserver");
        EXPECT_TRUE(decide(reason));
        EXPECT_EQ(reason, kSteamRunning);
    }
}

TEST_F(AutoStart, UnreadableProcessList) {
    ScopedEnv variable("XR_RUNTIME_JSON", manifest("steamvr.json", "{}").string());
    std::string reason;
    {
        // A missing process folder is not the same as an empty one: empty means that the server is
        // not running, missing means that nothing can be said about it.
        ScopedXrAutoStartFolders missing({etc_, temp_.path() / "no-proc"});
        EXPECT_FALSE(decide(reason));
        EXPECT_EQ(reason, kUnreadable);
    }
    // Root passes permission checks, so it would read the folder, find it empty and get the "not
    // running" reason instead.
    if (::geteuid() != 0) {
        std::filesystem::permissions(processes_, std::filesystem::perms::none);
        EXPECT_FALSE(decide(reason));
        EXPECT_EQ(reason, kUnreadable);
        // Access is given back so that a later walk through the temporary tree can open this
        // folder again.
        std::filesystem::permissions(processes_, std::filesystem::perms::owner_all);
    }
}

}  // namespace
