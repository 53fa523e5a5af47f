// Recording and replaying frames as the frame road does: the raw interpreter
// records a synthetic frame (groups of one 32-vertex load and 32 single
// triangles, alternately lit and unlit) into a snapshot of the pool, the
// snapshot is published and the one before it handed back, and a recording
// is replayed into a backend that reads every vertex it is given.
//
// Every ratio times its baseline and its subject in one loop, repetition by
// repetition (bench/support/interleaved_pair.h); the allocation figures count
// the subject only, after a few frames of warm-up.
//
// BM_RecordHeavyFrame is the heavy frame of 12,000 triangles; its counters
// `record_ms` (mean milliseconds to record one frame) and `allocs_per_frame`
// (allocations per frame once warm) are the ones the benchmark summary reads.
// BM_RecordFrame and BM_ReplayFrame take the triangle count as their argument.
//
// The texture pair measures what a recording pays per set_texture (a copy of
// the pixels and the content key) against only hashing the same pixels, which
// any removal of duplicates inside one recording would still have to do.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "gbi_kit.h"
#include "graphics/raw_fast3d.h"
#include "heavy_frame.h"
#include "interleaved_pair.h"
#include "null_raw_backend.h"
#include "render/decoded_frame.h"
#include "render/frame_snapshot_pool.h"

namespace {

using namespace gbikit;
using qova::kelvane::recomp::FrameSnapshotPool;
using qova::kelvane::recomp::PooledFrameSnapshot;

// A synthetic frame as the task view the interpreter runs.
struct FrameTask : HeavyFrame {
    qova::kelvane::GraphicsTaskView view;
    explicit FrameTask(int groups) : HeavyFrame(groups) {
        view.family = 3;
        view.data_address = root;
    }
};

FrameTask& frame_of(int64_t triangles) {
    static std::map<int64_t, std::unique_ptr<FrameTask>> frames;
    std::unique_ptr<FrameTask>& f = frames[triangles];
    if (!f) f = std::make_unique<FrameTask>(int((triangles + 31) / 32));
    return *f;
}

// The bytes a recording of the frame holds in its vertex arena.
size_t recorded_vertex_bytes(const FrameTask& f) { return f.triangles * 3 * sizeof(qova::N64RawFast3DVertex); }

struct CopyBaseline {
    std::vector<uint8_t> src, dst;
    explicit CopyBaseline(size_t bytes) : src(bytes, 1), dst(bytes) {}
    void operator()() {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
};

// Records the frame into pooled snapshots and publishes each, as the renderer
// does; the baseline copies the recorded vertex bytes.
void record_frames(benchmark::State& state, FrameTask& f, bool summary_counters) {
    FrameSnapshotPool pool;
    std::shared_ptr<const PooledFrameSnapshot> published;
    std::string error;
    auto one_frame = [&] {
        std::shared_ptr<PooledFrameSnapshot> s = pool.acquire();
        if (!qova::run_raw_fast3d(f.view, f.rd.data(), f.rd.size(), s->frame, error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        benchmark::DoNotOptimize(s->frame.commands().data());
        published = std::move(s);  // the frame before goes back to the pool
        return true;
    };
    for (int i = 0; i < 4; ++i) {
        if (!one_frame()) return;
    }
    CopyBaseline copy(recorded_vertex_bytes(f));
    kvbench::InterleavedPair pair;
    if (!kvbench::run_interleaved(state, pair, copy, one_frame)) return;
    const double ms = pair.subject_mean_ns() / 1e6;
    state.counters[summary_counters ? "record_ms" : "ms_per_frame"] = ms;
    state.counters["allocs_per_frame"] = pair.allocations_per_repetition();
    state.counters["bytes_per_frame"] = pair.bytes_per_repetition();
    state.counters["triangles"] = double(f.triangles);
    state.counters["snapshots"] = double(pool.created());
    state.counters["ratio_to_memcpy"] = pair.ratio();
    published.reset();
}

void BM_RecordHeavyFrame(benchmark::State& state) {
    record_frames(state, frame_of(32 * HeavyFrame::kDefaultGroups), true);
}

void BM_RecordFrame(benchmark::State& state) { record_frames(state, frame_of(state.range(0)), false); }

// Replays a recording into a target that reads every vertex; the baseline
// copies the recorded vertex bytes.
void BM_ReplayFrame(benchmark::State& state) {
    FrameTask& f = frame_of(state.range(0));
    std::string error;
    qova::N64DecodedFrame frame;
    if (!qova::run_raw_fast3d(f.view, f.rd.data(), f.rd.size(), frame, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    NullRawBackend target;
    CopyBaseline copy(recorded_vertex_bytes(f));
    kvbench::InterleavedPair pair;
    const bool ok = kvbench::run_interleaved(state, pair, copy, [&] {
        if (frame.replay(target, error)) return true;
        state.SkipWithError(error.c_str());
        return false;
    });
    if (!ok) return;
    benchmark::DoNotOptimize(target.sink);
    state.counters["ms_per_frame"] = pair.subject_mean_ns() / 1e6;
    state.counters["commands"] = double(frame.commands().size());
    state.counters["allocs_per_frame"] = pair.allocations_per_repetition();
    state.counters["ratio_to_memcpy"] = pair.ratio();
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
// before every textured triangle, into a recording reused from frame to
// frame; the baseline hashes the same pixels as often.
void BM_RecordRepeatedTexture(benchmark::State& state) {
    const qova::N64RawFast3DTexture t = bench_texture();
    std::string error;
    qova::N64DecodedFrame frame;
    uint64_t sum = 0;
    kvbench::InterleavedPair pair;
    kvbench::run_interleaved(
        state, pair,
        [&] {
            for (int i = 0; i < 1000; ++i) sum += qova::texture_content_key(t);
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            frame.clear();
            for (int i = 0; i < 1000; ++i) frame.set_texture(t, error);
            benchmark::DoNotOptimize(frame.textures().data());
            return true;
        });
    state.counters["us_per_1000"] = pair.subject_mean_ns() / 1e3;
    state.counters["hash_only_us_per_1000"] = pair.baseline_mean_ns() / 1e3;
    state.counters["ratio_to_hash_only"] = pair.ratio();
    state.counters["texture_bytes_per_s"] =
        benchmark::Counter(double(pair.repetitions) * 1000.0 * 4096.0 / (pair.subject_ns / 1e9));
}

}  // namespace

BENCHMARK(BM_RecordHeavyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordFrame)->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayFrame)->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordRepeatedTexture)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
