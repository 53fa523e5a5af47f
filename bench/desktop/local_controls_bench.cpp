// What the local controls sample costs the presenter.
//
// BM_PublisherAgainstPresentation/on:N: one call of the publisher, against
// one desktop presentation of a recorded frame in a real window (Xvfb with
// Mesa when there is no display) measured in the same run. The presentation
// is the cheapest there is, one full-window fill, so that the share is an
// upper bound; pacing runs on a hand-driven clock, so the figure is the
// presentation's work without its wait for the display. on:1 is the publisher
// switched on between its once-a-second writes (the real clock: a write a
// second is part of the figure), on:0 the process's publisher switched off.
// Counters: `publisher_ns`, `presentation_ns` and `share_pct` (goal: under
// 0.1%).
//
// BM_SampleFormatAndCopy: formatting one sample and writing it into a block,
// against a 2 KiB memcpy in the same run (`sample_ns`, `memcpy_ns`,
// `ratio_to_memcpy`; for information).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/desktop_renderer.h"
#include "desktop/local_controls_sample.h"
#include "desktop/presentation_clock.h"
#include "gbi_kit.h"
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
using Clock = std::chrono::steady_clock;

double elapsed_ns(Clock::time_point since) {
    return std::chrono::duration<double, std::nano>(Clock::now() - since).count();
}

// Pacing on a clock that moves only when it sleeps: a presentation returns
// as soon as its work is done.
int64_t g_fake_now = 1000000000000;
void use_hand_driven_pacing() {
    PresentationClock clock;
    clock.now_ns = [] { return g_fake_now; };
    clock.sleep_ms = [](int64_t ms) { g_fake_now += ms * 1000000; };
    set_presentation_clock(clock);
}

bool open_window_with_frame() {
    static const bool ready = [] {
        setenv("QOVA_XR_PRESENTATION", "independent", 1);
        ::recomp::reload_launch_environment();
        std::string error;
        if (!desktop_renderer().initialize(error, false)) {
            std::fprintf(stderr, "the desktop renderer did not open: %s\n", error.c_str());
            return false;
        }
        static RdramBuilder rd{1u << 20};
        const std::vector<Cmd> cmds{rdp::set_other_mode(rdp::G_CYC_FILL, 0), rdp::set_fill_color(0xF801F801),
                                    rdp::fill_rect(0, 0, 639, 479), f3dex2::end_dl()};
        const uint32_t root = rd.list(cmds);
        const uint32_t ucode = rd.text("text", 64);
        const uint32_t ucode_data = rd.text(kF3dex2Banner, 256);
        const uint32_t task = rd.alloc(64);
        rd.os_task(task, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, 0x80000000 | root,
                   uint32_t(cmds.size() * 8));
        if (!desktop_renderer().submit_graphics_task(rd.data(), rd.size(), 0x80000000 | task, error)) {
            std::fprintf(stderr, "the task was refused: %s\n", error.c_str());
            return false;
        }
        return true;
    }();
    return ready;
}

// The median of `count` presentations, in nanoseconds.
double median_presentation_ns(int count) {
    use_hand_driven_pacing();
    std::string error;
    for (int i = 0; i < 12; ++i) desktop_renderer().present_latest(error);
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        desktop_renderer().present_latest(error);
        samples.push_back(elapsed_ns(start));
    }
    std::sort(samples.begin(), samples.end());
    set_presentation_clock(PresentationClock{});  // the real clock again
    return samples[samples.size() / 2];
}

void BM_PublisherAgainstPresentation(benchmark::State& state) {
    const bool on = state.range(0) != 0;
    if (!open_window_with_frame()) {
        state.SkipWithError("no window");
        return;
    }
    const double presentation_ns = median_presentation_ns(std::getenv("KV_BENCH_SHORT") ? 30 : 120);
    const std::string name = "/QOVA_Kelvane_LocalControls_bench_" + std::to_string(::getpid());
    LocalControlsPublisher publisher(true, [&](platform::SharedMemoryRegion& region) {
        platform::SharedMemoryFailure failure;
        return region.create(name, kLocalControlsBlockBytes, platform::SharedMemoryCreate::create_new, failure);
    });
    const PlayerViewPrediction prediction{};
    const XrInputSnapshot xr = neutral_xr_input_snapshot();
    uint64_t generation = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (on) {
            publisher.publish(++generation, prediction, xr);
        } else {
            // The presenter's call with the switch off (unset in this run).
            publish_local_controls_sample(++generation, prediction, xr);
        }
        benchmark::ClobberMemory();
    }
    const double publisher_ns = elapsed_ns(start) / double(state.iterations());
    publisher.end();
    state.counters["publisher_ns"] = publisher_ns;
    state.counters["presentation_ns"] = presentation_ns;
    state.counters["share_pct"] = publisher_ns / presentation_ns * 100.0;
}
BENCHMARK(BM_PublisherAgainstPresentation)->ArgName("on")->Arg(1)->Arg(0);

void BM_SampleFormatAndCopy(benchmark::State& state) {
    LocalPlayerSampleCopy player;
    player.view.valid = 1;
    player.view.actor = 0x80123450;
    player.view.time = 6500000000;
    player.view.origin[0] = 1234.5f;
    player.yaw_total = 12.345678;
    player.pitch_total = -0.5;
    player.input = 4321;
    PlayerViewPrediction prediction;
    prediction.render_valid = true;
    prediction.render_view[5] = 1.0f;
    prediction.late_yaw = 0.01f;
    const XrInputSnapshot xr = neutral_xr_input_snapshot();
    alignas(8) static uint8_t block[kLocalControlsBlockBytes];
    alignas(8) static uint8_t target[kLocalControlsTextBytes];
    static uint8_t source[kLocalControlsTextBytes];
    std::memset(source, 'x', sizeof source);

    // The 2 KiB memcpy first, in the same run.
    const int copies = 200000;
    auto start = Clock::now();
    // Through a pointer the compiler cannot see through, so every copy is made.
    uint8_t* volatile destination = target;
    for (int i = 0; i < copies; ++i) {
        source[i & 1023] = uint8_t(i);
        std::memcpy(destination, source, sizeof target);
        benchmark::DoNotOptimize(destination);
        benchmark::ClobberMemory();
    }
    const double memcpy_ns = elapsed_ns(start) / copies;

    int64_t ns = 1;
    start = Clock::now();
    for (auto _ : state) {
        char text[kLocalControlsTextBytes];
        ++ns;
        const int length = format_local_controls_json(text, sizeof text, ns, uint64_t(ns), uint64_t(ns), player,
                                                      prediction, xr);
        write_local_controls_block(block, text, size_t(length));
        benchmark::ClobberMemory();
    }
    const double sample_ns = elapsed_ns(start) / double(state.iterations());
    state.counters["sample_ns"] = sample_ns;
    state.counters["memcpy_ns"] = memcpy_ns;
    state.counters["ratio_to_memcpy"] = sample_ns / memcpy_ns;
}
BENCHMARK(BM_SampleFormatAndCopy);

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the program sets it at start-up.
    platform::keep_freed_memory_for_reuse();
    // The switch must be off for the presenter's call: the process's
    // publisher reads it once.
    unsetenv("QOVA_LOCAL_STATE_SAMPLE");
    ::recomp::reload_launch_environment();
    // Without a display the benchmark runs itself again on a private X server.
    if (kvbench::display_missing()) return kvbench::run_again_on_private_x_server(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    desktop_renderer().shutdown();
    return 0;
}
