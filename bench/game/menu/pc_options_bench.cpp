// The PC OPTIONS natives on the hot paths: the refresh the host's input
// callback runs on every controller read (menu closed; menu open with
// nothing changed), against an uncontended mutex lock and unlock measured in
// the same run (goal: at most 3 times that), and a redraw of the six rows
// (the Display page, whose labels are all formatted) against six snprintf
// calls of 31-character labels (goal: at most 4 times that). Both allocate
// nothing. The menu is the test cartridge's variant A pause menu.
// Counters: ratio_to_mutex, ratio_to_snprintf, allocations_per_iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include "allocation_counter.h"
#include "game/menu/pc_options_model.h"
#include "game/menu/pc_options_natives.h"
#include "interleaved_pair.h"
#include "options/options_store.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/memory/guest_memory.h"
#include "testcart/testcart_menu.h"

namespace {
using namespace qova::kelvane::recomp;
namespace fs = std::filesystem;

struct Menu {
    fs::path dir = fs::temp_directory_path() / ("kv_game_menu_bench_" + std::to_string(::getpid()));
    uint8_t* rdram = nullptr;
    GuestContext ctx{};

    Menu() {
        fs::create_directories(dir);
        setenv("QOVA_PORT_OPTIONS_CONFIG", (dir / "port-options.json").c_str(), 1);
        ::recomp::reload_launch_environment();
        std::string error;
        rdram = ::recomp::reserve_guest_memory(error);
        if (!rdram) std::abort();
        set_fr1(&ctx);
        set_gpr_u32(&ctx, guest_reg::sp, 0x803F0000u);
        store_u8(rdram, game_addresses::kInLevelByte, 1);
        testcart::menu::register_menu_functions();
        load_port_options();
    }
    ~Menu() { fs::remove_all(dir); }
    void open() {
        if (pc_options_guest_state().open) return;
        testcart::menu::build_menu_a(rdram, &ctx);
        if (pc_options_select(rdram, &ctx, 912) != 1) std::abort();
        pc_options_refresh(rdram);  // the first refresh after opening draws once
    }
    void close() {
        if (pc_options_guest_state().block == 0) return;
        testcart::menu::close_menu_a(rdram, &ctx);
    }
};

Menu& menu() {
    static Menu m;
    return m;
}

std::mutex g_mutex;

void report(benchmark::State& state, const kvbench::InterleavedPair& pair, const char* ratio_name) {
    state.counters[ratio_name] = pair.ratio();
    state.counters["subject_ns"] = pair.subject_mean_ns();
    state.counters["baseline_ns"] = pair.baseline_mean_ns();
    state.counters["allocations_per_iteration"] = pair.allocations_per_repetition();
}

void refresh_against_mutex(benchmark::State& state) {
    Menu& m = menu();
    kvbench::InterleavedPair pair;
    kvbench::run_interleaved(
        state, pair,
        [] {
            g_mutex.lock();
            g_mutex.unlock();
        },
        [&] {
            pc_options_refresh(m.rdram);
            return true;
        });
    report(state, pair, "ratio_to_mutex");
}

void BM_RefreshClosed(benchmark::State& state) {
    menu().close();
    refresh_against_mutex(state);
}
BENCHMARK(BM_RefreshClosed);

void BM_RefreshOpenUnchanged(benchmark::State& state) {
    menu().open();
    refresh_against_mutex(state);
    menu().close();
}
BENCHMARK(BM_RefreshOpenUnchanged);

void BM_SixRowRedraw(benchmark::State& state) {
    Menu& m = menu();
    m.open();
    pc_options_menu().page = PcOptionsPage::Display;
    char labels[6][32];
    int sink = 0;
    kvbench::InterleavedPair pair;
    kvbench::run_interleaved(
        state, pair,
        [&] {
            for (int row = 0; row < 6; ++row)
                sink += std::snprintf(labels[row], sizeof(labels[row]), "%s: %s", "A LABEL OF THE MENU'S",
                                      row & 1 ? "EIGHT CH" : "EIGHT C2");  // 31 characters
            benchmark::DoNotOptimize(labels);
        },
        [&] {
            pc_options_redraw_rows(m.rdram);
            return true;
        });
    benchmark::DoNotOptimize(sink);
    report(state, pair, "ratio_to_snprintf");
    pc_options_menu().page = PcOptionsPage::Root;
    m.close();
}
BENCHMARK(BM_SixRowRedraw);

}  // namespace

BENCHMARK_MAIN();
