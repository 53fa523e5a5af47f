#pragma once
// A ratio measured fairly: every repetition of the benchmark loop times the
// baseline once and then the subject once, so that both see the same load of
// the machine, and the ratio is the subject's total time over the baseline's.
// The subject's allocations are counted too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "allocation_counter.h"

namespace kvbench {

struct InterleavedPair {
    double baseline_ns = 0;
    double subject_ns = 0;
    std::uint64_t subject_allocations = 0;
    std::uint64_t subject_bytes = 0;
    std::int64_t repetitions = 0;

    double baseline_mean_ns() const { return repetitions ? baseline_ns / double(repetitions) : 0.0; }
    double subject_mean_ns() const { return repetitions ? subject_ns / double(repetitions) : 0.0; }
    double ratio() const { return baseline_ns > 0 ? subject_ns / baseline_ns : 0.0; }
    double allocations_per_repetition() const {
        return repetitions ? double(subject_allocations) / double(repetitions) : 0.0;
    }
    double bytes_per_repetition() const { return repetitions ? double(subject_bytes) / double(repetitions) : 0.0; }
};

// Runs the benchmark loop; `subject` returns false to stop the benchmark
// (after it called SkipWithError). Returns false when it stopped that way.
template <class Baseline, class Subject>
bool run_interleaved(benchmark::State& state, InterleavedPair& pair, Baseline&& baseline, Subject&& subject) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto b0 = Clock::now();
        baseline();
        benchmark::ClobberMemory();
        const auto b1 = Clock::now();
        const std::uint64_t a0 = allocations(), y0 = allocated_bytes();
        const auto s0 = Clock::now();
        const bool ok = subject();
        benchmark::ClobberMemory();
        const auto s1 = Clock::now();
        pair.subject_allocations += allocations() - a0;
        pair.subject_bytes += allocated_bytes() - y0;
        if (!ok) return false;
        pair.baseline_ns += std::chrono::duration<double, std::nano>(b1 - b0).count();
        pair.subject_ns += std::chrono::duration<double, std::nano>(s1 - s0).count();
        ++pair.repetitions;
    }
    return true;
}

}  // namespace kvbench
