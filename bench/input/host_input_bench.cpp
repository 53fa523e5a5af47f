// One controller sample the way the console's joybus takes it: the host's
// input callback (gameplay test on guest memory, the menu refresh, the
// controllable test, the sample into its reused record, the replay choice)
// over the desktop renderer's input state, in the steady state of a game in
// play (keys held, a controller open, input passes between samples).
// Counters: median and p99 nanoseconds per sample, allocations per sample,
// and the median against a baseline measured in the same run (an uncontended
// mutex lock and unlock, the floor of any sample).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "allocation_counter.h"
#include "runtime/launch/launch_environment.h"
#include "sample_stats.h"
#include "desktop/desktop_renderer.h"
#include "host/entry/host_callbacks.h"
#include "host/entry/host_port.h"
#include "options/options_store.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/os/events/console.h"

namespace {
using namespace qova::kelvane;
using namespace qova::kelvane::recomp;
namespace fs = std::filesystem;

// The renderer this program drives: one per process, as the game has one per
// run (a case that needs a fresh one runs in a child process of its own).
KelvaneDesktopRenderer& desktop_renderer() {
    static KelvaneDesktopRenderer renderer;
    return renderer;
}

// The game in play: the host's gameplay words in guest memory, the renderer's
// input state opened with W and Space held and a controller open.
struct Game {
    fs::path dir = fs::temp_directory_path() / ("kv_host_input_bench_" + std::to_string(::getpid()));
    std::array<std::uint8_t, 512> keys{};
    RawPadReading pad;
    RendererInput& input = desktop_renderer().input_state();
    // The callbacks' state of the run: the RDRAM base the samples read.
    const HostPort host_port{kGameId, nullptr};
    // The console whose port holds the renderer, as the program's does: the
    // host's controller callback samples the renderer it finds there.
    const consoleos::PortTables tables = [] {
        consoleos::PortTables t;
        t.renderer_tasks.renderer = &desktop_renderer();
        return t;
    }();
    consoleos::Console console{tables};

    Game() {
        fs::create_directories(dir);
        setenv("QOVA_PORT_OPTIONS_CONFIG", (dir / "port-options.json").c_str(), 1);
        ::recomp::reload_launch_environment();
        std::string error;
        uint8_t* rdram = ::recomp::reserve_guest_memory(error);
        if (!rdram) std::abort();
        store_u8(rdram, game_addresses::kInLevelByte, 1);
        store_u32(rdram, game_addresses::kPauseWord, 0);
        store_u32(rdram, game_addresses::kMenuListWord, 0);
        receive_host_rdram(rdram);
        input.initialize();
        keys[26] = keys[44] = 1;
        pad.left_x = 12000;
        pad.right_x = 20000;
        pad.right_y = -9000;
        sample();
        for (int i = 0; i < 4; ++i) pump();
        // The path measured is the gameplay one: W and Space give C-up and R.
        if (sample() != (kN64CUp | kN64R)) std::abort();
    }
    ~Game() { fs::remove_all(dir); }

    void pump() {
        input.sync_options(snapshot_port_options());
        input.begin_events();
        input.store_controller(&pad);
        input.keyboard_mouse_pass({keys.data(), static_cast<int>(keys.size()), 0, 1.0f, 0.0f});
        input.capture_release_step();
        input.device_pass(XrSummary{});
    }
    std::uint16_t sample() {
        std::uint16_t buttons = 0;
        float x = 0.0f, y = 0.0f;
        if (!read_controller_input(0, &buttons, &x, &y)) std::abort();
        return buttons;
    }
};

Game& game() {
    static Game g;
    return g;
}

// Samples back to back, as repeated controller reads of one frame are.
void BM_HostCallbackSample(benchmark::State& state) {
    Game& g = game();
    kvbench::measure_samples(state, [&] { return g.sample(); });
}
BENCHMARK(BM_HostCallbackSample);

// An input pass of the window thread (not timed) before every sample, so each
// sample finds fresh records and latches to consume.
void BM_HostCallbackSampleAfterPass(benchmark::State& state) {
    Game& g = game();
    kvbench::measure_samples(state, [&] { return g.sample(); }, [&] { g.pump(); });
}
BENCHMARK(BM_HostCallbackSampleAfterPass);

}  // namespace

BENCHMARK_MAIN();
