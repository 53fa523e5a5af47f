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
// The runtime starts once per process, on a thread of its own, and keeps
// running; every iteration (and so every repetition) measures the next N VI
// ticks afresh, right after its own baseline. KV_BENCH_SHORT=1 makes N 60.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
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
#include "runtime/os/events/console.h"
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

std::mutex g_vi_mutex;
std::condition_variable g_vi_ticked;
int g_vi = 0;  // guarded by g_vi_mutex

void on_vi() {
    int tick;
    {
        std::lock_guard lock(g_vi_mutex);
        tick = ++g_vi;
    }
    if (tick == 1) recomp::begin_game(testcart::kGameId, "");
    g_vi_ticked.notify_all();
}

int wait_for_tick(int tick) {
    std::unique_lock lock(g_vi_mutex);
    g_vi_ticked.wait(lock, [&] { return g_vi >= tick; });
    return g_vi;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void submit_samples(const int16_t*, uint32_t) {}

// The renderer's side of the SP-task native: takes every graphics task and
// draws nothing.
std::mutex g_stats_mutex;
bool take_graphics_task(uint8_t*, uint64_t, uint32_t, std::string&) { return true; }

consoleos::Console* g_console = nullptr;
recomp::RuntimeStartConfig g_config;
std::filesystem::path g_folder;
std::thread* g_runtime = nullptr;

// Starts the runtime on its own thread once; false when the cartridge is refused.
bool start_runtime_once(std::string& error) {
    if (g_runtime != nullptr) return true;
    g_folder = std::filesystem::temp_directory_path() / ("kv-bench-start-" + std::to_string(getpid()));
    std::filesystem::create_directories(g_folder);
    recomp::set_config_folder(g_folder);
    recomp::install_runtime_services();
    testcart_host::register_game();
    if (recomp::validate_rom(KV_TESTCART_IMAGE_PATH, testcart::kGameId, true) != recomp::RomValidationResult::Good) {
        error = "the test cartridge image does not pass the cartridge check";
        return false;
    }
    static consoleos::PortTables port;
    port.rsp = recomp::rsp_runner_callbacks();
    port.rsp_microcode_lookup = testcart::microcode_lookup;
    port.renderer.create_render_context = start_fixture::make_null_renderer;
    port.audio.submit_samples = submit_samples;
    port.event.on_vi = on_vi;
    port.renderer_tasks = {take_graphics_task, &g_stats_mutex};
    // Never destroyed, nor its tables: the runtime runs on its thread to the
    // process's end.
    static const consoleos::GuestThreadHooks thread_hooks = recomp::run_thread_hooks();
    g_console = new consoleos::Console(port, recomp::run_event_environment(), thread_hooks);
    g_runtime = new std::thread([] { recomp::start_runtime(*g_console, g_config); });
    wait_for_tick(30);  // measure once the game is in its frame loop
    return true;
}

// A thread on a 60 Hz sleep_until grid for the same number of ticks: its own CPU seconds.
double baseline_cpu_seconds() {
    double cpu = 0;
    std::thread([&] {
        const double cpu0 = thread_cpu_seconds();
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < g_ticks; ++i) {
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        cpu = thread_cpu_seconds() - cpu0;
    }).join();
    return cpu;
}

void BM_TestCartridgeRuntimeCost(benchmark::State& state) {
    std::string error;
    if (!start_runtime_once(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double cpu = 0, wall = 0, base_cpu = 0;
    for (auto _ : state) {
        base_cpu += baseline_cpu_seconds();
        const int start = wait_for_tick(0);
        const double cpu0 = process_cpu_seconds(), wall0 = wall_seconds();
        wait_for_tick(start + g_ticks);
        cpu += process_cpu_seconds() - cpu0;
        wall += wall_seconds() - wall0;
    }
    const double ticks = double(g_ticks) * double(state.iterations());
    state.counters["vi_ticks"] = ticks;
    state.counters["vi_ticks_per_cpu_second"] = cpu > 0 ? ticks / cpu : 0;
    state.counters["core_share"] = wall > 0 ? cpu / wall : 0;
    state.counters["cpu_us_per_tick"] = cpu * 1e6 / ticks;
    state.counters["baseline_cpu_us_per_tick"] = base_cpu * 1e6 / ticks;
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
    if (std::getenv("KV_BENCH_SHORT") != nullptr) g_ticks = std::min(g_ticks, 60);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_runtime != nullptr) {
        recomp::quit_game();
        g_runtime->join();
        std::filesystem::remove_all(g_folder);
    }
    // Guest threads stay parked in the console OS after the run; end without
    // running their host threads' destructors.
    std::fflush(nullptr);
    _exit(0);
}
