#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>

#include <barrier>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "linux/quiet_fork.h"
#include "read_file.h"
#include "child_process.h"
#include "host/crash/crash_reporter.h"
#include "platform/file_digest.h"
#include "platform/host_thread.h"

// Under AddressSanitizer the crash reporter's own fatal-signal handler must
// see the faults these tests provoke.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1:handle_segv=0"; }

namespace {

namespace fs = std::filesystem;
using namespace qova::kelvane;

class CrashReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("kv-crash-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        folder = root / "user-data" / "crashes";  // created by the report itself
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs `body` in a child whose standard error goes to a file; returns its status.
    int crash_child(bool show_window, const std::function<void()>& body, const std::string& dialog = "") {
        return run_in_child([&] {
            int fd = open((root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDERR_FILENO);
            set_crash_dialog_program(dialog);
            install_crash_reporter(folder.string(), show_window);
            body();
        });
    }

    std::vector<fs::path> stamped_reports() {
        std::vector<fs::path> files;
        if (!fs::exists(folder)) return files;
        for (auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind("crash-2", 0) == 0) files.push_back(e.path());
        return files;
    }

    // The report of the single crash; checks the files agree with each other and with stderr.
    std::string the_report() {
        auto files = stamped_reports();
        EXPECT_EQ(files.size(), 1u);
        if (files.empty()) return {};
        std::string report = read_file(files[0]);
        EXPECT_EQ(read_file(folder / "crash-latest.txt"), report);
        EXPECT_NE(read_file(root / "stderr.txt").find(report), std::string::npos);
        return report;
    }

    fs::path root, folder;
};

TEST_F(CrashReporterTest, UnresolvedGuestFunctionReportsTheAddressAndExitsWithOne) {
    EXPECT_EQ(crash_child(false, [] { report_unresolved_guest_function(nullptr, 0x80001234u); }), 1);
    std::string report = the_report();
    EXPECT_EQ(report.rfind("KELVANE RECOMPILED CRASH REPORT v3\r\nVersion: 0.2.0-beta.1\r\nExecutable SHA256: ", 0), 0u);
    auto digest = platform::file_sha256_hex(*platform::executable_path());
    ASSERT_TRUE(digest);
    EXPECT_NE(report.find("Executable SHA256: " + *digest + "\r\n"), std::string::npos);
    EXPECT_NE(report.find("Failure: unresolved guest callable\r\nMissing guest function: 0x80001234\r\n\r\n\r\n"
                          "Paste this report and what you were doing into the bug report.\r\n"),
              std::string::npos);
    // The file name and the UTC line carry the same instant.
    std::string name = stamped_reports()[0].filename().string();
    std::size_t utc = report.find("UTC: ");
    ASSERT_NE(utc, std::string::npos);
    std::string t = report.substr(utc + 5, 24);  // 2026-12-14T06:42:09.123Z
    std::string expected = "crash-" + t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) +
                           t.substr(14, 2) + t.substr(17, 2) + "-" + t.substr(20, 3) + "-";
    EXPECT_EQ(name.rfind(expected, 0), 0u) << name << " vs " << t;
}

TEST_F(CrashReporterTest, TerminateReportsAndExitsWithThree) {
    EXPECT_EQ(crash_child(false, [] {
                  std::thread([] { throw std::runtime_error("unhandled"); }).join();
              }),
              3);
    EXPECT_NE(the_report().find("Failure: C++ terminate\r\nGuest function at fault: unknown\r\n"), std::string::npos);
}

[[gnu::noinline]] void write_to_unmapped_page() {
    volatile uintptr_t address = 16;  // unmapped, not null (which the sanitizers catch first), opaque to the optimiser
    *reinterpret_cast<volatile int*>(address) = 1;
}

TEST_F(CrashReporterTest, AccessViolationNamesTheFaultModuleAndEndsBySignal) {
    EXPECT_EQ(crash_child(false, [] { write_to_unmapped_page(); }), 128 + SIGSEGV);
    std::string report = the_report();
    std::string module = fs::path(*platform::executable_path()).filename().string();
    EXPECT_NE(report.find("Failure: unhandled native exception\r\nException code: 0xC0000005\r\nFault module: " + module +
                          "\r\nGuest function at fault: unknown (native exception)\r\n"),
              std::string::npos)
        << report;
}

TEST_F(CrashReporterTest, FaultOutsideEveryModuleLeavesTheModuleEmpty) {
    EXPECT_EQ(crash_child(false, [] {
                  auto f = reinterpret_cast<void (*)()>(uintptr_t(0x10));
                  f();
              }),
              128 + SIGSEGV);
    EXPECT_NE(the_report().find("Fault module: \r\nGuest function at fault"), std::string::npos);
}

// Recurses until the thread's stack is used up; the frame's bytes are used
// after the call, so the compiler can make neither a loop nor a tail call of it.
volatile bool g_stack_is_endless = true;

[[gnu::noinline]] int use_up_the_stack(int depth) {
    if (!g_stack_is_endless) return 0;
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return use_up_the_stack(depth + 1) + frame[0];
}

TEST_F(CrashReporterTest, StackOverflowOnAStartedThreadIsReported) {
    EXPECT_EQ(crash_child(false, [] { platform::start_host_thread([] { use_up_the_stack(0); }).join(); }),
              128 + SIGSEGV);
    EXPECT_NE(the_report().find("Failure: unhandled native exception\r\nException code: 0xC0000005\r\n"),
              std::string::npos);
}

TEST_F(CrashReporterTest, StackOverflowOnAStartedJThreadIsReported) {
    EXPECT_EQ(crash_child(false, [] { platform::start_host_jthread([](std::stop_token) { use_up_the_stack(0); }); }),
              128 + SIGSEGV);
    EXPECT_NE(the_report().find("Failure: unhandled native exception\r\n"), std::string::npos);
}

// Two different fatal events at the same moment, many times over: whichever
// wins, the report carries its text and its exit status, and nothing of the other.
TEST_F(CrashReporterTest, TwoDifferentEventsAtOnceReportTheWinnersTextOnly) {
    constexpr int kRuns = 200;
    const fs::path folder_path = folder;
    EXPECT_EQ(run_in_child([&] {
        // Installed once (the digest of the executable is taken here); each run
        // is a fresh process forked from this one.
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        install_crash_reporter(folder_path.string(), false);
        std::map<pid_t, int> statuses;
        for (int run = 0; run < kRuns; ++run) {
            pid_t pid = kvtest::quiet_fork();
            if (pid == 0) {
                std::barrier start(2);
                std::thread unresolved([&] {
                    start.arrive_and_wait();
                    report_unresolved_guest_function(nullptr, 0x80000001u);
                });
                std::thread fault([&] {
                    start.arrive_and_wait();
                    write_to_unmapped_page();
                });
                unresolved.join();  // the winner ends the process
                fault.join();
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            statuses[pid] = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
        const std::string unresolved_text =
            "\r\nFailure: unresolved guest callable\r\nMissing guest function: 0x80000001\r\n\r\n\r\nPaste";
        const std::string fault_text =
            "\r\nFailure: unhandled native exception\r\nException code: 0xC0000005\r\nFault module: ";
        int unresolved_wins = 0;
        for (const auto& [pid, status] : statuses) {
            std::vector<fs::path> reports;
            for (auto& e : fs::directory_iterator(folder_path)) {
                std::string name = e.path().filename().string();
                if (name.rfind("crash-2", 0) == 0 &&
                    name.find("-" + std::to_string(pid) + ".txt") != std::string::npos)
                    reports.push_back(e.path());
            }
            ASSERT_EQ(reports.size(), 1u) << "process " << pid;
            const std::string report = read_file(reports[0]);
            EXPECT_EQ(report.find("Failure:"), report.rfind("Failure:")) << report;
            if (status == 1) {
                ++unresolved_wins;
                EXPECT_NE(report.find(unresolved_text), std::string::npos) << report;
            } else {
                EXPECT_EQ(status, 128 + SIGSEGV);
                EXPECT_NE(report.find(fault_text), std::string::npos) << report;
                EXPECT_NE(report.find("\r\nGuest function at fault: unknown (native exception)\r\n\r\n\r\nPaste"),
                          std::string::npos)
                    << report;
            }
        }
        std::printf("the unresolved function won %d of %d runs\n", unresolved_wins, kRuns);
    }),
              0);
}

TEST_F(CrashReporterTest, TwoThreadsFailingAtOnceGiveExactlyOneReport) {
    EXPECT_EQ(crash_child(false, [] {
                  std::barrier start(2);
                  std::thread a([&] {
                      start.arrive_and_wait();
                      report_unresolved_guest_function(nullptr, 0x80000001u);
                  });
                  std::thread b([&] {
                      start.arrive_and_wait();
                      report_unresolved_guest_function(nullptr, 0x80000002u);
                  });
                  a.join();  // never returns: the first reporter ends the process
                  b.join();
              }),
              1);
    std::string report = the_report();
    bool one = report.find("0x80000001") != std::string::npos;
    bool two = report.find("0x80000002") != std::string::npos;
    EXPECT_NE(one, two);
}

TEST_F(CrashReporterTest, AReportReenteringOnTheReportingThreadReturnsAtOnce) {
    EXPECT_EQ(crash_child(false, [] {
                  EXPECT_TRUE(write_crash_report("Failure: first\r\n"));
                  EXPECT_FALSE(write_crash_report("Failure: again\r\n"));
              }),
              0);
    EXPECT_EQ(the_report().find("Failure: again"), std::string::npos);
}

TEST_F(CrashReporterTest, LatestIsReplacedWhileStampedReportsAccumulate) {
    EXPECT_EQ(crash_child(false, [] { report_unresolved_guest_function(nullptr, 0x80000010u); }), 1);
    usleep(2000);  // distinct millisecond in the second name
    EXPECT_EQ(crash_child(false, [] { report_unresolved_guest_function(nullptr, 0x80000020u); }), 1);
    EXPECT_EQ(stamped_reports().size(), 2u);
    EXPECT_NE(read_file(folder / "crash-latest.txt").find("0x80000020"), std::string::npos);
}

// A stand-in window program that records its argument and its input.
fs::path fake_dialog(const fs::path& root) {
    fs::path script = root / "fake-dialog.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (root / "message.txt").string() << "'\ncat > '"
                          << (root / "window.txt").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST_F(CrashReporterTest, WindowGetsTheReportAndTheSavedMessage) {
    fs::path dialog = fake_dialog(root);
    EXPECT_EQ(crash_child(true, [] { report_unresolved_guest_function(nullptr, 0x80000400u); }, dialog.string()), 1);
    EXPECT_EQ(read_file(root / "message.txt"), kCrashSavedMessage);
    EXPECT_EQ(read_file(root / "window.txt"), the_report());
}

TEST_F(CrashReporterTest, UnwritableFolderStillReportsToStderrAndTheWindow) {
    std::ofstream(root / "user-data") << "a file where the folder should be";
    fs::path dialog = fake_dialog(root);
    EXPECT_EQ(crash_child(true, [] { report_unresolved_guest_function(nullptr, 0x80000400u); }, dialog.string()), 1);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_file(root / "message.txt"), kCrashNotSavedMessage);
    std::string report = read_file(root / "window.txt");
    EXPECT_NE(report.find("Missing guest function: 0x80000400"), std::string::npos);
    EXPECT_NE(read_file(root / "stderr.txt").find(report), std::string::npos);
}

TEST_F(CrashReporterTest, WithoutTheWindowFlagNoWindowIsStarted) {
    fs::path dialog = fake_dialog(root);
    EXPECT_EQ(crash_child(false, [] { report_unresolved_guest_function(nullptr, 0x80000400u); }, dialog.string()), 1);
    EXPECT_FALSE(fs::exists(root / "window.txt"));
}

TEST(CrashFile, WholeTextLandsAndReplacesTheOldFile) {
    fs::path p = fs::temp_directory_path() / ("kv-crash-file-" + std::to_string(getpid()));
    std::ofstream(p) << "an older and much longer report text";
    EXPECT_TRUE(write_crash_file(p.c_str(), "new\r\n", 5));
    EXPECT_EQ(read_file(p), "new\r\n");
    fs::remove(p);
    EXPECT_FALSE(write_crash_file("/nonexistent-folder/x.txt", "x", 1));
}

}  // namespace
