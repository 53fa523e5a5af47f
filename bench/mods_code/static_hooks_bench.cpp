// A game function rebuilt for its hooks against the static function itself,
// in the same run: the test cartridge's scene mover (0x002F0000), whose MIPS
// code is in the cartridge image, rebuilt with an entry and a return hook
// whose slots have no callbacks, called through the jump written over the
// static function; against the static function with its own bytes back. Each
// iteration times 1,000 calls of each, the jump written and undone between
// them outside the timing (counter ratio_to_static, medians).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mods/code/hook_tables.h"
#include "mods/code/static_hooks.h"
#include "platform/code_memory.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/memory/guest_memory.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"

namespace {

using namespace recomp::mods;
using Clock = std::chrono::steady_clock;
constexpr int kCalls = 1000;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

uint32_t scene_x(const uint8_t* rdram) {
    uint32_t x;
    std::memcpy(&x, rdram + (testcart::kSceneX - 0x80000000u), 4);
    return x;
}

const CodeFunction kMover[] = {{testcart::overlay_move_scene_002F0000, 0, testcart::kOverlaySize}};
CodeSection g_section[] = {{testcart::kOverlayRom, testcart::kOverlayRam, testcart::kOverlaySize, 0, kMover, 1, nullptr, 0, 0}};

void BM_RebuiltSceneMover(benchmark::State& state) {
    std::string error;
    uint8_t* rdram = recomp::reserve_guest_memory(error);
    if (!rdram) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::ifstream in(KV_TESTCART_IMAGE_PATH, std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    recomp::register_code_sections({g_section, 1, 1}, {});
    recomp::reset_code_sections();
    clear_hooks();
    resize_hook_slots(2);
    set_hook_slot_flag(1, true);

    ModCodeState mods;
    GuestFunction* const mover = testcart::overlay_move_scene_002F0000;
    std::vector<HookRequest> requests = {{testcart::kOverlayRom, testcart::kOverlayRam, false, 0},
                                         {testcart::kOverlayRom, testcart::kOverlayRam, true, 1}};
    sort_hook_requests(requests);
    const auto problems =
        rebuild_hooked_functions(mods, requests, recomp::get_section_rom_index_map(), {}, image);
    if (!problems.empty()) {
        state.SkipWithError(problems.front().detail.c_str());
        return;
    }
    std::array<uint8_t, 16> jump;
    std::memcpy(jump.data(), reinterpret_cast<const void*>(mover), jump.size());
    const std::array<uint8_t, 16> original = mods.rebuilt_jumps.front().original;
    auto put = [&](const std::array<uint8_t, 16>& bytes) {
        return platform::overwrite_code_bytes(reinterpret_cast<void*>(mover), bytes.data(), bytes.size(), error);
    };

    GuestContext ctx{};
    set_fr1(&ctx);
    ctx.gpr[guest_reg::sp] = uint64_t(int64_t(int32_t(0x80200000u)));  // the MIPS code keeps a word on the stack
    std::vector<double> static_ns, rebuilt_ns;
    for (auto _ : state) {
        if (!put(original)) break;
        const auto t0 = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            ctx.gpr[guest_reg::a0] = uint64_t(i);
            mover(rdram, &ctx);
        }
        const auto t1 = Clock::now();
        const uint32_t static_x = scene_x(rdram);
        if (!put(jump)) break;
        const auto t2 = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            ctx.gpr[guest_reg::a0] = uint64_t(i);
            mover(rdram, &ctx);
        }
        const auto t3 = Clock::now();
        const uint32_t rebuilt_x = scene_x(rdram);
        if (rebuilt_x != static_x) {
            state.SkipWithError("the rebuilt mover moved the scene elsewhere");
            break;
        }
        static_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        rebuilt_ns.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count());
    }
    // The jump is in place again, so that unloading puts the saved bytes back.
    const bool restored = put(jump);
    unload_mod_code(mods);
    if (!restored || !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (state.error_occurred()) return;
    const double s = median(static_ns), r = median(rebuilt_ns);
    state.counters["static_ns_per_call"] = s / kCalls;
    state.counters["rebuilt_ns_per_call"] = r / kCalls;
    state.counters["ratio_to_static"] = s > 0 ? r / s : 0;
}

BENCHMARK(BM_RebuiltSceneMover)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
