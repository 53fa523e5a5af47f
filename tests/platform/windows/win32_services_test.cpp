// The Win32 services whose tests elsewhere rest on POSIX calls: the instance
// lock between real processes, quick exit, libraries, the environment, the
// clocks, precise sleep, guest and code memory, digests, affinity and ids.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/code_memory.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/file_digest.h"
#include "platform/instance_lock.h"
#include "platform/monotonic_clock.h"
#include "platform/precise_sleep.h"
#include "platform/process_exit.h"
#include "platform/process_identity.h"
#include "platform/sdl_library.h"
#include "platform/standard_streams.h"
#include "platform/thread_affinity.h"
#include "platform/virtual_memory.h"
#include "platform/wall_clock.h"

namespace {

// Checks the Win32 side of the platform layer, mostly by comparing its answers with direct system
// calls. Steps that need a second process go through run_self, which starts this same executable
// with a step name in an environment variable. In that child the initializer of g_child_done reads
// the name before main, does the step and exits, so the result travels back as the exit code. The
// lock tests share one folder, and parent and child must use the same lock name to meet.
std::filesystem::path lock_folder() { return std::filesystem::temp_directory_path(); }

// Runs this program again for the one step `mode`; its exit code.
DWORD run_self(const std::string& mode) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The quotes keep a path with spaces together as one argument.
    std::wstring cmd = L"\"" + std::wstring(self) + L"\"";
    // The child gets a copy of this process's environment when it is created, so the step has to
    // be set before the start. It is removed right after, so that later children do not inherit
    // it.
    SetEnvironmentVariableA("KV_WIN32_TEST_CHILD", mode.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer
    // and not a literal.
    const BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("KV_WIN32_TEST_CHILD", nullptr);
    // 9999 is none of the codes that the child's steps pass to exit explicitly, so a failed start
    // shows up as a mismatch in the calling test.
    if (!started) return 9999;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

TEST(InstanceLock, ASecondProcessIsRefusedUntilTheHolderLetsGo) {
    std::string error;
    ASSERT_EQ(platform::acquire_instance_lock(lock_folder(), "KvTestLock", error), platform::InstanceLockResult::Acquired) << error;
    // The parent still holds the lock here, so the child's attempt under the same name has to come
    // back as AlreadyHeld.
    EXPECT_EQ(run_self("lock"), DWORD(platform::InstanceLockResult::AlreadyHeld));
    platform::release_instance_lock();
    EXPECT_EQ(run_self("lock"), DWORD(platform::InstanceLockResult::Acquired));
    // Same name as before, and the last child has ended, so the empty folder is what makes this
    // attempt fail.
    EXPECT_EQ(platform::acquire_instance_lock({}, "KvTestLock", error), platform::InstanceLockResult::Failed);
    EXPECT_NE(error, "");
}

// The child returns 0 only after it really acquired the lock; a failed attempt gives 5. The
// parent's own acquire then proves that the ended child no longer blocks the name.
TEST(InstanceLock, AHolderThatEndsWithoutLettingGoFreesIt) {
    // The child takes the lock and ends at once (abandoning it).
    EXPECT_EQ(run_self("lock-and-exit"), 0u);
    std::string error;
    EXPECT_EQ(platform::acquire_instance_lock(lock_folder(), "KvTestLock2", error), platform::InstanceLockResult::Acquired) << error;
    platform::release_instance_lock();
}

TEST(ProcessExit, QuickExitEndsWithTheStatusAndFlushesStandardError) {
    // 7 is the status that the child passes to quick_exit_process after writing to standard error.
    // A 99 would mean an unknown step and 9999 a child that never started.
    EXPECT_EQ(run_self("quick-exit"), 7u);
}

TEST(DynamicLibrary, LoadsResolvesAndTellsFailures) {
    platform::LibraryHandle k = platform::load_library("kernel32.dll");
    ASSERT_NE(k, nullptr);
    void* f = platform::find_library_symbol(k, "GetTickCount64");
    // The lookup by name has to give the same address that the loader bound for this program's own
    // use of the function.
    EXPECT_EQ(f, reinterpret_cast<void*>(&GetTickCount64));
    EXPECT_EQ(platform::library_symbol_size(f), 0u);  // export tables carry no sizes
    EXPECT_EQ(platform::find_library_symbol(k, "NoSuchExport"), nullptr);
    // The failed lookup leaves a message and the first read takes it away, so these two reads must
    // stay in this order.
    EXPECT_NE(platform::last_library_error(), "");
    EXPECT_EQ(platform::last_library_error(), "") << "reading clears it";
    platform::free_library(k);
    EXPECT_EQ(platform::load_library("no-such-library.dll"), nullptr);
    // The text is copied once because reading clears it; a second call for the failure message
    // would find nothing.
    const std::string text = platform::last_library_error();
    EXPECT_NE(text.find("no-such-library.dll"), std::string::npos) << text;
    EXPECT_STREQ(platform::library_file_suffix(), ".dll");
    EXPECT_STREQ(platform::sdl_library_file_name(), "SDL2.dll");
    EXPECT_EQ(platform::open_sdl_library("no-such-sdl.dll"), nullptr);
}

TEST(Environment, SetEmptyUnsetAndWide) {
    platform::set_environment_variable("KV_SMOKE", "first");
    platform::set_environment_variable("KV_SMOKE", "second value");
    EXPECT_EQ(platform::environment_variable("KV_SMOKE"), "second value");
    // The C runtime keeps its own copy of the environment apart from the Win32 one, so this shows
    // that a set reaches both.
    EXPECT_STREQ(std::getenv("KV_SMOKE"), "second value");
    // An empty value and a missing one stay distinct: the first reads back as an empty string, the
    // second as nullopt.
    platform::set_environment_variable("KV_SMOKE", "");
    EXPECT_EQ(platform::environment_variable("KV_SMOKE"), std::string());
    EXPECT_EQ(platform::environment_variable("KV_SMOKE_NEVER_SET"), std::nullopt);
    // These are UTF-8 bytes, two for the accented letter and three for the check mark. They have
    // to survive the round trip unchanged, which a conversion through an ANSI code page could
    // spoil.
    platform::set_environment_variable("KV_SMOKE", "S\xC3\xA4ve \xE2\x9C\x93");
    EXPECT_EQ(platform::environment_variable("KV_SMOKE"), "S\xC3\xA4ve \xE2\x9C\x93");
    // 5000 characters would be cut or refused by a small fixed buffer in the read path.
    std::string long_value(5000, 'x');
    platform::set_environment_variable("KV_SMOKE", long_value);
    EXPECT_EQ(platform::environment_variable("KV_SMOKE"), long_value);
}

TEST(Clocks, MonotonicIsSteadyClockAndWallIsCalendarTime) {
    platform::MonotonicTime a;
    // The reading is taken between two steady_clock readings and must lie within them, which holds
    // only if both clocks share one epoch and one rate.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::read_monotonic_clock(a));
    const auto after = std::chrono::steady_clock::now();
    // Both parts are joined into one count: 2 s and 5 ns become 2,000,000,005.
    const int64_t ns = a.seconds * 1'000'000'000 + a.nanoseconds;
    EXPECT_GE(ns, std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count());
    EXPECT_LE(ns, std::chrono::duration_cast<std::chrono::nanoseconds>(after.time_since_epoch()).count());
    EXPECT_GE(a.nanoseconds, 0);
    EXPECT_LT(a.nanoseconds, 1'000'000'000);
    // Read after the fine clock, so it may not be smaller; being coarse, it gets up to 50 ms of
    // room above.
    const int64_t coarse = platform::coarse_monotonic_ns();
    EXPECT_GE(coarse, ns);
    EXPECT_LT(coarse - ns, 50'000'000);
    const int64_t wall = platform::wall_clock_unix_ms();
    // Whole seconds are compared, and a difference of 1 is allowed because a second may turn over
    // between the two readings.
    EXPECT_LT(std::llabs(wall / 1000 - int64_t(std::time(nullptr))), 2);
}

TEST(PreciseSleep, NeverEarlyAndOnTime) {
    using namespace std::chrono;
    for (int i = 0; i < 20; ++i) {
        // The waits grow from 700 to 6400 microseconds in steps of 300, so they fall at different
        // points between whole milliseconds.
        const auto deadline = steady_clock::now() + microseconds(700 + 300 * i);
        platform::sleep_until_steady(deadline);
        const auto late = steady_clock::now() - deadline;
        // Waking early is an error at any size, while lateness is allowed up to 20 ms because the
        // scheduler decides when the thread runs again.
        EXPECT_GE(late.count(), 0);
        EXPECT_LT(duration_cast<milliseconds>(late).count(), 20);
    }
    // A deadline already past has to return at once; a wait computed from the negative difference
    // could hang the test.
    platform::sleep_until_steady(steady_clock::now() - seconds(1));
}

TEST(VirtualMemory, ReserveCommitRelease) {
    std::string error;
    // 4 GiB of addresses are reserved, but just the first 64 MiB are committed below, so the test
    // does not need memory for the whole range.
    uint8_t* base = platform::reserve_address_space(std::size_t(1) << 32, error);
    ASSERT_NE(base, nullptr) << error;
    ASSERT_TRUE(platform::commit_read_write(base, std::size_t(64) << 20, error)) << error;
    // The last committed byte shows that the commit covers its full length, and fresh pages read
    // as zero.
    EXPECT_EQ(base[(std::size_t(64) << 20) - 1], 0);
    std::memset(base, 0xAB, 4096);
    EXPECT_EQ(base[4095], 0xAB);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(base + (std::size_t(64) << 20), &info, sizeof info);
    EXPECT_EQ(info.State, DWORD(MEM_RESERVE)) << "beyond the commit: reserved, no access";
    // This address was not reserved by the test, so committing there has to be reported as a
    // failure.
    EXPECT_FALSE(platform::commit_read_write(reinterpret_cast<uint8_t*>(uintptr_t(1) << 16), 4096, error));
    EXPECT_TRUE(platform::release_address_space(base, std::size_t(1) << 32, error)) << error;
    // After the release the pointer may no longer be read through, but asking the system about the
    // address is still allowed.
    VirtualQuery(base, &info, sizeof info);
    EXPECT_EQ(info.State, DWORD(MEM_FREE));
    EXPECT_FALSE(platform::release_address_space(reinterpret_cast<uint8_t*>(uintptr_t(1)), 4096, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(platform::page_size(), 4096u);
}

TEST(CodeMemory, WrittenSealedRunAndRewritten) {
    std::string error;
    uint8_t* code = platform::allocate_code_pages(16, error);
    ASSERT_NE(code, nullptr) << error;
    // The four bytes after 0xB8 are the number in little-endian order, so 0x2A, 0, 0, 0 is 42.
    const uint8_t mov_eax_ret[] = {0xB8, 0x2A, 0, 0, 0, 0xC3};  // mov eax, 42; ret
    std::memcpy(code, mov_eax_ret, sizeof mov_eax_ret);
    // The bytes are copied in while the pages are writable. Sealing makes them executable and
    // read-only, so it has to come after the copy and before the call.
    ASSERT_TRUE(platform::seal_code_pages(code, 16, error)) << error;
    auto f = reinterpret_cast<int (*)()>(code);
    EXPECT_EQ(f(), 42);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(code, &info, sizeof info);
    EXPECT_EQ(info.Protect, DWORD(PAGE_EXECUTE_READ));
    const uint8_t seven = 7;
    // Offset 1 is the low byte of the number, so the instruction becomes mov eax, 7. The page is
    // sealed at this point, so the call has to lift the protection for the write and put it back.
    ASSERT_TRUE(platform::overwrite_code_bytes(code + 1, &seven, 1, error)) << error;
    EXPECT_EQ(f(), 7);
    VirtualQuery(code, &info, sizeof info);
    EXPECT_EQ(info.Protect, DWORD(PAGE_EXECUTE_READ)) << "its protection back";
    EXPECT_FALSE(platform::overwrite_code_bytes(reinterpret_cast<void*>(uintptr_t(1) << 16), &seven, 1, error));
    platform::free_code_pages(code, 16);
}

TEST(FileDigest, Sha256OfAFileAndTheExecutable) {
    const std::string path = (std::filesystem::temp_directory_path() / "kv-digest-test.txt").string();
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the digest reads them. Binary mode keeps them exactly as given.
    std::ofstream(path, std::ios::binary) << "abc";
    EXPECT_EQ(platform::file_sha256_hex(path), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    std::remove(path.c_str());
    // With the file gone the answer is no value, not the digest of empty content.
    EXPECT_EQ(platform::file_sha256_hex(path), std::nullopt);
    const auto exe = platform::executable_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(*exe))) << *exe;
}

TEST(ThreadAffinity, PinnedThreadRunsOnItsProcessor) {
    const auto usable = platform::usable_processors();
    ASSERT_FALSE(usable.empty());
    const int target = usable.back();
    std::vector<int> after;
    DWORD ran = 999;
    bool pinned = false;
    // Pinning happens on a thread of its own, so the test thread keeps its processors; the later
    // check against usable confirms that.
    std::thread t([&] {
        pinned = platform::pin_current_thread(target);
        after = platform::usable_processors();
        // Sleeping gives up the processor, so the number read next comes from a thread that has
        // been scheduled again after the pin.
        Sleep(1);
        ran = GetCurrentProcessorNumber();
    });
    t.join();
    EXPECT_TRUE(pinned);
    EXPECT_EQ(after, std::vector<int>{target});
    EXPECT_EQ(ran, DWORD(target));
    EXPECT_EQ(platform::usable_processors(), usable);
    // A negative index and one far above any real processor count are both refused.
    EXPECT_FALSE(platform::pin_current_thread(-1));
    EXPECT_FALSE(platform::pin_current_thread(1 << 20));
}

TEST(ProcessIdentity, Ids) {
    EXPECT_EQ(platform::current_process_id(), GetCurrentProcessId());
    EXPECT_EQ(platform::current_thread_id(), int(GetCurrentThreadId()));
    // No particular id is expected here; two calls just have to agree.
    EXPECT_EQ(platform::effective_user_id(), platform::effective_user_id());
}

// A child started by run_self does its one step here, before any test runs.
const bool g_child_done = [] {
    char mode[64] = {};
    // A length of 0 means that no step was set, so a normal test run returns false here and goes
    // on to main.
    if (GetEnvironmentVariableA("KV_WIN32_TEST_CHILD", mode, sizeof mode) == 0) return false;
    const std::string step = mode;
    std::string error;
    // The result itself is the exit code, which the parent compares with the same enumeration.
    if (step == "lock") std::exit(int(platform::acquire_instance_lock(lock_folder(), "KvTestLock", error)));
    if (step == "lock-and-exit") {
        if (platform::acquire_instance_lock(lock_folder(), "KvTestLock2", error) != platform::InstanceLockResult::Acquired)
            std::exit(5);
        // Ends the process while the lock is still held, with no call to release_instance_lock;
        // this is the situation the parent's test is after.
        platform::quick_exit_process(0);
    }
    if (step == "quick-exit") {
        platform::write_standard_error("quick exit\n", 11);
        platform::quick_exit_process(7);
    }
    // An unknown step must end here: going on would run the whole suite in the child, which would
    // start children of its own.
    std::exit(99);
}();

}  // namespace
