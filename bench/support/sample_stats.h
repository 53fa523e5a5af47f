#pragma once
// Per-sample timings of a benchmark and the figures reported from them:
// median and p99 nanoseconds, allocations per sample, and the median against
// the floor measured in the same run (an uncontended mutex lock and unlock).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

#include "allocation_counter.h"

namespace kvbench {

struct SampleStats {
    std::vector<double> ns;
    std::uint64_t allocs = 0;
    std::uint64_t samples = 0;
    void report(benchmark::State& state, double baseline_median) {
        std::sort(ns.begin(), ns.end());
        const double median = ns[ns.size() / 2];
        state.counters["median_ns"] = median;
        state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
        state.counters["allocs_per_sample"] = static_cast<double>(allocs) / static_cast<double>(samples);
        state.counters["median_vs_mutex"] = baseline_median > 0 ? median / baseline_median : 0.0;
    }
};

// The median time of an uncontended mutex lock and unlock, in nanoseconds.
inline double mutex_baseline() {
    using Clock = std::chrono::steady_clock;
    std::mutex m;
    std::vector<double> ns;
    ns.reserve(20000);
    for (int i = 0; i < 20000; ++i) {
        const auto t0 = Clock::now();
        m.lock();
        m.unlock();
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2];
}

struct NothingUntimed {
    void operator()() const {}
};

// Times `sample` once per iteration (after `untimed`, left out of the
// benchmark's own time too) and reports the figures against the mutex
// baseline. The sample's result is kept from being optimised away.
template <class Sample, class Untimed = NothingUntimed>
void measure_samples(benchmark::State& state, Sample&& sample, Untimed&& untimed = {}) {
    using Clock = std::chrono::steady_clock;
    const double base = mutex_baseline();
    SampleStats stats;
    stats.ns.reserve(1 << 20);
    for (auto _ : state) {
        if constexpr (!std::is_same_v<std::decay_t<Untimed>, NothingUntimed>) {
            state.PauseTiming();
            untimed();
            state.ResumeTiming();
        }
        const std::uint64_t a0 = allocations();
        const auto t0 = Clock::now();
        auto result = sample();
        const auto t1 = Clock::now();
        stats.allocs += allocations() - a0;
        stats.samples += 1;
        benchmark::DoNotOptimize(result);
        if (stats.ns.size() < stats.ns.capacity()) {
            stats.ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
    }
    stats.report(state, base);
}

}  // namespace kvbench
