// A writer killed at any moment leaves the options file whole: exactly the text
// before or after the change that was under way, never a mix or a cut.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <random>
#include <string>

#include "options/options_file.h"
#include "options/options_store.h"
#include "options_test_support.h"

namespace {
using namespace qova::kelvane::recomp;
using options_test::folder_names;
using options_test::read_text;
using options_test::TempFolder;

constexpr int kKills = 220;

// The volume of change k (from 1) of round r; neighbouring changes differ.
float volume_of(std::uint64_t k, int round) {
    return static_cast<float>((k * 7 + static_cast<std::uint64_t>(round) * 13) % 997 + 1) / 1000.0f;
}

// The text of the file after change k of round r, starting from `before`.
std::string text_after(const PortOptions& before, std::uint64_t k, int round) {
    if (k == 0) return format_port_options_text(before);
    PortOptions o = before;
    o.masterVolume = volume_of(k, round);
    return format_port_options_text(sanitize_port_options(o));
}

// The real change path in its own process: load, then change the volume for
// ever, counting each change whose write has returned.
[[noreturn]] void run_writer(const std::filesystem::path& path, int round, std::atomic<std::uint64_t>* done) {
    PortOptionsStore store(path);
    store.load();
    for (std::uint64_t k = 1;; ++k) {
        const float volume = volume_of(k, round);
        store.apply_change([volume](PortOptions& o) { o.masterVolume = volume; });
        if (read_port_options_file(path).masterVolume != volume) ::_exit(3);  // a change that was not written
        done->store(k, std::memory_order_release);
    }
}

TEST(AtomicOptionsWrite, AKilledWriterAlwaysLeavesTheOldOrTheNewFile) {
    TempFolder dir;
    const auto path = dir / "port-options.json";
    PortOptions on_disk;
    on_disk.fullscreen = true;
    ASSERT_EQ(write_port_options_file(on_disk, path), PortOptionsWriteResult::Written);

    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* done = new (shared) std::atomic<std::uint64_t>(0);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> writes_first(0, 3);
    std::uniform_int_distribution<int> delay_us(0, 2000);

    for (int round = 0; round < kKills; ++round) {
        done->store(0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) run_writer(path, round, done);
        // Let the writer finish a random number of changes, then kill it a
        // random time later, mostly inside the next write. What is checked
        // below holds wherever the kill lands.
        const auto wanted = static_cast<std::uint64_t>(writes_first(random));
        int status = 0;
        while (done->load(std::memory_order_acquire) < wanted) {
            ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "writer ended by itself with status " << WEXITSTATUS(status) << " in round " << round;
            ::sched_yield();
        }
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with status " << WEXITSTATUS(status) << " in round " << round;

        const std::uint64_t completed = done->load();
        ASSERT_GE(completed, wanted);
        const std::string older = text_after(on_disk, completed, round);
        const std::string newer = text_after(on_disk, completed + 1, round);
        const std::string found = read_text(path);
        ASSERT_TRUE(found == older || found == newer)
            << "round " << round << " after " << completed << " changes: a torn file of " << found.size() << " bytes";
        on_disk = parse_port_options_text(found);
        ASSERT_EQ(read_port_options_file_checked(path).state, PortOptionsFileState::Read);
        // A killed writer may leave its temporary file; it never has the
        // file's name, and nothing is ever kept as unusable.
        for (const std::string& name : folder_names(dir.path())) {
            if (name == "port-options.json") continue;
            ASSERT_EQ(name.rfind("port-options.json.tmp.", 0), 0u) << name;
            std::filesystem::remove(dir / name);
        }
    }
    ::munmap(shared, sizeof(std::atomic<std::uint64_t>));
}

}  // namespace
