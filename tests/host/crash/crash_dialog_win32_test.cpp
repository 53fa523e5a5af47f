// The real crash window program (the Win32 form), started as the crash
// reporter starts it: the report on its standard input and the save message
// as its argument. Its task dialog is found on the display, Copy Report puts
// the report on the clipboard and keeps the dialog open with the footer
// changed, and Close Game ends the program.
#include <gtest/gtest.h>

#include <string>

#include "platform/child_program.h"
#include "win32_window.h"

namespace w = win32_test;

TEST(CrashDialogWin32, CopyReportFillsTheClipboardAndCloseGameEndsTheProgram) {
    const std::string report =
        "KELVANE RECOMPILED CRASH REPORT v3\r\nVersion: 0.2.0-beta.1\r\nFailure: C++ terminate\r\n"
        "Guest function at fault: unknown\r\n\r\n\r\nSaved as caf\xC3\xA9.txt\r\n";
    const std::string saved = "Report saved in your Kelvane profile. Use Copy Report to share it.";
    ASSERT_TRUE(w::set_clipboard_text("something else"));
    platform::ChildProgramOptions options;
    options.input = report;
    std::optional<platform::ChildProgram> program =
        platform::start_child_program(KV_CRASH_DIALOG_PROGRAM, {saved}, options);
    ASSERT_TRUE(program);

    HWND dialog = w::wait_for_window("#32770", "Kelvane crash report", 0);
    bool instruction = false, footer = false, copied = false, still_open = false, copied_footer = false;
    std::optional<std::string> clipboard;
    if (dialog) {
        instruction = w::child_with_text(dialog, "", "Kelvane stopped because of an error.") != nullptr;
        footer = w::child_with_text(dialog, "", saved) != nullptr;
        copied = w::click(GetDlgItem(dialog, 101)) && w::wait_until([&] {
            clipboard = w::clipboard_text();
            return clipboard && *clipboard == report;
        });
        copied_footer = w::wait_until([&] {
            return w::child_with_text(dialog, "", "Report copied. Paste it into the bug report.") != nullptr;
        });
        still_open = IsWindow(dialog);
        w::click(GetDlgItem(dialog, 102));
    }
    const platform::ChildProgramEnd end = program->wait();
    ASSERT_NE(dialog, nullptr) << "the crash window never showed";
    EXPECT_TRUE(instruction);
    EXPECT_TRUE(footer) << "the save message is the footer";
    EXPECT_TRUE(copied) << (clipboard ? *clipboard : std::string("(no text on the clipboard)"));
    EXPECT_TRUE(copied_footer);
    EXPECT_TRUE(still_open) << "Copy Report keeps the dialog open";
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
}
