// Crash safety with real processes: a child writes version after version of a
// file, through the backup-safe writer or through the save store, and is ended
// from outside (SIGKILL, TerminateProcess) at a random moment. Whatever the
// moment, the reader must get a complete version, the last one committed or
// the one being written, and the backup copy must be a complete version too.
//
// Each writer is this test program started again on the running case, which
// goes straight to the writer's part; it announces each version in a page it
// shares with the test before it writes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "child_case.h"
#include "environment_values.h"
#include "game_test_support.h"
#include "platform/file_system.h"
#include "platform/process_exit.h"
#include "runtime/game/backup_file.h"
#include "runtime/game/save_store.h"
#include "shared_page.h"

using namespace kvtest;

namespace {

constexpr int kKills = 200;

// Version v: the version number in the first 8 bytes, then bytes that depend on
// v and on their position, so that any mix of two versions is detected.
void fill_version(std::span<uint8_t> bytes, uint64_t v) {
    std::memcpy(bytes.data(), &v, sizeof v);
    for (std::size_t i = sizeof v; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((v * 131 + i * 7) ^ (i >> 8));
}

// The version a complete file holds, or nothing for a missing, short or mixed file.
std::optional<uint64_t> version_of(const std::vector<uint8_t>& bytes, std::size_t size) {
    if (bytes.size() != size) return std::nullopt;
    uint64_t v;
    std::memcpy(&v, bytes.data(), sizeof v);
    std::vector<uint8_t> expected(size);
    fill_version(expected, v);
    if (bytes != expected) return std::nullopt;
    return v;
}

std::vector<uint8_t> read_with_fallback(const std::filesystem::path& p) {
    return recomp::read_with_backup_fallback(p).value_or(std::vector<uint8_t>());
}

// What a writer and the test share.
struct WriterProgress {
    std::atomic<uint64_t> first{0};      // the version the writer starts at
    std::atomic<uint64_t> announced{0};  // the version it is about to write (0: none yet)
    std::atomic<int> gave_up{0};         // its status when it stopped by itself
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "a torn announcement would read as a version");

// The folder of the file a writer writes, handed to it by the test.
constexpr const char* kWriterFolderVariable = "KV_CRASH_SAFETY_FOLDER";

std::filesystem::path writer_folder() {
    return std::filesystem::path(kvtest::environment_value(kWriterFolderVariable).value_or(""));
}

void announce(WriterProgress& progress, uint64_t v) { progress.announced.store(v); }

// A writer that cannot go on says why and ends.
[[noreturn]] void give_up(WriterProgress& progress, int status) {
    progress.gave_up.store(status);
    platform::quick_exit_process(status);
}

void spin_for(std::chrono::microseconds d) {
    // Only spreads the kill moments; nothing depends on how long it takes.
    std::this_thread::sleep_for(d);
}

struct KillStats {
    int kills = 0;
    int temp_left = 0;         // kills that left a temporary file behind (mid-write)
    int backup_temp_left = 0;  // kills that landed while the backup was being copied
};

// Starts the case's writer (the case's child part) round after round, ends it
// after it announced a random version plus a random delay, and checks the file.
KillStats kill_repeatedly(WriterProgress& progress, const std::filesystem::path& target, std::size_t size,
                          uint32_t seed, std::chrono::microseconds max_delay) {
    std::mt19937 random(seed);
    KillStats stats;
    const kvtest::ScopedEnvironmentValue folder(kWriterFolderVariable, target.parent_path().string());
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        const auto before = version_of(read_with_fallback(target), size);
        if (!before) {
            ADD_FAILURE() << "the file is not a complete version before round " << round;
            return stats;
        }
        progress.first.store(*before + 1);
        progress.announced.store(0);
        progress.gave_up.store(0);
        std::optional<platform::ChildProgram> child = kvtest::start_case_in_child("writer");
        if (!child) {
            ADD_FAILURE() << "no writer process";
            return stats;
        }

        const uint64_t kill_after = *before + 1 + random() % 2;
        const auto delay = std::chrono::microseconds(random() % (max_delay.count() + 1));
        // A writer that stopped by itself, or never got going, is ended too.
        const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (progress.announced.load() < kill_after && progress.gave_up.load() == 0 &&
               std::chrono::steady_clock::now() < give_up_at) {
            std::this_thread::yield();
        }
        if (progress.announced.load() >= kill_after) spin_for(delay);
        child->end();
        const platform::ChildProgramEnd end = child->wait();
        const uint64_t last = progress.announced.load();
        EXPECT_TRUE(end.ended && !end.exited) << "the writer ended on its own (status " << end.status
                                              << ", gave up with " << progress.gave_up.load() << ")";
        ++stats.kills;
        // The temporary files the killed writer left; then taken away, as the
        // program's start-up sweep does, so that each round counts its own.
        const std::string target_name = target.filename().string();
        const std::string backup_name = recomp::backup_path_of(target).filename().string();
        bool temp_left = false, backup_temp_left = false;
        for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
            const std::string name = entry.path().filename().string();
            const bool of_target = platform::temporary_sibling_owner(name, target_name).has_value();
            const bool of_backup = platform::temporary_sibling_owner(name, backup_name).has_value();
            temp_left = temp_left || of_target;
            backup_temp_left = backup_temp_left || of_backup;
            if (of_target || of_backup) std::filesystem::remove(entry.path());
        }
        if (temp_left) ++stats.temp_left;
        if (backup_temp_left) ++stats.backup_temp_left;

        // The child announced `last` before writing it, after `last - 1` was
        // committed: the file holds one of those two, complete.
        const auto after = version_of(read_with_fallback(target), size);
        if (!after) {
            ADD_FAILURE() << "mixed or missing contents after the kill";
            return stats;
        }
        EXPECT_TRUE(*after == last || *after + 1 == last) << "read " << *after << ", last announced " << last;
        // The backup, once there, is a complete earlier version (or the same
        // one, when the kill came between the backup and the move over P).
        const auto backup_path = recomp::backup_path_of(target);
        if (std::filesystem::exists(backup_path)) {
            const auto backup = version_of(read_file(backup_path), size);
            if (!backup) {
                ADD_FAILURE() << "the backup is torn after the kill";
                return stats;
            }
            EXPECT_LE(*backup, *after);
        }
        if (::testing::Test::HasFailure()) return stats;
    }
    return stats;
}

TEST(CrashSafety, BackupSafeWriterKilledAtRandomMoments) {
    constexpr std::size_t kSize = 96 * 1024;
    kvtest::SharedPage<WriterProgress> progress;
    ASSERT_NE(progress.get(), nullptr);
    auto write_version = [&](const std::filesystem::path& target, uint64_t v) {
        std::vector<uint8_t> bytes(kSize);
        fill_version(bytes, v);
        std::string error;
        return recomp::write_backup_safe_file(target, bytes, {}, error);
    };
    if (kvtest::is_child_case("writer")) {
        const auto target = writer_folder() / "data.bin";
        for (uint64_t v = progress->first.load();; ++v) {
            announce(*progress, v);
            if (!write_version(target, v)) give_up(*progress, 4);
        }
    }

    ScratchFolder scratch;
    const auto target = scratch.path() / "data.bin";
    ASSERT_TRUE(write_version(target, 0));

    const KillStats stats = kill_repeatedly(*progress, target, kSize, 0xC0FFEE, std::chrono::microseconds(1500));
    EXPECT_EQ(stats.kills, kKills);
    // Some kills must have landed inside a write for the test to mean anything.
    EXPECT_GT(stats.temp_left, 0);
    std::printf("backup-safe writer: %d kills, %d inside a write, %d inside the backup copy\n", stats.kills,
                stats.temp_left, stats.backup_temp_left);
}

TEST(CrashSafety, SaveStoreKilledAtRandomMoments) {
    constexpr std::size_t kSize = 131072;
    kvtest::SharedPage<WriterProgress> progress;
    ASSERT_NE(progress.get(), nullptr);
    ServiceFake services;
    services.game_id = "kv_crash";
    services.save_type = 4;  // 128 KiB of flash
    if (kvtest::is_child_case("writer")) {
        services.folder = writer_folder().parent_path();
        services.install();
        recomp::start_save_store(nullptr);
        for (uint64_t v = progress->first.load();; ++v) {
            announce(*progress, v);
            recomp::save_store().modify_buffer([&](std::span<uint8_t> b) { fill_version(b, v); });
            recomp::save_store().request_write();
            // Switching to the same file returns once the write is on disk.
            if (!recomp::change_save_file("", "kv_crash")) give_up(*progress, 5);
        }
    }

    ScratchFolder scratch;
    services.folder = scratch.path();
    services.install();
    const auto target = scratch.path() / "saves" / "kv_crash.bin";

    {  // The file exists before the first child starts.
        std::filesystem::create_directories(target.parent_path());
        std::vector<uint8_t> bytes(kSize);
        fill_version(bytes, 0);
        std::string error;
        ASSERT_TRUE(recomp::write_backup_safe_file(target, bytes, {}, error)) << error;
    }

    // A write takes place one collection wait (10 ms) after its request: the
    // delays cover that window and the write after it.
    const KillStats stats =
        kill_repeatedly(*progress, target, kSize, 0xBADC0DE, std::chrono::microseconds(14000));
    EXPECT_EQ(stats.kills, kKills);
    std::printf("save store: %d kills, %d inside a write, %d inside the backup copy\n", stats.kills, stats.temp_left,
                stats.backup_temp_left);
    recomp::set_game_services({});
}

}  // namespace
