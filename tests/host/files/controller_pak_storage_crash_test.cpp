// A writer killed at any moment leaves the pak file complete: exactly the
// image before or after the write that was under way, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>

#include <sched.h>

#include "file_fixture.h"
#include "host/files/controller_pak_storage.h"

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
    if (!storage.load(pak, error)) _exit(2);
    std::vector<uint8_t> image(kControllerPakSize);
    for (uint64_t k = 1;; ++k) {
        uint64_t offset = ((k - 1) * 32) % kControllerPakSize;
        apply_write(image, k, round);
        if (!storage.write(0, offset, image.data() + offset, 32)) _exit(3);
        done->store(k, std::memory_order_release);
    }
}

TEST(PakCrashSafety, AKilledWriterAlwaysLeavesTheOldOrTheNewPak) {
    kvtest::TempFolder folder;
    const auto pak = folder / "controller.pak";
    std::vector<uint8_t> on_disk(kControllerPakSize, 0x5C);
    kvtest::write_bytes(pak, on_disk);

    void* shared = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                          -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* done = new (shared) std::atomic<uint64_t>(0);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> writes_first(0, 3);
    std::uniform_int_distribution<int> delay_us(0, 2000);

    for (int round = 0; round < kKills; ++round) {
        done->store(0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) run_writer(pak, round, done);
        // Let the writer finish a random number of writes, then kill it a
        // random time later, which is mostly inside the next write. What is
        // checked below holds whenever the kill lands.
        const uint64_t wanted = static_cast<uint64_t>(writes_first(random));
        int status = 0;
        while (done->load(std::memory_order_acquire) < wanted) {
            ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "writer ended by itself";
            ::sched_yield();
        }
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with status " << WEXITSTATUS(status);

        const uint64_t completed = done->load();
        ASSERT_GE(completed, wanted);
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
    }
    ::munmap(shared, sizeof(std::atomic<uint64_t>));
}

}  // namespace
}  // namespace qova::kelvane
