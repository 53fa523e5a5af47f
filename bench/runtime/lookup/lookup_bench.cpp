// get_function on KSEG0 addresses against a direct array index over the same
// addresses (counter ratio_to_array_index), and an uncached lookup through the
// fallback chain whose answer comes from the code acceptance test (counter
// ratio_to_get_function). Each iteration times the baseline and the subject
// back to back over the same walk of addresses, so both see the same machine
// load; the ratios are of the medians of those per-iteration figures, and
// every repetition (--benchmark_repetitions) measures afresh.
#include <benchmark/benchmark.h>

#include <algorithm>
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
#include "runtime/os/events/console.h"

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
    // The cartridge view is a console's: one for the whole benchmark run, never
    // destroyed (the cases read it until the process ends).
    static const consoleos::PortTables tables;
    static consoleos::Console* console = new consoleos::Console(tables);
    set_pi_rom_view(console->pi_bus(), {g_cartridge.data(), g_cartridge.size()});
    g_mapped_functions = {{guest_fn<9>, 0x100, 0x40}};
    g_sections = {CodeSection{0x5C00, 0x00410000, 0x1000, 0, g_mapped_functions.data(), 1, nullptr, 0, 0}};
    register_code_sections({g_sections.data(), g_sections.size(), 1}, {});
    // Keep the map entries registered above: only the table is needed for the scan.
    for (uint32_t i = 0; i < 0x1000; ++i) base[(0x6000 + i) ^ 3] = g_cartridge[0x5C00 + i];
    native_glue_state().tlb[0] = GuestTlbEntry{1, 0, 0x00410000, 0x6000, kTlbPageNone, 0};
    install_guest_lookup_fallback();
}

// Nanoseconds per lookup of one walk over the addresses.
template <typename Lookup>
double time_walk(Lookup lookup) {
    const auto& list = walk();
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t a : list) benchmark::DoNotOptimize(lookup(a));
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / double(list.size());
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_GetFunctionKseg0(benchmark::State& state) {
    set_up();
    std::vector<double> array_ns, lookup_ns;
    int64_t n = 0;
    for (auto _ : state) {
        array_ns.push_back(time_walk([](uint32_t a) { return direct_table()[(a - kCodeBase) >> 2]; }));
        lookup_ns.push_back(time_walk([](uint32_t a) { return get_function(a); }));
        n += int64_t(walk().size());
    }
    state.SetItemsProcessed(n);
    const double base = median(array_ns), subject = median(lookup_ns);
    state.counters["array_ns_per_lookup"] = base;
    state.counters["ns_per_lookup"] = subject;
    state.counters["ratio_to_array_index"] = base > 0 ? subject / base : 0;
}

void BM_UncachedLookupThroughFallback(benchmark::State& state) {
    set_up();
    GuestContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    set_fr1(&ctx);
    uint8_t* base = rdram();
    std::vector<double> kseg0_ns, fallback_ns;
    for (auto _ : state) {
        kseg0_ns.push_back(time_walk([](uint32_t a) { return get_function(a); }));
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(resolve_guest_function(base, &ctx, 0x00410100));
        const auto t1 = std::chrono::steady_clock::now();
        fallback_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    state.SetItemsProcessed(state.iterations());
    const double cached = median(kseg0_ns), uncached = median(fallback_ns);
    state.counters["ns_per_lookup"] = uncached;
    state.counters["ratio_to_get_function"] = cached > 0 ? uncached / cached : 0;
}

BENCHMARK(BM_GetFunctionKseg0);
BENCHMARK(BM_UncachedLookupThroughFallback);

}  // namespace

BENCHMARK_MAIN();
