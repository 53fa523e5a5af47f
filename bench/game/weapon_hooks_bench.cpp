// The VR weapon position hook, as the game's effect code calls it for an
// effect on the player's weapon, against reading the file that every call of
// it reads (the weapon's muzzle file) whole, interleaved repetition by
// repetition. The placement and the calibration are the hook's cached ones
// after its first call; the controller record is scripted and fresh.
// Counters: `ratio_to_read` (goal: at most 2), `hook_ns`, `read_ns`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/hooks/hook_clock.h"
#include "game/weapons/vr_weapon_hooks.h"
#include "game/weapons/weapon_hook_sources.h"
#include "interleaved_pair.h"
#include "options/options_store.h"
#include "platform/file_system.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/memory/guest_memory.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace game_addresses;
using namespace game_addresses::vr_weapon;
namespace fs = std::filesystem;

constexpr uint32_t kActor = 0x80200000u, kControl = 0x80220000u, kView = 0x80221000u, kEffect = 0x80230000u,
                   kSource = 0x80230200u, kOut = 0x803F0050u;
// The weapon record lies inside the actor at a fixed offset, so the effect's owner and holder
// words, set below, both point into the actor's own memory.
constexpr uint32_t kRecord = kActor + kWeaponRecord;

// Stamps the pose with the hook clock on every call, so its age does not grow with the length of
// the run. A snapshot built once would get older with each repetition.
XrInputSnapshot fresh_hand() {
    XrInputSnapshot s;
    s.actions_ready = s.input_active = true;
    s.pose_ns = int64_t(player_hook_now_ns());
    s.head.valid = s.right.grip_pose.valid = s.right.aim_pose.valid = true;
    s.right.grip_pose.position[0] = 0.2f;
    s.right.grip_pose.position[1] = -0.3f;
    s.right.grip_pose.position[2] = -0.4f;
    return s;
}

struct World {
    fs::path dir = fs::temp_directory_path() / ("kv_weapon_hooks_bench_" + std::to_string(::getpid()));
    uint8_t* rdram = nullptr;

    void word(uint32_t a, uint32_t v) { std::memcpy(rdram + (a - 0x80000000u), &v, 4); }
    void real(uint32_t a, float v) { std::memcpy(rdram + (a - 0x80000000u), &v, 4); }
    // Guest words are kept in host byte order, so a single byte sits at its address with the low
    // two bits flipped: guest offset 0 of a word is host byte 3, and offset 3 is host byte 0.
    void byte(uint32_t a, uint8_t v) { rdram[(a - 0x80000000u) ^ 3] = v; }
    // Halves swap places within their word: guest offset 2 is stored at host offset 0, and offset
    // 0 at host offset 2. The address must be even.
    void half(uint32_t a, uint16_t v) { std::memcpy(rdram + ((a - 0x80000000u) ^ 2), &v, 2); }

    World() {
        fs::create_directories(dir / "assets");
        setenv("QOVA_PORT_OPTIONS_CONFIG", (dir / "port-options.json").c_str(), 1);
        setenv("QOVA_WEAPON_ASSETS", (dir / "assets").c_str(), 1);
        ::recomp::reload_launch_environment();
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the first hook call below. The 4 in both file names is the weapon slot stored in the
        // actor.
        std::ofstream(dir / "assets" / "4.placement") << "0.01 10 20 30\n";
        std::ofstream(dir / "assets" / "4.muzzle") << "15 25 60\n";
        std::string error;
        rdram = ::recomp::reserve_guest_memory(error);
        if (!rdram) std::abort();
        byte(kInLevelByte, 1);
        word(kActor + player_actor::kTag, kPlayerTag);
        word(kActor + player_actor::kControlRecord, kControl);
        word(kActor + player_actor::kViewRecord, kView);
        word(kActor + player_actor::kHealth, 100);
        half(kActor + player_actor::kWeaponSlot, 4);
        // A view matrix whose right, up and forward columns are the axes.
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 5, 6, 7, 0};
        // The matrix is 16 consecutive floats, so elements 12 to 14, the values 5, 6 and 7, land
        // at byte offsets 48 to 56.
        for (uint32_t i = 0; i < 16; ++i) real(kView + player_view_record::kMatrix + 4 * i, m[i]);
        byte(kRecord + effect::kOwnerKindByte, 1);
        word(kRecord + effect::kOwnerFlags, 0x100000u);
        word(kRecord + effect::kOwnerActor, kActor);
        byte(kEffect + effect::kKindByte, effect::kAttachedKind);
        word(kEffect + effect::kFlags, effect::kAttachedFlag);
        word(kEffect + effect::kSource, kSource);
        word(kSource, effect::kSourceWord);
        word(kEffect + effect::kOwner, kRecord);
        word(kEffect + effect::kHolder, kRecord);
        set_weapon_hook_xr_sources({fresh_hand, fresh_hand});
        (void)snapshot_port_options();  // the options file is read once, before timing
        // Runs once untimed so that first-call work stays out of the figures, and aborts unless
        // the hook accepts the scene. Otherwise the loop could time an early exit instead of the
        // placement.
        if (game_hook_vr_weapon_position(rdram, kEffect, kOut) != 1) std::abort();
    }
    ~World() { fs::remove_all(dir); }
};

void BM_WeaponPositionHook(benchmark::State& state) {
    // Google Benchmark may call this function several times while it settles the iteration count.
    // The static keeps one guest memory and one folder for all the calls, removed at program exit.
    static World world;
    const fs::path muzzle = world.dir / "assets" / "4.muzzle";
    kvbench::InterleavedPair pair;
    std::vector<uint8_t> read;
    // The first callable is the baseline and the second the subject, whose false return reports
    // failure.
    kvbench::run_interleaved(
        state, pair,
        [&] {
            platform::read_whole_file(muzzle, read);
            benchmark::DoNotOptimize(read.data());
        },
        [&] {
            if (game_hook_vr_weapon_position(world.rdram, kEffect, kOut) != 1) {
                state.SkipWithError("the hook stood aside");
                return false;
            }
            return true;
        });
    state.counters["ratio_to_read"] = pair.ratio();
    state.counters["hook_ns"] = pair.subject_mean_ns();
    state.counters["read_ns"] = pair.baseline_mean_ns();
    state.counters["allocs_per_call"] = pair.allocations_per_repetition();
}
BENCHMARK(BM_WeaponPositionHook);

}  // namespace

BENCHMARK_MAIN();
