// Presentation intervals: the time between the returns of successive
// present_latest calls on the window's thread, showing one published frame in
// the game window under Xvfb with Mesa's software rasteriser. Three frames: a
// full-window fill; the heavy frame of about 12k triangles shaped like a
// game's (small triangles tiling the screen a few layers deep); and the same
// commands with triangles spread over twice the screen (the fill worst case,
// thousands of layers deep: a software rasteriser is bound by fill there,
// whatever the renderer does). Counters: the median and the 99th percentile
// in milliseconds, and their ratio to the 60 Hz refresh period (16.7 ms) that
// the pacing aims at. `median_interval_ms` and `p99_interval_ms` of the
// game-shaped heavy frame are the figures the benchmark summary holds to the
// goal; the fill worst case's are shown for information.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/desktop_renderer.h"
#include "gbi_kit.h"
#include "heavy_frame.h"
#include "platform/memory_reuse.h"
#include "private_x_server.h"
#include "runtime/launch/launch_environment.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace gbikit;

// The renderer this program drives: one per process, as the game has one per
// run (a case that needs a fresh one runs in a child process of its own).
KelvaneDesktopRenderer& desktop_renderer() {
    static KelvaneDesktopRenderer renderer;
    return renderer;
}

constexpr double kPeriodMs = 1000.0 / 60.0;

bool open_window() {
    static const bool opened = [] {
        setenv("QOVA_XR_PRESENTATION", "independent", 1);
        ::recomp::reload_launch_environment();
        std::string error;
        if (!desktop_renderer().initialize(error, false)) {
            std::fprintf(stderr, "the desktop renderer did not open: %s\n", error.c_str());
            return false;
        }
        return true;
    }();
    return opened;
}

// Writes an F3DEX2 task for the list at `root` and submits it.
bool publish(RdramBuilder& rd, uint32_t root, uint32_t list_bytes) {
    const uint32_t ucode = rd.text("text", 64);
    const uint32_t ucode_data = rd.text(kF3dex2Banner, 256);
    const uint32_t task = rd.alloc(64);
    rd.os_task(task, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, 0x80000000 | root, list_bytes);
    std::string error;
    if (!desktop_renderer().submit_graphics_task(rd.data(), rd.size(), 0x80000000 | task, error)) {
        std::fprintf(stderr, "the task was refused: %s\n", error.c_str());
        return false;
    }
    return true;
}

void measure_intervals(benchmark::State& state) {
    std::vector<double> intervals;
    intervals.reserve(size_t(state.max_iterations));
    std::string error;
    // Warm-up: the pacing settles (vertical sync or software pacing) first.
    for (int i = 0; i < 12; ++i) desktop_renderer().present_latest(error);
    auto previous = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!desktop_renderer().present_latest(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        intervals.push_back(std::chrono::duration<double, std::milli>(now - previous).count());
        previous = now;
    }
    std::sort(intervals.begin(), intervals.end());
    const double median = intervals[intervals.size() / 2];
    const double p99 = intervals[std::min(intervals.size() - 1, size_t(double(intervals.size()) * 0.99))];
    state.counters["median_interval_ms"] = median;
    state.counters["p99_interval_ms"] = p99;
    state.counters["period_ms"] = kPeriodMs;
    state.counters["median_to_period"] = median / kPeriodMs;
    state.counters["p99_to_period"] = p99 / kPeriodMs;
}

void BM_PresentIntervalsFill(benchmark::State& state) {
    if (!open_window()) {
        state.SkipWithError("no window");
        return;
    }
    static RdramBuilder rd{1u << 20};
    const std::vector<Cmd> cmds{rdp::set_other_mode(rdp::G_CYC_FILL, 0), rdp::set_fill_color(0xF801F801),
                                rdp::fill_rect(0, 0, 639, 479), f3dex2::end_dl()};
    if (!publish(rd, rd.list(cmds), uint32_t(cmds.size() * 8))) {
        state.SkipWithError("task refused");
        return;
    }
    measure_intervals(state);
}
BENCHMARK(BM_PresentIntervalsFill)->Iterations(120)->Unit(benchmark::kMillisecond);

void present_heavy_frame(benchmark::State& state, HeavyFrameShape shape) {
    if (!open_window()) {
        state.SkipWithError("no window");
        return;
    }
    static HeavyFrame tiled{HeavyFrame::kDefaultGroups, HeavyFrameShape::tiled};
    static HeavyFrame overdraw{HeavyFrame::kDefaultGroups, HeavyFrameShape::overdraw};
    HeavyFrame& heavy = shape == HeavyFrameShape::tiled ? tiled : overdraw;
    if (!publish(heavy.rd, heavy.root, uint32_t(heavy.commands * 8))) {
        state.SkipWithError("task refused");
        return;
    }
    measure_intervals(state);
}

void BM_PresentIntervalsHeavyFrame(benchmark::State& state) { present_heavy_frame(state, HeavyFrameShape::tiled); }
BENCHMARK(BM_PresentIntervalsHeavyFrame)->Iterations(120)->Unit(benchmark::kMillisecond);

void BM_PresentIntervalsFillWorstCase(benchmark::State& state) {
    present_heavy_frame(state, HeavyFrameShape::overdraw);
}
BENCHMARK(BM_PresentIntervalsFillWorstCase)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the program sets it at start-up.
    platform::keep_freed_memory_for_reuse();
    // Without a display the benchmark runs itself again on a private X server.
    if (kvbench::display_missing()) return kvbench::run_again_on_private_x_server(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    desktop_renderer().shutdown();
    return 0;
}
