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
