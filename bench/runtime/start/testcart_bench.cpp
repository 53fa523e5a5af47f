// How much of a core the runtime itself takes while the test cartridge runs:
// VI ticks per second of process CPU time, and the share of one core, next to
// a plain 60 Hz sleep_until loop (the least a 60 Hz clock can cost) measured
// in the same run. The renderer and audio output are do-nothing doubles, so
// the figure is the runtime's own cost: event threads, guest threads, the
// scheduler, message posting, the SP-task native's graphics and audio tasks
// and DMA.
//
//   bench_runtime_start [--vi_ticks=N] [benchmark flags]
//
// The runtime starts once per process, so the run is a single iteration.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "runtime/game/rom.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/os/events/renderer_context.h"
#include "runtime/start/runtime_start.h"
#include "start_fixture.h"
#include "testcart_host.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"

namespace {

int g_ticks = 300;  // five seconds of VI

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::atomic<int> g_vi{0};
double g_cpu_start = 0, g_cpu_end = 0, g_wall_start = 0, g_wall_end = 0;

void on_vi() {
    const int tick = ++g_vi;
    if (tick == 1) recomp::begin_game(testcart::kGameId, "");
    if (tick == 30) {  // measure once the game is in its frame loop
        g_cpu_start = process_cpu_seconds();
        g_wall_start = wall_seconds();
    }
    if (tick == 30 + g_ticks) {
        g_cpu_end = process_cpu_seconds();
        g_wall_end = wall_seconds();
        recomp::quit_game();
    }
}

void submit_samples(const int16_t*, uint32_t) {}

// The renderer's side of the SP-task native: takes every graphics task and
// draws nothing.
std::mutex g_stats_mutex;
bool take_graphics_task(uint8_t*, uint64_t, uint32_t, std::string&) { return true; }

void BM_TestCartridgeRuntimeCost(benchmark::State& state) {
    // Baseline: a thread on a 60 Hz sleep_until grid for the same number of ticks.
    const double base_cpu0 = process_cpu_seconds();
    std::thread([] {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < g_ticks; ++i) {
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
    }).join();
    const double base_cpu = process_cpu_seconds() - base_cpu0;

    const auto folder = std::filesystem::temp_directory_path() / ("kv-bench-start-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    recomp::set_config_folder(folder);
    recomp::install_runtime_services();
    testcart_host::register_game();
    if (recomp::validate_rom(KV_TESTCART_IMAGE_PATH, testcart::kGameId, true) != recomp::RomValidationResult::Good) {
        state.SkipWithError("the test cartridge image does not pass the cartridge check");
        return;
    }
    recomp::set_renderer_task_hooks({take_graphics_task, &g_stats_mutex});
    recomp::RuntimeStartConfig config;
    config.renderer_callbacks.create_render_context = start_fixture::make_null_renderer;
    config.rsp_microcode_lookup = testcart::microcode_lookup;
    config.audio_callbacks.submit_samples = submit_samples;
    config.event_callbacks.on_vi = on_vi;

    for (auto _ : state) recomp::start_runtime(config);
    std::filesystem::remove_all(folder);

    const double cpu = g_cpu_end - g_cpu_start;
    const double wall = g_wall_end - g_wall_start;
    state.counters["vi_ticks"] = g_ticks;
    state.counters["vi_ticks_per_cpu_second"] = cpu > 0 ? g_ticks / cpu : 0;
    state.counters["core_share"] = wall > 0 ? cpu / wall : 0;
    state.counters["cpu_us_per_tick"] = cpu * 1e6 / g_ticks;
    state.counters["baseline_cpu_us_per_tick"] = base_cpu * 1e6 / g_ticks;
    state.counters["ratio_to_baseline"] = base_cpu > 0 ? cpu / base_cpu : 0;
}

BENCHMARK(BM_TestCartridgeRuntimeCost)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--vi_ticks=", 11) == 0) {
            g_ticks = std::max(1, std::atoi(argv[i] + 11));
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Guest threads stay parked in the console OS after the run; end without
    // running their host threads' destructors.
    std::fflush(nullptr);
    _exit(0);
}
