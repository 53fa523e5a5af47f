// The real VI clock: its rate, jitter and drift against the 60 Hz grid over
// 10 s (counter vi_rate_error_pct: |rate / 60 Hz - 1| in per cent), next to a
// plain std::this_thread::sleep_until loop on the same grid as the baseline.
// The clock and the baseline run at the same time on two threads, so both see
// the same seconds of machine load; every repetition runs both afresh.
//
//   bench_runtime_events [--vi_seconds=N] [benchmark flags]
//
// --vi_seconds sets how long the clocks run (default 10 s; 1 s when the
// environment has KV_BENCH_SHORT=1, as the short benchmark run sets).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/os/events/console_events.h"
#include "runtime/os/events/time_base.h"

namespace {

double g_seconds = 10.0;

struct Figures {
    double rate_hz = 0;
    double jitter_us = 0;    // standard deviation of the lateness against the grid
    double max_late_us = 0;
    double drift_ppm = 0;    // slope of the lateness over time
};

// tick_times: seconds since the time base; grid: the grid instant of each tick.
Figures measure(const std::vector<double>& tick_times, const std::vector<double>& grid) {
    Figures f;
    std::size_t n = tick_times.size();
    if (n < 3) return f;
    f.rate_hz = double(n - 1) / (tick_times.back() - tick_times.front());
    double mean_t = 0, mean_late = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mean_t += tick_times[i];
        mean_late += tick_times[i] - grid[i];
    }
    mean_t /= n;
    mean_late /= n;
    double var = 0, cov = 0, var_t = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double late = tick_times[i] - grid[i];
        var += (late - mean_late) * (late - mean_late);
        cov += (tick_times[i] - mean_t) * (late - mean_late);
        var_t += (tick_times[i] - mean_t) * (tick_times[i] - mean_t);
        f.max_late_us = std::max(f.max_late_us, late * 1e6);
    }
    f.jitter_us = std::sqrt(var / n) * 1e6;
    f.drift_ppm = var_t > 0 ? cov / var_t * 1e6 : 0;
    return f;
}

double seconds_since_base() { return double(consoleos::time_since_start()) / 1e9; }

Figures run_vi_clock(double seconds) {
    consoleos::EventEnvironment env;  // nothing bound, game not started: the dummy workload runs
    consoleos::ConsoleEvents events(consoleos::system_clock(), env);
    std::vector<double> times, grid;
    times.reserve(std::size_t(seconds * 60) + 120);
    grid.reserve(times.capacity());
    events.vi_tick();  // the first tick fires at once, off the grid
    double end = seconds_since_base() + seconds;
    consoleos::GfxAction drained;
    while (seconds_since_base() < end) {
        uint64_t k = events.total_vi_count();
        events.vi_tick();
        times.push_back(seconds_since_base());
        grid.push_back(double(k) / 60.0);
        while (events.gfx_actions().try_take(drained)) {
        }
    }
    return measure(times, grid);
}

Figures run_baseline(double seconds) {
    std::vector<double> times, grid;
    times.reserve(std::size_t(seconds * 60) + 120);
    grid.reserve(times.capacity());
    double start = seconds_since_base();
    uint64_t k = uint64_t(start * 60) + 1;
    while (seconds_since_base() < start + seconds) {
        auto deadline = consoleos::get_time_base() + std::chrono::nanoseconds((k * 1'000'000'000 + 59) / 60);
        std::this_thread::sleep_until(deadline);
        times.push_back(seconds_since_base());
        grid.push_back(double(k) / 60.0);
        ++k;
    }
    return measure(times, grid);
}

void BM_ViClock(benchmark::State& state) {
    Figures vi, base;
    for (auto _ : state) {
        std::thread baseline([&] { base = run_baseline(g_seconds); });
        vi = run_vi_clock(g_seconds);
        baseline.join();
    }
    const double vi_error = std::fabs(vi.rate_hz / 60.0 - 1.0) * 100.0;
    const double base_error = std::fabs(base.rate_hz / 60.0 - 1.0) * 100.0;
    state.counters["seconds"] = g_seconds;
    state.counters["rate_hz"] = vi.rate_hz;
    state.counters["vi_rate_error_pct"] = vi_error;
    state.counters["jitter_us"] = vi.jitter_us;
    state.counters["max_late_us"] = vi.max_late_us;
    state.counters["drift_ppm"] = vi.drift_ppm;
    state.counters["baseline_rate_error_pct"] = base_error;
    state.counters["baseline_jitter_us"] = base.jitter_us;
    state.counters["baseline_max_late_us"] = base.max_late_us;
    state.counters["jitter_vs_baseline"] = base.jitter_us > 0 ? vi.jitter_us / base.jitter_us : 0;
    state.counters["rate_vs_baseline"] = base.rate_hz > 0 ? vi.rate_hz / base.rate_hz : 0;
}
BENCHMARK(BM_ViClock)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* short_run = std::getenv("KV_BENCH_SHORT"); short_run && std::strcmp(short_run, "1") == 0)
        g_seconds = 1.0;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const char* flag = "--vi_seconds=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            g_seconds = std::stod(argv[i] + std::strlen(flag));
            if (g_seconds < 0.5) g_seconds = 0.5;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_count = int(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
