// Mod code run by the live interpreter against the same C compiled for the
// host, in one run: a checksum over 64 KiB of guest memory through the
// function's entry point against the native checksum over the same words
// (counter ratio_to_native), each iteration timing both back to back; and
// decoding 10,000 instruction words into a function against a memcpy of
// them (counter decode_ratio_to_memcpy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "differential/diff_functions.h"
#include "mips_image.h"
#include "mods/live/live_function.h"
#include "mods/live/live_thunks.h"
#include "runtime/memory/guest_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
// Image and words sit apart in guest memory: the words run from 0x80200000 to 0x80210000, below
// the stack pointer at 0x80300000 that the live call is given and 14 MiB below this base.
constexpr uint32_t kImageBase = 0x81000000u;
constexpr uint32_t kWords = 0x80200000u;
constexpr int kWordCount = 16384;  // 64 KiB

double ns_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::nano>(b - a).count(); }

// Takes the vector by value, so sorting leaves the caller's samples in order. With an even count
// it picks the upper of the two middle values: {1, 2, 3, 4} gives index 2, so 3. No samples give
// 0, which the callers test before dividing.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The entry point's 64-bit argument is the address of a LiveFunction. It must match what setup()
// passes to entries.make, and that object must outlive the entry point.
void enter(uint8_t* rdram, GuestContext* ctx, uint64_t fn) {
    recomp::mods::live::run_live_function(rdram, ctx, *reinterpret_cast<const recomp::mods::live::LiveFunction*>(fn));
}

// Installed as the runtime's get_function. The checksum is a leaf, so a lookup means that
// something else is being run, and there is no function to hand back.
GuestFunction* unexpected_lookup(uint32_t) {
    std::fprintf(stderr, "the checksum calls nothing\n");
    std::abort();
}

// Must stay at one address once filled: the entry point holds the address of checksum_fn, which in
// turn points at runtime.
struct Setup {
    uint8_t* rdram = nullptr;
    mipsimage::Image image;
    recomp::mods::live::LiveRuntime runtime;
    recomp::mods::live::LiveFunction checksum_fn;
    recomp::mods::live::EntryPoints entries;
    std::string error;
};

// Built on the first call and shared by both benchmarks; it is never freed. A failed step returns
// the partly filled object with error set, so callers must check error before they use anything
// else.
Setup& setup() {
    static Setup* s = [] {
        auto* s = new Setup;
        s->rdram = recomp::reserve_guest_memory(s->error);
        if (s->rdram == nullptr) return s;
        if (!mipsimage::read_image(KV_DIFF_IMAGE, KV_DIFF_SYMBOLS, kImageBase, s->image, s->error)) return s;
        mipsimage::place(s->image, s->rdram);
        s->runtime.get_function = &unexpected_lookup;
        for (const auto& f : s->image.functions) {
            if (f.name != "checksum") continue;
            s->checksum_fn.vram = f.address;
            s->checksum_fn.runtime = &s->runtime;
            // f.size is in bytes and the decoder takes a count of instruction words, hence the
            // division by 4.
            if (!recomp::mods::live::decode_live_function(s->image.code(f), f.size / 4, s->checksum_fn, s->error)) return s;
            s->entries.make({{&enter, reinterpret_cast<uint64_t>(&s->checksum_fn)}}, s->error);
        }
        // Fills in a message only when there is none, so that an error from entries.make is not
        // overwritten.
        if (s->entries.size() == 0 && s->error.empty()) s->error = "no checksum function in the image";
        uint32_t x = 99;
        for (int i = 0; i < kWordCount; ++i) {
            // A fixed seed and arithmetic modulo 2^32 give the same words in every run; the first
            // is 99 * 1664525 + 1013904223 = 1178692198.
            x = x * 1664525u + 1013904223u;
            // Guest address 0x80200000 is offset 0x200000 in rdram. The words are stored in host
            // byte order, which lets the native checksum read them in place as unsigned values.
            std::memcpy(s->rdram + (kWords - 0x80000000u) + 4 * i, &x, 4);
        }
        return s;
    }();
    return *s;
}

void BM_LiveChecksum64KiB(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.empty() || s.entries.size() == 0) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const auto* words = reinterpret_cast<const unsigned*>(s.rdram + (kWords - 0x80000000u));
    std::vector<double> native_ns, live_ns;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        unsigned native = checksum(words, kWordCount);
        benchmark::DoNotOptimize(native);
        // This reading ends the native time and starts the live time, so clearing the context and
        // loading its registers below count towards the live call.
        const auto t1 = Clock::now();
        GuestContext ctx{};
        set_fr0(&ctx);
        // Register 29 is the MIPS stack pointer, and 4 and 5 carry the first two arguments.
        // Addresses are sign-extended as a 64-bit MIPS register holds them: 0x80300000 becomes
        // 0xFFFFFFFF80300000.
        ctx.gpr[29] = uint64_t(int64_t(int32_t(0x80300000u)));
        ctx.gpr[4] = uint64_t(int64_t(int32_t(kWords)));
        ctx.gpr[5] = kWordCount;
        s.entries.entry(0)(s.rdram, &ctx);
        const auto t2 = Clock::now();
        // Register 2 holds the return value; only its low 32 bits are the checksum. The comparison
        // comes after t2 and so is not timed.
        if (uint32_t(ctx.gpr[2]) != native) {
            state.SkipWithError("the live checksum differs from the native one");
            return;
        }
        native_ns.push_back(ns_between(t0, t1));
        live_ns.push_back(ns_between(t1, t2));
    }
    const double n = median(native_ns), l = median(live_ns);
    state.counters["native_us"] = n / 1000;
    state.counters["live_us"] = l / 1000;
    state.counters["ratio_to_native"] = n > 0 ? l / n : 0;
}

void BM_DecodeTenThousandInstructions(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.empty() || s.entries.size() == 0) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    // 10,000 words of real code: the image's functions, repeated.
    std::vector<uint8_t> code;
    // 10,000 words of 4 bytes are 40,000 bytes. Whole rounds of the functions usually overshoot
    // that, and the resize below cuts the buffer to the exact length.
    while (code.size() < 40000) {
        for (const auto& f : s.image.functions) code.insert(code.end(), s.image.code(f), s.image.code(f) + f.size);
    }
    code.resize(40000);
    // Allocated and zeroed before the loop, so the memcpy is timed without the cost of a fresh
    // buffer.
    std::vector<uint8_t> copy(code.size());
    recomp::mods::live::LiveFunction fn;
    fn.runtime = &s.runtime;
    std::string error;
    std::vector<double> copy_ns, decode_ns;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(copy.data(), code.data(), code.size());
        // Nothing reads the copy, so this keeps the compiler from treating the memcpy as dead.
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        const bool ok = recomp::mods::live::decode_live_function(code.data(), 10000, fn, error);
        benchmark::DoNotOptimize(ok);
        const auto t2 = Clock::now();
        copy_ns.push_back(ns_between(t0, t1));
        decode_ns.push_back(ns_between(t1, t2));
    }
    const double c = median(copy_ns), d = median(decode_ns);
    state.counters["decode_us"] = d / 1000;
    state.counters["decode_ratio_to_memcpy"] = c > 0 ? d / c : 0;
}

BENCHMARK(BM_LiveChecksum64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeTenThousandInstructions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
