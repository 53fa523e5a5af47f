/*
 * Lets child processes fail in different ways and checks what the crash reporter leaves behind.
 * The fixture gives a case its own folder; crash_child sends the child's standard error there,
 * installs the reporter and runs the fatal body. The parent then judges the crash by the exit
 * status and the files, which stamped_reports and the_report read back. In the child, the
 * redirection and the installation have to come before the body, because a body that fails does
 * not return.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "case_folder.h"
#include "child_case.h"
#include "child_process.h"
#include "environment_values.h"
#include "fault_status.h"
#include "read_file.h"
#include "standard_stream_files.h"
#include "host/crash/crash_reporter.h"
#include "platform/file_digest.h"
#include "platform/host_thread.h"
#include "platform/process_exit.h"
#include "platform/process_identity.h"

// Under AddressSanitizer the crash reporter's own fatal-signal handler must
// see the faults these tests provoke.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1:handle_segv=0"; }

namespace {

namespace fs = std::filesystem;
using namespace qova::kelvane;

// A path as the crash reporter takes it: UTF-8 text.
std::string utf8(const fs::path& path) {
    // In C++20 this text is made of char8_t and does not convert to std::string, so its bytes are
    // copied over unchanged.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

class CrashReporterTest : public ::testing::Test {
protected:
    // The folder is the case's own, which its children (a child may be this
    // program started again on the case) share.
    void SetUp() override {
        // The running test's name is part of the folder name, which keeps the cases of this
        // fixture apart.
        case_folder = std::make_unique<kvtest::CaseFolder>(
            std::string("kv-crash-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
            fs::temp_directory_path());
        // Only paths are set here. The unwritable-folder case relies on user-data not existing
        // yet, because it puts a plain file in that place.
        root = case_folder->path();
        folder = root / "user-data" / "crashes";  // created by the report itself
    }
    void TearDown() override {
        // The environment value names a path inside the case folder, so it is dropped before the
        // folder is.
        window_folder.reset();
        case_folder.reset();
    }

    // Runs `body` in a child whose standard error goes to a file; returns its status.
    int crash_child(bool show_window, const std::function<void()>& body, const fs::path& dialog = {}) {
        // Status 90 marks a failed redirection, so it cannot pass for the 0, 1 or 3 that cases
        // expect. A body that returns gives status 0, which the re-entry case uses.
        return run_in_child([&] {
            if (!kvtest::send_standard_error_to(root / "stderr.txt")) platform::quick_exit_process(90);
            set_crash_dialog_program(utf8(dialog));
            install_crash_reporter(utf8(folder), show_window);
            body();
        });
    }

    std::vector<fs::path> stamped_reports() {
        std::vector<fs::path> files;
        // directory_iterator throws on a missing folder. Returning an empty list lets the caller's
        // check on the number of files report the missing report instead.
        if (!fs::exists(folder)) return files;
        // The prefix matches names that start with a year from 2000 to 2999, such as
        // crash-20261214-064209-123-4242.txt, and leaves out crash-latest.txt.
        for (auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind("crash-2", 0) == 0) files.push_back(e.path());
        return files;
    }

    // The report of the single crash; checks the files agree with each other and with stderr.
    std::string the_report() {
        auto files = stamped_reports();
        // An ASSERT macro returns without a value and so cannot stand in a function that returns a
        // string. The empty list is therefore handled by hand on the next line, before files[0] is
        // used.
        EXPECT_EQ(files.size(), 1u);
        if (files.empty()) return {};
        std::string report = read_file(files[0]);
        EXPECT_EQ(read_file(folder / "crash-latest.txt"), report);
        // The report is searched for, not compared, so other output before or after it on standard
        // error does not matter.
        EXPECT_NE(read_file(root / "stderr.txt").find(report), std::string::npos);
        return report;
    }

    // A stand-in window program that records its argument and its input in
    // `root`.
    fs::path fake_dialog() {
        // Call this before crash_child, so that the value can pass from this process to the child
        // and on to the window program. Kept in a member, it lasts until TearDown and does not end
        // with this function.
        window_folder = std::make_unique<kvtest::ScopedEnvironmentValue>("KV_FAKE_CRASH_WINDOW_FOLDER", utf8(root));
        return fs::u8path(KV_FAKE_CRASH_WINDOW);
    }

    // `root` holds what the cases read back directly, such as stderr.txt and window.txt. `folder`
    // lies below it and is where the reporter is told to write.
    fs::path root, folder;
    std::unique_ptr<kvtest::CaseFolder> case_folder;
    std::unique_ptr<kvtest::ScopedEnvironmentValue> window_folder;
};

TEST_F(CrashReporterTest, UnresolvedGuestFunctionReportsTheAddressAndExitsWithOne) {
    EXPECT_EQ(crash_child(false, [] { report_unresolved_guest_function(nullptr, 0x80001234u); }), 1);
    std::string report = the_report();
    // The fixed text stops before the digest, which changes with every build; the digest is worked
    // out from the running program and looked for separately.
    EXPECT_EQ(report.rfind("KELVANE RECOMPILED CRASH REPORT v3\r\nVersion: 0.2.0-beta.1\r\nExecutable SHA256: ", 0), 0u);
    auto digest = platform::file_sha256_hex(*platform::executable_path());
    ASSERT_TRUE(digest);
    EXPECT_NE(report.find("Executable SHA256: " + *digest + "\r\n"), std::string::npos);
    // One search string runs from the failure line over the blank lines to the closing line, so
    // any extra text between them fails the case.
    EXPECT_NE(report.find("Failure: unresolved guest callable\r\nMissing guest function: 0x80001234\r\n\r\n\r\n"
                          "Paste this report and what you were doing into the bug report.\r\n"),
              std::string::npos);
    // The file name and the UTC line carry the same instant.
    std::string name = stamped_reports()[0].filename().string();
    // The label "UTC: " is 5 characters long and the time after it 24, which gives the two numbers
    // in the substr call below.
    std::size_t utc = report.find("UTC: ");
    ASSERT_NE(utc, std::string::npos);
    std::string t = report.substr(utc + 5, 24);  // 2026-12-14T06:42:09.123Z
    // For 2026-12-14T06:42:09.123Z this gives "crash-20261214-064209-123-". What follows in the
    // name is not checked here.
    std::string expected = "crash-" + t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) +
                           t.substr(14, 2) + t.substr(17, 2) + "-" + t.substr(20, 3) + "-";
    EXPECT_EQ(name.rfind(expected, 0), 0u) << name << " vs " << t;
}

TEST_F(CrashReporterTest, TerminateReportsAndExitsWithThree) {
    // An exception that leaves a std::thread's function calls std::terminate on that thread, so
    // the report is made away from the main thread.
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
    EXPECT_EQ(crash_child(false, [] { write_to_unmapped_page(); }), kvtest::fault_end_status());
    std::string report = the_report();
    // The faulting write is in this program's own code, so the module must be its own file name,
    // without the folder.
    std::string module = fs::path(*platform::executable_path()).filename().string();
    EXPECT_NE(report.find("Failure: unhandled native exception\r\nException code: 0xC0000005\r\nFault module: " + module +
                          "\r\nGuest function at fault: unknown (native exception)\r\n"),
              std::string::npos)
        << report;
}

TEST_F(CrashReporterTest, FaultOutsideEveryModuleLeavesTheModuleEmpty) {
    EXPECT_EQ(crash_child(false, [] {
                  // The jump itself faults, with the instruction address at 0x10, where no module
                  // is loaded. The report keeps the "Fault module: " line and leaves its value
                  // empty.
                  auto f = reinterpret_cast<void (*)()>(uintptr_t(0x10));
                  f();
              }),
              kvtest::fault_end_status());
    EXPECT_NE(the_report().find("Fault module: \r\nGuest function at fault"), std::string::npos);
}

// Recurses until the thread's stack is used up; the frame's bytes are used
// after the call, so the compiler can make neither a loop nor a tail call of it.
volatile bool g_stack_is_endless = true;

[[gnu::noinline]] int use_up_the_stack(int depth) {
    // The flag is volatile and read on each call, so the compiler cannot treat the recursion as
    // endless and reshape it.
    if (!g_stack_is_endless) return 0;
    // Each level takes at least 512 bytes, so a stack of 1 MiB, for example, is gone after at most
    // 2048 calls.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return use_up_the_stack(depth + 1) + frame[0];
}

TEST_F(CrashReporterTest, StackOverflowOnAStartedThreadIsReported) {
    // A used-up stack has no room left for a handler, so this shows that the reporter can still
    // work on a thread started through start_host_thread.
    EXPECT_EQ(crash_child(false, [] { platform::start_host_thread([] { use_up_the_stack(0); }).join(); }),
              kvtest::fault_end_status());
    EXPECT_NE(the_report().find(std::string("Failure: unhandled native exception\r\nException code: ") +
                                kvtest::stack_overflow_code_text() + "\r\n"),
              std::string::npos);
}

TEST_F(CrashReporterTest, StackOverflowOnAStartedJThreadIsReported) {
    // The body ignores its stop token, so a stop request cannot end the recursion before the stack
    // overflows.
    EXPECT_EQ(crash_child(false, [] { platform::start_host_jthread([](std::stop_token) { use_up_the_stack(0); }); }),
              kvtest::fault_end_status());
    EXPECT_NE(the_report().find("Failure: unhandled native exception\r\n"), std::string::npos);
}

// Two different fatal events at the same moment, many times over: whichever
// wins, the report carries its text and its exit status, and nothing of the other.
TEST_F(CrashReporterTest, TwoDifferentEventsAtOnceReportTheWinnersTextOnly) {
    // The scheduler decides which thread gets in first, so a single run would show little.
    constexpr int kRuns = 200;
    // Each run is a child process of its own with a crash folder of its own,
    // in which its report is found.
    {
        std::map<int, int> statuses;
        for (int run = 0; run < kRuns; ++run) {
            const fs::path run_folder = folder / ("race-" + std::to_string(run));
            const fs::path run_errors = root / ("race-" + std::to_string(run) + "-stderr.txt");
            // crash_child is not used here because it writes to the one folder and the one
            // stderr.txt of the case, while each run needs its own.
            statuses[run] = run_in_child([&] {
                if (!kvtest::send_standard_error_to(run_errors)) platform::quick_exit_process(90);
                install_crash_reporter(utf8(run_folder), false);
                // The barrier holds both threads until the second arrives, which brings the two
                // events as close together as possible.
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
                // Reached only if neither event ended the process. Status 0 then falls into the
                // branch below that wants the fault's status.
                platform::quick_exit_process(0);
            });
        }
        // This text runs through to "Paste", which leaves no room for lines of the other event.
        // The fault text stops before the module name, and the lines after that name are checked
        // separately.
        const std::string unresolved_text =
            "\r\nFailure: unresolved guest callable\r\nMissing guest function: 0x80000001\r\n\r\n\r\nPaste";
        const std::string fault_text =
            "\r\nFailure: unhandled native exception\r\nException code: 0xC0000005\r\nFault module: ";
        int unresolved_wins = 0;
        for (const auto& [run, status] : statuses) {
            std::vector<fs::path> reports;
            const fs::path run_folder = folder / ("race-" + std::to_string(run));
            // With an error code the iterator of a missing folder is simply empty instead of
            // throwing, so the ASSERT below can name the run that left no report.
            std::error_code missing;
            for (auto& e : fs::directory_iterator(run_folder, missing)) {
                std::string name = e.path().filename().string();
                if (name.rfind("crash-2", 0) == 0) reports.push_back(e.path());
            }
            ASSERT_EQ(reports.size(), 1u) << "run " << run;
            const std::string report = read_file(reports[0]);
            // The first and the last match are the same only if the word does not occur twice; the
            // searches below rule out that it is absent.
            EXPECT_EQ(report.find("Failure:"), report.rfind("Failure:")) << report;
            // The exit status tells which event won, and the report has to agree with it.
            if (status == 1) {
                ++unresolved_wins;
                EXPECT_NE(report.find(unresolved_text), std::string::npos) << report;
            } else {
                EXPECT_EQ(status, kvtest::fault_end_status());
                EXPECT_NE(report.find(fault_text), std::string::npos) << report;
                EXPECT_NE(report.find("\r\nGuest function at fault: unknown (native exception)\r\n\r\n\r\nPaste"),
                          std::string::npos)
                    << report;
            }
        }
        // The split depends on timing, so it is printed and not checked.
        std::printf("the unresolved function won %d of %d runs\n", unresolved_wins, kRuns);
    }
}

TEST_F(CrashReporterTest, TwoThreadsFailingAtOnceGiveExactlyOneReport) {
    // Both threads raise the same kind of event, so the status is 1 whoever wins and only the
    // address tells them apart.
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
    // Two bools differ only when exactly one is true, so a report with both addresses fails, and
    // so does one with neither.
    EXPECT_NE(one, two);
}

TEST_F(CrashReporterTest, AReportReenteringOnTheReportingThreadReturnsAtOnce) {
    // write_crash_report returns to its caller and does not end the process, so both calls run and
    // the child ends with 0. The second call is refused with false.
    EXPECT_EQ(crash_child(false, [] {
                  EXPECT_TRUE(write_crash_report("Failure: first\r\n"));
                  EXPECT_FALSE(write_crash_report("Failure: again\r\n"));
              }),
              0);
    EXPECT_EQ(the_report().find("Failure: again"), std::string::npos);
}

TEST_F(CrashReporterTest, LatestIsReplacedWhileStampedReportsAccumulate) {
    EXPECT_EQ(crash_child(false, [] { report_unresolved_guest_function(nullptr, 0x80000010u); }), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct millisecond in the second name
    EXPECT_EQ(crash_child(false, [] { report_unresolved_guest_function(nullptr, 0x80000020u); }), 1);
    // the_report cannot be used here, because it expects a single stamped file.
    EXPECT_EQ(stamped_reports().size(), 2u);
    EXPECT_NE(read_file(folder / "crash-latest.txt").find("0x80000020"), std::string::npos);
}

TEST_F(CrashReporterTest, WindowGetsTheReportAndTheSavedMessage) {
    fs::path dialog = fake_dialog();
    EXPECT_EQ(crash_child(true, [] { report_unresolved_guest_function(nullptr, 0x80000400u); }, dialog), 1);
    EXPECT_EQ(read_file(root / "message.txt"), kCrashSavedMessage);
    // The file is read as soon as the child has ended, so the case also needs the window program
    // to have finished writing by then.
    EXPECT_EQ(read_file(root / "window.txt"), the_report());
}

TEST_F(CrashReporterTest, UnwritableFolderStillReportsToStderrAndTheWindow) {
    // A plain file in the place of a parent folder stops user-data/crashes from being created even
    // for a user who may write anywhere.
    std::ofstream(root / "user-data") << "a file where the folder should be";
    fs::path dialog = fake_dialog();
    EXPECT_EQ(crash_child(true, [] { report_unresolved_guest_function(nullptr, 0x80000400u); }, dialog), 1);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_file(root / "message.txt"), kCrashNotSavedMessage);
    // No file was saved, so the copy the window received is taken as the report and compared with
    // standard error.
    std::string report = read_file(root / "window.txt");
    EXPECT_NE(report.find("Missing guest function: 0x80000400"), std::string::npos);
    EXPECT_NE(read_file(root / "stderr.txt").find(report), std::string::npos);
}

TEST_F(CrashReporterTest, WithoutTheWindowFlagNoWindowIsStarted) {
    // A working window program is set, so only the false flag can be what keeps it from starting.
    fs::path dialog = fake_dialog();
    EXPECT_EQ(crash_child(false, [] { report_unresolved_guest_function(nullptr, 0x80000400u); }, dialog), 1);
    EXPECT_FALSE(fs::exists(root / "window.txt"));
}

TEST(CrashFile, WholeTextLandsAndReplacesTheOldFile) {
    // The process id keeps test programs that run at the same time from sharing this file.
    fs::path p = fs::temp_directory_path() / ("kv-crash-file-" + std::to_string(platform::current_process_id()));
    // The old text is longer than the five new bytes, so a write that did not cut the file would
    // leave its tail behind and fail the comparison.
    std::ofstream(p) << "an older and much longer report text";
    EXPECT_TRUE(write_crash_file(utf8(p).c_str(), "new\r\n", 5));
    EXPECT_EQ(read_file(p), "new\r\n");
    fs::remove(p);
    EXPECT_FALSE(write_crash_file("/nonexistent-folder/x.txt", "x", 1));
}

}  // namespace
