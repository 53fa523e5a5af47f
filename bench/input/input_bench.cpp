// One controller sample as the host's controller callback takes it, in the
// steady state of a game in play (keys held, a controller open, an input pass
// between samples). Counters: median and p99 nanoseconds per sample,
// allocations per sample, and the median against a baseline measured in the
// same run (an uncontended mutex lock and unlock, the floor of any sample).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <unistd.h>
#include <vector>

#include "input/renderer_input.h"
#include "options/options_store.h"

namespace {
std::atomic<std::uint64_t> g_allocs{0};
}

void* operator new(std::size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {
using namespace qova::kelvane::recomp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Rig {
    fs::path dir = fs::temp_directory_path() / ("kv_input_bench_" + std::to_string(::getpid()));
    PortOptionsStore store{(fs::create_directories(dir), dir / "options.json")};
    LocalPlayerSample sample;
    RendererInput input;
    std::array<std::uint8_t, 512> keys{};
    RawPadReading pad;
    PortOptions options;

    Rig() : input(sample, capture(store), XrInputSource{}) {
        input.initialize();
        keys[26] = keys[44] = 1;
        pad.left_x = 12000;
        pad.right_x = 20000;
        pad.right_y = -9000;
        input.sample_pad_input(true, true);
        for (int i = 0; i < 4; ++i) pump();
    }
    ~Rig() { fs::remove_all(dir); }

    static CaptureSeam capture(PortOptionsStore& s) {
        CaptureSeam c;
        c.active = [&s] { return s.capture_active(); };
        c.status = [&s] { return s.capture_status(); };
        c.cancel = [&s] { s.cancel_capture(); };
        c.offer = [&s](std::uint8_t d, InputCode code) { return s.capture_input(d, code); };
        c.update = [&s](bool r, bool w) { s.update_capture(r, w); };
        return c;
    }

    void pump() {
        input.sync_options(options);
        input.begin_events();
        input.store_controller(&pad);
        input.keyboard_mouse_pass({keys.data(), static_cast<int>(keys.size()), 0, 1.0f, 0.0f});
        input.capture_release_step();
        input.device_pass(XrSummary{});
    }
};

struct Stats {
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

double mutex_baseline() {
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

// The host keeps one record and samples into it: the device name keeps its storage.
void BM_SampleIntoReusedRecord(benchmark::State& state) {
    Rig rig;
    const double base = mutex_baseline();
    PadInputState record;
    rig.input.sample_pad_input_into(record, true, true);
    Stats stats;
    stats.ns.reserve(1 << 20);
    for (auto _ : state) {
        const std::uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
        const auto t0 = Clock::now();
        rig.input.sample_pad_input_into(record, true, true);
        const auto t1 = Clock::now();
        stats.allocs += g_allocs.load(std::memory_order_relaxed) - a0;
        stats.samples += 1;
        benchmark::DoNotOptimize(record.buttons);
        if (stats.ns.size() < stats.ns.capacity()) {
            stats.ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
    }
    stats.report(state, base);
}
BENCHMARK(BM_SampleIntoReusedRecord);

// The by-value form: "Keyboard + Mouse" is one character past the short-string
// buffer, so every returned record allocates its name.
void BM_SampleByValue(benchmark::State& state) {
    Rig rig;
    const double base = mutex_baseline();
    Stats stats;
    stats.ns.reserve(1 << 20);
    for (auto _ : state) {
        const std::uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
        const auto t0 = Clock::now();
        PadInputState s = rig.input.sample_pad_input(true, true);
        const auto t1 = Clock::now();
        stats.allocs += g_allocs.load(std::memory_order_relaxed) - a0;
        stats.samples += 1;
        benchmark::DoNotOptimize(s.buttons);
        if (stats.ns.size() < stats.ns.capacity()) {
            stats.ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
    }
    stats.report(state, base);
}
BENCHMARK(BM_SampleByValue);

// One input pass of the window thread followed by one sample.
void BM_PassAndSample(benchmark::State& state) {
    Rig rig;
    const double base = mutex_baseline();
    PadInputState record;
    Stats stats;
    stats.ns.reserve(1 << 20);
    for (auto _ : state) {
        const std::uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
        const auto t0 = Clock::now();
        rig.pump();
        rig.input.sample_pad_input_into(record, true, true);
        const auto t1 = Clock::now();
        stats.allocs += g_allocs.load(std::memory_order_relaxed) - a0;
        stats.samples += 1;
        benchmark::DoNotOptimize(record.buttons);
        if (stats.ns.size() < stats.ns.capacity()) {
            stats.ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
    }
    stats.report(state, base);
}
BENCHMARK(BM_PassAndSample);

}  // namespace

BENCHMARK_MAIN();
