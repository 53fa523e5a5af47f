// One timing (AudioTimingScope) and one counter of the audio diagnostics, per
// iteration, with the diagnostics off (argument 0: one flag test each) and on
// (1: two clock reads and a handful of atomics, no allocation), against an
// empty loop of the same length measured in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "allocation_counter.h"
#include "audio/audio_diagnostics.h"
#include "audio/audio_output_engine.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::audio {
namespace {

constexpr int kLoop = 100000;

double empty_loop_ns() {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLoop; ++i) {
        int value = i;
        benchmark::DoNotOptimize(value);
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kLoop;
}

void BM_TimingAndCounter(benchmark::State& state) {
    const bool on = state.range(0) != 0;
    const std::filesystem::path report =
        std::filesystem::temp_directory_path() / ("kv-bench-audio-report-" + std::to_string(::getpid()) + ".json");
    if (on) ::setenv("QOVA_AUDIO_REPORT", report.c_str(), 1);
    else ::unsetenv("QOVA_AUDIO_REPORT");
    ::recomp::reload_launch_environment();
    configure_audio_diagnostics(kAudioImplementationId);

    double hooks = 0, baseline = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        baseline += empty_loop_ns();
        const uint64_t before = kvbench::allocations();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLoop; ++i) {
            AudioTimingScope timing(AudioTimingChannel::output, 1);
            count_audio_event(AudioCounter::submitted_buffers, 1);
            benchmark::ClobberMemory();
        }
        hooks += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kLoop;
        allocations += kvbench::allocations() - before;
    }
    const double n = std::max<double>(1, static_cast<double>(state.iterations()));
    state.counters["hooks_ns"] = hooks / n;
    state.counters["empty_loop_ns"] = baseline / n;
    state.counters["hooks_vs_empty_loop"] = baseline > 0 ? hooks / baseline : 0;
    state.counters["allocations_per_iteration"] = static_cast<double>(allocations) / (n * kLoop);
    ::unsetenv("QOVA_AUDIO_REPORT");
    ::recomp::reload_launch_environment();
    configure_audio_diagnostics(kAudioImplementationId);
    std::filesystem::remove(report);
}
BENCHMARK(BM_TimingAndCounter)->ArgName("on")->Arg(0)->Arg(1);

}  // namespace
}  // namespace qova::kelvane::audio

BENCHMARK_MAIN();
