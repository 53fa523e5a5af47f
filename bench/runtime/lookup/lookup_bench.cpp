// get_function on KSEG0 addresses against a direct array index over the same
// addresses (counter ratio_to_array_index), and an uncached lookup through the
// fallback chain whose answer comes from the code acceptance test (counter
// ratio_to_get_function). Ratios are of ns per lookup measured in this run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/guest_calls.h"
#include "runtime/lookup/lookup_chain.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/memory/guest_tlb.h"
#include "runtime/memory/pi_bus.h"

namespace {

using namespace recomp;

template <uint32_t N>
void guest_fn(uint8_t*, GuestContext* ctx) {
    set_v0(ctx, N);
}
GuestFunction* const kFunctions[4] = {guest_fn<1>, guest_fn<2>, guest_fn<3>, guest_fn<4>};

constexpr std::size_t kFunctionCount = 3751;  // as many as the game's table holds
constexpr uint32_t kCodeBase = 0x80000400u;

uint8_t* rdram() {
    static uint8_t* base = [] {
        std::string error;
        uint8_t* b = reserve_guest_memory(error);
        if (!b) std::fprintf(stderr, "%s\n", error.c_str());
        return b;
    }();
    return base;
}

// A pseudo-random walk over the registered KSEG0 function addresses.
const std::vector<uint32_t>& walk() {
    static std::vector<uint32_t> list = [] {
        std::vector<uint32_t> v(4096);
        uint32_t x = 12345;
        for (auto& a : v) {
            x = x * 1664525u + 1013904223u;
            a = kCodeBase + 0x40u * ((x >> 8) % kFunctionCount);
        }
        return v;
    }();
    return list;
}

std::vector<GuestFunction*>& direct_table() {
    static std::vector<GuestFunction*> table(kFunctionCount * 0x10);
    return table;
}

// A section table with a section mapped through the TLB at a low address,
// whose bytes match the cartridge, so the chain's acceptance test answers.
std::vector<CodeFunction> g_mapped_functions;
std::vector<CodeSection> g_sections;
std::vector<uint8_t> g_cartridge;

void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    uint8_t* base = rdram();
    for (std::size_t i = 0; i < kFunctionCount; ++i) {
        register_function_at_vram(kCodeBase + 0x40u * uint32_t(i), kFunctions[i % 4]);
        direct_table()[(0x40u * i) >> 2] = kFunctions[i % 4];
    }
    g_cartridge.resize(0x20000);
    for (std::size_t i = 0; i < g_cartridge.size(); ++i) g_cartridge[i] = uint8_t(i * 13 + 5);
    set_pi_rom_view(pi_bus_state(), {g_cartridge.data(), g_cartridge.size()});
    g_mapped_functions = {{guest_fn<9>, 0x100, 0x40}};
    g_sections = {CodeSection{0x5C00, 0x00410000, 0x1000, 0, g_mapped_functions.data(), 1, nullptr, 0, 0}};
    register_code_sections({g_sections.data(), g_sections.size(), 1}, {});
    // Keep the map entries registered above: only the table is needed for the scan.
    for (uint32_t i = 0; i < 0x1000; ++i) base[(0x6000 + i) ^ 3] = g_cartridge[0x5C00 + i];
    native_glue_state().tlb[0] = GuestTlbEntry{1, 0, 0x00410000, 0x6000, kTlbPageNone, 0};
    install_guest_lookup_fallback();
}

template <typename Lookup>
double run(benchmark::State& state, Lookup lookup) {
    set_up();
    const auto& list = walk();
    auto t0 = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        for (uint32_t a : list) benchmark::DoNotOptimize(lookup(a));
        n += int64_t(list.size());
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    state.SetItemsProcessed(n);
    return n ? ns / double(n) : 0.0;
}

double g_array_ns = 0;
double g_get_function_ns = 0;

void BM_DirectArrayIndex(benchmark::State& state) {
    g_array_ns = run(state, [](uint32_t a) { return direct_table()[(a - kCodeBase) >> 2]; });
    state.counters["ns_per_lookup"] = g_array_ns;
}

void BM_GetFunctionKseg0(benchmark::State& state) {
    g_get_function_ns = run(state, [](uint32_t a) { return get_function(a); });
    state.counters["ns_per_lookup"] = g_get_function_ns;
    if (g_array_ns > 0) state.counters["ratio_to_array_index"] = g_get_function_ns / g_array_ns;
}

void BM_UncachedLookupThroughFallback(benchmark::State& state) {
    set_up();
    GuestContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    set_fr1(&ctx);
    uint8_t* base = rdram();
    auto t0 = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resolve_guest_function(base, &ctx, 0x00410100));
        ++n;
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / double(n ? n : 1);
    state.SetItemsProcessed(n);
    state.counters["ns_per_lookup"] = ns;
    if (g_get_function_ns > 0) state.counters["ratio_to_get_function"] = ns / g_get_function_ns;
}

BENCHMARK(BM_DirectArrayIndex);
BENCHMARK(BM_GetFunctionKseg0);
BENCHMARK(BM_UncachedLookupThroughFallback);

}  // namespace

BENCHMARK_MAIN();
