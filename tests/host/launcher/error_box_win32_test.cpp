// The error box with no presenter installed: the system's message box, owned
// by no window, found from a second thread of the test, read and closed with
// its OK button, or closed by the quit request.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/launcher/error_box.h"
#include "platform/quit_signals.h"
#include "win32_window.h"

using namespace qova::kelvane;
namespace w = win32_test;

TEST(ErrorBoxWin32, ShowsTheMessageUnderTheCaptionUntilOkIsPressed) {
    set_error_box_presenter(nullptr);
    const std::string message = "The cartridge image could not be read: \xC3\xA9t\xC3\xA9.z64";
    std::string text;
    bool owned = true, has_single_button = false, closed = false;
    std::thread driver([&] {
        HWND box = w::wait_for_window("#32770", kErrorBoxCaption);
        if (!box) return;
        owned = GetWindow(box, GW_OWNER) != nullptr;
        int buttons = 0;
        for (HWND child : w::descendants(box)) {
            const std::string cls = w::class_of(child);
            if (cls == "Static" && !w::text_of(child).empty()) text = w::text_of(child);
            if (cls == "Button" && IsWindowVisible(child)) ++buttons;
        }
        has_single_button = buttons == 1;
        closed = w::click(GetDlgItem(box, IDOK));
        if (!closed) w::close_everything("");
    });
    testing::internal::CaptureStderr();
    show_error_box(message);
    const std::string printed = testing::internal::GetCapturedStderr();
    driver.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(text, message);
    EXPECT_FALSE(owned);
    EXPECT_TRUE(has_single_button);
    EXPECT_EQ(printed, "") << "a box that was shown and closed prints nothing";
}

// The quit request (a console Ctrl+C) closes the open box: the message then
// goes to standard error. The quit flag stays set for this process, which
// runs only this case under ctest.
TEST(ErrorBoxWin32, TheQuitSignalClosesTheOpenBoxAndTheMessageGoesToStandardError) {
    set_error_box_presenter(nullptr);
    // A console of its own when the test has none (as under ctest): the
    // request then reaches this process alone.
    if (!GetConsoleWindow()) AllocConsole();
    platform::install_quit_signal_handlers();
    ASSERT_FALSE(platform::quit_signal_received());
    const std::string message = "VR unavailable: OpenXR presentation is not available in this build";
    bool box_seen = false, sent = false;
    std::thread driver([&] {
        HWND box = w::wait_for_window("#32770", kErrorBoxCaption);
        box_seen = box && w::child_with_text(box, "Static", message);
        sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
        if (!sent) w::close_everything("");
    });
    testing::internal::CaptureStderr();
    show_error_box(message);
    const std::string printed = testing::internal::GetCapturedStderr();
    driver.join();
    if (!sent) GTEST_SKIP() << "no console to send the quit request through";
    EXPECT_TRUE(box_seen);
    EXPECT_TRUE(platform::quit_signal_received());
    EXPECT_EQ(printed, error_box_console_line(message));
}
