/*
 * Checks where an error message ends up: with the installed presenter, or on standard error when
 * the presenter throws, reports failure or is passed over after a quit signal. The error box cases
 * capture standard error around show_error_box and compare the result with the exact console line,
 * or with an empty string when the presenter returned true. An installed presenter outlasts the
 * call that set it, so the cases that share this process set it back to nullptr. The final case
 * follows a failed setup window through parse_launch_arguments to the same console format.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "host/launcher/error_box.h"
#include "launcher_fixture.h"
#include "platform/child_program.h"
#include "platform/quit_signals.h"

using namespace qova::kelvane;

TEST(ErrorBox, AnInstalledPresenterShowsTheMessageWithTheCaption) {
    std::string caption, message;
    // The presenter's return value decides the outcome: true means the message was shown, so
    // nothing may be printed as well.
    set_error_box_presenter([&](const std::string& c, const std::string& m) {
        caption = c;
        message = m;
        return true;
    });
    testing::internal::CaptureStderr();
    show_error_box("The cartridge image could not be read.");
    std::string printed = testing::internal::GetCapturedStderr();
    // The lambda holds references to this test's local strings, so it must be removed before they
    // go out of scope.
    set_error_box_presenter(nullptr);
    EXPECT_EQ(caption, "Kelvane Recompiled");
    EXPECT_EQ(message, "The cartridge image could not be read.");
    EXPECT_EQ(printed, "");
}

TEST(ErrorBox, WithoutADisplayTheMessageGoesToStandardError) {
    // With both variables unset there is no X11 or Wayland display to open a box on, which leaves
    // standard error. The guards restore the old values when the test ends.
    kvlaunch::ScopedEnv display("DISPLAY", std::nullopt);
    kvlaunch::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // A presenter that declines (or throws) does not swallow the message.
    set_error_box_presenter([](const std::string&, const std::string&) -> bool { throw std::runtime_error("x"); });
    testing::internal::CaptureStderr();
    show_error_box("Option is missing its path value.");
    std::string printed = testing::internal::GetCapturedStderr();
    set_error_box_presenter(nullptr);
    EXPECT_EQ(printed, "Kelvane Recompiled: Option is missing its path value.\n");
    // The literal above pins the format, caption, colon, space, message and newline; this ties
    // error_box_console_line to the same text.
    EXPECT_EQ(printed, error_box_console_line("Option is missing its path value."));
}

// A box drawn by a program that the presenter starts and waits for, as the
// run's box is: the quit signal arrives while it is open (the user never
// closes it).
TEST(ErrorBox, TheQuitSignalClosesAnOpenBoxAndTheMessageGoesToStandardError) {
    EXPECT_IN_CHILD({
        alarm(30);  // a box that stayed open must not hang the test
        platform::install_quit_signal_handlers();
        platform::ChildProgramEnd box_end;
        set_error_box_presenter([&](const std::string&, const std::string&) {
            auto box = platform::start_child_program("/bin/sh", {"-c", "while :; do sleep 1; done"});
            if (!box) return false;
            // The signal is raised after the child has started and before wait() is entered, so
            // the wait has to notice a request that is already there.
            kill(getpid(), SIGTERM);
            box_end = box->wait();
            // The shell loop has no end of its own. A child ended from outside has exited false,
            // so the presenter returns false and the message falls back to standard error.
            return box_end.exited && box_end.status == 0;
        });
        testing::internal::CaptureStderr();
        show_error_box("VR unavailable: OpenXR presentation is not available in this build");
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(platform::quit_signal_received());
        EXPECT_TRUE(box_end.ended && !box_end.exited) << box_end.status;
        EXPECT_EQ(printed, "Kelvane Recompiled: VR unavailable: OpenXR presentation is not available in this build\n");
    });
}

TEST(ErrorBox, AfterTheQuitSignalNoBoxIsOpened) {
    // The handlers go in before the signal, because the default action of SIGINT would end the
    // process. The presenter would set asked and return true, so a call to it would fail both
    // checks.
    EXPECT_IN_CHILD({
        platform::install_quit_signal_handlers();
        kill(getpid(), SIGINT);
        bool asked = false;
        set_error_box_presenter([&](const std::string&, const std::string&) { return asked = true; });
        testing::internal::CaptureStderr();
        show_error_box("The run stopped.");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kelvane Recompiled: The run stopped.\n");
        EXPECT_FALSE(asked);
    });
}

// Without a quit signal, a box that takes its time stays open until it is closed.
TEST(ErrorBox, WithoutAQuitSignalTheBoxStaysUntilClosed) {
    EXPECT_IN_CHILD({
        platform::install_quit_signal_handlers();
        set_error_box_presenter([](const std::string&, const std::string&) {
            // The user reads, then presses OK.
            auto box = platform::start_child_program("/bin/sh", {"-c", "sleep 0.2"});
            if (!box) return false;
            const platform::ChildProgramEnd end = box->wait();
            // The child sleeps 0.2 seconds and exits with status 0, so this returns true and the
            // captured text stays empty.
            return end.exited && end.status == 0;
        });
        testing::internal::CaptureStderr();
        show_error_box("A message.");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    });
}

#include "host/launcher/command_line.h"
#include "host/launcher/setup_window.h"

TEST(SetupWindowWithoutDisplay, CannotBeCreatedReportsItAndIsNotAQuit) {
    kvlaunch::ScopedEnv display("DISPLAY", std::nullopt);
    kvlaunch::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    kvlaunch::TempFolder profile;
    // Points the profile at the temporary folder, so the check for launcher.ini below looks where
    // this run would have stored it. Declared after the folder, the guard is undone before the
    // folder goes.
    kvlaunch::ScopedEnv profile_env("QOVA_PROFILE_DIR", profile.path().string());
    LaunchOptions options;
    std::string error;
    const char* argv[] = {"kelvane-recompiled", "--mute"};
    testing::internal::CaptureStderr();
    LaunchAction action = parse_launch_arguments(2, argv, options, error);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(action, LaunchAction::SetupWindowFailed);
    // The failure is reported through the action and the printed line; error stays empty.
    EXPECT_EQ(error, "");
    EXPECT_EQ(printed, "Kelvane Recompiled: The setup window could not be created.\n");
    EXPECT_FALSE(std::filesystem::exists(profile / "launcher.ini"));
}
