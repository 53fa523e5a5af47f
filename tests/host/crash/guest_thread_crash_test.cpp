// A stack overflow in guest code, on a real guest thread of the console
// runtime, ends in the crash report like a fault on the main thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "child_process.h"
#include "host/crash/crash_reporter.h"
#include "read_file.h"
#include "scenario.h"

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
    const fs::path root = fs::temp_directory_path() / ("kv-guest-crash-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path folder = root / "crashes";
    uint8_t* memory = rdram;
    const int status = run_in_child([&] {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, STDERR_FILENO);
        qova::kelvane::install_crash_reporter(folder.string(), false);
        scenario::install();
        scenario::create(memory, 1, +[](uint8_t*, GuestContext*) { use_up_the_stack(0); }, 1);
        scenario::start_and_wait(memory, 1);  // never returns: the report ends the process
    });
    EXPECT_EQ(status, 128 + SIGSEGV);
    ASSERT_TRUE(fs::exists(folder / "crash-latest.txt"));
    EXPECT_NE(read_file(folder / "crash-latest.txt")
                  .find("Failure: unhandled native exception\r\nException code: 0xC0000005\r\n"),
              std::string::npos);
    fs::remove_all(root);
}

}  // namespace
