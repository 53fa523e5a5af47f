// The real setup window on a private X server: it opens, is photographed, and
// answers a click on Play (a run, with launcher.ini written) or on Exit.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "environment_values.h"
#include "linux/quiet_fork.h"
#include "host/launcher/command_line.h"
#include "host/launcher/setup_window.h"
#include "launcher_fixture.h"
#include "runtime/launch/launch_environment.h"

using namespace qova::kelvane;

namespace {

// Output of a shell command (first line), empty on failure.
std::string run_command(const std::string& command, bool& ok) {
    // The string alone does not tell success: ok does, and it must be read even when some text
    // came back.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ok = false;
        return out;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // pclose returns the wait status of the shell, zero only after exit code 0. A command stopped
    // by timeout therefore counts as failed too.
    ok = pclose(pipe) == 0;
    // xdotool search prints one window id per line, so cutting at the first newline keeps the
    // first match.
    auto newline = out.find('\n');
    if (newline != std::string::npos) out.resize(newline);
    return out;
}

// Has the signature of a GLib callback so that it can run in the main loop as an idle source. The
// list belongs to the caller and is freed here, but the windows in it do not.
gboolean close_all_windows(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) gtk_window_close(GTK_WINDOW(w->data));
    g_list_free(windows);
    return G_SOURCE_REMOVE;
}

class SetupWindowXvfbTest : public ::testing::Test {
protected:
    // One X server for the whole suite: GTK stays connected to the display it
    // started on for the life of the process.
    static void SetUpTestSuite() {
        // The pipe brings back the display number: with -displayfd the server picks a free display
        // itself and writes its number once it is ready for clients.
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_t child = kvtest::quiet_fork();
        if (child == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            // The write end survives exec because pipe() does not set close-on-exec. With -noreset
            // the server keeps its state when its last client disconnects.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24",
                   static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit skips the exit handlers and stream buffers
            // copied from the parent, and closing the pipe ends the parent's read.
            _exit(127);
        }
        // While the parent held its own write end, the read below could never see end of file, and
        // a server that failed to start would block the suite.
        close(fds[1]);
        if (child < 0) {
            close(fds[0]);
            return;
        }
        xvfb_ = child;
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        // display_ stays empty here, which SetUp turns into a failure, while xvfb_ is already set
        // so that the child is still reaped.
        if (number.empty()) return;
        display_ = ":" + number;
        // These values must be in place before GTK opens its display. Without WAYLAND_DISPLAY it
        // cannot pick the user's Wayland session, and the memory backend keeps the user's stored
        // settings out of the test.
        kvtest::set_environment_value("DISPLAY", display_);
        kvtest::unset_environment_value("WAYLAND_DISPLAY");
        kvtest::set_environment_value("GSETTINGS_BACKEND", "memory");
        ::recomp::reload_launch_environment();
    }

    static void TearDownTestSuite() {
        // The check matters: kill with -1 would signal every process this user may signal.
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
            xvfb_ = -1;
        }
    }

    void SetUp() override {
        ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
        kvlaunch::supported_cartridge();
        kvlaunch::write_cartridge(profile / "kelvane.z64");
        kvlaunch::write_blank_pak(profile / "user-data" / "controller.pak");
    }

    // Opens the window through the command line, photographs it, clicks at
    // (x, y) of its client area and returns the launch result.
    LaunchAction click_through(int x, int y, const std::string& screenshot) {
        // The leading space separates the action from "xdotool", to which drive appends it
        // directly.
        return drive(" mousemove --window %ID% " + std::to_string(x) + " " + std::to_string(y) + " click 1",
                     screenshot);
    }

    // The same with any xdotool action on the window (%ID% is its id).
    LaunchAction drive(const std::string& action_template, const std::string& screenshot) {
        // argv keeps only the pointer from c_str(), so this string has to live until parsing is
        // done.
        std::string rom = (profile / "kelvane.z64").string();
        std::vector<const char*> argv{"kelvane-recompiled", "--rom", rom.c_str(), "--no-xr"};
        std::thread driver;
        SetupWindowHooks hooks;
        hooks.on_shown = [&] {
            // The xdotool calls block, so they need their own thread while the window handles
            // events on the first one. The strings are copied; this stays valid because drive
            // joins the thread before it returns.
            driver = std::thread([=, this] {
                bool ok = false;
                std::string id = run_command(
                    "timeout 30 xdotool search --sync --onlyvisible --name '^Kelvane Recompiled - Setup$'", ok);
                // A failed photograph clears ok, which also skips the action and leads to closing
                // the windows below.
                if (ok && !id.empty() && !screenshot.empty()) {
                    run_command("timeout 30 import -window " + id + " '" + screenshot + "'", ok);
                    screenshot_taken = ok;
                }
                if (ok && !id.empty()) {
                    std::string action = action_template;
                    for (auto at = action.find("%ID%"); at != std::string::npos; at = action.find("%ID%")) {
                        action.replace(at, 4, id);
                    }
                    run_command("timeout 30 xdotool" + action, ok);
                }
                driver_ok = ok;
                // g_idle_add may be called from another thread; it hands the closing to the main
                // loop, where the GTK calls belong.
                if (!ok) g_idle_add(close_all_windows, nullptr);  // never leave the window waiting
            });
        };
        // A guard against a hang (an unexpected dialog), not a timing check:
        // after a minute every window is closed and the test fails.
        static bool guard_fired;
        // Static because a lambda passed as a C callback cannot capture, and reset because the
        // value outlives each call.
        guard_fired = false;
        guint guard = g_timeout_add_seconds(60, [](gpointer) -> gboolean {
            guard_fired = true;
            close_all_windows(nullptr);
            // Keeping the source alive lets a later dialog be closed a minute on, and leaves a
            // valid id for g_source_remove below.
            return G_SOURCE_CONTINUE;
        }, nullptr);
        LaunchAction action = parse_launch_arguments(
            static_cast<int>(argv.size()), argv.data(), options, error,
            [&](LaunchOptions& o, const ProfilePaths& p) { return run_setup_window(o, p, hooks); });
        // Joining makes driver_ok and screenshot_taken safe to read. The thread is not joinable if
        // the window was never shown.
        if (driver.joinable()) driver.join();
        g_source_remove(guard);
        EXPECT_FALSE(guard_fired) << "the window had to be closed by the guard";
        return action;
    }

    kvlaunch::TempFolder profile;
    // Must be declared after profile, whose path it reads during construction.
    kvlaunch::ScopedEnv profile_env{"QOVA_PROFILE_DIR", profile.path().string()};
    static inline pid_t xvfb_ = -1;
    static inline std::string display_;
    LaunchOptions options;
    std::string error;
    bool driver_ok = false;
    bool screenshot_taken = false;
};

}  // namespace

TEST_F(SetupWindowXvfbTest, PlayWithAValidCartridgeAndPakStoresTheSettingsAndRuns) {
    const std::string screenshot = (std::filesystem::path(KV_LAUNCHER_ARTEFACT_DIR) / "setup-window.png").string();
    // A picture left by an earlier run would otherwise satisfy the size check.
    std::remove(screenshot.c_str());
    // The click lands at 590, 421 in window coordinates, so a changed layout needs new numbers
    // here and in the Exit test.
    LaunchAction action = click_through(534 + 56, 403 + 18, screenshot);
    EXPECT_TRUE(driver_ok);
    EXPECT_TRUE(screenshot_taken);
    EXPECT_GT(kvlaunch::read_bytes(screenshot).size(), 1000u) << screenshot;
    ASSERT_EQ(action, LaunchAction::Run) << error;
    auto ini = profile / "launcher.ini";
    EXPECT_EQ(kvlaunch::stored_setting(ini, "ROM"), (profile / "kelvane.z64").string());
    EXPECT_EQ(kvlaunch::stored_setting(ini, "Data"), (profile / "user-data").string());
    EXPECT_EQ(kvlaunch::stored_setting(ini, "VrStartup"), "off");
    EXPECT_EQ(options.rom_path, profile / "kelvane.z64");
    EXPECT_EQ(options.vr_startup, VrStartupPreference::Off);
}

TEST_F(SetupWindowXvfbTest, ExitQuitsWithoutStoringAnything) {
    LaunchAction action = click_through(406 + 56, 403 + 18, "");
    EXPECT_TRUE(driver_ok);
    EXPECT_EQ(action, LaunchAction::Quit);
    EXPECT_FALSE(std::filesystem::exists(profile / "launcher.ini"));
}

TEST_F(SetupWindowXvfbTest, EscapeActsAsExit) {
    // No window manager runs here to give the window focus, so the pointer is moved over it first
    // and the key goes to the window beneath.
    LaunchAction action = drive(" mousemove --window %ID% 300 30 key --clearmodifiers Escape", "");
    EXPECT_TRUE(driver_ok);
    EXPECT_EQ(action, LaunchAction::Quit);
    EXPECT_FALSE(std::filesystem::exists(profile / "launcher.ini"));
}

TEST_F(SetupWindowXvfbTest, EnterActsAsPlay) {
    LaunchAction action = drive(" mousemove --window %ID% 300 30 key --clearmodifiers Return", "");
    EXPECT_TRUE(driver_ok);
    ASSERT_EQ(action, LaunchAction::Run) << error;
    EXPECT_EQ(kvlaunch::stored_setting(profile / "launcher.ini", "VrStartup"), "off");
}
