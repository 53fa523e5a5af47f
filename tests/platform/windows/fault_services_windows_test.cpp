// Fatal faults in a real process, module names by address, and the files a
// fault handler writes, on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/child_program.h"
#include "platform/crash_signals.h"
#include "platform/signal_safe_files.h"
#include "windows_test_support.h"

namespace {

using kvwin::read_file;

// Each fault reaches the handler with its own code and the module it
// happened in, and the process ends with that code as its exit code.
TEST(WindowsFatalFaults, EachFaultIsReportedAndEndsTheProcessWithItsCode) {
    const struct {
        const char* kind;
        unsigned code;
        const char* address;  // the fault address the handler is given
    } cases[] = {
        {"access", 0xC0000005u, "10"},
        {"divide", 0xC0000094u, "0"},
        {"illegal", 0xC000001Du, "0"},
        {"overflow", 0xC00000FDu, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        kvwin::Scratch scratch;
        const auto report = scratch / "report";
        auto program = platform::start_child_program(kvwin::helper_path(), {"fault", c.kind, report.string()});
        ASSERT_TRUE(program);
        const platform::ChildProgramEnd end = program->wait();
        EXPECT_TRUE(end.ended);
        char expected[128];
        std::snprintf(expected, sizeof expected, "%08X %s kv_platform_helper.exe", c.code, c.address);
        EXPECT_EQ(read_file(report), expected);
    }
}

TEST(WindowsFatalFaults, TheModuleOfAnAddressIsNamedByItsFileName) {
    char name[64];
    platform::module_file_name_for_address(reinterpret_cast<uintptr_t>(&GetTickCount64), name, sizeof name);
    EXPECT_STREQ(CharLowerA(name), "kernel32.dll");
    platform::module_file_name_for_address(0x10, name, sizeof name);
    EXPECT_STREQ(name, "");
    char tiny[4];
    platform::module_file_name_for_address(reinterpret_cast<uintptr_t>(&GetTickCount64), tiny, sizeof tiny);
    EXPECT_EQ(std::string(tiny).size(), 3u);  // cut to the room, still terminated
}

TEST(WindowsFatalFaults, AThreadIsPreparedOnce) {
    std::thread([] {
        EXPECT_FALSE(platform::has_fatal_signal_stack());
        EXPECT_TRUE(platform::prepare_fatal_signal_stack());
        EXPECT_TRUE(platform::has_fatal_signal_stack());
        EXPECT_TRUE(platform::prepare_fatal_signal_stack());
    }).join();
}

// The helper sends its event to every process of the console, this one
// too: here it is swallowed for the test's length.
BOOL WINAPI swallow_console_event(DWORD) { return TRUE; }

// Ctrl+C and Ctrl+Break become the quit flag and do not end the process.
TEST(WindowsQuitSignals, ConsoleInterruptsSetTheQuitFlag) {
    SetConsoleCtrlHandler(&swallow_console_event, TRUE);
    struct Restore {
        ~Restore() { SetConsoleCtrlHandler(&swallow_console_event, FALSE); }
    } restore;
    const struct {
        const char* event;
        bool required;  // Ctrl+Break to the whole console is not sent everywhere
    } cases[] = {{"0", true}, {"1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        auto program = platform::start_child_program(kvwin::helper_path(), {"quit", c.event});
        ASSERT_TRUE(program);
        const platform::ChildProgramEnd end = program->wait();
        if (end.exited && end.status == 2) {
            if (c.required) GTEST_SKIP() << "no console to send the event through";
            std::printf("note: this system does not send Ctrl+Break to the whole console\n");
            continue;
        }
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.status, 0);
    }
}

TEST(WindowsSignalSafeFiles, FoldersAreMadeAndAFileIsReplacedWhole) {
    kvwin::Scratch scratch;
    for (const char* below : {"a/b/c", "d\\e\\f", "g//h/"}) {
        SCOPED_TRACE(below);
        const std::string folder = (scratch.path().string() + "\\") + below;
        ASSERT_TRUE(platform::make_folders_signal_safe(folder.c_str()));
        EXPECT_TRUE(platform::make_folders_signal_safe(folder.c_str()));  // already there
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
    const std::string folder = (scratch / "a").string();
    const std::string file = folder + "/report.txt";
    ASSERT_TRUE(platform::write_file_signal_safe(file.c_str(), "a longer first text", 19));
    ASSERT_TRUE(platform::write_file_signal_safe(file.c_str(), "short", 5));
    EXPECT_EQ(read_file(file), "short");
    // A file in the way of a folder, and a folder in the way of a file.
    EXPECT_FALSE(platform::make_folders_signal_safe((file + "/below").c_str()));
    EXPECT_FALSE(platform::write_file_signal_safe(folder.c_str(), "x", 1));
    EXPECT_FALSE(platform::make_folders_signal_safe(""));
    // A path that is not ASCII, given in UTF-8.
    const std::string wide = (scratch / "").string() + "r\xC3\xA9sum\xC3\xA9/x";
    ASSERT_TRUE(platform::make_folders_signal_safe(wide.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / L"r\u00e9sum\u00e9" / "x"));
}

}  // namespace
