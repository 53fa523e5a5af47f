// The GBI scene decoder on the heavy frame (the argument: triangles), timed in
// one loop, repetition by repetition, with its two baselines: a memcpy of the
// frame's input bytes and the raw interpreter on the same list. The counters
// ratio_to_raw and ratio_to_memcpy are the decoder's time over each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "graphics/gbi_scene_decoder.h"
#include "graphics/raw_fast3d.h"
#include "heavy_frame.h"
#include "null_raw_backend.h"

namespace {

using namespace gbikit;
using Clock = std::chrono::steady_clock;

double ns_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::nano>(b - a).count(); }

void BM_SceneDecode(benchmark::State& state) {
    HeavyFrame f(int((state.range(0) + 31) / 32));
    qova::kelvane::CapturedSegments captured;
    captured.rdram.resize(f.rd.size());
    for (uint64_t i = 0; i < f.rd.size(); ++i) captured.rdram[i] = f.rd.get8(uint32_t(i));
    captured.segments.set[0] = 1;
    const std::vector<qova::kelvane::GbiDisplayListRoot> roots{{0x80000000u | f.root}};
    qova::kelvane::NormalizedScene scene;
    NullRawBackend backend;
    qova::kelvane::GraphicsTaskView view;
    view.family = 3;
    view.data_address = f.root;
    std::vector<uint8_t> src(f.input_bytes, 1), dst(f.input_bytes);
    std::string error;
    double memcpy_ns = 0, raw_ns = 0, decode_ns = 0;
    int64_t n = 0;
    // One untimed run of each: a re-decoded scene keeps its storage, so the
    // figures are of the steady state even in the short run's few iterations.
    (void)qova::run_raw_fast3d(view, f.rd.data(), f.rd.size(), backend, error);
    (void)qova::kelvane::decode_gbi_scene(3, captured, roots, scene, error);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        const bool raw_ok = qova::run_raw_fast3d(view, f.rd.data(), f.rd.size(), backend, error);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const bool ok = qova::kelvane::decode_gbi_scene(3, captured, roots, scene, error);
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        if (!raw_ok || !ok) {
            state.SkipWithError(error.c_str());
            return;
        }
        memcpy_ns += ns_between(t0, t1);
        raw_ns += ns_between(t1, t2);
        decode_ns += ns_between(t2, t3);
        ++n;
    }
    benchmark::DoNotOptimize(backend.sink);
    state.counters["triangles"] = double(qova::kelvane::scene_triangle_count(scene));
    state.counters["ns_per_decode"] = decode_ns / double(n);
    state.counters["raw_ns_per_frame"] = raw_ns / double(n);
    state.counters["memcpy_ns_per_frame_input"] = memcpy_ns / double(n);
    state.counters["ratio_to_raw"] = decode_ns / raw_ns;
    state.counters["ratio_to_memcpy"] = decode_ns / memcpy_ns;
}
BENCHMARK(BM_SceneDecode)->Arg(12000)->Unit(benchmark::kMicrosecond);

}  // namespace
