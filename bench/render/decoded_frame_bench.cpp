// Recording and replaying a heavy frame: 375 groups of one 32-vertex load and
// 32 single triangles (about 12k triangles) run through the raw interpreter
// into a fresh recording per frame, and the recording replayed into a backend
// that does nothing. Counters: ms per frame, allocations and bytes allocated
// per frame (first and last tenth of the run, which must agree), and the ratio
// to a memcpy of the recorded vertex bytes in the same run.
//
// The texture pair measures what a recording pays per set_texture (a copy of
// the pixels and the content key) against only hashing the same pixels, which
// any removal of duplicates inside one recording would still have to do.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "gbi_kit.h"
#include "heavy_frame.h"
#include "null_raw_backend.h"
#include "graphics/raw_fast3d.h"
#include "render/decoded_frame.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;

// The shared heavy frame as the task view the interpreter runs.
struct HeavyTask : HeavyFrame {
    qova::kelvane::GraphicsTaskView view;
    HeavyTask() {
        view.family = 3;
        view.data_address = root;
    }
};

HeavyTask& heavy() {
    static HeavyTask f;
    return f;
}

double g_memcpy_ns = 0;

void BM_MemcpyOfRecordedVertices(benchmark::State& state) {
    const size_t bytes = heavy().triangles * 3 * sizeof(qova::N64RawFast3DVertex);
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    int64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        ++n;
    }
    g_memcpy_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / double(n);
    state.counters["ns_per_copy"] = g_memcpy_ns;
}

// Per-frame allocation figures over the first and the last tenth of the run.
struct AllocWindow {
    std::vector<uint64_t> allocs, bytes;
    void add(uint64_t a, uint64_t b) {
        allocs.push_back(a);
        bytes.push_back(b);
    }
    void report(benchmark::State& state) const {
        const size_t n = allocs.size(), tenth = std::max<size_t>(1, n / 10);
        auto mean = [&](const std::vector<uint64_t>& v, size_t from) {
            double s = 0;
            for (size_t i = from; i < from + tenth; ++i) s += double(v[i]);
            return s / double(tenth);
        };
        state.counters["allocs_per_frame_first"] = mean(allocs, 0);
        state.counters["allocs_per_frame_last"] = mean(allocs, n - tenth);
        state.counters["bytes_per_frame_first"] = mean(bytes, 0);
        state.counters["bytes_per_frame_last"] = mean(bytes, n - tenth);
    }
};

void BM_RecordHeavyFrame(benchmark::State& state) {
    HeavyTask& f = heavy();
    std::string error;
    AllocWindow window;
    double total_ns = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const uint64_t a0 = kvbench::allocations(), b0 = kvbench::allocated_bytes();
        const auto t0 = std::chrono::steady_clock::now();
        {
            qova::N64DecodedFrame frame;
            if (!qova::run_raw_fast3d(f.view, f.rd.data(), f.rd.size(), frame, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            benchmark::DoNotOptimize(frame.commands().data());
        }
        total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        window.add(kvbench::allocations() - a0, kvbench::allocated_bytes() - b0);
        ++n;
    }
    const double ns = total_ns / double(n);
    state.counters["ms_per_frame"] = ns / 1e6;
    state.counters["triangles"] = double(f.triangles);
    if (g_memcpy_ns > 0) state.counters["ratio_to_memcpy"] = ns / g_memcpy_ns;
    window.report(state);
}

void BM_ReplayHeavyFrame(benchmark::State& state) {
    HeavyTask& f = heavy();
    std::string error;
    qova::N64DecodedFrame frame;
    if (!qova::run_raw_fast3d(f.view, f.rd.data(), f.rd.size(), frame, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    NullRawBackend target;
    AllocWindow window;
    double total_ns = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const uint64_t a0 = kvbench::allocations(), b0 = kvbench::allocated_bytes();
        const auto t0 = std::chrono::steady_clock::now();
        if (!frame.replay(target, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        window.add(kvbench::allocations() - a0, kvbench::allocated_bytes() - b0);
        ++n;
    }
    benchmark::DoNotOptimize(target.sink);
    const double ns = total_ns / double(n);
    state.counters["ms_per_frame"] = ns / 1e6;
    state.counters["commands"] = double(frame.commands().size());
    if (g_memcpy_ns > 0) state.counters["ratio_to_memcpy"] = ns / g_memcpy_ns;
    window.report(state);
}

qova::N64RawFast3DTexture bench_texture() {
    qova::N64RawFast3DTexture t;
    t.alpha_from_next_tile = 1;
    t.width = 32;
    t.height = 32;
    t.pixels.resize(32 * 32 * 4);
    for (size_t i = 0; i < t.pixels.size(); ++i) t.pixels[i] = uint8_t(i * 7);
    return t;
}

// 1,000 set_texture calls of one 32 x 32 texture, as the interpreter makes
// before every textured triangle.
void BM_RecordRepeatedTexture(benchmark::State& state) {
    const qova::N64RawFast3DTexture t = bench_texture();
    std::string error;
    for (auto _ : state) {
        qova::N64DecodedFrame frame;
        for (int i = 0; i < 1000; ++i) frame.set_texture(t, error);
        benchmark::DoNotOptimize(frame.textures().data());
    }
    state.counters["texture_bytes_per_s"] =
        benchmark::Counter(double(state.iterations()) * 1000.0 * 4096.0, benchmark::Counter::kIsRate);
}

void BM_HashOnlyRepeatedTexture(benchmark::State& state) {
    const qova::N64RawFast3DTexture t = bench_texture();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (int i = 0; i < 1000; ++i) sum += qova::texture_content_key(t);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["texture_bytes_per_s"] =
        benchmark::Counter(double(state.iterations()) * 1000.0 * 4096.0, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_MemcpyOfRecordedVertices);
BENCHMARK(BM_RecordHeavyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayHeavyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordRepeatedTexture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashOnlyRepeatedTexture)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
