// The translator's KSEG0 fast path against a plain pointer add over the same
// addresses. The ratio is printed as a counter of the translator run:
// translate_ns / pointer_add_ns measured in this process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/memory/guest_memory.h"

namespace {

uint8_t* rdram() {
    static uint8_t* base = [] {
        std::string error;
        uint8_t* b = recomp::reserve_guest_memory(error);
        if (!b) std::fprintf(stderr, "%s\n", error.c_str());
        return b;
    }();
    return base;
}

// A fixed pseudo-random walk over KSEG0 words, the same for both runs.
const std::vector<uint32_t>& addresses() {
    static std::vector<uint32_t> list = [] {
        std::vector<uint32_t> v(4096);
        uint32_t x = 12345;
        for (auto& a : v) {
            x = x * 1664525u + 1013904223u;
            a = 0x80000000u | (x & 0x7FFFFCu);
        }
        return v;
    }();
    return list;
}

template <typename Translate>
double run(benchmark::State& state, Translate translate) {
    uint8_t* base = rdram();
    const auto& list = addresses();
    uint64_t sum = 0;
    auto t0 = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        for (uint32_t a : list) {
            uint8_t* p = translate(base, a);
            benchmark::DoNotOptimize(p);
            sum += *p;
        }
        n += static_cast<int64_t>(list.size());
    }
    benchmark::DoNotOptimize(sum);
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    state.SetItemsProcessed(n);
    return n ? ns / double(n) : 0.0;
}

double g_pointer_add_ns = 0;

void BM_PointerAdd(benchmark::State& state) {
    g_pointer_add_ns = run(state, [](uint8_t* base, uint32_t a) {
        return base + (static_cast<int64_t>(static_cast<int32_t>(a)) + 0x80000000ll);
    });
    state.counters["ns_per_access"] = g_pointer_add_ns;
}

void BM_TranslateKseg0(benchmark::State& state) {
    double ns = run(state, [](uint8_t* base, uint32_t a) { return translate_guest_address(base, a); });
    state.counters["ns_per_access"] = ns;
    if (g_pointer_add_ns > 0) state.counters["ratio_to_pointer_add"] = ns / g_pointer_add_ns;
}

BENCHMARK(BM_PointerAdd);
BENCHMARK(BM_TranslateKseg0);

}  // namespace

BENCHMARK_MAIN();
