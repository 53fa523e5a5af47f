// The cost of one Controller Pak block write on the game thread: the whole
// 32,768-byte file rewritten, flushed and renamed into place. Baseline, timed
// alternately in the same loop: the same 32 KiB written to a new file,
// flushed and renamed over a target (the least an atomic replace can cost).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/files/controller_pak_storage.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path make_folder() {
    // mkdtemp overwrites the six X characters in the string's own buffer, so the pattern must be a
    // mutable string. It also creates the folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-pak-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// Sorts the caller's samples in place, so their time order is lost. With 500 samples the median is
// element 250 and the p99 element 495; with none, no counter is set.
void report(benchmark::State& state, std::vector<double>& samples_us) {
    std::sort(samples_us.begin(), samples_us.end());
    if (samples_us.empty()) return;
    state.counters["median_us"] = samples_us[samples_us.size() / 2];
    state.counters["p99_us"] = samples_us[std::min(samples_us.size() - 1, samples_us.size() * 99 / 100)];
}

void BM_PakBlockWrite(benchmark::State& state) {
    auto folder = make_folder();
    auto pak = folder / "controller.pak";
    auto plain = folder / "plain.bin";
    std::vector<char> zeros(qova::kelvane::kControllerPakSize, 0);
    // Both files start at full size: the storage has a complete pak to load, and the baseline's
    // first rename already replaces an existing target.
    for (const auto& path : {pak, plain}) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) std::abort();
        ::close(fd);
    }
    qova::kelvane::ControllerPakStorage storage;
    std::string error;
    if (!storage.load(pak, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto plain_next = folder / "plain.bin.new";
    std::vector<double> samples, baseline;
    uint8_t block[32];
    uint64_t n = 0;
    for (auto _ : state) {
        // Each iteration writes the next 32-byte block: n = 3 fills offset 96 with threes. The 500
        // iterations end at offset 15,968, before the modulo would wrap.
        std::fill(std::begin(block), std::end(block), static_cast<uint8_t>(n));
        auto start = Clock::now();
        bool ok = storage.write(0, (n * 32) % qova::kelvane::kControllerPakSize, block, 32);
        // The clock is read before push_back runs, so growth of the vector is not counted.
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!ok) state.SkipWithError("pak write failed");
        // Baseline, same run: write + fsync + rename of the same 32 KiB.
        state.PauseTiming();
        // The framework's timer is paused here, so the baseline is timed by this clock alone.
        auto base_start = Clock::now();
        int fd = ::open(plain_next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The chain stops at the first failure, and a short write counts as one. The flush comes
        // before the rename, so the target name is only given to data already synced.
        bool base_ok = fd >= 0 && ::write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size()) &&
                       ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        // Renaming also takes the temporary name away, so the next iteration creates a new file
        // again.
        base_ok = base_ok && ::rename(plain_next.c_str(), plain.c_str()) == 0;
        baseline.push_back(std::chrono::duration<double, std::micro>(Clock::now() - base_start).count());
        if (!base_ok) state.SkipWithError("baseline write failed");
        state.ResumeTiming();
        ++n;
    }
    // Must run before the ratio below, which reads the median_us counter set here.
    report(state, samples);
    std::sort(baseline.begin(), baseline.end());
    if (!baseline.empty()) {
        double base_median = baseline[baseline.size() / 2];
        state.counters["replace_median_us"] = base_median;
        state.counters["ratio_to_replace"] = state.counters["median_us"] / base_median;
        std::printf("pak block write: median %.1f us, p99 %.1f us (write+fsync+rename median %.1f us)\n",
                    static_cast<double>(state.counters["median_us"]), static_cast<double>(state.counters["p99_us"]),
                    base_median);
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_PakBlockWrite)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
