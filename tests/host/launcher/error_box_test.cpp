#include <gtest/gtest.h>

#include "host/launcher/error_box.h"
#include "launcher_fixture.h"

using namespace qova::kelvane;

TEST(ErrorBox, AnInstalledPresenterShowsTheMessageWithTheCaption) {
    std::string caption, message;
    set_error_box_presenter([&](const std::string& c, const std::string& m) {
        caption = c;
        message = m;
        return true;
    });
    testing::internal::CaptureStderr();
    show_error_box("The cartridge image could not be read.");
    std::string printed = testing::internal::GetCapturedStderr();
    set_error_box_presenter(nullptr);
    EXPECT_EQ(caption, "Kelvane Recompiled");
    EXPECT_EQ(message, "The cartridge image could not be read.");
    EXPECT_EQ(printed, "");
}

TEST(ErrorBox, WithoutADisplayTheMessageGoesToStandardError) {
    kvlaunch::ScopedEnv display("DISPLAY", std::nullopt);
    kvlaunch::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // A presenter that declines (or throws) does not swallow the message.
    set_error_box_presenter([](const std::string&, const std::string&) -> bool { throw std::runtime_error("x"); });
    testing::internal::CaptureStderr();
    show_error_box("Option is missing its path value.");
    std::string printed = testing::internal::GetCapturedStderr();
    set_error_box_presenter(nullptr);
    EXPECT_EQ(printed, "Kelvane Recompiled: Option is missing its path value.\n");
    EXPECT_EQ(printed, error_box_console_line("Option is missing its path value."));
}

#include "host/launcher/command_line.h"
#include "host/launcher/setup_window.h"

TEST(SetupWindowWithoutDisplay, CannotBeCreatedReportsItAndIsNotAQuit) {
    kvlaunch::ScopedEnv display("DISPLAY", std::nullopt);
    kvlaunch::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    kvlaunch::TempFolder profile;
    kvlaunch::ScopedEnv profile_env("QOVA_PROFILE_DIR", profile.path().string());
    LaunchOptions options;
    std::string error;
    const char* argv[] = {"kelvane-recompiled", "--mute"};
    testing::internal::CaptureStderr();
    LaunchAction action = parse_launch_arguments(2, argv, options, error);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(action, LaunchAction::SetupWindowFailed);
    EXPECT_EQ(error, "");
    EXPECT_EQ(printed, "Kelvane Recompiled: The setup window could not be created.\n");
    EXPECT_FALSE(std::filesystem::exists(profile / "launcher.ini"));
}
