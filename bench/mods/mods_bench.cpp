// The mod scan and the option read of mod code.
//   BM_ScanPackages: discover_mods over 64 zip packages (16 options each and a
//     stored options file each) against the same reads with nothing made of
//     them: the folder listed and sorted, each entry's status, each archive
//     opened with libzip, its mod.json read, each content kind's file looked
//     up, the stored options file read, the thumbnail read (thumb.dds, then
//     thumb.png); scan_ratio is the scan's time over that, so it is the cost
//     of the parsing, the checks and the registry's bookkeeping.
//   BM_ReadConfigValue: read_config_value of a Number against an uncontended
//     lock and unlock of a mutex; read_ratio, with the allocations per read.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "interleaved_pair.h"
#include "mods/mod_registry.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;
using namespace recomp::mods;

constexpr int kPackages = 64;
// The options are named o0 to o15, and their type follows the index modulo 4: Enum, Number,
// String, Bool.
constexpr int kOptions = 16;

// Builds the mod.json of package n. Each raw string is closed where a number has to be spliced in
// and then reopened. Every Bool option names the Enum o0 in disabled_from, so o0 has to stay an
// Enum that has the choice "B".
std::string manifest_of(int n) {
    std::string options;
    for (int i = 0; i < kOptions; ++i) {
        if (i) options += ", ";
        switch (i % 4) {
            case 0: options += R"({"id": "o)" + std::to_string(i) + R"(", "name": "O", "type": "Enum", "options": ["A", "B", "C"]})"; break;
            case 1: options += R"({"id": "o)" + std::to_string(i) + R"(", "name": "O", "type": "Number", "precision": 2, "default": 1.5})"; break;
            case 2: options += R"({"id": "o)" + std::to_string(i) + R"(", "name": "O", "type": "String", "default": "text"})"; break;
            default: options += R"({"id": "o)" + std::to_string(i) + R"(", "name": "O", "type": "Bool", "disabled_from": {"id": "o0", "matches": ["B"]}})";
        }
    }
    return R"({"game_id": "bench", "id": "mod)" + std::to_string(n) +
           R"(", "display_name": "Bench", "version": "1.0.0", "authors": ["a"], "minimum_recomp_version": "0.1.0",
              "dependencies": ["base:1.0.0"], "config_schema": {"options": [)" + options + "]}}";
}

// libzip reads the buffer only when the archive is closed, by which time text may be gone. The
// entry therefore gets its own copy, and the final 1 passed to zip_source_buffer has libzip
// release it with free(), so it must come from malloc.
void add_entry(zip_t* archive, const char* name, const std::string& text) {
    void* copy = malloc(text.size());
    memcpy(copy, text.data(), text.size());
    zip_source_t* source = zip_source_buffer(archive, copy, text.size(), 1);
    zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
}

// The paths are initialised in declaration order, so root has to stay ahead of mods and config.
// The process id in the name keeps concurrent runs apart.
struct Fixture {
    fs::path root = fs::temp_directory_path() / ("kv-mods-bench-" + std::to_string(getpid()));
    fs::path mods = root / "mods";
    fs::path config = root / "mod_config";
    Fixture() {
        // A process id can come round again, so a folder left by an earlier run is cleared first.
        fs::remove_all(root);
        fs::create_directories(mods);
        fs::create_directories(config);
        for (int n = 0; n < kPackages; ++n) {
            const fs::path path = mods / ("mod" + std::to_string(n) + ".nrm");
            int error = 0;
            zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
            add_entry(archive, "mod.json", manifest_of(n));
            // There is no thumb.dds in the packages, so looking for a thumbnail misses once and
            // then reads these 2,048 bytes.
            add_entry(archive, "thumb.png", std::string(2048, 'p'));
            // The archive is written to disk here, not by the calls that add entries.
            zip_close(archive);
            // The stored file shares its stem with the package, mod7.nrm and mod7.json, which is
            // how the baseline finds it. It holds one value of each type, o0 to o3, and o1 differs
            // from its default of 1.5. The temporary stream is flushed and closed at the end of
            // the statement.
            std::ofstream(config / ("mod" + std::to_string(n) + ".json"))
                << R"({"mod_id": "mod)" << n << R"(", "storage": {"o0": "C", "o1": 2.25, "o2": "stored", "o3": true}})";
        }
    }
    ~Fixture() { fs::remove_all(root); }
};

// Made on first use, outside the timed work only if a benchmark calls it beforehand, as both do
// when they set the storage folder. The files are removed when the static is destroyed at exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// One entry of an open archive read whole, as the scan's file handle does;
// the bytes read, 0 when the entry is not there.
std::size_t read_entry(zip_t* archive, const char* name) {
    const zip_int64_t index = zip_name_locate(archive, name, 0);
    if (index < 0) return 0;
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0) return 0;
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) return 0;
    // zip_fread returns -1 on failure, which the return below turns into 0, the same as a missing
    // entry.
    const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// The baseline of BM_ScanPackages. The total of bytes and hits exists to give the reads a result
// that the caller can keep alive; a folder that can't be listed gives 0.
std::size_t read_like_the_scan(const ModRegistry& registry) {
    std::size_t total = 0;
    std::vector<platform::FolderEntry> entries;
    if (platform::file_system().list_folder(fixture().mods, entries) != 0) return 0;
    std::sort(entries.begin(), entries.end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
    for (const auto& entry : entries) {
        const fs::path path = fixture().mods / entry.name;
        platform::FileStatus status;
        if (platform::file_system().status(path, true, status) != 0) continue;
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (!archive) continue;
        total += read_entry(archive, "mod.json");
        // Content files are only looked up by name, not read; each one found adds 1 to the total.
        for (const auto& kind : registry.file_kinds()) {
            total += zip_name_locate(archive, kind.content_file.c_str(), 0) >= 0 ? 1 : 0;
        }
        std::vector<uint8_t> stored;
        if (platform::read_whole_file(fixture().config / (path.stem().string() + ".json"), stored, 1 << 20) == 0) {
            total += stored.size();
        }
        std::size_t thumbnail = read_entry(archive, "thumb.dds");
        if (thumbnail == 0) thumbnail = read_entry(archive, "thumb.png");
        total += thumbnail;
        // The archive was opened only to be read, so it is dropped without the write step of
        // zip_close.
        zip_discard(archive);
    }
    return total;
}

void BM_ScanPackages(benchmark::State& state) {
    ModRegistry registry;
    // Has to equal the game_id that manifest_of writes.
    registry.add_game_id("bench");
    registry.set_config_storage_folder(fixture().config);
    kvbench::InterleavedPair pair;
    const bool ok = kvbench::run_interleaved(
        state, pair, [&] { benchmark::DoNotOptimize(read_like_the_scan(registry)); },
        [&] {
            const auto problems = registry.discover_mods(fixture().mods);
            // One registry serves every repetition, so the count also shows that repeated scans
            // replace the earlier packages rather than add to them.
            if (!problems.empty() || registry.mod_count() != kPackages) {
                state.SkipWithError("the scan did not open every package");
                return false;
            }
            return true;
        });
    if (!ok) return;
    state.counters["scan_ratio"] = pair.ratio();
    // The means are in nanoseconds; 1e6 of them make a millisecond.
    state.counters["scan_ms"] = pair.subject_mean_ns() / 1e6;
    state.counters["reads_ms"] = pair.baseline_mean_ns() / 1e6;
}
BENCHMARK(BM_ScanPackages)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReadConfigValue(benchmark::State& state) {
    ModRegistry registry;
    registry.add_game_id("bench");
    registry.set_config_storage_folder(fixture().config);
    registry.discover_mods(fixture().mods);
    std::mutex mutex;
    // 5 % 4 is 1, so o5 is a Number with default 1.5. The stored files stop at o3 and hold no
    // value for it.
    const std::string option = "o5";
    // A single read or lock is very short next to a clock reading, so each repetition does 1,000.
    // Both sides use the same count, so the ratio needs no correction, while the per-read counters
    // are divided by it.
    constexpr int kReads = 1000;
    double sum = 0;
    kvbench::InterleavedPair pair;
    const bool ok = kvbench::run_interleaved(
        state, pair,
        [&] {
            for (int i = 0; i < kReads; ++i) {
                mutex.lock();
                benchmark::ClobberMemory();
                mutex.unlock();
            }
        },
        [&] {
            for (int i = 0; i < kReads; ++i) {
                const ConfigFieldValue value = registry.read_config_value(7, option);
                // std::get throws if the value is not a double, so the option has to be a Number.
                // The sum keeps the reads from being optimised away.
                sum += std::get<double>(value);
            }
            return true;
        });
    benchmark::DoNotOptimize(sum);
    if (!ok) return;
    state.counters["read_ratio"] = pair.ratio();
    state.counters["read_ns"] = pair.subject_mean_ns() / kReads;
    state.counters["allocations_per_read"] = pair.allocations_per_repetition() / kReads;
}
BENCHMARK(BM_ReadConfigValue)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
