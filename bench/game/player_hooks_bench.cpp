// One frame of the player hooks as the game calls them (note, update begin,
// pitch, yaw, look spring twice, update end, publish) plus one view lookup
// and one controllable test, with the look input from the desktop
// presenter's facade (the renderer in the console's port, as in the
// program), against one snapshot_port_options() measured in the
// same run, interleaved sample by sample (32 of each per sample).
// Counters: median nanoseconds of a frame and of a snapshot, their ratio
// (goal: at most 10) and allocations per frame (goal: 0). The only operating
// system service on the path is the steady clock, read through the vDSO.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "allocation_counter.h"
#include "desktop/desktop_renderer.h"
#include "game/hooks/look_hooks.h"
#include "game/hooks/player_view_slots.h"
#include "game/hooks/publish_player_view.h"
#include "options/options_store.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/os/events/console.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace game_addresses;
namespace fs = std::filesystem;

constexpr uint32_t kActor = 0x80200000u, kControl = 0x80220000u, kView = 0x80221000u, kLook = 0x80222000u,
                   kWeapon = 0x80230100u;

struct Player {
    fs::path dir = fs::temp_directory_path() / ("kv_player_hooks_bench_" + std::to_string(::getpid()));
    uint8_t* rdram = nullptr;
    // The renderer and the console whose port holds it, as the program's:
    // the hooks take the look input from the renderer they find there.
    KelvaneDesktopRenderer renderer;
    const consoleos::PortTables tables = [this] {
        consoleos::PortTables t;
        t.renderer_tasks.renderer = &renderer;
        return t;
    }();
    consoleos::Console console{tables};

    void word(uint32_t a, uint32_t v) { std::memcpy(rdram + (a - 0x80000000u), &v, 4); }
    void real(uint32_t a, float v) { std::memcpy(rdram + (a - 0x80000000u), &v, 4); }

    Player() {
        fs::create_directories(dir);
        setenv("QOVA_PORT_OPTIONS_CONFIG", (dir / "port-options.json").c_str(), 1);
        ::recomp::reload_launch_environment();
        std::string error;
        rdram = ::recomp::reserve_guest_memory(error);
        if (!rdram) std::abort();
        rdram[(kInLevelByte - 0x80000000u) ^ 3] = 1;
        real(kFrameTicksFloat, 1.0f);
        word(kActor + player_actor::kTag, kPlayerTag);
        word(kActor + player_actor::kControlRecord, kControl);
        word(kActor + player_actor::kViewRecord, kView);
        word(kActor + player_actor::kHealth, 100);
        word(kActor + player_actor::kWeaponList, kWeapon);
        real(kActor + player_actor::kYaw, 1.0f);
        real(kLook + look_control::kTurnInput, 1.0f);
        real(kLook + look_control::kPitchMin, -1.2f);
        real(kLook + look_control::kPitchMax, 1.2f);
        (void)snapshot_port_options();  // the file is read once, before timing
        frame();
        if (find_player_view_snapshot(kWeapon, 8).actor != kActor) std::abort();
    }
    ~Player() { fs::remove_all(dir); }

    bool frame() {
        game_hook_note_player_actor(rdram, kActor);
        game_hook_player_update_begin(rdram, kActor);
        game_hook_view_pitch(rdram, kActor, kActor, kLook);
        game_hook_view_yaw(rdram, kActor, kActor, kLook);
        game_hook_look_spring(rdram, kActor, 0);
        game_hook_look_spring(rdram, kActor, 0);
        game_hook_player_update_end(rdram, kActor);
        game_hook_publish_player_view(rdram, kActor);
        const bool found = find_player_view_snapshot(kWeapon, 8).actor == kActor;
        return found & local_player_controllable(rdram, true);
    }
};

void BM_PlayerHooksFrame(benchmark::State& state) {
    static Player player;
    using Clock = std::chrono::steady_clock;
    std::vector<double> frame_ns, options_ns;
    frame_ns.reserve(1 << 20);
    options_ns.reserve(1 << 20);
    uint64_t allocs = 0, frames = 0;
    uint64_t missed = 0;  // frames whose view went stale (a stall of 0.25 s on a loaded machine)
    // A sample times a batch of frames and then as many snapshots, long
    // enough that the clock reading ending each part (up to 30 ns where the
    // clock is a virtual machine's) and the clock's steps are a few per cent
    // of one snapshot, not a tenth of it: with batches of 8 they made the
    // snapshot look 10 % slower and the ratio that much better.
    constexpr int kPerSample = 32;
    for (auto _ : state) {
        const uint64_t a0 = kvbench::allocations();
        const auto t0 = Clock::now();
        for (int i = 0; i < kPerSample; ++i) missed += player.frame() ? 0 : 1;
        const auto t1 = Clock::now();
        const uint64_t a1 = kvbench::allocations();
        for (int i = 0; i < kPerSample; ++i) {
            const PortOptions o = snapshot_port_options();
            benchmark::DoNotOptimize(o);
        }
        const auto t2 = Clock::now();
        allocs += a1 - a0;
        frames += kPerSample;
        if (frame_ns.size() < frame_ns.capacity()) {
            frame_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kPerSample);
            options_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kPerSample);
        }
    }
    if (missed * 100 > frames) state.SkipWithError("the player's view went stale in more than 1% of the frames");
    std::sort(frame_ns.begin(), frame_ns.end());
    std::sort(options_ns.begin(), options_ns.end());
    const double f = frame_ns[frame_ns.size() / 2], o = options_ns[options_ns.size() / 2];
    state.counters["frame_ns"] = f;
    state.counters["options_snapshot_ns"] = o;
    state.counters["ratio_to_options_snapshot"] = o > 0 ? f / o : 0.0;
    state.counters["allocs_per_frame"] = double(allocs) / double(frames);
    state.counters["missed_frames"] = double(missed);
}
BENCHMARK(BM_PlayerHooksFrame);

}  // namespace

BENCHMARK_MAIN();
