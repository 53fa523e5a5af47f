// A stack overflow in guest code, on a real guest thread of the console
// runtime, ends in the crash report like a fault on the main thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "case_folder.h"
#include "child_process.h"
#include "fault_status.h"
#include "host/crash/crash_reporter.h"
#include "platform/process_exit.h"
#include "read_file.h"
#include "run_time_limit.h"
#include "scenario.h"
#include "standard_stream_files.h"

// The crash reporter's own fatal-signal handler must see the fault.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1:handle_segv=0"; }

namespace {

namespace fs = std::filesystem;

volatile bool g_stack_is_endless = true;

// Recurses until the guest thread's host stack is used up.
[[gnu::noinline]] int use_up_the_stack(int depth) {
    if (!g_stack_is_endless) return 0;
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return use_up_the_stack(depth + 1) + frame[0];
}

class GuestThreadCrash : public GuestMemoryTest {};

TEST_F(GuestThreadCrash, AStackOverflowOnAGuestThreadIsReported) {
    // The case's own folder, which a child that is this program started
    // again on the case finds too.
    const kvtest::CaseFolder case_folder("kv-guest-crash", fs::temp_directory_path());
    const fs::path root = case_folder.path();
    const fs::path folder = root / "crashes";
    const std::u8string folder_text = folder.u8string();
    uint8_t* memory = rdram;
    const int status = run_in_child([&] {
        if (!kvtest::send_standard_error_to(root / "stderr.txt")) platform::quick_exit_process(90);
        kvtest::end_process_after(60);  // a fault that ends nothing fails instead of hanging
        qova::kelvane::install_crash_reporter(std::string(folder_text.begin(), folder_text.end()), false);
        scenario::install();
        scenario::create(memory, 1, +[](uint8_t*, GuestContext*) { use_up_the_stack(0); }, 1);
        scenario::start_and_wait(memory, 1);  // never returns: the report ends the process
    });
    EXPECT_EQ(status, kvtest::fault_end_status());
    ASSERT_TRUE(fs::exists(folder / "crash-latest.txt"));
    EXPECT_NE(read_file(folder / "crash-latest.txt")
                  .find(std::string("Failure: unhandled native exception\r\nException code: ") +
                        kvtest::stack_overflow_code_text() + "\r\n"),
              std::string::npos);
}

}  // namespace
