// A writer killed at any moment leaves the options file whole: exactly the text
// before or after the change that was under way, never a mix or a cut.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "case_folder.h"
#include "options/options_file.h"
#include "options/options_store.h"
#include "options_test_support.h"
#include "platform/process_exit.h"
#include "writer_kill_loop.h"

namespace {
using namespace qova::kelvane::recomp;
using options_test::folder_names;
using options_test::read_text;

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
        if (read_port_options_file(path).masterVolume != volume) platform::quick_exit_process(3);  // a change that was not written
        done->store(k, std::memory_order_release);
    }
}

TEST(AtomicOptionsWrite, AKilledWriterAlwaysLeavesTheOldOrTheNewFile) {
    // The writer may be this program started again on this case: it finds
    // the folder and the file the test made.
    kvtest::CaseFolder dir("kv-options-crash");
    const auto path = dir / "port-options.json";
    PortOptions on_disk;
    on_disk.fullscreen = true;
    if (!kvtest::in_killed_writer()) {
        ASSERT_EQ(write_port_options_file(on_disk, path), PortOptionsWriteResult::Written);
    }

    kvtest::WriterKillLoop loop;
    loop.rounds = kKills;
    loop.most_writes_first = 3;
    loop.most_delay_us = 2000;
    loop.writer = [&](int round, std::uint64_t, std::atomic<std::uint64_t>& done) { run_writer(path, round, &done); };
    loop.check = [&](int round, std::uint64_t completed) {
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
    };
    ASSERT_NO_FATAL_FAILURE(kvtest::run_writer_kill_loop(loop));
}

}  // namespace
