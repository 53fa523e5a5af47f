// A writer killed at any moment leaves the pak file complete: exactly the
// image before or after the write that was under way, never a mix.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "case_folder.h"
#include "file_fixture.h"
#include "host/files/controller_pak_storage.h"
#include "platform/process_exit.h"
#include "writer_kill_loop.h"

namespace qova::kelvane {
namespace {

constexpr int kKills = 220;

// Write k (from 1) of round r: one 32-byte block of a value that differs
// between neighbouring writes and between rounds.
void apply_write(std::vector<uint8_t>& image, uint64_t k, int round) {
    uint64_t offset = ((k - 1) * 32) % kControllerPakSize;
    std::memset(image.data() + offset, static_cast<int>((k * 37 + static_cast<uint64_t>(round) * 11 + 1) & 0xFF), 32);
}

[[noreturn]] void run_writer(const std::filesystem::path& pak, int round, std::atomic<uint64_t>* done) {
    ControllerPakStorage storage;
    std::string error;
    if (!storage.load(pak, error)) platform::quick_exit_process(2);
    std::vector<uint8_t> image(kControllerPakSize);
    for (uint64_t k = 1;; ++k) {
        uint64_t offset = ((k - 1) * 32) % kControllerPakSize;
        apply_write(image, k, round);
        if (!storage.write(0, offset, image.data() + offset, 32)) platform::quick_exit_process(3);
        done->store(k, std::memory_order_release);
    }
}

TEST(PakCrashSafety, AKilledWriterAlwaysLeavesTheOldOrTheNewPak) {
    kvtest::CaseFolder folder("kv-host-files", std::filesystem::temp_directory_path());
    const auto pak = folder / "controller.pak";
    std::vector<uint8_t> on_disk(kControllerPakSize, 0x5C);
    if (!kvtest::in_killed_writer()) kvtest::write_bytes(pak, on_disk);

    kvtest::WriterKillLoop loop;
    loop.rounds = kKills;
    loop.most_writes_first = 3;
    loop.most_delay_us = 2000;
    loop.writer = [&](int round, uint64_t, std::atomic<uint64_t>& done) { run_writer(pak, round, &done); };
    loop.check = [&](int round, uint64_t completed) {
        std::vector<uint8_t> older = on_disk;
        for (uint64_t k = 1; k <= completed; ++k) apply_write(older, k, round);
        std::vector<uint8_t> newer = older;
        apply_write(newer, completed + 1, round);

        const auto found = kvtest::read_bytes(pak);
        ASSERT_EQ(found.size(), kControllerPakSize) << "round " << round;
        ASSERT_TRUE(found == older || found == newer) << "round " << round << " after " << completed << " writes";
        on_disk = found;
        // A killed writer may leave its temporary file; it never has the pak's name.
        for (const std::string& name : kvtest::folder_names(folder.path())) {
            if (name != "controller.pak") {
                ASSERT_NE(name.find("controller.pak.tmp."), std::string::npos) << name;
                std::filesystem::remove(folder / name);
            }
        }
    };
    ASSERT_NO_FATAL_FAILURE(kvtest::run_writer_kill_loop(loop));
}

}  // namespace
}  // namespace qova::kelvane
