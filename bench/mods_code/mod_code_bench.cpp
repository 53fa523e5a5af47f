// The mod code hot paths against their baselines, measured in the same run:
// run_hook and recomp_trigger_event with 0, 1 and 3 callbacks against one
// GuestContext copy (and their allocations once warm), a call through a call
// shim against a direct call, and an 8 MiB whole-image BPS patch against a
// memcpy of the image into a fresh buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "interleaved_pair.h"
#include "mods/code/bps_patch.h"
#include "mods/code/call_shim.h"
#include "mods/code/hook_tables.h"

namespace {

using namespace recomp::mods;

// noipa stops the compiler from inlining the function or using knowledge of its body at the call
// site, so each call timed is a real one.
[[gnu::noipa]] void callback(uint8_t*, GuestContext* ctx) { ctx->gpr[guest_reg::v0] += 1; }

[[gnu::noipa]] void with_argument(uint8_t*, GuestContext* ctx, uint64_t argument) {
    ctx->gpr[guest_reg::v0] += argument;
}
// Has the two-parameter form that the shim's entry offers and passes on the same argument, 1, that
// the shim is created with. Both routes thus end in the same work.
[[gnu::noipa]] void direct_target(uint8_t* rdram, GuestContext* ctx) { with_argument(rdram, ctx, 1); }

// Destination of the baseline copies. It is global so that the copy lands in memory outside the
// benchmark's own frame.
GuestContext g_context_copy;

// Suits benchmarks whose repetition is a single call, since allocations per repetition are
// reported as allocations per call.
void report(benchmark::State& state, const kvbench::InterleavedPair& pair, const char* ratio_name) {
    state.counters[ratio_name] = pair.ratio();
    state.counters["subject_ns"] = pair.subject_mean_ns();
    state.counters["allocations_per_call"] = pair.allocations_per_repetition();
}

// The hook tables are global, so they are cleared before and after; otherwise callbacks from one
// argument (0, 1 or 3) would add to the next.
void BM_RunHook(benchmark::State& state) {
    clear_hooks();
    resize_hook_slots(1);
    for (int64_t i = 0; i < state.range(0); ++i) add_hook_callback(0, 0, ModFunctionHandle(callback));
    GuestContext ctx{};
    set_fr1(&ctx);
    run_hook(nullptr, &ctx, 0);  // the first call grows the thread's stack
    kvbench::InterleavedPair pair;
    kvbench::run_interleaved(
        state, pair, [&] { std::memcpy(&g_context_copy, &ctx, sizeof ctx); benchmark::DoNotOptimize(g_context_copy); },
        [&] {
            run_hook(nullptr, &ctx, 0);
            return true;
        });
    report(state, pair, "ratio_to_context_copy");
    clear_hooks();
}
BENCHMARK(BM_RunHook)->Arg(0)->Arg(1)->Arg(3);

void BM_TriggerEvent(benchmark::State& state) {
    clear_event_callbacks();
    resize_event_slots(1);
    for (int64_t i = 0; i < state.range(0); ++i) add_event_callback(0, 0, ModFunctionHandle(callback));
    GuestContext ctx{};
    set_fr1(&ctx);
    // An untimed call, as in BM_RunHook, so that first-call costs stay out of the allocation
    // count.
    recomp_trigger_event(nullptr, &ctx, 0);
    kvbench::InterleavedPair pair;
    kvbench::run_interleaved(
        state, pair, [&] { std::memcpy(&g_context_copy, &ctx, sizeof ctx); benchmark::DoNotOptimize(g_context_copy); },
        [&] {
            recomp_trigger_event(nullptr, &ctx, 0);
            return true;
        });
    report(state, pair, "ratio_to_context_copy");
    clear_event_callbacks();
}
BENCHMARK(BM_TriggerEvent)->Arg(0)->Arg(1)->Arg(3);

void BM_ShimCall(benchmark::State& state) {
    std::string error;
    auto shim = CallShim::create(with_argument, 1, error);
    if (!shim) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Volatile pointers are reloaded for each call, so the compiler can't turn the direct one into
    // a fixed call and both sides pay for the same load and indirect jump. The shim object has to
    // outlive its entry pointer.
    GuestFunction* volatile through_shim = shim->entry();
    GuestFunction* volatile direct = direct_target;
    GuestContext ctx{};
    constexpr int kCalls = 1000;
    kvbench::InterleavedPair pair;
    kvbench::run_interleaved(
        state, pair,
        [&] {
            for (int i = 0; i < kCalls; ++i) direct(nullptr, &ctx);
        },
        [&] {
            for (int i = 0; i < kCalls; ++i) through_shim(nullptr, &ctx);
            return true;
        });
    // Both loops add 1 to v0 per call; using the result here keeps that work observable.
    benchmark::DoNotOptimize(ctx.gpr[guest_reg::v0]);
    state.counters["ratio_to_direct"] = pair.ratio();
}
BENCHMARK(BM_ShimCall);

void BM_BpsWholeImage(benchmark::State& state) {
    constexpr std::size_t kImage = 8u * 1024u * 1024u;
    std::vector<uint8_t> source(kImage), image(kImage);
    // The shifted term breaks up the pattern: i * 31 alone repeats every 256 bytes, but image[0]
    // is 0 and image[2048] is 1.
    for (std::size_t i = 0; i < kImage; ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    // One target read of the whole new image: "BPS1", the sizes, no metadata.
    std::vector<uint8_t> patch = {'B', 'P', 'S', '1'};
    // Appends a BPS variable-length number: seven bits per byte, lowest first, with the high bit
    // set on the last byte. The decrement after each non-final byte gives every value just one
    // encoding. 0 becomes 80, 128 becomes 00 80, and 300 becomes 2C 81 (44, then 2 - 1 = 1 with
    // the high bit).
    auto number = [&](uint64_t v) {
        while (true) {
            const uint8_t x = v & 0x7F;
            v >>= 7;
            if (v == 0) {
                patch.push_back(0x80 | x);
                return;
            }
            patch.push_back(x);
            --v;
        }
    };
    // The header's order is fixed: source size, target size, metadata length. Both images are 8
    // MiB.
    number(kImage);
    number(kImage);
    number(0);
    // An action packs its length minus one above a two-bit command, where 1 is a target read:
    // (8388607 << 2) | 1 = 33554429. The literal bytes must follow directly.
    number(((kImage - 1) << 2) | 1);
    patch.insert(patch.end(), image.begin(), image.end());
    // A BPS file ends in three four-byte checksums; these 12 bytes fill their place with zeros.
    patch.insert(patch.end(), 12, 0);
    kvbench::InterleavedPair pair;
    const bool ok = kvbench::run_interleaved(
        state, pair,
        [&] {
            // The buffer is allocated inside the timed part because the patch also builds its
            // output in a new vector each time.
            std::vector<uint8_t> copy(kImage);
            std::memcpy(copy.data(), image.data(), kImage);
            benchmark::DoNotOptimize(copy.data());
        },
        [&] {
            std::vector<uint8_t> out;
            if (apply_bps_patch(source, patch, out) != BpsResult::Applied) {
                state.SkipWithError("the patch did not apply");
                return false;
            }
            benchmark::DoNotOptimize(out.data());
            return true;
        });
    if (ok) state.counters["ratio_to_memcpy"] = pair.ratio();
}
BENCHMARK(BM_BpsWholeImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
