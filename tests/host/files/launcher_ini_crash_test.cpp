// A launcher.ini writer killed at any moment leaves the old or the new file,
// complete, and the start-up clean-up removes whatever temporary file it left.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "case_folder.h"
#include "file_fixture.h"
#include "host/files/profile_paths.h"
#include "host/files/stale_temporaries.h"
#include "platform/process_exit.h"
#include "writer_kill_loop.h"

namespace qova::kelvane {
namespace {

constexpr int kKills = 220;

using kvtest::utf16le;

// Write k's ROM value: its length and letters change from write to write.
std::string rom_value(uint64_t k) {
    return "/games/" + std::to_string(k) + std::string(k % 61 + 1, static_cast<char>('a' + k % 26)) + ".z64";
}

// The whole file after write k (k = 0: before the first). Another section of
// 96 KiB makes every write long enough to be killed inside.
std::string file_after(uint64_t k) {
    static const std::string other = "[Window]\r\n;" + std::string(48 * 1024, 'w') + "\r\n\r\n";
    return utf16le(other + "[Loader]\r\nData=/profile/user-data\r\nROM=" + rom_value(k) + "\r\n");
}

[[noreturn]] void run_writer(const std::filesystem::path& ini, uint64_t first, std::atomic<uint64_t>* done) {
    for (uint64_t k = first;; ++k) {
        std::string error;
        if (!write_launcher_setting(ini, "ROM", rom_value(k), error)) platform::quick_exit_process(3);
        done->store(k, std::memory_order_release);
    }
}

TEST(LauncherIniCrashSafety, AKilledWriterAlwaysLeavesTheOldOrTheNewFile) {
    kvtest::CaseFolder folder("kv-host-files", std::filesystem::temp_directory_path());
    const auto ini = folder / "launcher.ini";
    if (!kvtest::in_killed_writer()) kvtest::write_text(ini, file_after(0));

    uint64_t on_disk = 0;
    int temporaries_left = 0;
    kvtest::WriterKillLoop loop;
    loop.rounds = kKills;
    loop.most_writes_first = 2;
    loop.most_delay_us = 3000;
    // The writes go on from the one on disk.
    loop.start = [&](int) { return on_disk; };
    loop.writer = [&](int, uint64_t start, std::atomic<uint64_t>& done) { run_writer(ini, start + 1, &done); };
    loop.check = [&](int round, uint64_t completed) {
        const std::string found = kvtest::read_text(ini);
        ASSERT_TRUE(found == file_after(completed) || found == file_after(completed + 1))
            << "round " << round << " after write " << completed << ": " << found.size() << " bytes";
        on_disk = found == file_after(completed) ? completed : completed + 1;
        EXPECT_EQ(read_launcher_setting(ini, "ROM"), rom_value(on_disk));
        EXPECT_EQ(read_launcher_setting(ini, "Data"), "/profile/user-data");

        // A killed writer may leave its temporary file; the next start removes it.
        const std::size_t names = kvtest::folder_names(folder.path()).size();
        temporaries_left += names > 1 ? 1 : 0;
        EXPECT_EQ(remove_stale_temporary_files(folder.path(), {}, {}, {}), names - 1);
        ASSERT_EQ(kvtest::folder_names(folder.path()), std::vector<std::string>{"launcher.ini"}) << round;
    };
    ASSERT_NO_FATAL_FAILURE(kvtest::run_writer_kill_loop(loop));
    std::printf("launcher.ini writer: %d kills, %d inside a write\n", kKills, temporaries_left);
    EXPECT_GT(temporaries_left, 0);
}

}  // namespace
}  // namespace qova::kelvane
