// Desktop pacing without vertical sync: DesktopPacing::pace on its own, with
// the real clock and its precise sleep, for frames that each take 2 ms of
// work before their swap. Counters: the median and 99th percentile of the
// interval between successive returns, and pacing_median_error_ms,
// |median - period| against the 60 Hz refresh period.
//
// 240 frames (4 s) per run; 60 frames when the environment has
// KV_BENCH_SHORT=1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "desktop/desktop_pacing.h"
#include "desktop/presentation_clock.h"

namespace {
using namespace qova::kelvane::recomp;

constexpr int64_t kPeriodNs = 1000000000 / 60;
constexpr int64_t kWorkNs = 2000000;

int frame_count() {
    const char* short_run = std::getenv("KV_BENCH_SHORT");
    return short_run && std::strcmp(short_run, "1") == 0 ? 60 : 240;
}

void busy_until(int64_t t) {
    while (presentation_now_ns() < t) {
    }
}

void BM_DesktopSoftwarePacing(benchmark::State& state) {
    const int frames = frame_count();
    std::vector<double> intervals;
    intervals.reserve(std::size_t(frames));
    for (auto _ : state) {
        intervals.clear();
        DesktopPacing pacing;
        pacing.begin_software_pacing();  // as after eight swaps that did not wait
        int64_t previous = presentation_now_ns();
        for (int i = 0; i <= frames; ++i) {
            const int64_t frame_start = presentation_now_ns();
            busy_until(frame_start + kWorkNs);
            pacing.pace(frame_start);
            const int64_t now = presentation_now_ns();
            if (i > 0) intervals.push_back(double(now - previous) / 1e6);  // the first one starts the grid
            previous = now;
        }
    }
    std::sort(intervals.begin(), intervals.end());
    const double median = intervals[intervals.size() / 2];
    const double p99 = intervals[std::min(intervals.size() - 1, intervals.size() * 99 / 100)];
    const double period_ms = double(kPeriodNs) / 1e6;
    state.counters["frames"] = frames;
    state.counters["period_ms"] = period_ms;
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["pacing_median_error_ms"] = std::fabs(median - period_ms);
}
BENCHMARK(BM_DesktopSoftwarePacing)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
